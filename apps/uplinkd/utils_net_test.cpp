// Network and interface queries against real interfaces in a private network
// namespace, with its own sysfs, /var/run and /dev/log.
#include <dirent.h>
#include <errno.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "files.h"
#include "process.h"
#include "require.h"
#include "syslog_capture.h"
#include "text.h"
#include "utils.h"

namespace
{

using Lines = std::vector<std::string>;

const char kCanary[] = "/var/run/canary";
const char kFakeBin[] = "/var/run/fakebin";
const char kBrctlCalls[] = "/var/run/brctl.calls";

void Sh(const std::string &command)
{
    ProcResult r = RunProgram({"/bin/sh", "-c", command});
    ASSERT_EQ(ExitCode(r), 0) << command << "\n" << r.out << r.err;
}

std::string Trimmed(const std::string &text)
{
    size_t end = text.find_last_not_of("\n");
    return end == std::string::npos ? "" : text.substr(0, end + 1);
}

std::string Operstate(const std::string &ifname)
{
    return Trimmed(ReadFile("/sys/class/net/" + ifname + "/operstate"));
}

bool WaitForOperstate(const std::string &ifname, const std::string &state)
{
    for (int i = 0; i < 300 && Operstate(ifname) != state; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return Operstate(ifname) == state;
}

// Runs fn in a child process and returns the text it gives back, or
// "timed out" when it has not finished within seconds: for queries that could
// block for ever, or that need a mount namespace of their own.
std::string InChild(const std::function<std::string()> &fn, unsigned seconds = 10)
{
    int fds[2];
    if (pipe(fds) != 0)
        return strerror(errno);
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        alarm(seconds);
        std::string result = fn();
        ssize_t ignored = write(fds[1], result.data(), result.size());
        (void)ignored;
        _exit(0);
    }
    close(fds[1]);
    std::string out;
    char buf[256];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0)
        out.append(buf, (size_t)n);
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (WIFSIGNALED(status) && WTERMSIG(status) == SIGALRM)
        return "timed out";
    return out;
}

// The namespace's interfaces, made once per process:
//   v0 (192.0.2.5/24, up) <-> v1 (up, a port of br0)
//   v2 (up) <-> v3 (down);  ifb0 (up);  wwan0 <-> wpeer (down)
//   v1234567890abcd (15 characters, 198.51.100.7/24, up) <-> p1234567890abcd (up)
//   br1, a bridge without ports
//   ARP entries on v0 for 192.0.2.1, .10, .100 and an incomplete .11
//   names the kernel takes beyond letters and digits, all up:
//   a+b (203.0.113.1/28) <-> wan#1 (203.0.113.17/28);
//   lte@wwan0 (203.0.113.33/28) <-> lpeer0;
//   br-lan (203.0.113.65/27, port lan0 <-> lan1) with the alias label
//   br-lan:1 (203.0.113.129/25)
void MakeInterfaces()
{
    if (PathExists("/sys/class/net/v0"))
        return;
    Sh("ip link add v0 type veth peer name v1 && ip link add v2 type veth peer name v3 && "
       "ip link add ifb0 type ifb && ip link add br0 type bridge && "
       "ip link add br1 type bridge && "
       "ip link add wwan0 type veth peer name wpeer && "
       "ip link add v1234567890abcd type veth peer name p1234567890abcd && "
       "ip addr add 198.51.100.7/24 dev v1234567890abcd && "
       "ip link set v1 master br0 && ip addr add 192.0.2.5/24 dev v0 && "
       "for i in v0 v1 v2 ifb0 br0 v1234567890abcd p1234567890abcd; do ip link set $i up; done && "
       "ip neigh add 192.0.2.1 lladdr 02:00:00:00:00:01 dev v0 nud permanent && "
       "ip neigh add 192.0.2.10 lladdr 02:00:00:00:00:10 dev v0 nud permanent && "
       "ip neigh add 192.0.2.100 lladdr 02:00:00:00:01:00 dev v0 nud permanent && "
       "ip neigh add 192.0.2.11 lladdr 00:00:00:00:00:00 dev v0 nud permanent");
    Sh("ip link add 'a+b' type veth peer name 'wan#1' && "
       "ip link add 'lte@wwan0' type veth peer name lpeer0 && "
       "ip link add br-lan type bridge && ip link add lan0 type veth peer name lan1 && "
       "ip link set lan0 master br-lan && "
       "ip addr add 203.0.113.1/28 dev 'a+b' && ip addr add 203.0.113.17/28 dev 'wan#1' && "
       "ip addr add 203.0.113.33/28 dev 'lte@wwan0' && ip addr add 203.0.113.65/27 dev br-lan && "
       "ip addr add 203.0.113.129/25 dev br-lan label br-lan:1 && "
       "for i in 'a+b' 'wan#1' 'lte@wwan0' lpeer0 br-lan lan0 lan1; do ip link set \"$i\" up; "
       "done");
}

// In a child of InChild: an empty /sys/class/net of the child's own (or
// none, without net), in a mount namespace of its own, where only the name
// rules decide.
bool MakeUpSysClassNet(bool net = true)
{
    return unshare(CLONE_NEWNS) == 0 &&
           mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
           mount("tmpfs", "/sys/class", "tmpfs", 0, nullptr) == 0 &&
           (!net || mkdir("/sys/class/net", 0755) == 0);
}

// In the made-up /sys/class/net: a bridge's folders with port as its one
// port. Returns "", or what could not be made.
std::string MakeUpBridge(const std::string &bridge, const std::string &port)
{
    std::string dir = "/sys/class/net/" + bridge;
    for (const std::string &made : {dir, dir + "/bridge", dir + "/brif", dir + "/brif/" + port})
        if (mkdir(made.c_str(), 0755) != 0)
            return "cannot make " + made;
    return "";
}

