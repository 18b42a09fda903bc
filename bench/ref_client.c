/* The least a client can do for one request: the reference that uplinkd_cli
 * is measured against. Fixed paths, no argument handling, no messages. */
#include <fcntl.h>
#include <string.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

int main(void)
{
    struct sockaddr_un local, dest;
    memset(&local, 0, sizeof local);
    memset(&dest, 0, sizeof dest);
    local.sun_family = dest.sun_family = AF_UNIX;
    strcpy(local.sun_path, "/tmp/ref_client");
    strcpy(dest.sun_path, "/var/run/uplinkd/global");

    int fd = socket(AF_UNIX, SOCK_DGRAM, 0);
    if (fd < 0)
        return 1;
    int rc = 1;
    if (bind(fd, (struct sockaddr *)&local, sizeof local) == 0) {
        if (connect(fd, (struct sockaddr *)&dest, sizeof dest) == 0 &&
            fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK) == 0 &&
            send(fd, "GET_STATS", 9, 0) == 9) {
            fd_set readable;
            FD_ZERO(&readable);
            FD_SET(fd, &readable);
            struct timeval wait = {10, 0};
            char reply[2000];
            ssize_t n;
            if (select(fd + 1, &readable, NULL, NULL, &wait) == 1 &&
                (n = recv(fd, reply, sizeof reply - 1, 0)) >= 0 && write(1, reply, (size_t)n) == n)
                rc = 0;
        }
        unlink(local.sun_path);
    }
    close(fd);
    return rc;
}
