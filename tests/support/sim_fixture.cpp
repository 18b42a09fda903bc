/*
 * Ties the daemon's life to a test and checks the client through the daemon's log. StartSim comes
 * first, Cli then clears the log and runs the client, and Sent parses what the daemon logged
 * since.
 */
#include "sim_fixture.h"

#include <unistd.h>

#include "client.h"
#include "files.h"
#include "require.h"
#include "sim.h"

const char kDaemonPath[] = "/var/run/uplinkd/global";
const char kSimLog[] = "/var/run/sim.log";

void SimFixture::SetUp()
{
    if (SandboxRequire()) {
        // SimStart takes the path's existence as the sign of a running daemon, so one left by an
        // earlier test would end its wait too soon.
        unlink(kDaemonPath);
        rmdir("/var/run/uplinkd");
    }
}

void SimFixture::TearDown()
{
    StopSim();
}

void SimFixture::StartSim(std::vector<std::string> args)
{
    StopSim();
    unlink(kSimLog);
    args.insert(args.begin(), {"--log", kSimLog});
    sim_ = SimStart(args);
    ASSERT_GT(sim_, 0);
}

void SimFixture::StopSim()
{
    if (sim_ > 0)
        SimStop(sim_);
    // Forgets the pid, so that TearDown after an explicit StopSim signals nothing.
    sim_ = -1;
}

ProcResult SimFixture::Cli(const std::vector<std::string> &args,
                           const std::function<void()> &in_child)
{
    std::vector<std::string> argv = Client(args);
    unlink(kSimLog);
    ProcResult r = RunProgram(argv, in_child);
    EXPECT_EQ(ListDir("/tmp"), std::vector<std::string>{}) << "left behind in /tmp";
    return r;
}

std::vector<std::string> SimFixture::Sent()
{
    return ParseDatagramLog(ReadFile(kSimLog));
}

bool WaitForRequests(size_t count)
{
    // 2000 rounds of 5 ms: gives up after about 10 seconds.
    for (int i = 0; i < 2000; i++) {
        if (ParseDatagramLog(ReadFile(kSimLog)).size() >= count)
            return true;
        usleep(5000);
    }
    return false;
}