class NetQueries : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        if (!SandboxRequire(SANDBOX_NETWORK))
            return;
        ASSERT_NO_FATAL_FAILURE(MakeInterfaces());
        descriptors_ = OpenDescriptorCount();
    }
    void TearDown() override
    {
        log_threshold = LOG_LEVEL_ERROR;
        if (descriptors_ >= 0) {
            EXPECT_EQ(OpenDescriptorCount(), descriptors_) << "a query left a descriptor open";
        }
    }
    int descriptors_ = -1;
};

TEST_F(NetQueries, InterfaceQueriesRefuseWhatIsNoInterfaceName)
{
    // Targets for names that would walk out of /sys/class/net: a FIFO, which
    // would block the read for ever, and a file that says "up".
    ASSERT_EQ(mkdir("/tmp/f", 0755), 0);
    ASSERT_EQ(mkfifo("/tmp/f/operstate", 0644), 0);
    ASSERT_EQ(mkdir("/tmp/g", 0755), 0);
    WriteFile("/tmp/g/operstate", "up\n");
    ASSERT_TRUE(WaitForOperstate("v1234567890abcd", "up"));
    const char *const names[] = {
        "",
        ".",
        "..",
        "../../../../proc/self",
        "../../../tmp/f",
        "../../../tmp/g",
        "v0/",
        "v0 ",
        "v0\n",
        "v0\t",
        "v0\v",
        "v0\f",
        "v0\r",
        "v0;",
        "a+b/",
        "br-lan:1/",
        "br-lan:1 ",
        "v0\xa0",
        "abcdefghijklmnop",             // 16 characters
        "verylongname-beyond-ifnamsiz", // and more
        "v1234567890abcdXYZ",           // cut to 15 it names a real interface
        "v1234567890abcd/../v0",        // and so does this, through sysfs
    };
    for (const char *name : names) {
        SCOPED_TRACE(testing::PrintToString(std::string(name)));
        std::string got = InChild([name]() -> std::string {
            char addr[32] = "untouched", mask[32] = "untouched";
            return std::to_string(iface_is_up(name)) + " " +
                   std::to_string(iface_ipv4_addr(name, addr, sizeof addr)) + " " + addr + " " +
                   std::to_string(iface_ipv4_netmask(name, mask, sizeof mask)) + " " + mask;
        });
        EXPECT_EQ(got, "0 -1 untouched -1 untouched");
    }
}

TEST_F(NetQueries, IfaceIsUpTakesTheNamesTheKernelTakes)
{
    // Over a made-up /sys/class/net where every name has a folder that says
    // "up", only the name rule decides. The kernel's white space includes
    // 0xA0, as its Latin-1 ctype table has it; the C library's does not.
    struct Case {
        std::string name;
        int up;
    };
    const Case cases[] = {
        {"a+b", 1},
        {"wan#1", 1},
        {"x;y", 1},
        {"caf\xc3\xa9", 1},
        {"abcdefghijklmno", 1}, // 15 bytes
        {"-h", 1},              // never a word of a shell line, but a name
        {"a\x01"
         "b",
         1}, // a control byte below the white space
        {"abcdefghijklmnop", 0},
        {"v0 ", 0},
        {"v0\t", 0},
        {"v0\n", 0},
        {"v0\v", 0},
        {"v0\f", 0},
        {"v0\r", 0},
        {"v0\xa0", 0},
        {"l\xc3\xa0", 0}, // "l" and UTF-8 a-grave, whose last byte is 0xA0
        {"br-lan:1", 0},  // an alias label: no state of its own
        // Dots are name bytes like others: only "." and ".." are refused.
        {".x", 1},
        {"..x", 1},
        {"...", 1},
        {"x..", 1},
        // Paths that would reach a state file above the interfaces' own
        // folders, which the made-up tree has too.
        {"", 0},
        {".", 0},
        {"..", 0},
    };
    std::string want;
    for (const Case &c : cases)
        want += testing::PrintToString(c.name) + " " + std::to_string(c.up) + "\n";
    std::string got = InChild([&]() -> std::string {
        if (!MakeUpSysClassNet())
            return "setup failed";
        std::string out;
        WriteFile("/sys/class/net/operstate", "up\n");
        WriteFile("/sys/class/operstate", "up\n");
        for (const Case &c : cases) {
            std::string dir = "/sys/class/net/" + c.name;
            // "", "." and ".." name folders that are there already.
            if (mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST)
                return "cannot make " + testing::PrintToString(c.name);
            WriteFile(dir + "/operstate", "up\n");
            out += testing::PrintToString(c.name) + " " +
                   std::to_string(iface_is_up(c.name.c_str())) + "\n";
        }
        return out;
    });
    EXPECT_EQ(got, want);
}

