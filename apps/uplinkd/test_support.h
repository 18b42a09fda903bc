// Helpers shared by the tests: temporary folders, captured output, child
// processes, and the private mount namespace the end-to-end tests run in.
#ifndef UPLINKD_TEST_SUPPORT_H
#define UPLINKD_TEST_SUPPORT_H

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

#include "stdout_capture.h"

// A folder of the test's own under /tmp, removed with everything in it.
struct TempDir {
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    std::string path;
};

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
// timeout_sec is killed.
ProcResult FinishProgram(const Spawned &child, int timeout_sec = 60);
// SpawnProgram and FinishProgram in one.
ProcResult RunProgram(const std::vector<std::string> &argv,
                      const std::function<void()> &in_child = nullptr, int timeout_sec = 60);
// Exit status of a normal exit, or -1.
int ExitCode(const ProcResult &r);

std::string ReadFile(const std::string &path);
void WriteFile(const std::string &path, const std::string &content);
bool PathExists(const std::string &path);
// The lines of a text, without their newlines; an unterminated last line is dropped.
std::vector<std::string> SplitLines(const std::string &text);
// Names in a folder, without "." and "..".
std::vector<std::string> ListDir(const std::string &path);
// Waits until path exists; false after seconds.
bool WaitForPath(const std::string &path, double seconds);
// Splits a log of "<length>:<bytes>\n" records.
std::vector<std::string> ParseDatagramLog(const std::string &log);

enum SandboxKind {
    SANDBOX_MOUNT,   // private mount namespace only
    SANDBOX_NETWORK, // also a private network namespace, its sysfs, and a
                     // private /dev whose /dev/log a test may bind
};

// Enters a private mount namespace with fresh tmpfs on /var/run and /tmp and
// the build folder bound at a path under /var/run; with SANDBOX_NETWORK also
// the rest. Returns "" or the reason it could not. The first call decides.
std::string SandboxEnter(SandboxKind kind = SANDBOX_MOUNT);
// The Require helpers return true when the test can go on; otherwise they
// have skipped it (outside CI) or failed it (in CI, which runs as root and
// has every tool installed), and the test returns at once:
//     if (!RequireProgram("strace"))
//         return;
// Enters the sandbox.
bool SandboxRequire(SandboxKind kind = SANDBOX_MOUNT);
// Goes on when available is true.
bool RequireInCi(bool available, const std::string &what);
// Goes on when the program is on PATH.
bool RequireProgram(const char *name);

// Receives what the process logs through syslog(3): a datagram socket bound
// at /dev/log, which only exists inside a SANDBOX_NETWORK sandbox.
class SyslogCapture
{
  public:
    SyslogCapture();
    ~SyslogCapture();
    SyslogCapture(const SyslogCapture &) = delete;
    SyslogCapture &operator=(const SyslogCapture &) = delete;
    // Messages received so far, raw ("<pri>timestamp ident: text").
    std::vector<std::string> Take();

  private:
    int sock_ = -1;
};

// Number of descriptors this process has open.
int OpenDescriptorCount();
// Path of a program of the build inside the sandbox.
std::string SandboxProgram(const char *name);
// Path of a file of the source tree inside the sandbox.
std::string SandboxSource(const std::string &name);
// The client under test inside the sandbox: the build's uplinkd_cli, or the
// one that the environment's UPLINKD_TEST_CLIENT names: a path in the build
// folder, or an absolute one outside /tmp and /var/run (which the sandbox
// hides).
std::string ClientProgram();
// True when the client under test is built with musl.
bool ClientIsMusl();
// The command that runs a program built for the target: the path itself, or
// behind the emulator in a cross build.
std::vector<std::string> TargetCommand(const std::string &path);

// Paths in the build and source trees, outside any sandbox.
std::string BuildPath(const std::string &name);
std::string SourcePath(const std::string &name);
// The cmake that configured the build.
std::string CmakeCommand();
// The build's settings, for builds that the tests make: its C compiler, its
// toolchain file (empty in a native build), its build type, nm and readelf.
struct BuildTools {
    std::string c_compiler, toolchain_file, build_type, nm, readelf;
};
BuildTools TheBuildTools();

// Starts uplinkd-sim with args (its output dropped) and waits for its
// socket file at path. Returns its pid, or -1 after a failure.
pid_t SimStart(const std::vector<std::string> &args,
               const std::string &path = "/var/run/uplinkd/global");
// Stops it with SIGTERM; returns its raw wait status.
int SimStop(pid_t pid);

#endif
