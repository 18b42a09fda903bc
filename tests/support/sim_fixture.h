// A test of the client against the development daemon, inside the sandbox:
// the end-to-end suite's and the development daemon's own.
#ifndef UPLINKD_TEST_SIM_FIXTURE_H
#define UPLINKD_TEST_SIM_FIXTURE_H

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "process.h"

// Where the client reaches the daemon.
extern const char kDaemonPath[];
// Where the fixture's daemon logs the requests it receives.
extern const char kSimLog[];

// Waits until the daemon has logged count requests at kSimLog.
bool WaitForRequests(size_t count);

class SimFixture : public ::testing::Test
{
  protected:
    // Enters the sandbox; each test starts without a daemon, also when one
    // process runs them all in one sandbox.
    void SetUp() override;
    // Stops the daemon.
    void TearDown() override;
    // Starts the daemon with args and its log at kSimLog, in place of any
    // running one; fails the test when it does not start.
    void StartSim(std::vector<std::string> args);
    // Stops the daemon, if one runs.
    void StopSim();
    // Runs the client with args (in_child as for RunProgram); every run must
    // leave /tmp as empty as it found it.
    ProcResult Cli(const std::vector<std::string> &args,
                   const std::function<void()> &in_child = nullptr);
    // The requests the daemon received during the last run of Cli.
    std::vector<std::string> Sent();
    // The running daemon's pid, or -1.
    pid_t sim_ = -1;
};

#endif