// Each interface of the namespace, whatever bytes its name holds: its
// state, address and netmask, or -1 with the buffer untouched.
TEST_F(NetQueries, InterfaceQueriesAnswerEveryNameTheKernelGives)
{
    ASSERT_TRUE(WaitForOperstate("v0", "up"));
    ASSERT_TRUE(WaitForOperstate("v2", "lowerlayerdown"));
    ASSERT_EQ(Operstate("ifb0"), "unknown");
    for (const char *ifname : {"br0", "a+b", "wan#1", "lte@wwan0", "br-lan", "v1234567890abcd"})
        ASSERT_TRUE(WaitForOperstate(ifname, "up")) << ifname;
    struct Case {
        const char *ifname;
        int up;
        const char *addr, *mask; // nullptr: no address
    };
    const Case cases[] = {
        {"v0", 1, "192.0.2.5", "255.255.255.0"},
        {"v1", 1, nullptr, nullptr},
        {"v2", 0, nullptr, nullptr},
        {"v3", 0, nullptr, nullptr},
        {"ifb0", 0, nullptr, nullptr},
        {"lo", 0, nullptr, nullptr},
        {"br0", 1, nullptr, nullptr},
        {"nosuch0", 0, nullptr, nullptr},
        // The full 15 characters are a name like any other.
        {"v1234567890abcd", 1, "198.51.100.7", "255.255.255.0"},
        {"a+b", 1, "203.0.113.1", "255.255.255.240"},
        {"wan#1", 1, "203.0.113.17", "255.255.255.240"},
        {"lte@wwan0", 1, "203.0.113.33", "255.255.255.240"},
        {"br-lan", 1, "203.0.113.65", "255.255.255.224"},
        // An alias label: the address ioctls answer it with its own address
        // and mask; it has no operational state (nor sysfs folder) of its own.
        {"br-lan:1", 0, "203.0.113.129", "255.255.255.128"},
        // A label that no address carries, on a real interface.
        {"br-lan:2", 0, nullptr, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.ifname);
        EXPECT_EQ(iface_is_up(c.ifname), c.up);
        char addr[32] = "untouched", mask[32] = "untouched";
        EXPECT_EQ(iface_ipv4_addr(c.ifname, addr, sizeof addr), c.addr != nullptr ? 0 : -1);
        EXPECT_STREQ(addr, c.addr != nullptr ? c.addr : "untouched");
        EXPECT_EQ(iface_ipv4_netmask(c.ifname, mask, sizeof mask), c.mask != nullptr ? 0 : -1);
        EXPECT_STREQ(mask, c.mask != nullptr ? c.mask : "untouched");
    }
}

TEST_F(NetQueries, FindBridgeOf)
{
    char buf[16];
    memset(buf, '#', sizeof buf);
    EXPECT_EQ(find_bridge_of("v1", buf), 1);
    EXPECT_STREQ(buf, "br0");

    for (const char *ifname : {"v0", "br0", "br1", "nosuch0", "", "v", ".", ".."}) {
        memset(buf, '#', sizeof buf);
        EXPECT_EQ(find_bridge_of(ifname, buf), 0) << ifname;
        EXPECT_EQ(std::string(buf, sizeof buf), std::string(sizeof buf, '#')) << ifname;
    }
}

// Over made-up /sys/class/net trees, only the tree decides. The bridge
// that holds the port is the first the folder lists that has a "bridge"
// folder and the port under "brif"; a name of 16 characters is no
// interface's (and would not fit the caller's 16 bytes); names that begin
// with dots are names like any other.
TEST_F(NetQueries, FindBridgeOfTakesWhatTheTreeHolds)
{
    struct Bridge {
        const char *name, *port;
    };
    struct Case {
        const char *name;
        std::vector<Bridge> bridges;
        std::vector<std::string> folders, files; // made before the bridges
        const char *port;
        const char *found;   // nullptr: none, the buffer untouched; "": the first listed
        bool no_net = false; // no /sys/class/net at all
    };
    // A "bridge" that is a file, and a bridge folder without a port folder.
    const std::vector<std::string> no_bridges = {"file0",    "file0/brif",      "file0/brif/port0",
                                                 "noports0", "noports0/bridge", "noports0/port0"};
    const Case cases[] = {
        {"16 characters", {{"abcdefghijklmnop", "port0"}}, {}, {}, "port0", nullptr},
        {"15 characters beside 16",
         {{"abcdefghijklmnop", "port0"}, {"abcdefghijklmno", "port0"}},
         {},
         {},
         "port0",
         "abcdefghijklmno"},
        {"one dot", {{".b", ".bp"}}, {}, {}, ".bp", ".b"},
        {"two dots", {{"..b", "..bp"}}, {}, {}, "..bp", "..b"},
        // The kernel allows one bridge a port, a made-up tree any number.
        {"three claim it",
         {{"brb", "port0"}, {"bra", "port0"}, {"brc", "port0"}},
         {},
         {},
         "port0",
         ""},
        {"no bridge", {}, no_bridges, {"file0/bridge"}, "port0", nullptr},
        {"a bridge beside them", {{"br9", "port0"}}, no_bridges, {"file0/bridge"}, "port0", "br9"},
        {"no /sys/class/net", {}, {}, {}, "port0", nullptr, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::string got = InChild([&c]() -> std::string {
            if (!MakeUpSysClassNet(!c.no_net))
                return "setup failed";
            for (const std::string &folder : c.folders)
                if (mkdir(("/sys/class/net/" + folder).c_str(), 0755) != 0)
                    return "cannot make " + folder;
            for (const std::string &file : c.files)
                WriteFile("/sys/class/net/" + file, "");
            for (const Bridge &b : c.bridges) {
                std::string made = MakeUpBridge(b.name, b.port);
                if (!made.empty())
                    return made;
            }
            std::string first;
            DIR *net = opendir("/sys/class/net");
            for (struct dirent *entry;
                 net != nullptr && first.empty() && (entry = readdir(net)) != nullptr;)
                if (entry->d_name[0] != '.')
                    first = entry->d_name;
            if (net != nullptr)
                closedir(net);
            char buf[17];
            memset(buf, '#', sizeof buf);
            int found = find_bridge_of(c.port, buf);
            return std::to_string(found) + " " + std::string(buf, sizeof buf) + "|" + first;
        });
        const size_t bar = got.rfind('|');
        ASSERT_NE(bar, std::string::npos) << got;
        std::string want = "0 " + std::string(17, '#');
        if (c.found != nullptr) {
            const std::string name = *c.found != '\0' ? c.found : got.substr(bar + 1);
            want = "1 " + name + '\0' + std::string(16 - name.size(), '#');
        }
        EXPECT_EQ(got.substr(0, bar), want);
    }
}

// Without a descriptor left for the query's socket, the address queries
// fail with the caller's buffer untouched.
TEST_F(NetQueries, AddressQueriesWithoutADescriptorFail)
{
    char addr[32] = "untouched", mask[32] = "untouched";
    int addr_rc, mask_rc;
    {
        DescriptorLimit none;
        ASSERT_TRUE(none.set);
        addr_rc = iface_ipv4_addr("v0", addr, sizeof addr);
        mask_rc = iface_ipv4_netmask("v0", mask, sizeof mask);
    }
    EXPECT_EQ(addr_rc, -1);
    EXPECT_EQ(mask_rc, -1);
    EXPECT_STREQ(addr, "untouched");
    EXPECT_STREQ(mask, "untouched");
    // With a descriptor, the same queries answer.
    ASSERT_EQ(iface_ipv4_addr("v0", addr, sizeof addr), 0);
    EXPECT_STREQ(addr, "192.0.2.5");
}

// The whole entry is judged before it is fitted: one that is no answer is
// logged as not found, whatever the caller's buffer; one that is, but does
// not fit, is refused without a word (at the answer's own size:
// TextQueriesGiveWholeAnswersOrLeaveTheBufferAlone).
TEST_F(NetQueries, ArpLookupOnTheKernelsTable)
{
    SyslogCapture log;
    struct Case {
        const char *ip;
        size_t size;
        int rc;
        const char *text; // the buffer afterwards
        bool logged;
    };
    const Case cases[] = {
        {"192.0.2.1", 64, 0, "02:00:00:00:00:01", false},
        {"192.0.2.10", 64, 0, "02:00:00:00:00:10", false},
        {"192.0.2.100", 64, 0, "02:00:00:00:01:00", false},
        {"192.0.2.1", 2, -1, "untouched", false},
        {"192.0.2.11", 64, -1, "untouched", true}, // incomplete: all zeros
        {"192.0.2.11", 10, -1, "untouched", true},
        {"192.0.2.99", 64, -1, "untouched", true}, // absent
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.ip) + " size " + std::to_string(c.size));
        char buf[64] = "untouched";
        EXPECT_EQ(arp_lookup_mac(c.ip, buf, c.size), c.rc);
        EXPECT_STREQ(buf, c.text);
        Lines got = log.Take();
        if (!c.logged) {
            EXPECT_EQ(got, Lines{});
        } else {
            ASSERT_EQ(got.size(), 1u);
            EXPECT_NE(got[0].find(std::string(" uplinkd: MAC addr for ") + c.ip +
                                  " is not found in ARP cache"),
                      std::string::npos)
                << got[0];
        }
    }
}

