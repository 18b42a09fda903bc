#include "sandbox.h"

#include <errno.h>
#include <fcntl.h>
#include <sched.h>
#include <stdio.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include "files.h"
#include "paths.h"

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
    const char *const links[][2] = {{"/proc/self/fd", "/dev/fd"},
                                    {"/proc/self/fd/0", "/dev/stdin"},
                                    {"/proc/self/fd/1", "/dev/stdout"},
                                    {"/proc/self/fd/2", "/dev/stderr"}};
    for (const auto &link : links) {
        // Best effort: a test that needs the link fails without it anyway.
        int ignored = symlink(link[0], link[1]);
        (void)ignored;
    }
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
    std::string why = BindFolder(BuildDir(), SandboxBuildDir());
    if (why.empty())
        why = BindFolder(SourceDir(), SandboxSourceDir());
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

std::string SandboxEnter(SandboxKind kind)
{
    static std::string result = EnterSandbox(kind);
    return result;
}
