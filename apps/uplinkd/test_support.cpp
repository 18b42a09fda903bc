/*
 * Runs programs with their output captured, moves the test process into private namespaces, and
 * gives the paths of the built programs there. A run passes from SpawnProgram, which forks with
 * two pipes, to FinishProgram, which drains them up to a deadline and reaps the child; SimStart
 * uses the first half alone and leaves the reaping to SimStop. SandboxEnter must succeed before
 * paths from SandboxProgram or SandboxSource are used, as its bind mounts create them. The sandbox
 * is entered once per process and never left. Its set-up steps return an empty string on success,
 * otherwise the reason.
 */
#include "test_support.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "test_config.h"

namespace
{

// Uses lstat(), so a symbolic link is itself removed and what it points to stays. ListDir returns
// the complete list of names before the first removal, so no folder is changed while it is being
// read.
void RemoveTree(const std::string &path)
{
    struct stat st;
    if (lstat(path.c_str(), &st) != 0)
        return;
    if (S_ISDIR(st.st_mode)) {
        for (const std::string &name : ListDir(path))
            RemoveTree(path + "/" + name);
        rmdir(path.c_str());
    } else {
        unlink(path.c_str());
    }
}

double Now()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (double)ts.tv_sec + (double)ts.tv_nsec / 1e9;
}

const char kSandboxBin[] = "/var/run/uplinkd-test-bin";
const char kSandboxSrc[] = "/var/run/uplinkd-test-src";

// argv for execvp(), pointing into args, which must outlive it.
std::vector<char *> ExecArgs(const std::vector<std::string> &args)
{
    std::vector<char *> argv;
    for (const std::string &a : args)
        argv.push_back(const_cast<char *>(a.c_str()));
    argv.push_back(nullptr);
    return argv;
}

} // namespace

TempDir::TempDir()
{
    // mkdtemp() writes the chosen name over the X's, so the template is a writable array. If it
    // fails, path stays empty and the destructor removes nothing.
    char tmpl[] = "/tmp/uplinkd-test-XXXXXX";
    if (mkdtemp(tmpl) == nullptr)
        ADD_FAILURE() << "mkdtemp: " << strerror(errno);
    else
        path = tmpl;
}

TempDir::~TempDir()
{
    if (!path.empty())
        RemoveTree(path);
}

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
    pid_t pid = fork();
    if (pid == 0) {
        int devnull = open("/dev/null", O_RDONLY);
        dup2(devnull, 0);
        dup2(out_pipe[1], 1);
        dup2(err_pipe[1], 2);
        // With stdin closed in the parent, open() may itself return 0; closing that would take
        // away the stdin just set up.
        if (devnull > 2)
            close(devnull);
        // Runs after the redirections, so it can replace them, as SimStart does.
        if (in_child)
            in_child();
        execvp(args[0], args.data());
        // Reached only if execvp() fails. _exit() skips the exit handlers inherited from the test
        // process, and 127 is the shell's code for a command not found.
        _exit(127);
    }
    // The parent must drop its write ends: while it held them, read() would never report end of
    // file and FinishProgram would wait out its deadline.
    close(out_pipe[1]);
    close(err_pipe[1]);
    child.pid = pid;
    child.out_fd = out_pipe[0];
    child.err_fd = err_pipe[0];
    return child;
}

// Reads both pipes together, since a child blocked on a full stderr pipe would never finish if
// stdout were read to its end first.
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
        // Recomputed on each round, so output that trickles in does not extend the limit: with 10
        // s allowed and 9.5 s gone, poll() gets about 500 ms.
        int left_ms = (int)((deadline - Now()) * 1000);
        if (left_ms <= 0) {
            ADD_FAILURE() << "child still running after " << timeout_sec << " s; killed";
            kill(child.pid, SIGKILL);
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
                // poll() ignores negative descriptors, so the finished pipe drops out while the
                // other is still read.
                fds[i].fd = -1;
                open_fds--;
            }
        }
    }
    for (auto &fd : fds)
        if (fd.fd >= 0)
            close(fd.fd);
    while (waitpid(child.pid, &r.status, 0) < 0 && errno == EINTR) {
    }
    return r;
}