TEST_F(NetQueries, ArpLookupLogsItsCommandLineAtDebug)
{
    SyslogCapture log;
    log_threshold = LOG_LEVEL_DEBUG;
    char buf[64];
    ASSERT_EQ(arp_lookup_mac("192.0.2.1", buf, sizeof buf), 0);
    Lines got = log.Take();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_NE(got[0].find("uplinkd: cat /proc/net/arp | grep '^192\\.0\\.2\\.1 ' | "
                          "awk '{print $4}'"),
              std::string::npos)
        << got[0];
}

// A caller's buffer: kArea bytes filled with '#' before the query, so that
// any byte the query wrote, the terminator included, shows.
const size_t kArea = 256;

std::string Untouched()
{
    return std::string(kArea, '#');
}

// The buffer holding text and its terminator, the rest still '#'.
std::string Holding(const std::string &text)
{
    return text + '\0' + std::string(kArea - text.size() - 1, '#');
}

// Runs arp_lookup_mac(ip, buf, size) in a child whose /proc is a tmpfs
// holding a made-up ARP table, so the order of its lines is ours. Gives back
// the result and all kArea bytes of buf.
std::pair<int, std::string> ArpLookupIn(const std::string &table, const char *ip, size_t size = 64)
{
    std::string out = InChild([&]() -> std::string {
        if (unshare(CLONE_NEWNS) != 0 ||
            mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("tmpfs", "/proc", "tmpfs", 0, nullptr) != 0 || mkdir("/proc/net", 0755) != 0)
            return "setup failed";
        WriteFile("/proc/net/arp", table);
        char buf[kArea];
        memset(buf, '#', sizeof buf);
        int rc = arp_lookup_mac(ip, buf, size);
        return std::to_string(rc) + " " + std::string(buf, sizeof buf);
    });
    size_t space = out.find(' ');
    if (space == std::string::npos)
        return {-100, out};
    return {atoi(out.c_str()), out.substr(space + 1)};
}

TEST_F(NetQueries, ArpLookupMatchesTheAddressColumnExactly)
{
    // Look-alikes first: a longer address, one that ends with ours, one with
    // other characters where the dots are, one with ours as a prefix.
    const std::string table =
        "IP address       HW type     Flags       HW address            Mask     Device\n"
        "10.0.0.10        0x1         0x2         aa:aa:aa:aa:aa:10     *        v0\n"
        "110.0.0.1        0x1         0x2         aa:aa:aa:aa:aa:11     *        v0\n"
        "10x0y0z1         0x1         0x2         aa:aa:aa:aa:aa:12     *        v0\n"
        "10.0.0.1x1       0x1         0x2         aa:aa:aa:aa:aa:13     *        v0\n"
        "10.0.0.2         0x1         0x2         aa:aa:aa:aa:aa:02     *        v0  10.0.0.1 \n"
        "10.0.0.1         0x1         0x2         aa:aa:aa:aa:aa:01     *        v0\n"
        "10.0.0.3         0x1         0x0         00:00:00:00:00:00     *        v0\n";
    struct Case {
        const char *ip;
        int rc;
        const char *mac;
    };
    const Case cases[] = {
        {"10.0.0.1", 0, "aa:aa:aa:aa:aa:01"},
        {"10.0.0.10", 0, "aa:aa:aa:aa:aa:10"},
        {"110.0.0.1", 0, "aa:aa:aa:aa:aa:11"},
        {"10.0.0.2", 0, "aa:aa:aa:aa:aa:02"},
        {"10.0.0.3", -1, ""},
        {"10.0.0.4", -1, ""},
        {"0.0.0.1", -1, ""},
    };
    for (const Case &c : cases) {
        auto got = ArpLookupIn(table, c.ip);
        EXPECT_EQ(got.first, c.rc) << c.ip << ": " << got.second;
        EXPECT_EQ(got.second, c.rc == 0 ? Holding(c.mac) : Untouched()) << c.ip;
    }
}

