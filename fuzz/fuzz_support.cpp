/*
 * Plays the daemon inside the harness's process over a datagram socket pair, with stdout captured
 * across runs. A harness opens the pair, queues a reply, runs client code, then reads back output
 * and requests before closing. A failed check aborts.
 */
#include "fuzz_support.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>

#include "stdout_capture.h"

void fuzz_fail(const char *what, const char *file, int line)
{
    fprintf(stderr, "%s:%d: check failed: %s\n", file, line, what);
    abort();
}

// One capture for the process's life: every run takes what it printed.
static StdoutCapture &capture(void)
{
    static StdoutCapture instance;
    FUZZ_CHECK(instance.Started());
    return instance;
}

std::string fuzz_take_stdout()
{
    return capture().Take();
}

void fuzz_open_pair(fuzz_pair *pair)
{
    capture();
    int sv[2];
    FUZZ_CHECK(socketpair(AF_UNIX, SOCK_DGRAM, 0, sv) == 0);
    memset(&pair->ch, 0, sizeof pair->ch);
    pair->ch.sock = sv[0];
    pair->daemon_sock = sv[1];
    int size = 1 << 18; // room for the largest reply fuzzed
    setsockopt(sv[1], SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    setsockopt(sv[0], SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    // Only the client's end is switched to non-blocking; reads at the daemon's end pass
    // MSG_DONTWAIT instead.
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
    // An empty datagram returns 0 and still counts; with max 2, a third stays queued.
    while (n < max && (got = recv(pair->daemon_sock, buf, sizeof buf, MSG_DONTWAIT)) >= 0)
        datagrams[n++].assign(buf, (size_t)got);
    return n;
}