ProcResult RunProgram(const std::vector<std::string> &argv, const std::function<void()> &in_child,
                      int timeout_sec)
{
    return FinishProgram(SpawnProgram(argv, in_child), timeout_sec);
}

int ExitCode(const ProcResult &r)
{
    return WIFEXITED(r.status) ? WEXITSTATUS(r.status) : -1;
}

std::string ReadFile(const std::string &path)
{
    std::string content;
    FILE *f = fopen(path.c_str(), "rb");
    if (f == nullptr)
        return content;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        content.append(buf, n);
    fclose(f);
    return content;
}

void WriteFile(const std::string &path, const std::string &content)
{
    FILE *f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr) << path << ": " << strerror(errno);
    fwrite(content.data(), 1, content.size(), f);
    fclose(f);
}

bool PathExists(const std::string &path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

// Only text ended by a newline counts as a line: "a\n\nb" gives "a" and "", and the b is dropped.
std::vector<std::string> SplitLines(const std::string &text)
{
    std::vector<std::string> lines;
    for (size_t pos = 0, nl; (nl = text.find('\n', pos)) != std::string::npos; pos = nl + 1)
        lines.push_back(text.substr(pos, nl - pos));
    return lines;
}

// Names come in the order readdir() yields them, unsorted, and a folder that cannot be opened
// looks empty.
std::vector<std::string> ListDir(const std::string &path)
{
    std::vector<std::string> names;
    DIR *dir = opendir(path.c_str());
    if (dir == nullptr)
        return names;
    while (struct dirent *e = readdir(dir))
        if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0)
            names.push_back(e->d_name);
    closedir(dir);
    return names;
}

bool WaitForPath(const std::string &path, double seconds)
{
    double deadline = Now() + seconds;
    while (!PathExists(path)) {
        if (Now() > deadline)
            return false;
        usleep(2000);
    }
    return true;
}

// Each record is a decimal length, a colon, that many bytes and one separator byte, so the data
// may hold colons or newlines. In "2:OK\n3:a:b\n" the first colon is at 1 and the length is 2, so
// the record starts at 2 and the next position is 1 + 1 + 2 + 1 = 5, the digit 3.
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
        pos = colon + 1 + len + 1;
    }
    return records;
}