TEST_F(NetQueries, ArpLookupGivesWideAddressesWholeOrNotAtAll)
{
    // InfiniBand's 20-byte hardware address prints as 59 characters. The
    // lookup reads one 128-byte line: a field of 127 characters comes back
    // whole, one of 128 is refused rather than cut. Fields of 126 and 127
    // characters followed by another line of the same address are whole too:
    // the next line is no part of the first.
    const std::string ib = "80:00:00:48:fe:80:00:00:00:00:00:00:f4:52:14:03:00:8d:52:11";
    ASSERT_EQ(ib.size(), 59u);
    const std::string widest(127, 'a'), overlong(128, 'b'), wide(126, 'c'), widest2(127, 'd');
    auto row = [](const char *ip, const std::string &hw) {
        return std::string(ip) + "         0x20        0x2         " + hw + "     *        ib0\n";
    };
    const std::string table =
        "IP address       HW type     Flags       HW address            Mask     Device\n" +
        row("10.0.0.7", ib) + row("10.0.0.8", widest) + row("10.0.0.9", overlong) +
        row("10.0.0.5", wide) + row("10.0.0.5", ib) + row("10.0.0.6", widest2) +
        row("10.0.0.6", ib);
    struct Case {
        const char *ip;
        size_t size;
        int rc;
        std::string buf;
    };
    const Case cases[] = {
        {"10.0.0.7", kArea, 0, Holding(ib)},      {"10.0.0.7", 60, 0, Holding(ib)},
        {"10.0.0.7", 59, -1, Untouched()},        {"10.0.0.8", kArea, 0, Holding(widest)},
        {"10.0.0.9", kArea, -1, Untouched()},     {"10.0.0.5", kArea, 0, Holding(wide)},
        {"10.0.0.6", kArea, 0, Holding(widest2)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.ip) + " size " + std::to_string(c.size));
        auto got = ArpLookupIn(table, c.ip, c.size);
        EXPECT_EQ(got.first, c.rc) << got.second;
        EXPECT_EQ(got.second, c.buf);
    }
}

// A stand-in for the platform's brctl, first on PATH: its showmacs listing
// has the Ethernet interface as the second field.
class FakeBrctl
{
  public:
    FakeBrctl()
    {
        mkdir(kFakeBin, 0755);
        WriteFile(std::string(kFakeBin) + "/brctl",
                  "#!/bin/sh\n"
                  "echo \"$*\" >> /var/run/brctl.calls\n"
                  "[ \"$1\" = showmacs ] || exit 1\n"
                  "case \"$2\" in\n"
                  "br0) printf 'port no\\teth iface\\tmac addr\\t\\tis local?\\tageing timer\\n'\n"
                  "     printf '  1\\teth1\\taa:bb:cc:dd:ee:01\\tno\\t\\t   1.20\\n'\n"
                  "     printf '  2\\teth2\\tAA:BB:CC:DD:EE:02\\tno\\t\\t   0.50\\n'\n"
                  "     printf '  3\\teth3\\taa:bb:cc:dd:ee:01\\tno\\t\\t   9.00\\n'\n"
                  "     printf '  4\\t" +
                      std::string(200, 'x') +
                      "\\taa:bb:cc:dd:ee:04\\tno\\t\\t   1.00\\n'\n"
                      // Interface fields of 126 and 127 characters (the line the
                      // lookup reads, with its newline and without), each followed
                      // by another line of the same address.
                      "     printf '  5\\t" +
                      std::string(126, 'y') +
                      "\\taa:bb:cc:dd:ee:05\\tno\\n  6\\teth6\\taa:bb:cc:dd:ee:05\\n'\n"
                      "     printf '  7\\t" +
                      std::string(127, 'z') +
                      "\\taa:bb:cc:dd:ee:07\\tno\\n  8\\teth8\\taa:bb:cc:dd:ee:07\\n'\n"
                      "     printf '  9\\t\\v\\f\\reth9\\taa:bb:cc:dd:ee:09\\n' ;;\n"
                      "*) echo \"bridge $2 does not exist!\" >&2; exit 1 ;;\n"
                      "esac\n");
        chmod((std::string(kFakeBin) + "/brctl").c_str(), 0755);
        const char *path = getenv("PATH");
        saved_path_ = path != nullptr ? path : "/usr/sbin:/usr/bin:/sbin:/bin";
        setenv("PATH", (std::string(kFakeBin) + ":" + saved_path_).c_str(), 1);
        unlink(kBrctlCalls);
    }
    ~FakeBrctl()
    {
        setenv("PATH", saved_path_.c_str(), 1);
    }
    Lines Calls()
    {
        Lines calls = SplitLines(ReadFile(kBrctlCalls));
        unlink(kBrctlCalls);
        return calls;
    }

  private:
    std::string saved_path_;
};

// A shell line that cannot start (no descriptor left for its pipe) fails
// the lookup, logged as such, with the caller's buffer untouched.
TEST_F(NetQueries, LookupsThatCannotStartFailAndSaySo)
{
    SyslogCapture log;
    char arp_buf[32], fdb_buf[32];
    memset(arp_buf, '#', sizeof arp_buf);
    memset(fdb_buf, '#', sizeof fdb_buf);
    int arp, fdb;
    {
        // One descriptor more leaves room for the log's socket, not for a
        // pipe.
        DescriptorLimit one(1);
        ASSERT_TRUE(one.set);
        arp = arp_lookup_mac("192.0.2.1", arp_buf, sizeof arp_buf);
        fdb = bridge_fdb_lookup("br0", "aa:bb:cc:dd:ee:01", fdb_buf, sizeof fdb_buf);
    }
    EXPECT_EQ(arp, -1);
    EXPECT_EQ(fdb, -1);
    EXPECT_EQ(std::string(arp_buf, sizeof arp_buf), std::string(sizeof arp_buf, '#'));
    EXPECT_EQ(std::string(fdb_buf, sizeof fdb_buf), std::string(sizeof fdb_buf, '#'));
    Lines got = log.Take();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_NE(got[0].find("uplinkd: Failed to get MAC addr for 192.0.2.1"), std::string::npos)
        << got[0];
    EXPECT_NE(got[1].find("uplinkd: Failed to get eth iface on which WAN GW operating"),
              std::string::npos)
        << got[1];
}

