// Programs under strace: what they ask of the kernel, with the arguments,
// and faults injected into chosen calls. A wait is asserted by the time a
// program asks for, never by the clock, which a busy machine stretches.
#ifndef UPLINKD_TEST_TRACE_H
#define UPLINKD_TEST_TRACE_H

#include <functional>
#include <string>
#include <vector>

#include "process.h"

// Starts argv under strace with options (-f or -D, -e trace=..., -e
// inject=...), its log at a file of the sandbox's /var/run. LeakSanitizer
// cannot work under ptrace, so it is off in the traced program.
Spawned SpawnTraced(const std::vector<std::string> &options, const std::vector<std::string> &argv,
                    const std::function<void()> &in_child = nullptr);
// SpawnTraced and FinishProgram in one.
ProcResult RunTraced(const std::vector<std::string> &options, const std::vector<std::string> &argv,
                     const std::function<void()> &in_child = nullptr, int timeout_sec = 60);
// The calls of the last traced run, a line each, without strace's pid column.
std::vector<std::string> TracedCalls();
// The name of the call on a line of TracedCalls() ("poll", "send").
std::string CallName(const std::string &call);
// The number, from 1, of the first call of the last traced run whose line
// holds needle, as strace's when= counts it; 0 when none does.
int NthCallHolding(const std::string &needle);
// Runs argv traced twice: the first run finds the first call to one of
// syscalls (comma-separated, as strace names them) whose line holds needle;
// the second makes that call fail with fault ("error=EIO"). The emulator or
// a sanitizer may make calls of their own, so the call is found, not
// counted by hand. Fails the test, and returns the first run, when there is
// no such call.
ProcResult RunWithFaultAt(const std::string &syscalls, const std::string &needle,
                          const std::string &fault, const std::vector<std::string> &argv,
                          const std::function<void()> &in_child = nullptr, int timeout_sec = 60);

// The time that a call asks the kernel to wait, in milliseconds: poll()'s
// timeout, ppoll()'s (as the emulator and 64-bit ARM ask), the sleep of
// nanosleep() or clock_nanosleep(). -1 for any other call.
long WaitMilliseconds(const std::string &call);
// The waits for a reply among calls (poll or ppoll), in milliseconds.
std::vector<long> ReplyWaits(const std::vector<std::string> &calls);
// The sleeps among calls, in milliseconds.
std::vector<long> Sleeps(const std::vector<std::string> &calls);

#endif