namespace
{

// Makes the folder at and binds folder there. Returns "" or what failed.
std::string BindFolder(const std::string &folder, const std::string &at)
{
    if (mkdir(at.c_str(), 0755) != 0 ||
        mount(folder.c_str(), at.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0)
        return "binding " + folder + ": " + strerror(errno);
    return "";
}

// Keeps the machine's folder reachable at saved and puts an empty tmpfs in
// its place. Returns "" or what failed.
std::string ShadowFolder(const std::string &folder, const std::string &saved)
{
    // The bind must come first: once the tmpfs covers folder, its old content can no longer be
    // reached by that path.
    std::string why = BindFolder(folder, saved);
    if (!why.empty())
        return why;
    if (mount("tmpfs", folder.c_str(), "tmpfs", 0, "mode=0755") != 0)
        return "tmpfs on " + folder + ": " + strerror(errno);
    return "";
}

// A /dev of our own, so that /dev/log can be bound without touching the
// host's devtmpfs; the devices the tests' programs use are bound from it.
std::string PrivateDev()
{
    const char host_dev[] = "/var/run/.host-dev";
    std::string why = ShadowFolder("/dev", host_dev);
    if (!why.empty())
        return why;
    for (const char *name : {"null", "zero", "full", "random", "urandom", "tty"}) {
        std::string target = std::string("/dev/") + name;
        std::string source = std::string(host_dev) + "/" + name;
        int fd = open(target.c_str(), O_CREAT | O_WRONLY, 0666);
        if (fd >= 0)
            close(fd);
        if (fd < 0 || mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) != 0)
            return "binding " + target + ": " + strerror(errno);
    }
    symlink("/proc/self/fd", "/dev/fd");
    symlink("/proc/self/fd/0", "/dev/stdin");
    symlink("/proc/self/fd/1", "/dev/stdout");
    symlink("/proc/self/fd/2", "/dev/stderr");
    return "";
}

// An /etc of our own with its own hosts file, so that name lookups do not
// depend on what the machine's /etc/hosts holds (a minimal system may have
// none); everything else in it is the machine's, through symbolic links.
std::string PrivateEtc()
{
    const char host_etc[] = "/var/run/.host-etc";
    std::string why = ShadowFolder("/etc", host_etc);
    if (!why.empty())
        return why;
    // Leaving hosts out matters beyond the lookups: through a link, the fopen() below would
    // truncate the machine's own file.
    for (const std::string &name : ListDir(host_etc))
        if (name != "hosts" &&
            symlink((std::string(host_etc) + "/" + name).c_str(), ("/etc/" + name).c_str()) != 0)
            return "linking /etc/" + name + ": " + strerror(errno);
    FILE *hosts = fopen("/etc/hosts", "w");
    if (hosts == nullptr)
        return std::string("/etc/hosts: ") + strerror(errno);
    fputs("127.0.0.1\tlocalhost\n::1\tlocalhost ip6-localhost ip6-loopback\n", hosts);
    fclose(hosts);
    return "";
}

std::string EnterSandbox(SandboxKind kind)
{
    // The mount namespace comes first, since every mount below must land in it; a network
    // namespace is added just for SANDBOX_NETWORK.
    int flags = CLONE_NEWNS | (kind == SANDBOX_NETWORK ? CLONE_NEWNET : 0);
    if (unshare(flags) != 0)
        return std::string("unshare: ") + strerror(errno);
    // Nothing done here may reach the host's mount table.
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return std::string("making / private: ") + strerror(errno);
    if (mount("tmpfs", "/var/run", "tmpfs", 0, "mode=0755") != 0)
        return std::string("tmpfs on /var/run: ") + strerror(errno);
    // The build and the sources may live under /tmp, which is hidden next:
    // keep a way in to both.
    std::string why = BindFolder(UPLINKD_BUILD_DIR, kSandboxBin);
    if (why.empty())
        why = BindFolder(UPLINKD_SOURCE_DIR, kSandboxSrc);
    if (!why.empty())
        return why;
    if (mount("tmpfs", "/tmp", "tmpfs", 0, "mode=1777") != 0)
        return std::string("tmpfs on /tmp: ") + strerror(errno);
    if (kind == SANDBOX_NETWORK) {
        // A sysfs mounted from inside the namespace shows its interfaces.
        if (mount("sysfs", "/sys", "sysfs", 0, nullptr) != 0)
            return std::string("sysfs: ") + strerror(errno);
        why = PrivateEtc();
        return why.empty() ? PrivateDev() : why;
    }
    return "";
}

} // namespace

// The static makes the set-up run on the first call alone; later calls return its result, whatever
// kind they pass.
std::string SandboxEnter(SandboxKind kind)
{
    static std::string result = EnterSandbox(kind);
    return result;
}

namespace
{

// Apart, as FAIL() and GTEST_SKIP() return from the function they are in.
void SkipOrFail(const std::string &what)
{
    const char *ci = getenv("CI");
    if (ci != nullptr && *ci != '\0')
        FAIL() << "not available in CI: " << what;
    GTEST_SKIP() << what;
}

} // namespace

// The skip or failure is recorded in a helper and does not end the test, so the caller must return
// when this gives false.
bool RequireInCi(bool available, const std::string &what)
{
    if (!available)
        SkipOrFail(what);
    return available;
}

bool RequireProgram(const char *name)
{
    bool found = ExitCode(RunProgram({"/bin/sh", "-c", std::string("command -v ") + name})) == 0;
    return RequireInCi(found, std::string(name) + " is not installed");
}

