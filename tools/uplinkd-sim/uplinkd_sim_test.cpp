// The development daemon, uplinkd-sim, as the client and its tests meet it:
// through its socket, its signals and its exit.
#include <signal.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "files.h"
#include "paths.h"
#include "process.h"
#include "require.h"
#include "sim_fixture.h"
#include "text.h"
#include "trace.h"

namespace
{

using Args = std::vector<std::string>;

class SimProgram : public SimFixture
{
};

// It answers, remembers from one run of the client to the next, refuses,
// and ends when told (its answers themselves: sim_daemon_test.cpp).
TEST_F(SimProgram, DevelopmentDaemonConversation)
{
    struct Step {
        Args args;
        std::string out; // exact, or with a trailing '*' a prefix
    };
    const Step steps[] = {
        {{"lte-ip", "10.64.1.2"}, "OK\n"},
        {{"lte-net-mask", "255.0.255.0"}, "FAIL invalid net mask '255.0.255.0'\n"},
        {{"get-lte-config"}, "lte ip: 10.64.1.2\nlte net mask: 0.0.0.0\n*"},
        {{"terminate-uplinkd"}, "OK: uplinkd terminating\n"},
    };
    StartSim({});
    for (const Step &s : steps) {
        SCOPED_TRACE(testing::PrintToString(s.args));
        ProcResult r = Cli(s.args);
        if (!s.out.empty() && s.out.back() == '*')
            EXPECT_EQ(r.out.substr(0, s.out.size() - 1), s.out.substr(0, s.out.size() - 1));
        else
            EXPECT_EQ(r.out, s.out);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(ExitCode(r), 0);
    }
    // TERMINATE ends the daemon, which removes its socket file.
    int status = 0;
    EXPECT_EQ(waitpid(sim_, &status, 0), sim_);
    sim_ = -1;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_FALSE(PathExists(kDaemonPath));
    ProcResult r = Cli({"stats"});
    EXPECT_EQ(r.err, "Is uplinkd running ?\n");
}

// Whoever may write to the daemon's socket commands the daemon: root alone,
// whatever the umask it was started with. The umask is its caller's again
// for what it makes afterwards: its log follows it.
TEST_F(SimProgram, SocketIsWritableByItsOwnerOnly)
{
    for (mode_t started_with : {0000, 0022}) {
        SCOPED_TRACE(started_with);
        mode_t before = umask(started_with);
        StartSim({});
        umask(before);
        struct stat st;
        ASSERT_EQ(stat(kDaemonPath, &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        EXPECT_EQ(Cli({"stats"}).err, "");
        ASSERT_EQ(stat(kSimLog, &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0666u & ~started_with);
        StopSim();
    }
}

// The daemon's program, with args, to its end.
ProcResult RunSim(const Args &args)
{
    Args argv = TargetCommand(SandboxProgram("uplinkd-sim"));
    argv.insert(argv.end(), args.begin(), args.end());
    return RunProgram(argv);
}

// --help prints the usage on stdout and ends the run at once, whatever
// follows it. Options and paths it cannot use end it at once, saying why on
// stderr (the same usage for a usage error), with the exit status of a usage
// error (2) or of a failure (1). Nothing is bound either way.
TEST_F(SimProgram, HelpAndOptionsAndPathsItCannotUseEndIt)
{
    const std::string usage = RunSim({"--help"}).out;
    ASSERT_EQ(usage.compare(0, 20, "usage: uplinkd-sim ["), 0) << usage;
    EXPECT_NE(usage.find("\n  --help "), std::string::npos) << usage;
    struct Case {
        Args args;
        int exit_code;
        std::string err, out;
    };
    const std::string longest = "/var/run/" + std::string(98, 'p'); // 107 bytes
    const Case cases[] = {
        {{"--help"}, 0, "", usage},
        {{"--silent", "--help", "--verbose"}, 0, "", usage},
        {{"--verbose"}, 2, usage, ""},
        // An option that takes a value, last and without it.
        {{"--log"}, 2, usage, ""},
        {{"--reply"}, 2, usage, ""},
        {{"--reply-file"}, 2, usage, ""},
        {{"--delay"}, 2, usage, ""},
        {{"--silent", "--log"}, 2, usage, ""},
        {{"--delay", "soon"}, 2, usage, ""},
        {{"--delay", ""}, 2, usage, ""},
        {{"--delay", "60001"}, 2, usage, ""},
        {{"--reply", std::string(70001, 'r')}, 2, usage, ""},
        {{"--reply-file", "/var/run/no-such-reply"},
         1,
         "/var/run/no-such-reply: No such file or directory\n",
         ""},
        {{longest + "p"}, 1, "uplinkd-sim: path too long: " + longest + "p\n", ""},
        // The queue is filled under the path and ".fill", which must fit too.
        {{"--no-read", longest}, 1, "uplinkd-sim: path too long: " + longest + ".fill\n", ""},
        {{"/var/run/no-such-folder/uplinkd/global"},
         1,
         "uplinkd-sim: mkdir /var/run/no-such-folder/uplinkd: No such file or directory\n",
         ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args).substr(0, 200));
        ProcResult r = RunSim(c.args);
        EXPECT_EQ(ExitCode(r), c.exit_code);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out, c.out);
    }
    EXPECT_EQ(ListDir("/var/run/uplinkd"), Args{});
    EXPECT_FALSE(PathExists(longest));
}

// A second daemon at a path where one answers leaves it be.
TEST_F(SimProgram, SecondDaemonLeavesTheFirstAlone)
{
    StartSim({"--reply", "R\n"});
    ProcResult r = RunSim({kDaemonPath});
    EXPECT_EQ(ExitCode(r), 1);
    EXPECT_EQ(r.err,
              std::string("uplinkd-sim: something already listens on ") + kDaemonPath + "\n");
    EXPECT_EQ(Cli({"stats"}).out, "R\n");
}

TEST_F(SimProgram, DevelopmentDaemonRemovesItsSocketOnSignals)
{
    for (int sig : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(sig);
        StartSim({});
        kill(sim_, sig);
        waitpid(sim_, nullptr, 0);
        sim_ = -1;
        EXPECT_FALSE(PathExists(kDaemonPath));
    }
}

// The development daemon's first line on stderr, or all it printed when
// it ends before one.
std::string FirstLine(const Spawned &daemon)
{
    std::string line;
    char c;
    while (read(daemon.err_fd, &c, 1) == 1 && c != '\n')
        line += c;
    return line;
}

// A daemon that died leaves its socket file behind, which nothing answers
// at: the next one removes it and binds in its place.
TEST_F(SimProgram, DeadDaemonsSocketFileIsReplaced)
{
    ASSERT_TRUE(mkdir("/var/run/uplinkd", 0755) == 0 || errno == EEXIST);
    int dead = socket(AF_UNIX, SOCK_DGRAM, 0);
    ASSERT_GE(dead, 0);
    sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    snprintf(addr.sun_path, sizeof addr.sun_path, "%s", kDaemonPath);
    ASSERT_EQ(bind(dead, (const sockaddr *)&addr, sizeof addr), 0) << strerror(errno);
    close(dead);
    ASSERT_TRUE(PathExists(kDaemonPath));

    Spawned daemon = SpawnProgram(TargetCommand(SandboxProgram("uplinkd-sim")));
    EXPECT_EQ(FirstLine(daemon), std::string("uplinkd-sim: listening on ") + kDaemonPath);
    ProcResult r = Cli({"get-current-backhaul"});
    EXPECT_EQ(r.out, "LTE\n");
    EXPECT_EQ(r.err, "");
    kill(daemon.pid, SIGTERM);
    FinishProgram(daemon);
    EXPECT_FALSE(PathExists(kDaemonPath));
}

// A request the log cannot take is reported, as other trouble is, and the
// daemon answers all the same.
TEST_F(SimProgram, RequestLogWriteErrorsAreReported)
{
    if (!PathExists("/dev/full"))
        GTEST_SKIP() << "no /dev/full";
    Args sim = TargetCommand(SandboxProgram("uplinkd-sim"));
    sim.insert(sim.end(), {"--log", "/dev/full"});
    Spawned daemon = SpawnProgram(sim);
    ASSERT_EQ(FirstLine(daemon), std::string("uplinkd-sim: listening on ") + kDaemonPath);
    ProcResult r = Cli({"get-current-backhaul"});
    EXPECT_EQ(r.out, "LTE\n");
    kill(daemon.pid, SIGTERM);
    ProcResult rest = FinishProgram(daemon);
    EXPECT_EQ(rest.err, "uplinkd-sim: log /dev/full: No space left on device\n");
}

// A late answer is late by what the daemon asks the kernel to sleep, and the
// client still takes it. The longest delay it takes is asked for too, its
// sleep made to return at once.
TEST_F(SimProgram, DelayedAnswerSleepsTheTimeAskedFor)
{
    if (!RequireProgram("strace"))
        return;
    struct Case {
        const char *delay;
        const char *inject;
    };
    const Case cases[] = {{"700", nullptr}, {"60000", "inject=nanosleep,clock_nanosleep:retval=0"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.delay);
        Args sim = TargetCommand(SandboxProgram("uplinkd-sim"));
        sim.insert(sim.end(), {"--delay", c.delay, "--reply", "R\n"});
        Args options = {"-D", "-e", "trace=nanosleep,clock_nanosleep"};
        if (c.inject != nullptr)
            options.insert(options.end(), {"-e", c.inject});
        Spawned daemon = SpawnTraced(options, sim);
        ASSERT_TRUE(WaitForPath(kDaemonPath, 10));
        ProcResult r = Cli({"stats"});
        kill(daemon.pid, SIGTERM);
        FinishProgram(daemon);
        EXPECT_EQ(r.out, "R\n");
        EXPECT_EQ(ExitCode(r), 0);
        EXPECT_EQ(Sleeps(TracedCalls()), std::vector<long>{atol(c.delay)});
    }
}

#ifndef UPLINKD_NO_TRACE_CHECKS
// Failed system calls, each made to fail by strace: no socket, or a queue
// that cannot be filled, ends the daemon with nothing left at its path; a
// receive that fails ends it too, once it has removed its socket; an
// interrupted one is made again, and the daemon answers as before.
TEST_F(SimProgram, FailedSystemCallsEndItCleanly)
{
    if (!RequireProgram("strace"))
        return;
    struct Case {
        Args args;
        const char *inject;
        int exit_code;
        std::string err;
    };
    const Case cases[] = {
        // The first socket probes the path; the second is the daemon's.
        {{}, "inject=socket:error=EMFILE:when=2", 1, "uplinkd-sim: socket: Too many open files\n"},
        {{"--no-read"},
         "inject=sendto:error=EPERM:when=1",
         1,
         "uplinkd-sim: filling the queue: Operation not permitted\n"},
        {{}, "inject=recvfrom:error=EIO:when=1", 0, "uplinkd-sim: recvfrom: Input/output error\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.inject);
        Args argv{SandboxProgram("uplinkd-sim")};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        ProcResult r =
            RunTraced({"-f", "-e", "trace=socket,sendto,recvfrom", "-e", c.inject}, argv);
        EXPECT_EQ(ExitCode(r), c.exit_code);
        // After "listening on", when it got that far.
        EXPECT_EQ(r.err.substr(r.err.size() - std::min(r.err.size(), c.err.size())), c.err);
        EXPECT_EQ(ListDir("/var/run/uplinkd"), Args{});
    }

    Spawned daemon =
        SpawnTraced({"-D", "-e", "trace=recvfrom", "-e", "inject=recvfrom:error=EINTR:when=1"},
                    {SandboxProgram("uplinkd-sim"), "--reply", "R\n"});
    ASSERT_TRUE(WaitForPath(kDaemonPath, 10));
    ProcResult r = Cli({"stats"});
    kill(daemon.pid, SIGTERM);
    ProcResult ended = FinishProgram(daemon);
    EXPECT_EQ(r.out, "R\n");
    EXPECT_EQ(ExitCode(ended), 0) << ended.err;
    EXPECT_EQ(ended.err, std::string("uplinkd-sim: listening on ") + kDaemonPath + "\n");
}

// A bind that fails, with SIGINT and SIGTERM held around it, gives them back
// before the program goes on to end.
TEST_F(SimProgram, FailedBindGivesBackTheSignalsItHeld)
{
    if (!RequireProgram("strace"))
        return;
    // A file where the socket's folder should be.
    WriteFile("/var/run/not-a-folder", "");
    ProcResult r = RunTraced({"-e", "trace=rt_sigprocmask"},
                             {SandboxProgram("uplinkd-sim"), "/var/run/not-a-folder/global"});
    unlink("/var/run/not-a-folder");
    EXPECT_EQ(ExitCode(r), 1);
    EXPECT_NE(r.err.find("uplinkd-sim: bind /var/run/not-a-folder/global: Not a directory"),
              std::string::npos)
        << r.err;
    Args calls = TracedCalls();
    ASSERT_EQ(calls.size(), 2u) << testing::PrintToString(calls);
    // The mask as it was, from the first call, is the one set back.
    const std::string held = "rt_sigprocmask(SIG_BLOCK, [INT TERM], ";
    ASSERT_EQ(calls[0].compare(0, held.size(), held), 0) << calls[0];
    std::string previous =
        calls[0].substr(held.size(), calls[0].find("], ", held.size()) + 1 - held.size());
    EXPECT_EQ(calls[1].rfind("rt_sigprocmask(SIG_SETMASK, " + previous + ", NULL, ", 0), 0u)
        << calls[1];
}
#endif

} // namespace