TEST_F(NetQueries, BridgeFdbLookupWithThePlatformsListing)
{
    FakeBrctl brctl;
    SyslogCapture log;
    struct Case {
        const char *bridge;
        const char *mac;
        int rc;
        const char *iface;
    };
    const Case cases[] = {
        {"br0", "aa:bb:cc:dd:ee:01", 0, "eth1"}, // the first matching line
        {"br0", "AA:BB:CC:DD:EE:01", 0, "eth1"}, // case does not matter
        {"br0", "aa:bb:cc:dd:ee:02", 0, "eth2"},
        // White space that awk does not split on, before the field, is not
        // part of the name.
        {"br0", "aa:bb:cc:dd:ee:09", 0, "eth9"},
        {"br0", "aa:bb:cc:dd:ee:03", -2, nullptr},
        {"br9", "aa:bb:cc:dd:ee:01", -2, nullptr}, // no such bridge
        // Harmless words in the shell line, answered as any unknown bridge.
        {"br-lan", "aa:bb:cc:dd:ee:01", -2, nullptr},
        {"br_lan", "aa:bb:cc:dd:ee:01", -2, nullptr},
        {".", "aa:bb:cc:dd:ee:01", -2, nullptr},
        {"..", "aa:bb:cc:dd:ee:01", -2, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.bridge) + " " + c.mac);
        char buf[32] = "untouched";
        EXPECT_EQ(bridge_fdb_lookup(c.bridge, c.mac, buf, sizeof buf), c.rc);
        EXPECT_EQ(brctl.Calls(), Lines{std::string("showmacs ") + c.bridge});
        Lines got = log.Take();
        if (c.rc == 0) {
            EXPECT_STREQ(buf, c.iface);
            EXPECT_EQ(got, Lines{});
        } else {
            ASSERT_EQ(got.size(), 1u);
            EXPECT_NE(got[0].find("uplinkd: Active eth is not found in bridge fdb"),
                      std::string::npos)
                << got[0];
        }
    }
    // The command line is logged at debug level before it starts.
    log_threshold = LOG_LEVEL_DEBUG;
    char buf[32];
    EXPECT_EQ(bridge_fdb_lookup("br0", "aa:bb:cc:dd:ee:02", buf, sizeof buf), 0);
    Lines got = log.Take();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_NE(got[0].find("uplinkd: brctl showmacs br0 | grep -i 'aa:bb:cc:dd:ee:02' | "
                          "awk '{print $2}'"),
              std::string::npos)
        << got[0];
}

TEST_F(NetQueries, BridgeFdbLookupWithDebiansBrctl)
{
    if (!RequireProgram("brctl")) // package bridge-utils
        return;
    // Debian's listing is "port no, mac addr, is local?, ageing timer": its
    // second field is the address itself, which shows the line ran whole.
    std::string mac = Trimmed(ReadFile("/sys/class/net/v1/address"));
    char buf[32] = "";
    EXPECT_EQ(bridge_fdb_lookup("br0", mac.c_str(), buf, sizeof buf), 0);
    EXPECT_EQ(buf, mac);
    EXPECT_EQ(bridge_fdb_lookup("br0", "02:00:00:00:ee:ee", buf, sizeof buf), -2);
}

TEST_F(NetQueries, ShellLinesRefuseWhatCouldChangeThem)
{
    FakeBrctl brctl;
    SyslogCapture log;
    log_threshold = LOG_LEVEL_DEBUG; // a started line would be logged
    const std::string touch = std::string("touch ") + kCanary;
    const std::string ips[] = {
        "1.1.1.1; " + touch,
        "$(" + touch + ")",
        "`" + touch + "`",
        "1.1.1.1 ",
        " 1.1.1.1",
        "1.1.1.1\n" + touch,
        "1.1.1.1'",
        "1.1.1.1|" + touch,
        "1.1.1.1\"",
        "",
        "1.1.1",
        "1.1.1.1.1",
        "256.1.1.1",
        "1.1.1.1x",
        "1..1.1",
        "1111.1.1.1",
        "99999999999.1.1.1", // read no further than a fourth digit: no overflow
        "1.1.1.1&&" + touch,
        "1.1.1.1>" + std::string(kCanary),
    };
    for (const std::string &ip : ips) {
        char buf[64] = "untouched";
        EXPECT_EQ(arp_lookup_mac(ip.c_str(), buf, sizeof buf), -1) << ip;
        EXPECT_STREQ(buf, "untouched");
    }
    const std::string mac = "aa:bb:cc:dd:ee:01";
    const std::pair<std::string, std::string> bridge_inputs[] = {
        {"br0;" + touch, mac},
        {"$(" + touch + ")", mac},
        {"`" + touch + "`", mac},
        {"br 0", mac},
        {"br0\n" + touch, mac},
        {"br0'", mac},
        {"br0\"", mac},
        {"br0|" + touch, mac},
        {"br0>" + std::string(kCanary), mac},
        {"abcdefghijklmnop", mac}, // 16 characters
        {"", mac},
        // Names the kernel takes, but not as a word of a shell line.
        {"wan#1", mac},
        {"lte@wwan0", mac},
        {"a+b", mac},
        {"br-lan:1", mac},
        {"caf\xc3\xa9", mac},
        // Words the tool would take as its options.
        {"-h", mac},
        {"--help", mac},
        {"-br0", mac},
        {"br0", "aa:bb:cc:dd:ee:01:02"}, // 7 groups
        {"br0", "aa:bb:cc:dd:ee"},
        {"br0", "aa:bb:cc:dd:ee:0g"},
        {"br0", "aa-bb-cc-dd-ee-01"},
        {"br0", "aa:bb:cc:dd:ee:1"},
        {"br0", "aa:bb:cc:dd:ee:01'; " + touch + "; '"},
        {"br0", "$(" + touch + ")"},
        {"br0", "aa:bb:cc:dd:ee:01 "},
        {"br0", ""},
    };
    for (const auto &in : bridge_inputs) {
        char buf[64] = "untouched";
        EXPECT_EQ(bridge_fdb_lookup(in.first.c_str(), in.second.c_str(), buf, sizeof buf), -1)
            << in.first << " " << in.second;
        EXPECT_STREQ(buf, "untouched");
    }
    EXPECT_FALSE(PathExists(kCanary)) << "an input reached the shell";
    EXPECT_EQ(brctl.Calls(), Lines{}) << "brctl was started";
    EXPECT_EQ(log.Take(), Lines{}) << "a command line was started";

    // The longest accepted inputs still give a whole command line.
    char buf[64];
    EXPECT_EQ(bridge_fdb_lookup("abcdefghijklmno", mac.c_str(), buf, sizeof buf), -2);
    EXPECT_EQ(brctl.Calls(), Lines{"showmacs abcdefghijklmno"});
    EXPECT_EQ(arp_lookup_mac("255.255.255.255", buf, sizeof buf), -1);
    Lines got = log.Take();
    ASSERT_FALSE(got.empty());
    EXPECT_NE(got.back().find("MAC addr for 255.255.255.255 is not found"), std::string::npos);
}

