#include "process.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "files.h"

namespace
{

double Now()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (double)ts.tv_sec + (double)ts.tv_nsec / 1e9;
}

// argv for execvp(), pointing into args, which must outlive it.
std::vector<char *> ExecArgs(const std::vector<std::string> &args)
{
    std::vector<char *> argv;
    for (const std::string &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    return argv;
}

// Kills what is left of the process group that leader leads and reaps the
// members that are this process's children, the leader's status into
// *status. The leader must not be reaped yet: its pid then still names the
// group, and no other process can have taken it. Later kills are sent only
// while a member is known not to be reaped, for the same reason.
void EndGroup(pid_t leader, int *status)
{
    kill(-leader, SIGKILL);
    for (;;) {
        int st = 0;
        pid_t pid = waitpid(-leader, &st, WNOHANG);
        if (pid == leader)
            *status = st;
        if (pid > 0 || (pid < 0 && errno == EINTR))
            continue;
        if (pid < 0)
            return; // none of ours left in it
        // One forked while the first kill went round.
        kill(-leader, SIGKILL);
        usleep(1000);
    }
}

// The children of this process, adopted orphans included, from each
// process's parent in /proc/PID/stat ("PID (NAME) STATE PPID ...").
std::vector<pid_t> Children()
{
    std::vector<pid_t> children;
    DIR *proc = opendir("/proc");
    if (proc == nullptr)
        return children;
    const pid_t self = getpid();
    while (struct dirent *entry = readdir(proc)) {
        char *end;
        long pid = strtol(entry->d_name, &end, 10);
        if (*end != '\0' || pid <= 0)
            continue;
        std::string stat = ReadFile("/proc/" + std::string(entry->d_name) + "/stat");
        size_t name_end = stat.rfind(')');
        int ppid = 0;
        if (name_end != std::string::npos &&
            sscanf(stat.c_str() + name_end + 1, " %*c %d", &ppid) == 1 && ppid == self)
            children.push_back((pid_t)pid);
    }
    closedir(proc);
    return children;
}

// Ends what a test leaves running, whether it failed half-way or forgot.
class LeftoverSweep : public testing::EmptyTestEventListener
{
    void OnTestEnd(const testing::TestInfo &test) override
    {
        int ended = EndLeftoverProcesses();
        if (ended > 0)
            fprintf(stderr, "%s.%s left %d processes running: killed\n", test.test_suite_name(),
                    test.name(), ended);
    }
};

// Orphans below this process come to it rather than to init, where the
// sweep could not reach them. Set before any test starts a program. (The
// emulator of a cross build refuses the call: there the process groups
// alone end a program's children.)
const bool kSweeping = [] {
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    testing::UnitTest::GetInstance()->listeners().Append(new LeftoverSweep);
    return true;
}();

} // namespace

Spawned SpawnProgram(const std::vector<std::string> &argv, const std::function<void()> &in_child)
{
    Spawned child;
    int out_pipe[2], err_pipe[2];
    if (pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe: " << strerror(errno);
        return child;
    }
    // Built before fork: the child of a threaded test allocates nothing.
    std::vector<char *> args = ExecArgs(argv);
    fflush(nullptr);
    pid_t parent = getpid();
    pid_t pid = fork();
    if (pid == 0) {
        // A test that ctest kills at its timeout must not leave its program
        // running (a spinning client once held a machine for half an hour).
        if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != parent)
            _exit(127);
        // A group of its own, which its children join: they end with it.
        setpgid(0, 0);
        int devnull = open("/dev/null", O_RDONLY);
        dup2(devnull, 0);
        dup2(out_pipe[1], 1);
        dup2(err_pipe[1], 2);
        if (devnull > 2)
            close(devnull);
        if (in_child)
            in_child();
        execvp(args[0], args.data());
        _exit(127);
    }
    // Here too: the group must exist before FinishProgram or a test's
    // end can signal it, whichever runs first.
    if (pid > 0)
        setpgid(pid, pid);
    close(out_pipe[1]);
    close(err_pipe[1]);
    child.pid = pid;
    child.out_fd = out_pipe[0];
    child.err_fd = err_pipe[0];
    return child;
}

