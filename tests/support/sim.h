// The development daemon, uplinkd-sim, run by the tests inside the sandbox.
#ifndef UPLINKD_TEST_SIM_H
#define UPLINKD_TEST_SIM_H

#include <sys/types.h>

#include <string>
#include <vector>

// Starts uplinkd-sim with args (its output dropped) and waits for its
// socket file at path. Returns its pid, or -1 after a failure.
pid_t SimStart(const std::vector<std::string> &args,
               const std::string &path = "/var/run/uplinkd/global");
// Stops it with SIGTERM; returns its raw wait status.
int SimStop(pid_t pid);
// Splits its --log file, of "<length>:<bytes>\n" records, into the requests.
std::vector<std::string> ParseDatagramLog(const std::string &log);

#endif
