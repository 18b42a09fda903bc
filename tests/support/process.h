// Child programs of the tests: started with their output captured, waited
// for with a time limit. No process outlives its test: each program leads a
// process group of its own, which goes with it, and this process adopts
// every orphan below it (a child subreaper), ending those left at each
// test's end.
#ifndef UPLINKD_TEST_PROCESS_H
#define UPLINKD_TEST_PROCESS_H

#include <sys/resource.h>
#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

// What a finished child printed, and how it ended.
struct ProcResult {
    std::string out;
    std::string err;
    int status = -1; // raw wait status
    pid_t pid = -1;
};

// A started child whose stdout and stderr are pipes to us.
struct Spawned {
    pid_t pid = -1;
    int out_fd = -1;
    int err_fd = -1;
};

// Starts argv[0] (searched on PATH) with stdout and stderr captured and stdin
// from /dev/null. in_child runs in the child between fork and exec.
Spawned SpawnProgram(const std::vector<std::string> &argv,
                     const std::function<void()> &in_child = nullptr);
// Collects the child's output until it exits; a child still running after
// timeout_sec is killed. What else of its process group lives (a program's
// background children, the client that timeout(1) or strace -D ran) is
// killed once the child has ended.
ProcResult FinishProgram(const Spawned &child, int timeout_sec = 60);
// SpawnProgram and FinishProgram in one.
ProcResult RunProgram(const std::vector<std::string> &argv,
                      const std::function<void()> &in_child = nullptr, int timeout_sec = 60);
// Kills and reaps every child of this process, the orphans adopted from
// below it included, until none is left; returns how many there were. Run
// at the end of each test.
int EndLeftoverProcesses();
// Exit status of a normal exit, or -1.
int ExitCode(const ProcResult &r);
// Number of descriptors this process has open.
int OpenDescriptorCount();

// While it lives, this process can open spare descriptors more and no
// others: the soft limit is put at the lowest free descriptor (every one
// below it is in use) plus spare, and given back when it goes. Fails the
// test when the limit cannot be set.
class DescriptorLimit
{
  public:
    explicit DescriptorLimit(int spare = 0);
    ~DescriptorLimit();
    DescriptorLimit(const DescriptorLimit &) = delete;
    DescriptorLimit &operator=(const DescriptorLimit &) = delete;
    bool set = false; // the limit is in force

  private:
    struct rlimit saved_;
};

#endif
