#include "fuzz_support.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

void fuzz_fail(const char *what, const char *file, int line)
{
    fprintf(stderr, "%s:%d: check failed: %s\n", file, line, what);
    abort();
}

static int stdout_fd(void)
{
    static int fd = -1;
    if (fd < 0) {
        fflush(stdout);
        fd = memfd_create("stdout", 0);
        FUZZ_CHECK(fd >= 0 && dup2(fd, 1) == 1);
    }
    return fd;
}

std::string fuzz_take_stdout()
{
    int fd = stdout_fd();
    fflush(stdout);
    off_t len = lseek(fd, 0, SEEK_CUR);
    std::string out((size_t)len, '\0');
    FUZZ_CHECK(pread(fd, &out[0], (size_t)len, 0) == (ssize_t)len);
    FUZZ_CHECK(ftruncate(fd, 0) == 0 && lseek(fd, 0, SEEK_SET) == 0);
    return out;
}

void fuzz_open_pair(fuzz_pair *pair)
{
    stdout_fd();
    int sv[2];
    FUZZ_CHECK(socketpair(AF_UNIX, SOCK_DGRAM, 0, sv) == 0);
    memset(&pair->ch, 0, sizeof pair->ch);
    pair->ch.sock = sv[0];
    pair->daemon_sock = sv[1];
    int size = 1 << 18; // room for the largest reply fuzzed
    setsockopt(sv[1], SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    setsockopt(sv[0], SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    FUZZ_CHECK(fcntl(sv[0], F_SETFL, O_NONBLOCK) == 0);
}

void fuzz_close_pair(fuzz_pair *pair)
{
    close(pair->ch.sock);
    close(pair->daemon_sock);
}

int fuzz_received(fuzz_pair *pair, std::string *datagrams, int max)
{
    static char buf[1 << 17];
    int n = 0;
    ssize_t got;
    while (n < max && (got = recv(pair->daemon_sock, buf, sizeof buf, MSG_DONTWAIT)) >= 0)
        datagrams[n++].assign(buf, (size_t)got);
    return n;
}