TEST_F(NetQueries, TextQueriesRefuseBuffersTooSmallForAnyAnswer)
{
    FakeBrctl brctl;
    SyslogCapture log;
    log_threshold = LOG_LEVEL_DEBUG; // a started shell line would be logged
    struct Case {
        const char *what;
        std::function<int(char *, size_t)> query;
        size_t size;
    };
    const Case cases[] = {
        {"address", [](char *b, size_t n) { return iface_ipv4_addr("v0", b, n); }, 0},
        {"netmask", [](char *b, size_t n) { return iface_ipv4_netmask("v0", b, n); }, 0},
        {"arp", [](char *b, size_t n) { return arp_lookup_mac("192.0.2.1", b, n); }, 0},
        {"arp", [](char *b, size_t n) { return arp_lookup_mac("192.0.2.1", b, n); }, 1},
        {"fdb",
         [](char *b, size_t n) { return bridge_fdb_lookup("br0", "aa:bb:cc:dd:ee:01", b, n); }, 0},
        {"fdb",
         [](char *b, size_t n) { return bridge_fdb_lookup("br0", "aa:bb:cc:dd:ee:01", b, n); }, 1},
        {"file", [](char *b, size_t n) { return read_small_file("/sys/class/net/v0/mtu", b, n); },
         0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.what) + " size " + std::to_string(c.size));
        char buf[8] = "#######";
        EXPECT_EQ(c.query(buf, c.size), -1);
        EXPECT_STREQ(buf, "#######");
    }
    EXPECT_EQ(log.Take(), Lines{}) << "a shell line was started";
    EXPECT_EQ(brctl.Calls(), Lines{});
}

TEST_F(NetQueries, TextQueriesGiveWholeAnswersOrLeaveTheBufferAlone)
{
    FakeBrctl brctl;
    SyslogCapture log;
    struct Case {
        const char *what;
        std::function<int(char *, size_t)> query;
        std::string answer;
    };
    const Case cases[] = {
        {"address", [](char *b, size_t n) { return iface_ipv4_addr("v0", b, n); }, "192.0.2.5"},
        {"netmask", [](char *b, size_t n) { return iface_ipv4_netmask("v0", b, n); },
         "255.255.255.0"},
        {"fdb",
         [](char *b, size_t n) { return bridge_fdb_lookup("br0", "aa:bb:cc:dd:ee:02", b, n); },
         "eth2"},
        {"arp", [](char *b, size_t n) { return arp_lookup_mac("192.0.2.1", b, n); },
         "02:00:00:00:00:01"},
    };
    for (const Case &c : cases) {
        // One byte short of the terminator, and just enough.
        for (size_t size : {c.answer.size(), c.answer.size() + 1}) {
            SCOPED_TRACE(std::string(c.what) + " size " + std::to_string(size));
            bool fits = size > c.answer.size();
            char buf[kArea];
            memset(buf, '#', sizeof buf);
            EXPECT_EQ(c.query(buf, size), fits ? 0 : -1);
            EXPECT_EQ(std::string(buf, sizeof buf), fits ? Holding(c.answer) : Untouched());
        }
    }
    EXPECT_EQ(log.Take(), Lines{}) << "a whole answer or a small buffer was logged";

    // A listing field longer than any interface name or hardware address is
    // neither: refused, not cut to the first bytes that fitted.
    char buf[kArea];
    memset(buf, '#', sizeof buf);
    EXPECT_EQ(bridge_fdb_lookup("br0", "aa:bb:cc:dd:ee:04", buf, sizeof buf), -1);
    EXPECT_EQ(std::string(buf, sizeof buf), Untouched());
    // Fields of 126 and 127 characters followed by another matching line
    // are whole: the next line is no part of the first.
    for (const auto &wide : {std::make_pair("aa:bb:cc:dd:ee:05", std::string(126, 'y')),
                             std::make_pair("aa:bb:cc:dd:ee:07", std::string(127, 'z'))}) {
        SCOPED_TRACE(wide.first);
        memset(buf, '#', sizeof buf);
        EXPECT_EQ(bridge_fdb_lookup("br0", wide.first, buf, sizeof buf), 0);
        EXPECT_EQ(std::string(buf, sizeof buf), Holding(wide.second));
    }
}