ProcResult FinishProgram(const Spawned &child, int timeout_sec)
{
    ProcResult r;
    r.pid = child.pid;
    if (child.pid <= 0)
        return r;
    double deadline = Now() + timeout_sec;
    struct pollfd fds[2] = {{child.out_fd, POLLIN, 0}, {child.err_fd, POLLIN, 0}};
    int open_fds = 2;
    while (open_fds > 0) {
        int left_ms = (int)((deadline - Now()) * 1000);
        if (left_ms <= 0) {
            ADD_FAILURE() << "child still running after " << timeout_sec << " s; killed";
            kill(-child.pid, SIGKILL);
            break;
        }
        if (poll(fds, 2, left_ms) < 0 && errno != EINTR)
            break;
        for (int i = 0; i < 2; i++) {
            if (fds[i].fd < 0 || fds[i].revents == 0)
                continue;
            char buf[4096];
            ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                (i == 0 ? r.out : r.err).append(buf, (size_t)n);
            } else if (n == 0 || errno != EINTR) {
                close(fds[i].fd);
                fds[i].fd = -1;
                open_fds--;
            }
        }
    }
    for (auto &fd : fds)
        if (fd.fd >= 0)
            close(fd.fd);
    // Its end, without reaping it yet (see EndGroup). A child that the test
    // has reaped itself is left at that.
    siginfo_t info;
    int waited;
    while ((waited = waitid(P_PID, (id_t)child.pid, &info, WEXITED | WNOWAIT)) < 0 &&
           errno == EINTR) {
    }
    if (waited == 0)
        EndGroup(child.pid, &r.status);
    return r;
}

ProcResult RunProgram(const std::vector<std::string> &argv, const std::function<void()> &in_child,
                      int timeout_sec)
{
    return FinishProgram(SpawnProgram(argv, in_child), timeout_sec);
}

int EndLeftoverProcesses()
{
    int ended = 0;
    // Each round's kills make orphans of their children, which come here
    // for the next; a few rounds see the deepest tree a test makes.
    for (int round = 0; round < 100; round++) {
        const std::vector<pid_t> children = Children();
        if (children.empty())
            break;
        for (pid_t pid : children) {
            // Not reaped yet: its pid, and its group's, are still its own.
            if (getpgid(pid) == pid)
                kill(-pid, SIGKILL);
            kill(pid, SIGKILL);
        }
        for (pid_t pid : children)
            while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
            }
        ended += (int)children.size();
    }
    return ended;
}

int ExitCode(const ProcResult &r)
{
    // A child ended by a signal has no exit code and gives -1.
    return WIFEXITED(r.status) ? WEXITSTATUS(r.status) : -1;
}

int OpenDescriptorCount()
{
    return (int)ListDir("/proc/self/fd").size() - 1; // less the one listing it
}

DescriptorLimit::DescriptorLimit(int spare)
{
    // dup() returns the lowest free number, and the limit is one above the highest number allowed.
    // With 5 free and spare 2 the limit becomes 7, leaving 5 and 6 to open if neither is in use.
    int lowest_free = dup(0);
    if (getrlimit(RLIMIT_NOFILE, &saved_) != 0 || lowest_free < 0) {
        ADD_FAILURE() << "the descriptors' limit: " << strerror(errno);
        return;
    }
    close(lowest_free);
    struct rlimit limit = saved_;
    limit.rlim_cur = (rlim_t)(lowest_free + spare);
    set = setrlimit(RLIMIT_NOFILE, &limit) == 0;
    if (!set)
        ADD_FAILURE() << "the descriptors' limit: " << strerror(errno);
}

DescriptorLimit::~DescriptorLimit()
{
    if (set && setrlimit(RLIMIT_NOFILE, &saved_) != 0)
        ADD_FAILURE() << "the descriptors' limit not given back: " << strerror(errno);
}
