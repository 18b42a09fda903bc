// Shared by the fuzz harnesses: standard output kept in memory, and a
// channel whose daemon end the harness holds.
#ifndef UPLINKD_FUZZ_SUPPORT_H
#define UPLINKD_FUZZ_SUPPORT_H

#include <stddef.h>
#include <stdint.h>

#include <string>

#include "ctrl.h"

// Stops the run so that the fuzzer reports the input.
#define FUZZ_CHECK(cond)                                                                           \
    do {                                                                                           \
        if (!(cond))                                                                               \
            fuzz_fail(#cond, __FILE__, __LINE__);                                                  \
    } while (0)

[[noreturn]] void fuzz_fail(const char *what, const char *file, int line);

// Sends what the program writes to stdout into memory; returns it and
// starts again empty.
std::string fuzz_take_stdout();

// A channel over a socket pair: the client's end in ch, the daemon's end in
// daemon_sock. Both are closed by fuzz_close_pair.
struct fuzz_pair {
    ctrl_channel ch;
    int daemon_sock;
};
void fuzz_open_pair(fuzz_pair *pair);
void fuzz_close_pair(fuzz_pair *pair);
// Every datagram waiting at the daemon's end.
int fuzz_received(fuzz_pair *pair, std::string *datagrams, int max);

#endif