bool SandboxRequire(SandboxKind kind)
{
    std::string why = SandboxEnter(kind);
    return RequireInCi(why.empty(), "needs root for private namespaces: " + why);
}

// Belongs inside a SANDBOX_NETWORK sandbox, the kind with its own /dev: elsewhere the unlink()
// would act on the machine's /dev/log. The unlink() is needed because bind() fails on a path that
// exists.
SyslogCapture::SyslogCapture()
{
    sock_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    struct sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    strcpy(addr.sun_path, "/dev/log");
    unlink(addr.sun_path);
    if (sock_ < 0 || bind(sock_, (struct sockaddr *)&addr, sizeof addr) != 0)
        ADD_FAILURE() << "cannot bind /dev/log: " << strerror(errno);
}

SyslogCapture::~SyslogCapture()
{
    close(sock_);
    unlink("/dev/log");
}

std::vector<std::string> SyslogCapture::Take()
{
    std::vector<std::string> messages;
    char buf[8192];
    ssize_t n;
    // The socket is non-blocking, so the loop ends once the queue is empty. Zero is accepted
    // because a datagram may be empty; one longer than the buffer is cut to 8192 bytes.
    while ((n = recv(sock_, buf, sizeof buf, 0)) >= 0)
        messages.emplace_back(buf, (size_t)n);
    return messages;
}

int OpenDescriptorCount()
{
    return (int)ListDir("/proc/self/fd").size() - 1; // less the one listing it
}

std::string SandboxProgram(const char *name)
{
    return std::string(kSandboxBin) + "/" + name;
}

std::vector<std::string> TargetCommand(const std::string &path)
{
    std::vector<std::string> argv;
    for (const char *const *word = kEmulatorArgv; *word != nullptr; word++)
        argv.push_back(*word);
    argv.push_back(path);
    return argv;
}

std::string BuildPath(const std::string &name)
{
    return std::string(UPLINKD_BUILD_DIR) + "/" + name;
}

std::string SourcePath(const std::string &name)
{
    return std::string(UPLINKD_SOURCE_DIR) + "/" + name;
}

std::string CmakeCommand()
{
    return UPLINKD_CMAKE;
}

BuildTools TheBuildTools()
{
    return {UPLINKD_C_COMPILER, UPLINKD_TOOLCHAIN_FILE, UPLINKD_BUILD_TYPE, UPLINKD_NM,
            UPLINKD_READELF};
}

std::string SandboxSource(const std::string &name)
{
    return std::string(kSandboxSrc) + "/" + name;
}

// With UPLINKD_TEST_CLIENT set to /opt/x the result is /opt/x, and with y it is
// /var/run/uplinkd-test-bin/y; unset or empty selects uplinkd_cli.
std::string ClientProgram()
{
    const char *other = getenv("UPLINKD_TEST_CLIENT");
    if (other == nullptr || *other == '\0')
        return SandboxProgram("uplinkd_cli");
    return other[0] == '/' ? other : SandboxProgram(other);
}

bool ClientIsMusl()
{
    // musl's loader, or none: a static client is a musl one, glibc's static
    // build being refused.
    ProcResult r = RunProgram({UPLINKD_READELF, "-l", ClientProgram()});
    // The exit code is checked as well, since the output of a failed readelf could also lack an
    // interpreter line and look static.
    return ExitCode(r) == 0 && (r.out.find("ld-musl-") != std::string::npos ||
                                r.out.find("program interpreter") == std::string::npos);
}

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
    // The appearance of path is taken as the sign of readiness, so a file left there earlier would
    // end the wait at once. On failure the child is killed and reaped here, because the caller
    // gets no pid.
    if (!WaitForPath(path, 10)) {
        ADD_FAILURE() << "uplinkd-sim did not create " << path;
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        return -1;
    }
    return pid;
}

int SimStop(pid_t pid)
{
    int status = -1;
    // kill() with 0 or -1 would signal the whole process group or every process it may reach, so
    // the -1 of a failed SimStart stops here.
    if (pid <= 0)
        return status;
    kill(pid, SIGTERM);
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}
