/*
 * Floods a datagram socket with one-byte messages through a non-blocking sender until its queue
 * takes no more.
 */
#include "sim_queue.h"

#include <errno.h>
#include <stdio.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

int sim_fill_queue(const char *path)
{
    struct sockaddr_un to = {};
    to.sun_family = AF_UNIX;
    if (snprintf(to.sun_path, sizeof to.sun_path, "%s", path) >= (int)sizeof to.sun_path) {
        errno = ENAMETOOLONG;
        return -1;
    }
    int filler = socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (filler < 0)
        return -1;
    while (sendto(filler, "x", 1, 0, (const struct sockaddr *)&to, sizeof to) == 1) {
    }
    // EAGAIN means the queue is full, the wanted end; other errors are failures, whose errno
    // close() might overwrite.
    if (errno != EAGAIN) {
        int cause = errno;
        close(filler);
        errno = cause;
        return -1;
    }
    return filler;
}