// Mounts a tmpfs with chosen counter files over wwan0's statistics folder.
class ChosenCounters
{
  public:
    ChosenCounters(const char *tx, const char *rx)
    {
        mounted_ = mount("tmpfs", kDir, "tmpfs", 0, nullptr) == 0;
        EXPECT_TRUE(mounted_) << strerror(errno);
        if (tx != nullptr)
            WriteFile(std::string(kDir) + "/tx_bytes", tx);
        if (rx != nullptr)
            WriteFile(std::string(kDir) + "/rx_bytes", rx);
    }
    ~ChosenCounters()
    {
        if (mounted_)
            umount2(kDir, MNT_DETACH);
    }

  private:
    static constexpr const char *kDir = "/sys/class/net/wwan0/statistics";
    bool mounted_ = false;
};

TEST_F(NetQueries, WwanByteCountersOfTheRealInterface)
{
    unsigned long tx = 12345, rx = 12345;
    ASSERT_EQ(wwan_byte_counters(&tx, &rx), 0);
    EXPECT_EQ(std::to_string(tx), Trimmed(ReadFile("/sys/class/net/wwan0/statistics/tx_bytes")));
    EXPECT_EQ(std::to_string(rx), Trimmed(ReadFile("/sys/class/net/wwan0/statistics/rx_bytes")));
}

TEST_F(NetQueries, WwanByteCountersWrapAndKeepWhatDoesNotParse)
{
    const unsigned long kept = 777;
    struct Case {
        const char *tx_text;
        const char *rx_text; // nullptr: the file is missing
        int rc;
        unsigned long tx, rx;
    };
    const Case cases[] = {
        {"123\n", "456\n", 0, 123, 456},
        {"  42\n", "0\n", 0, 42, 0},
        {"42abc\n", "9", 0, 42, 9},
        // Beyond 32 bits: the low bits, as a wrapping counter (the full value
        // where unsigned long is 64 bits wide).
        {"4294967301\n", "4294967296\n", 0, (unsigned long)4294967301ULL,
         (unsigned long)4294967296ULL},
        {"18446744073709551621\n", "18446744073709551615\n", 0, 5, (unsigned long)-1},
        {"99999999999999999999999999\n", "1\n", 0, (unsigned long)15908979783594147839ULL, 1},
        // Texts that do not parse leave their counts alone.
        {"abc\n", "-5\n", 0, kept, kept},
        {"", "\n", 0, kept, kept},
        // A counter that cannot be read.
        {"5\n", nullptr, -1, 5, kept},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.tx_text));
        ChosenCounters files(c.tx_text, c.rx_text);
        unsigned long tx = kept, rx = kept;
        EXPECT_EQ(wwan_byte_counters(&tx, &rx), c.rc);
        EXPECT_EQ(tx, c.tx);
        EXPECT_EQ(rx, c.rx);
    }
    ChosenCounters none(nullptr, nullptr);
    unsigned long tx = kept, rx = kept;
    EXPECT_EQ(wwan_byte_counters(&tx, &rx), -1);
    EXPECT_EQ(tx, kept);
    EXPECT_EQ(rx, kept);
}

// Dotted addresses are kept as written, up to what inet_addr() parsed;
// other names go to the resolver, which has no network here. An answer is
// never cut ("192.0.2" and "127" would be other addresses): it is given
// whole, with its terminator, or the buffer is left alone.
TEST_F(NetQueries, ResolveHostWithoutTheNetwork)
{
    struct Case {
        const char *host;
        const char *text; // nullptr: refused
    };
    const Case cases[] = {
        {"010.0.0.1", "010.0.0.1"},
        {"10.1", "10.1"},
        {"0x7f.1", "0x7f.1"},
        {"0.0.0.0", "0.0.0.0"},
        {"127.1", "127.1"},
        {"192.168.100.1", "192.168.100.1"},
        // inet_addr() ignores what follows white space: only what it parsed.
        {"1.2.3.4 ; reboot", "1.2.3.4"},
        {"1.2.3.4\t$(reboot)", "1.2.3.4"},
        {"10.1\n", "10.1"},
        {"192.0.2.1", "192.0.2.1"},
        {"192.0.2.1 ", "192.0.2.1"},
        {"192.0.2.1\t", "192.0.2.1"},
        {"192.0.2.1\n", "192.0.2.1"},
        {"192.0.2.1\v", "192.0.2.1"},
        {"192.0.2.1\f", "192.0.2.1"},
        {"192.0.2.1\r", "192.0.2.1"},
        {"192.0.2.1\r\nx", "192.0.2.1"},
        {"localhost", "127.0.0.1"},
        {"255.255.255.255", "255.255.255.255"}, // through the resolver
        {"no-such-host.invalid", nullptr},
        {"", nullptr},
    };
    SyslogCapture log;
    log_threshold = LOG_LEVEL_DEBUG; // nothing, not even at debug
    for (const Case &c : cases) {
        // Plenty, and every size up to the answer's with its terminator.
        const size_t most = c.text != nullptr ? strlen(c.text) + 1 : 0;
        std::vector<size_t> sizes{64};
        for (size_t size = 0; size <= most; size++)
            sizes.push_back(size);
        for (size_t size : sizes) {
            SCOPED_TRACE(testing::PrintToString(std::string(c.host)) + " size " +
                         std::to_string(size));
            const bool fits = c.text != nullptr && size >= most;
            char buf[kArea];
            memset(buf, '#', sizeof buf);
            EXPECT_EQ(resolve_host(c.host, buf, size), fits ? 0 : -1);
            EXPECT_EQ(std::string(buf, sizeof buf), fits ? Holding(c.text) : Untouched());
        }
    }
    EXPECT_EQ(log.Take(), Lines{}) << "an answer, a refusal or a small buffer was logged";
}

} // namespace
