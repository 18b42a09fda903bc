// The tests' own child programs: none outlives its test, grandchildren
// included. One left running by a failed test once held a lock for eleven
// minutes of the next tests' time.
#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include "process.h"
#include "text.h"

namespace
{

using Args = std::vector<std::string>;

// Neither running nor waiting to be reaped, within seconds: an orphan that
// init adopted is reaped by init, in its own time.
bool Gone(pid_t pid)
{
    for (int i = 0; i < 1000 && kill(pid, 0) == 0; i++)
        usleep(10000);
    return kill(pid, 0) != 0 && errno == ESRCH;
}

// Whether this process can adopt orphans: the emulator of a cross build
// does not pass on the call, and its orphans go to init.
bool CanAdopt()
{
    int adopting = 0;
    return prctl(PR_GET_CHILD_SUBREAPER, &adopting) == 0;
}

// The pids that a program printed, a line each.
std::vector<pid_t> PrintedPids(const std::string &out)
{
    std::vector<pid_t> pids;
    for (const std::string &line : SplitLines(out))
        pids.push_back((pid_t)atoi(line.c_str()));
    return pids;
}

// The first line that fd gives within seconds, without its newline.
std::string FirstLine(int fd, int seconds)
{
    std::string text;
    struct pollfd p = {fd, POLLIN, 0};
    char c;
    while (poll(&p, 1, seconds * 1000) == 1 && read(fd, &c, 1) == 1 && c != '\n')
        text += c;
    return text;
}

// The program's background child, and the child that timeout(1) runs when
// the program is stopped at its time limit, go with the program.
TEST(TestProcesses, ProgramsChildrenEndWithIt)
{
    struct Case {
        const char *name;
        Args argv;   // prints the pids of the children it leaves, a line each
        bool killed; // still running at the time limit
    };
    const Case cases[] = {
        {"a background child", {"sh", "-c", "sleep 100 >/dev/null 2>&1 & echo $!"}, false},
        {"under timeout", {"timeout", "100", "sh", "-c", "echo $$; exec sleep 100"}, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Spawned child = SpawnProgram(c.argv);
        ProcResult r;
        if (c.killed) {
            EXPECT_NONFATAL_FAILURE(r = FinishProgram(child, 2), "still running after 2 s");
        } else {
            r = FinishProgram(child);
            EXPECT_EQ(ExitCode(r), 0) << r.err;
        }
        std::vector<pid_t> left = PrintedPids(r.out);
        ASSERT_EQ(left.size(), 1u) << r.out;
        for (pid_t pid : {child.pid, left[0]})
            EXPECT_TRUE(Gone(pid)) << pid;
    }
}

// A program that the test never finished ends at the test's end, and so
// does its child that left for a session of its own, out of its group,
// wherever this process can adopt it.
TEST(TestProcesses, WhatATestLeavesRunningEndsWithIt)
{
    const bool adopts = CanAdopt();
    Spawned child =
        SpawnProgram({"sh", "-c", "setsid sleep 100 >/dev/null 2>&1 & echo $!; exec sleep 100"});
    const pid_t left = (pid_t)atoi(FirstLine(child.out_fd, 10).c_str());
    ASSERT_GT(left, 0);
    for (int i = 0; i < 1000 && getsid(left) != left; i++)
        usleep(10000);
    ASSERT_EQ(getsid(left), left) << "not in a session of its own";
    EXPECT_EQ(EndLeftoverProcesses(), adopts ? 2 : 1);
    EXPECT_TRUE(Gone(child.pid));
    if (adopts) {
        EXPECT_TRUE(Gone(left));
    } else {
        kill(left, SIGKILL); // out of the sweep's reach
    }
    close(child.out_fd);
    close(child.err_fd);
}

} // namespace
