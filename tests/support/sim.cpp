/*
 * Runs the daemon as a child process and reads back the log it writes. SimStart returns a pid only
 * once the socket path exists, so a caller can connect straight away; that pid then goes to
 * SimStop, which also reaps the child.
 */
#include "sim.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "files.h"
#include "paths.h"
#include "process.h"

pid_t SimStart(const std::vector<std::string> &args, const std::string &path)
{
    std::vector<std::string> command = TargetCommand(SandboxProgram("uplinkd-sim"));
    command.insert(command.end(), args.begin(), args.end());
    // It runs for the test's length: nothing would read its pipes.
    Spawned child = SpawnProgram(command, [] {
        int devnull = open("/dev/null", O_WRONLY);
        dup2(devnull, 1);
        dup2(devnull, 2);
    });
    close(child.out_fd);
    close(child.err_fd);
    pid_t pid = child.pid;
    if (pid <= 0)
        return -1;
    if (!WaitForPath(path, 10)) {
        ADD_FAILURE() << "uplinkd-sim did not create " << path;
        // Killed and reaped here, as the caller gets -1 and has no pid left to stop.
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        return -1;
    }
    return pid;
}

int SimStop(pid_t pid)
{
    int status = -1;
    if (pid <= 0)
        return status;
    kill(pid, SIGTERM);
    // A signal may interrupt the wait; only another error ends it early.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

std::vector<std::string> ParseDatagramLog(const std::string &log)
{
    std::vector<std::string> records;
    size_t pos = 0;
    while (pos < log.size()) {
        size_t colon = log.find(':', pos);
        if (colon == std::string::npos)
            break;
        size_t len = strtoul(log.substr(pos, colon - pos).c_str(), nullptr, 10);
        records.push_back(log.substr(colon + 1, len));
        // Steps over the bytes and their newline: for "3:abc\n" at pos 0, colon is 1, len is 3 and
        // pos becomes 6. Going by length lets a request hold colons and newlines itself.
        pos = colon + 1 + len + 1;
    }
    return records;
}
