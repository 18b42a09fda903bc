/*
 * Runs a program under strace with the trace going to one fixed log file, then reads that file
 * back as text. A run replaces the log of the one before, so the calls must be read before the
 * next run starts. Fault injection builds on this: a first run locates the call by its place in
 * the log, a second repeats the program with strace failing that call. The wait functions at the
 * end do not touch the log; they parse the lines they are given.
 */
#include "trace.h"

#include <stdlib.h>
#include <unistd.h>

#include <regex>

#include <gtest/gtest.h>

#include "files.h"
#include "text.h"

namespace
{

const char kTraceLog[] = "/var/run/strace.log";

// The options go before argv, since strace takes what follows the program's name as that program's
// arguments. With -o the trace stays out of the program's own stderr.
std::vector<std::string> StraceCommand(const std::vector<std::string> &options,
                                       const std::vector<std::string> &argv)
{
    std::vector<std::string> command{"strace", "-qq", "-o", kTraceLog};
    command.insert(command.end(), options.begin(), options.end());
    command.insert(command.end(), argv.begin(), argv.end());
    return command;
}

std::function<void()> WithoutLeakChecks(const std::function<void()> &in_child)
{
    return [in_child] {
        // Replaces any inherited ASAN_OPTIONS, and comes before in_child so that a test's own
        // setup can still change it.
        setenv("ASAN_OPTIONS", "detect_leaks=0", 1);
        if (in_child)
            in_child();
    };
}

// A time of strace's {tv_sec=S, tv_nsec=N} at the start of text, in
// milliseconds, or -1.
long TimespecMilliseconds(const std::string &text)
{
    static const std::regex timespec(R"(^\{tv_sec=(\d+), tv_nsec=(\d+)\})");
    std::smatch m;
    if (!std::regex_search(text, m, timespec))
        return -1;
    // Rounds down to whole milliseconds: {tv_sec=1, tv_nsec=500000000} gives 1000 + 500 = 1500.
    return std::stol(m[1]) * 1000 + std::stol(m[2]) / 1000000;
}

} // namespace

Spawned SpawnTraced(const std::vector<std::string> &options, const std::vector<std::string> &argv,
                    const std::function<void()> &in_child)
{
    // Without this, a strace that fails to start would leave the previous run's calls to be read
    // as this one's.
    unlink(kTraceLog);
    return SpawnProgram(StraceCommand(options, argv), WithoutLeakChecks(in_child));
}

ProcResult RunTraced(const std::vector<std::string> &options, const std::vector<std::string> &argv,
                     const std::function<void()> &in_child, int timeout_sec)
{
    return FinishProgram(SpawnTraced(options, argv, in_child), timeout_sec);
}

std::vector<std::string> TracedCalls()
{
    std::vector<std::string> calls;
    static const std::regex pid_column(R"(^\d+ +)");
    for (const std::string &line : SplitLines(ReadFile(kTraceLog)))
        calls.push_back(std::regex_replace(line, pid_column, ""));
    return calls;
}

std::string CallName(const std::string &call)
{
    // A line without a parenthesis comes back whole, as find then gives npos.
    return call.substr(0, call.find('('));
}

int NthCallHolding(const std::string &needle)
{
    // The position counts logged lines, so it fits an injection only over the same set of
    // syscalls.
    std::vector<std::string> calls = TracedCalls();
    for (size_t nth = 0; nth < calls.size(); nth++)
        if (calls[nth].find(needle) != std::string::npos)
            return (int)nth + 1;
    return 0;
}

ProcResult RunWithFaultAt(const std::string &syscalls, const std::string &needle,
                          const std::string &fault, const std::vector<std::string> &argv,
                          const std::function<void()> &in_child, int timeout_sec)
{
    // Both runs share this filter, so that the number found in the first means the same call in
    // the second.
    const std::vector<std::string> trace{"-f", "-e", "trace=" + syscalls};
    ProcResult first = RunTraced(trace, argv, in_child, timeout_sec);
    const int nth = NthCallHolding(needle);
    if (nth == 0) {
        ADD_FAILURE() << "no call of " << syscalls << " holds " << needle;
        return first;
    }
    std::vector<std::string> inject = trace;
    // For syscalls "send", fault "error=EIO" and nth 3 this adds "inject=send:error=EIO:when=3".
    inject.insert(inject.end(),
                  {"-e", "inject=" + syscalls + ":" + fault + ":when=" + std::to_string(nth)});
    return RunTraced(inject, argv, in_child, timeout_sec);
}

long WaitMilliseconds(const std::string &call)
{
    // poll(FDS, NFDS, TIMEOUT); ppoll(FDS, NFDS, TIMESPEC, ...);
    // nanosleep(TIMESPEC, ...); clock_nanosleep(CLOCK, FLAGS, TIMESPEC, ...).
    static const std::regex poll(R"(^poll\(\[.*\], \d+, (-?\d+))");
    // This pattern and the two below end just before the timespec, so the match's suffix starts
    // with its brace. A NULL there does not parse and gives -1, the value poll() itself uses for
    // no time limit.
    static const std::regex ppoll(R"(^ppoll\(\[.*\], \d+, )");
    static const std::regex nanosleep(R"(^nanosleep\()");
    static const std::regex clock_nanosleep(R"(^clock_nanosleep(_time64)?\(\w+, [^,]+, )");
    std::smatch m;
    if (std::regex_search(call, m, poll))
        return std::stol(m[1]);
    for (const std::regex *timed : {&ppoll, &nanosleep, &clock_nanosleep})
        if (std::regex_search(call, m, *timed))
            return TimespecMilliseconds(m.suffix().str());
    return -1;
}

std::vector<long> ReplyWaits(const std::vector<std::string> &calls)
{
    std::vector<long> waits;
    for (const std::string &call : calls) {
        std::string name = CallName(call);
        if (name == "poll" || name == "ppoll")
            waits.push_back(WaitMilliseconds(call));
    }
    return waits;
}

std::vector<long> Sleeps(const std::vector<std::string> &calls)
{
    std::vector<long> sleeps;
    for (const std::string &call : calls) {
        std::string name = CallName(call);
        if (name == "nanosleep" || name == "clock_nanosleep" || name == "clock_nanosleep_time64")
            sleeps.push_back(WaitMilliseconds(call));
    }
    return sleeps;
}
