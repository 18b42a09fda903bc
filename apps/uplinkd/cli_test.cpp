// End to end: the built uplinkd_cli, unchanged, at its fixed socket paths,
// against uplinkd-sim, inside a private mount namespace.
#include <ctype.h>
#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "cli_args.h"
#include "client.h"
#include "files.h"
#include "man_page.h"
#include "paths.h"
#include "process.h"
#include "require.h"
#include "sim.h"
#include "sim_fixture.h"
#include "text.h"
#include "trace.h"

namespace
{

using Args = std::vector<std::string>;

const char kListing[] =
    "commands:\n"
    "  help = show command usage\n"
    "  lte-dns-ip = pass lte dns ip addresses\n"
    "  lte-router-ip = pass lte router ip addresses\n"
    "  lte-ip = pass lte ip addresses\n"
    "  lte-net-mask = pass lte ip net mask addresses\n"
    "  simulate-lte-nw-lose = simulate lte network lose\n"
    "  simulate-lte-sim-removal = simulate lte sim card removal\n"
    "  get-current-backhaul = get current active backhaul\n"
    "  get-lte-config = get lte config\n"
    "  at-cmd = execute lte AT cmd (warning: debug purpose only)\n"
    "  lte-fw-version = get lte firmware version\n"
    "  stats = get uplinkd statistic\n"
    "  set-lte-airplane-mode = {enable|disable}\n"
    "  set-lte-gps = {enable|disable}\n"
    "  set-gps-probe-interval = set gps coordinate probe interval (in sec)\n"
    "  set-lte-roaming = {primary|secondary} {enable|disable}\n"
    "  update-led-state = update lte CEL led state based on current LTE NW mode\n"
    "  terminate-uplinkd = terminates uplinkd\n"
    "  set-internet-host set-interner-host <idx=<index>> {addr=<url>} {portno=<portno>}\n"
    "  get-internet-host = get internet host details\n"
    "  lte-bandlock = {primary|secondary} {3G|4G} {band list}\n"
    "  reset-lte-statistic = reset uplinkd statistic\n"
    "  set-debug-level = set the debug log level\n";

std::string Repeat(char c, size_t n)
{
    return std::string(n, c);
}

class CliEndToEnd : public SimFixture
{
};

// The COMMANDS entries that say what a command sends: ".It Cm <command> ...",
// then "sends" at a line's end and ".Li <TEXT> [Ar <argument>] ." below it;
// the text with a blank after it when arguments follow.
std::map<std::string, std::string> ManPageSentTexts()
{
    std::map<std::string, std::string> texts;
    std::string command;
    bool sends = false;
    for (const std::string &line : SplitLines(ManPageSource())) {
        if (line.compare(0, 7, ".It Cm ") == 0) {
            command = line.substr(7, line.find(' ', 7) - 7);
            sends = false;
        } else if (line.size() >= 5 && line.compare(line.size() - 5, 5, "sends") == 0) {
            sends = !command.empty();
        } else if (sends && line.compare(0, 4, ".Li ") == 0) {
            const size_t end = line.find(' ', 4);
            texts[command] =
                line.substr(4, end - 4) + (line.find(" Ar ", 4) != std::string::npos ? " " : "");
            sends = false;
        }
    }
    return texts;
}

// Every command that reaches the daemon, with the exact text it must send.
TEST_F(CliEndToEnd, SendsTheCommandText)
{
    struct Case {
        Args args;
        std::string sent;
    };
    const Case cases[] = {
        // Fixed texts. (Words after a command's own: DocsAgainstClient.)
        {{"simulate-lte-nw-lose"}, "SIMULATE_LTE_NW_LOSE"},
        {{"simulate-lte-sim-removal"}, "SIMULATE_LTE_SIM_REMOVAL"},
        {{"get-current-backhaul"}, "GET_CURRENT_BACKHAUL"},
        {{"get-lte-config"}, "GET_LTE_CONFIG"},
        {{"lte-fw-version"}, "GET_LTE_FW_VER"},
        {{"stats"}, "GET_STATS"},
        {{"update-led-state"}, "UPDATE_LED_STATE"},
        {{"terminate-uplinkd"}, "TERMINATE"},
        {{"get-internet-host"}, "GET_INTERNET_HOST"},
        {{"reset-lte-statistic"}, "RESET_LTE_STATISTIC"},
        // Shortened and mixed-case words resolve in table order.
        {{"ST"}, "GET_STATS"},
        {{"Stats"}, "GET_STATS"},
        {{"terminate"}, "TERMINATE"},
        {{"s"}, "SIMULATE_LTE_NW_LOSE"},
        {{"get"}, "GET_CURRENT_BACKHAUL"},
        {{"lte", "8.8.8.8"}, "LTE_DNS_IP_ADDR 8.8.8.8"},
        {{"at", "ATI"}, "EXE_LTE_AT_CMD ATI"},
        {{"set", "enable"}, "SET_AIRPLANE_MODE enable"},
        {{"RESET-LTE-STATISTIC"}, "RESET_LTE_STATISTIC"},
        // Value commands: the first argument only, spaces kept when quoted.
        {{"lte-dns-ip", "8.8.8.8,8.8.4.4"}, "LTE_DNS_IP_ADDR 8.8.8.8,8.8.4.4"},
        {{"lte-router-ip", "10.0.0.1"}, "LTE_ROUTER_IP_ADDR 10.0.0.1"},
        {{"lte-ip", "10.0.0.2"}, "LTE_IP_ADDR 10.0.0.2"},
        {{"lte-net-mask", "255.255.255.0"}, "LTE_IP_NET_MASK 255.255.255.0"},
        {{"at-cmd", "AT+COPS=0, 2"}, "EXE_LTE_AT_CMD AT+COPS=0, 2"},
        {{"set-gps-probe-interval", "30"}, "SET_GPS_PROBE_INTERVAL 30"},
        {{"set-debug-level", "0"}, "SET_DEBUG_LEVEL 0"},
        {{"lte-ip", ""}, "LTE_IP_ADDR "},
        // Choice commands.
        {{"set-lte-airplane-mode", "disable"}, "SET_AIRPLANE_MODE disable"},
        {{"set-lte-gps", "enable"}, "SET_LTE_GPS enable"},
        {{"set-lte-roaming", "secondary", "disable"}, "SET_LTE_ROAMING secondary disable"},
        {{"lte-bandlock", "primary", "4G", "1,3,7"}, "SET_LTE_BANDLOCK primary 4G 1,3,7"},
        {{"lte-bandlock", "secondary", "3G", "all"}, "SET_LTE_BANDLOCK secondary 3G all"},
        // Internet host: two or three words, in the order typed.
        {{"set-internet-host", "idx=1", "portno=80"}, "SET_INTERNET_HOST idx=1 portno=80"},
        {{"set-internet-host", "idx=2", "addr=example.net", "portno=443"},
         "SET_INTERNET_HOST idx=2 addr=example.net portno=443"},
        {{"set-internet-host", "x", "addrX", "y"}, "SET_INTERNET_HOST x addrX y"},
    };
    // What the man page says each command sends: the text, alone or before
    // the arguments.
    std::map<std::string, std::string> page = ManPageSentTexts();
    ASSERT_GE(page.size(), 4u) << "the sent texts are no longer found";
    StartSim({"--reply", "R\n"});
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        ProcResult r = Cli(c.args);
        EXPECT_EQ(r.out, "R\n");
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(ExitCode(r), 0);
        EXPECT_EQ(Sent(), Args{c.sent});
        auto said = page.find(c.args[0]);
        if (said != page.end()) {
            const std::string &text = said->second;
            EXPECT_TRUE(c.sent == text || (text.back() == ' ' && c.sent.rfind(text, 0) == 0))
                << "the man page says " << text;
            page.erase(said);
        }
    }
    EXPECT_EQ(page, (std::map<std::string, std::string>{})) << "commands the table does not run";
}

// A too long argument is cut where its text fills the buffer less the
// terminator: at the lengths the man page gives, and for every command with
// an argument of its own words.
TEST_F(CliEndToEnd, CutTextsHaveTheirBufferSizeLessOne)
{
    const char kLengths[] =
        R"(\(([0-9]+) characters for the four LTE address commands, ([0-9]+) for )"
        R"(\.Cm at-cmd and \.Cm set-internet-host , ([0-9]+) for the others\))";
    struct Case {
        Args args;
        std::string kept; // what is sent before the long word's cut
        size_t length;
        int group; // of the man page's lengths: 1 address, 2 at-cmd and host, 3 others
    };
    const std::string long_word = Repeat('7', 1000);
    const Case cases[] = {
        {{"lte-dns-ip", long_word}, "LTE_DNS_IP_ADDR ", 255, 1},
        {{"lte-router-ip", long_word}, "LTE_ROUTER_IP_ADDR ", 255, 1},
        {{"lte-ip", long_word}, "LTE_IP_ADDR ", 255, 1},
        {{"lte-net-mask", long_word}, "LTE_IP_NET_MASK ", 255, 1},
        {{"at-cmd", long_word}, "EXE_LTE_AT_CMD ", 499, 2},
        {{"set-internet-host", "idx=" + long_word, "addr=x"}, "SET_INTERNET_HOST idx=", 499, 2},
        {{"set-internet-host", "idx=1", "addr=" + long_word, "portno=1"},
         "SET_INTERNET_HOST idx=1 addr=",
         499,
         2},
        {{"set-gps-probe-interval", long_word}, "SET_GPS_PROBE_INTERVAL ", 249, 3},
        {{"set-debug-level", long_word}, "SET_DEBUG_LEVEL ", 249, 3},
        {{"lte-bandlock", "primary", "4G", long_word}, "SET_LTE_BANDLOCK primary 4G ", 249, 3},
    };
    StartSim({"--reply", "R"});
    std::set<std::string> commands;
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args).substr(0, 60));
        commands.insert(c.args[0]);
        EXPECT_EQ(ManPageSays(kLengths, c.group), std::to_string(c.length));
        Cli(c.args);
        EXPECT_EQ(Sent(), Args{c.kept + Repeat('7', c.length - c.kept.size())});
    }
    // Every command with an argument of its own words has a row.
    std::set<std::string> free_words;
    for (const cli_form *const *form = cli_forms; *form != nullptr; form++)
        for (int i = 0; i < (*form)->nargs; i++)
            if ((*form)->choices[i] == nullptr)
                free_words.insert((*form)->command);
    EXPECT_EQ(commands, free_words);
}

// Runs that answer locally: the listing or a part of it, nothing sent.
TEST_F(CliEndToEnd, AnswersLocallyWithTheListing)
{
    struct Case {
        Args args;
        std::string out;
    };
    const std::string head = "commands:\n";
    const Case cases[] = {
        {{"help"}, kListing},
        {{"HELP"}, kListing},
        {{"Help"}, kListing},
        {{"h"}, kListing},
        {{""}, kListing},
        {{"help", "stats"}, head + "  stats = get uplinkd statistic\n"},
        {{"help", "statsx"}, head + "  stats = get uplinkd statistic\n"},
        {{"help", "STATS"}, head + "  stats = get uplinkd statistic\n"},
        {{"help", "stat"}, head},
        {{"help", ""}, head},
        {{"help", "lte"}, head},
        {{"help", "lte-ip"}, head + "  lte-ip = pass lte ip addresses\n"},
        {{"help", "set-lte-gps-x"}, head + "  set-lte-gps = {enable|disable}\n"},
        // Failed choice checks and missing values: the full listing.
        {{"set-lte-gps", "Enable"}, kListing},
        {{"set-lte-gps", "enabled"}, kListing},
        {{"set-lte-gps"}, kListing},
        {{"set-lte-airplane-mode", "on"}, kListing},
        {{"set-lte-roaming", "primary"}, kListing},
        {{"set-lte-roaming", "tertiary", "enable"}, kListing},
        {{"set-lte-roaming", "primary", "ENABLE"}, kListing},
        {{"lte-bandlock", "primary", "5G", "1"}, kListing},
        {{"lte-bandlock", "primary", "4G"}, kListing},
        {{"lte-bandlock"}, kListing},
        {{"lte-dns-ip"}, kListing},
        {{"lte-router-ip"}, kListing},
        {{"lte-ip"}, kListing},
        {{"lte-net-mask"}, kListing},
        {{"at-cmd"}, kListing},
        {{"set-gps-probe-interval"}, kListing},
        {{"set-debug-level"}, kListing},
        {{"set-internet-host"}, kListing},
        {{"set-internet-host", "idx=1"}, kListing},
        {{"set-internet-host", "idx=1", "port=80"}, kListing},
        {{"set-internet-host", "idx=1", "add=x"}, kListing},
        {{"set-internet-host", "idx=1", "portn=1"}, kListing},
        {{"set-internet-host", "idx=1", "ADDR=x"}, kListing},
    };
    StartSim({"--reply", "R\n"});
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.args));
        ProcResult r = Cli(c.args);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(ExitCode(r), 0);
        EXPECT_EQ(Sent(), Args{});
        if (c.out == kListing) // the listing that a refused argument prints too
            ExpectReadmeNewline("an argument missing or not allowed", r.out);
    }
}

TEST_F(CliEndToEnd, UnknownWords)
{
    StartSim({"--reply", "R\n"});
    for (const char *word : {"-h", "--help", "statsx", "xyz", "help-me", "lte-ipx"}) {
        SCOPED_TRACE(word);
        ProcResult r = Cli({word, "arg"});
        EXPECT_EQ(r.out, std::string("Unknown command '") + word + "'\n");
        ExpectReadmeNewline("unknown command word", r.out);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(ExitCode(r), 0);
        EXPECT_EQ(Sent(), Args{});
    }
}

TEST_F(CliEndToEnd, NoWordListsWithoutTheDaemon)
{
    ASSERT_FALSE(PathExists(kDaemonPath));
    ProcResult r = Cli({});
    EXPECT_EQ(r.out, kListing);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(ExitCode(r), 0);
}

// No daemon at all, a file where its socket should be, a socket the user
// may not write to, a dead daemon's socket, and a missing directory: every
// word fails the same way. The man page names the two sockets by the
// kernel's answer to connect(), which strace shows where it is at hand.
TEST_F(CliEndToEnd, DaemonUnreachable)
{
    const bool traced = RequireProgram("strace");
    auto as_nobody = [] {
        if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0)
            _exit(90);
    };
    auto check = [this](const char *situation, const std::function<void()> &setup) {
        for (const Args &args : {Args{"stats"}, Args{"help"}, Args{"xyz"}, Args{"set-lte-gps"}}) {
            SCOPED_TRACE(std::string(situation) + " " + args[0]);
            ProcResult r = Cli(args, setup);
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(r.err, "Is uplinkd running ?\n");
            EXPECT_EQ(ExitCode(r), 255);
            ExpectReadmeNewline("no daemon", r.err);
            EXPECT_EQ(Sent(), Args{});
        }
        EXPECT_EQ(ListDir("/tmp"), Args{});
    };
    // The error that the man page names for a socket, the kernel's answer
    // to the client's connect() to it.
    auto named_by_its_error = [traced](const std::string &said, int error, const Args &options) {
        std::string name = strerror(error);
        name[0] = (char)tolower(name[0]);
        EXPECT_EQ(said, name);
        if (!traced)
            return;
        Args traced_options = {"-f", "-e", "trace=connect"};
        traced_options.insert(traced_options.end(), options.begin(), options.end());
        ProcResult r = RunTraced(traced_options, Client({"stats"}));
        EXPECT_EQ(ExitCode(r), 255) << r.err;
        std::string connected;
        for (const std::string &call : TracedCalls())
            if (CallName(call) == "connect" && call.find(kDaemonPath) != std::string::npos)
                connected = call;
        EXPECT_NE(
            connected.find(std::string(" = -1 ") + (error == EACCES ? "EACCES" : "ECONNREFUSED")),
            std::string::npos)
            << connected;
        EXPECT_EQ(ListDir("/tmp"), Args{});
    };
    check("no directory", nullptr);
    ASSERT_EQ(mkdir("/var/run/uplinkd", 0755), 0);
    check("no socket", nullptr);
    WriteFile(kDaemonPath, "");
    check("regular file", nullptr);
    unlink(kDaemonPath);
    StartSim({"--reply", "OK"}); // root's socket, mode 0600
    check("not the user's socket", as_nobody);
    named_by_its_error(ManPageSays(R"(a socket the user may not write to \(([a-z ]+)\))"), EACCES,
                       {"-u", "nobody"});
    pid_t sim = sim_;
    sim_ = -1;
    kill(sim, SIGKILL); // dies without removing its socket file
    waitpid(sim, nullptr, 0);
    ASSERT_TRUE(PathExists(kDaemonPath));
    check("dead socket", nullptr);
    named_by_its_error(
        ManPageSays(R"(a socket file left by a daemon that has gone \(([a-z ]+)\), a socket )"
                    R"(the user may not write to \([a-z ]+\))"),
        ECONNREFUSED, {});
}

TEST_F(CliEndToEnd, RepliesAreShownAsReceived)
{
    struct Case {
        const char *name;
        std::string reply;
        std::string out;
    };
    std::string big;
    for (int i = 0; i < 3000; i++)
        big += (char)('0' + i % 10);
    const Case cases[] = {
        {"refusal", "FAIL no modem\n", "FAIL no modem\n"},
        {"bare refusal", "FAIL", "FAIL"},
        {"no newline added", "text", "text"},
        {"empty", "", ""},
        {"embedded NUL", std::string("ab\0cd", 5), "ab"},
        {"leading NUL", std::string("\0FAIL", 5), ""},
        {"1999 bytes", big.substr(0, 1999), big.substr(0, 1999)},
        {"2000 bytes", big.substr(0, 2000), big.substr(0, 1999)},
        {"3000 bytes", big, big.substr(0, 1999)},
        {"70000 bytes", big + std::string(67000, 'x'), big.substr(0, 1999)},
    };
    // The longest reply shown, as the man page gives it.
    const std::string longest = ManPageSays("at most ([0-9]+) bytes, with no newline added");
    EXPECT_EQ(longest, "1999");
    // Each case compares the output with the reply itself.
    EXPECT_EQ(ReadmeNewlineColumn("the daemon's reply"), "as the reply does");
    EXPECT_EQ(ReadmeNewlineColumn("the daemon's refusal"), "as the reply does");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile("/var/run/reply", c.reply);
        StartSim({"--reply-file", "/var/run/reply"});
        ProcResult r = Cli({"stats"});
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(ExitCode(r), 0);
        EXPECT_EQ(Sent(), Args{"GET_STATS"});
    }
}

TEST_F(CliEndToEnd, StaleFileAtOwnPathIsReplaced)
{
    StartSim({"--reply", "R\n"});
    for (bool is_socket : {false, true}) {
        SCOPED_TRACE(is_socket ? "stale socket" : "stale file");
        ProcResult r = Cli({"stats"}, [is_socket] {
            // The child knows the pid the client will have: its own.
            std::string path = OwnSocketPath(getpid());
            if (is_socket) {
                int s = socket(AF_UNIX, SOCK_DGRAM, 0);
                struct sockaddr_un addr = {};
                addr.sun_family = AF_UNIX;
                snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
                if (bind(s, (struct sockaddr *)&addr, sizeof addr) != 0)
                    _exit(90);
                close(s);
            } else {
                FILE *f = fopen(path.c_str(), "w");
                if (f == nullptr)
                    _exit(91);
                fclose(f);
            }
        });
        EXPECT_EQ(r.out, "R\n");
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(ExitCode(r), 0);
        EXPECT_EQ(Sent(), Args{"GET_STATS"});
    }
}

// The wait is what the client asks of the kernel: ten seconds, once. The
// clock only catches a wait that does not end when the kernel says so.
TEST_F(CliEndToEnd, NoReplyTimesOut)
{
    if (!RequireProgram("strace"))
        return;
    StartSim({"--silent"});
    unlink(kSimLog);
    auto start = std::chrono::steady_clock::now();
    ProcResult r = RunTraced({"-e", "trace=poll,ppoll"}, Client({"get-lte-config"}));
    double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(ReplyWaits(TracedCalls()), std::vector<long>{10000});
    EXPECT_GE(took, 10.0);
    EXPECT_LT(took, 14.0) << "waited past the ten seconds";
    EXPECT_EQ(r.out, "'GET_LTE_CONFIG' command timed out.");
    ExpectReadmeNewline("no reply", r.out);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(ExitCode(r), 0);
    EXPECT_EQ(Sent(), Args{"GET_LTE_CONFIG"});
    EXPECT_EQ(ListDir("/tmp"), Args{});
}

// An interrupted wait starts again with the whole ten seconds, not what was
// left of them; strace makes the first wait fail as interrupted.
TEST_F(CliEndToEnd, InterruptedWaitStartsAgainInFull)
{
    if (!RequireProgram("strace"))
        return;
    StartSim({"--delay", "300", "--reply", "R\n"});
    unlink(kSimLog);
    ProcResult r =
        RunTraced({"-e", "trace=poll,ppoll", "-e", "inject=poll,ppoll:error=EINTR:when=1"},
                  Client({"stats"}));
    EXPECT_EQ(ReplyWaits(TracedCalls()), (std::vector<long>{10000, 10000}));
    EXPECT_EQ(r.out, "R\n");
    EXPECT_EQ(ExitCode(r), 0);
    EXPECT_EQ(Sent(), Args{"GET_STATS"});
    EXPECT_EQ(ListDir("/tmp"), Args{});
}

// The sends that carry the command text, and the sleeps, in the order the
// client made them: "send" or the sleep's milliseconds.
Args SendsAndSleeps(const Args &calls, const std::string &text)
{
    Args made;
    for (const std::string &call : calls) {
        if (call.find(text) != std::string::npos)
            made.push_back("send");
        else if (WaitMilliseconds(call) >= 0)
            made.push_back(std::to_string(WaitMilliseconds(call)));
    }
    return made;
}

// Traced without -f: the emulator's own helper thread sleeps too.
const char kSendsAndSleeps[] = "trace=send,sendto,sendmsg,nanosleep,clock_nanosleep";

// The one run that waits out the give-up on a full queue. A second's sleep
// between sends, at most seven sends (the give-up comes five seconds after
// the first refusal), and nothing after the last. A busy machine stretches
// the sleeps and so may make fewer sends, never more; the clock only
// catches a give-up that never comes or takes twice as long. The socket is
// left blocking (its O_NONBLOCK refused, which is reported): each send
// still says itself not to wait.
TEST_F(CliEndToEnd, FullQueueIsTriedOnceASecondAtMostSevenTimes)
{
    if (!RequireProgram("strace"))
        return;
    const Args command = Client({"set-lte-gps", "enable"});
    // The call that sets O_NONBLOCK, found in a run that is answered.
    StartSim({"--reply", "R\n"});
    RunTraced({"-e", "trace=fcntl,fcntl64"}, command);
    const int setfl = NthCallHolding("F_SETFL");
    ASSERT_GT(setfl, 0) << "no F_SETFL";
    StartSim({"--no-read"});
    auto start = std::chrono::steady_clock::now();
    ProcResult r = RunTraced({"-e", std::string(kSendsAndSleeps) + ",fcntl,fcntl64", "-e",
                              "inject=fcntl,fcntl64:error=EPERM:when=" + std::to_string(setfl)},
                             command);
    double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(r.out, "'SET_LTE_GPS enable' command failed.");
    ExpectReadmeNewline("the daemon's queue stays full", r.out);
    EXPECT_EQ(r.err, "fcntl(soc, O_NONBLOCK): Operation not permitted\n");
    EXPECT_EQ(ExitCode(r), 0);
    Args made = SendsAndSleeps(TracedCalls(), "SET_LTE_GPS enable");
    size_t sends = std::count(made.begin(), made.end(), "send");
    EXPECT_GE(sends, 2u);
    EXPECT_LE(sends, 7u);
    Args paced{"send"};
    for (size_t i = 1; i < sends; i++)
        paced.insert(paced.end(), {"1000", "send"});
    EXPECT_EQ(made, paced);
    EXPECT_GE(took, 5.0);
    EXPECT_LT(took, 10.0) << "gave up late";
    EXPECT_EQ(ListDir("/tmp"), Args{});
}

// A send refused as busy is the daemon's full queue too: offered again a
// second later.
TEST_F(CliEndToEnd, BusyIsRetriedLikeAFullQueue)
{
    if (!RequireProgram("strace"))
        return;
    StartSim({"--reply", "R\n"});
    unlink(kSimLog);
    ProcResult r =
        RunTraced({"-e", kSendsAndSleeps, "-e", "inject=send,sendto,sendmsg:error=EBUSY:when=1"},
                  Client({"stats"}));
    EXPECT_EQ(r.out, "R\n");
    EXPECT_EQ(ExitCode(r), 0);
    EXPECT_EQ(Sent(), Args{"GET_STATS"});
    EXPECT_EQ(SendsAndSleeps(TracedCalls(), "GET_STATS"), (Args{"send", "1000", "send"}));
    EXPECT_EQ(ListDir("/tmp"), Args{});
}

// Another user's entry at the client's path: a folder, which no unlink()
// removes, or, for a client run by an ordinary user, another user's file in
// the sticky /tmp. The client talks from a name that the kernel picks, and
// the entry is still there afterwards, as it was.
TEST_F(CliEndToEnd, SquatterAtOwnPathNeitherStopsTheRunNorLosesItsEntry)
{
    StartSim({"--reply", "R\n"});
    ASSERT_EQ(chmod(kDaemonPath, 0666), 0); // for the ordinary user
    const uid_t kSquatter = 1, kNobody = 65534;
    for (bool folder : {true, false}) {
        SCOPED_TRACE(folder ? "folder" : "another user's file");
        unlink(kSimLog);
        ProcResult r = RunProgram(Client({"stats"}), [folder] {
            std::string path = OwnSocketPath(getpid());
            if (folder) {
                if (mkdir(path.c_str(), 0755) != 0 ||
                    chown(path.c_str(), kSquatter, kSquatter) != 0)
                    _exit(90);
                return;
            }
            int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
            if (fd < 0 || fchown(fd, kSquatter, kSquatter) != 0 || write(fd, "mine", 4) != 4)
                _exit(91);
            close(fd);
            if (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0)
                _exit(92);
        });
        EXPECT_EQ(r.out, "R\n");
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(ExitCode(r), 0);
        EXPECT_EQ(Sent(), Args{"GET_STATS"});
        std::string entry = "uplinkd_cli_" + std::to_string(r.pid);
        EXPECT_EQ(ListDir("/tmp"), Args{entry});
        struct stat st;
        ASSERT_EQ(lstat(("/tmp/" + entry).c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, kSquatter);
        if (folder) {
            EXPECT_TRUE(S_ISDIR(st.st_mode));
            rmdir(("/tmp/" + entry).c_str());
        } else {
            EXPECT_EQ(ReadFile("/tmp/" + entry), "mine");
            unlink(("/tmp/" + entry).c_str());
        }
    }
}

// The signals after which the client removes its socket file and dies by
// the signal are those the man page lists.
TEST_F(CliEndToEnd, SignalsThatOthersSendRemoveTheSocketFile)
{
    const std::string listed = ManPageSays(
        R"(Ended while it runs by one of the signals that others send to end a )"
        R"(program, ((?:\.Dv SIG[A-Z0-9]+ ,? ?)+and \.Dv SIG[A-Z0-9]+ ,) \.Nm removes)");
    struct Case {
        const char *name;
        int sig;
        bool removed;
    };
    // What a terminal, a supervisor, a reader gone, timers and limits send.
    // The client's own faults and the real-time signals keep their default
    // action and leave the file, for the next client with the pid to remove
    // (not SIGRTMAX, which qemu-user keeps). SIGRTMIN is the C library's
    // first real-time signal as this test knows it (glibc's 34).
    const Case cases[] = {
        {"SIGHUP", SIGHUP, true},
        {"SIGINT", SIGINT, true},
        {"SIGQUIT", SIGQUIT, true},
        {"SIGPIPE", SIGPIPE, true},
        {"SIGALRM", SIGALRM, true},
        {"SIGTERM", SIGTERM, true},
        {"SIGUSR1", SIGUSR1, true},
        {"SIGUSR2", SIGUSR2, true},
        {"SIGXCPU", SIGXCPU, true},
        {"SIGXFSZ", SIGXFSZ, true},
        {"SIGVTALRM", SIGVTALRM, true},
        {"SIGPROF", SIGPROF, true},
        {"SIGIO", SIGIO, true},
        {"SIGPWR", SIGPWR, true},
        {"SIGABRT", SIGABRT, false},
        {"SIGRTMIN", SIGRTMIN, false},
        {"SIGRTMIN+1", SIGRTMIN + 1, false},
    };
    StartSim({"--silent"});
    int named = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const bool in_list = listed.find(std::string(".Dv ") + c.name + " ") != std::string::npos;
        EXPECT_EQ(in_list, c.removed) << listed;
        named += in_list;
        unlink(kSimLog);
        Spawned child = SpawnProgram(Client({"stats"}), [] {
            struct rlimit no_core = {0, 0}; // SIGQUIT and its kind would dump core
            setrlimit(RLIMIT_CORE, &no_core);
        });
        ASSERT_TRUE(WaitForRequests(1)) << "the client never sent its request";
        std::string own = OwnSocketPath(child.pid);
        EXPECT_TRUE(PathExists(own));
        kill(child.pid, c.sig);
        ProcResult r = FinishProgram(child);
        EXPECT_TRUE(WIFSIGNALED(r.status) && WTERMSIG(r.status) == c.sig) << r.status;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(PathExists(own), !c.removed);
        unlink(own.c_str());
    }
    // Every name the page lists was tried.
    int listed_names = 0;
    for (size_t at = 0; (at = listed.find(".Dv ", at)) != std::string::npos; at++)
        listed_names++;
    EXPECT_EQ(named, listed_names) << listed;

    // As the man page tells scripts, timeout(1) is safe: it exits 124, and
    // the client's file is gone. Its SIGALRM is its time run out.
    unlink(kSimLog);
    Args timed = Client({"stats"});
    timed.insert(timed.begin(), {"timeout", "60"});
    Spawned timeout = SpawnProgram(timed);
    ASSERT_TRUE(WaitForRequests(1)) << "the client never sent its request";
    kill(timeout.pid, SIGALRM);
    ProcResult r = FinishProgram(timeout);
    EXPECT_EQ(ExitCode(r), 124) << r.out << r.err;
    EXPECT_EQ(ListDir("/tmp"), Args{});
}

// Leaves behind a child of the process that is about to exec the client:
// it ends once the daemon has logged a request, while the client waits for
// the reply, and the client gets its SIGCHLD, as a script's
// "sleep 0.3 & exec uplinkd_cli stats" would give it.
void LeaveAChildThatEndsDuringTheWait()
{
    if (fork() != 0)
        return;
    struct stat st;
    for (int i = 0; i < 2000 && (stat(kSimLog, &st) != 0 || st.st_size == 0); i++)
        usleep(5000);
    usleep(100000);
    _exit(0);
}

// Job control, a resized terminal, urgent data and a child's end during the
// wait end nothing: the reply, late, is printed, and the socket file lives
// until the end. The test holds the daemon's socket itself and answers once
// the signals are in, so no row waits out a fixed delay.
TEST_F(CliEndToEnd, StopContinueAndResizeDuringTheWaitChangeNothing)
{
    struct Case {
        const char *name;
        std::vector<int> signals;
        bool child_ends;
    };
    const Case cases[] = {
        {"SIGCONT", {SIGCONT}, false},
        {"SIGWINCH", {SIGWINCH}, false},
        {"SIGTSTP, SIGCONT", {SIGTSTP, SIGCONT}, false},
        {"SIGCHLD", {SIGCHLD}, false},
        {"SIGURG", {SIGURG}, false},
        {"a child ends", {}, true},
    };
    ASSERT_EQ(mkdir("/var/run/uplinkd", 0755), 0);
    int daemon = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(daemon, 0);
    struct sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    snprintf(addr.sun_path, sizeof addr.sun_path, "%s", kDaemonPath);
    ASSERT_EQ(bind(daemon, (struct sockaddr *)&addr, sizeof addr), 0);
    // A request that never comes fails the row instead of holding the test.
    struct timeval limit = {30, 0};
    setsockopt(daemon, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        unlink(kSimLog);
        Spawned child =
            SpawnProgram(Client({"stats"}),
                         c.child_ends ? LeaveAChildThatEndsDuringTheWait : std::function<void()>());
        char request[64];
        struct sockaddr_un from = {};
        socklen_t from_len = sizeof from;
        const ssize_t n =
            recvfrom(daemon, request, sizeof request, 0, (struct sockaddr *)&from, &from_len);
        EXPECT_EQ(std::string(request, n > 0 ? (size_t)n : 0), "GET_STATS");
        // The child left behind ends when it sees the request logged.
        WriteFile(kSimLog, "9:GET_STATS\n");
        for (int sig : c.signals) {
            kill(child.pid, sig);
            usleep(100000);
        }
        if (c.child_ends)
            usleep(300000);
        EXPECT_TRUE(PathExists(OwnSocketPath(child.pid)));
        EXPECT_EQ(sendto(daemon, "R\n", 2, 0, (struct sockaddr *)&from, from_len), 2);
        ProcResult r = FinishProgram(child);
        EXPECT_EQ(r.out, "R\n");
        EXPECT_EQ(ExitCode(r), 0);
        EXPECT_EQ(ListDir("/tmp"), Args{});
    }
    close(daemon);
}

TEST_F(CliEndToEnd, IgnoredHangupStaysIgnored)
{
    // Under nohup SIGHUP is ignored, and must stay so.
    StartSim({"--silent"});
    Spawned child = SpawnProgram(Client({"stats"}), [] { signal(SIGHUP, SIG_IGN); });
    ASSERT_TRUE(WaitForRequests(1));
    kill(child.pid, SIGHUP);
    usleep(300000);
    EXPECT_EQ(waitpid(child.pid, nullptr, WNOHANG), 0) << "SIGHUP ended the client";
    kill(child.pid, SIGTERM);
    ProcResult r = FinishProgram(child);
    EXPECT_TRUE(WIFSIGNALED(r.status) && WTERMSIG(r.status) == SIGTERM) << r.status;
    EXPECT_EQ(ListDir("/tmp"), Args{});
}

TEST_F(CliEndToEnd, IgnoredHangupStaysIgnoredWhileTheHandlersAreSet)
{
    if (!RequireProgram("strace"))
        return;
    // strace holds every change of a signal action for 50 ms while hangups
    // keep coming: one that came between setting the handler and setting
    // SIG_IGN back would end the run.
    StartSim({"--reply", "R\n"});
    Spawned child = SpawnTraced(
        {"-D", "-e", "trace=rt_sigaction", "-e", "inject=rt_sigaction:delay_exit=50000"},
        Client({"stats"}), [] { signal(SIGHUP, SIG_IGN); });
    std::atomic<bool> done{false};
    std::thread hangups([&] {
        // Only once strace has started the client in its place: strace's
        // own handling of hangups is not under test.
        std::string cmdline = "/proc/" + std::to_string(child.pid) + "/cmdline";
        auto started = [&] {
            std::string words = ReadFile(cmdline);
            return words.compare(0, 7, std::string("strace\0", 7)) != 0 &&
                   words.find(ClientProgram()) != std::string::npos;
        };
        while (!done && !started())
            usleep(500);
        while (!done) {
            kill(child.pid, SIGHUP);
            usleep(2000);
        }
    });
    ProcResult r = FinishProgram(child);
    done = true;
    hangups.join();
    EXPECT_EQ(r.out, "R\n");
    EXPECT_EQ(ExitCode(r), 0) << r.status;
    EXPECT_EQ(ListDir("/tmp"), Args{});
}

TEST_F(CliEndToEnd, ClosedStandardDescriptorsNeverCarryOutputToTheDaemon)
{
    // Started with a standard descriptor closed, the client's socket would
    // take its number, and what the client prints would go to the daemon.
    const std::string long_word = Repeat('w', 9000) + " SET_LTE_GPS enable";
    struct Case {
        std::vector<int> closed;
        Args args;
        Args sent;
    };
    const Case cases[] = {
        {{1}, {long_word}, {}},
        {{1}, {"stats"}, {"GET_STATS"}},
        {{1}, {"set-lte-gps", "Enable"}, {}},
        {{1}, {"help"}, {}},
        {{2}, {long_word}, {}},
        {{2}, {"stats"}, {"GET_STATS"}},
        {{0}, {long_word}, {}},
        {{0}, {"stats"}, {"GET_STATS"}},
        {{0, 1, 2}, {long_word}, {}},
        {{0, 1, 2}, {"lte-ip", "10.0.0.1"}, {"LTE_IP_ADDR 10.0.0.1"}},
    };
    StartSim({"--reply", "R\n"});
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.closed) + " " + c.args[0].substr(0, 20));
        std::vector<int> closed = c.closed;
        ProcResult r = Cli(c.args, [closed] {
            for (int fd : closed)
                close(fd);
        });
        EXPECT_EQ(Sent(), c.sent);
        EXPECT_EQ(ExitCode(r), 0) << r.err;
        bool out_open = std::find(closed.begin(), closed.end(), 1) == closed.end();
        if (out_open) {
            EXPECT_EQ(r.out.substr(0, 10), c.sent.empty() ? "Unknown co" : "R\n");
        } else {
            EXPECT_EQ(r.out, "");
        }
    }
}

// With no /dev/null to fill a closed standard descriptor, the run stops
// before it opens anything, and says why wherever stderr is open.
TEST_F(CliEndToEnd, WithoutDevNullAClosedDescriptorStopsTheRunAndSaysWhy)
{
    const std::string long_word = Repeat('w', 9000) + " SET_LTE_GPS enable";
    const std::string why = "uplinkd_cli: /dev/null: No such file or directory\n";
    struct Case {
        std::vector<int> closed;
        Args args;
        int exit_code;
        std::string out, err;
        Args sent;
    };
    const Case cases[] = {
        {{0}, {"stats"}, 255, "", why, {}},
        {{1}, {long_word}, 255, "", why, {}},
        {{0, 1}, {long_word}, 255, "", why, {}},
        {{2}, {long_word}, 255, "", "", {}},
        {{0, 1, 2}, {long_word}, 255, "", "", {}},
        // All open: /dev/null is not needed.
        {{}, {"stats"}, 0, "R\n", "", {"GET_STATS"}},
    };
    StartSim({"--reply", "R\n"});
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.closed));
        std::vector<int> closed = c.closed;
        ProcResult r = Cli(c.args, [closed] {
            // An empty /dev in a mount namespace of the child's own.
            if (unshare(CLONE_NEWNS) != 0 ||
                mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                mount("tmpfs", "/dev", "tmpfs", 0, "mode=0755") != 0)
                _exit(90);
            for (int fd : closed)
                close(fd);
        });
        EXPECT_EQ(ExitCode(r), c.exit_code);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(Sent(), c.sent);
    }
}

// A parent that leaks its descriptors into the command (a daemon's system())
// gives the client a socket past select()'s limit of 1,024.
TEST_F(CliEndToEnd, ManyInheritedDescriptorsDoNotStopTheWait)
{
    StartSim({"--reply", "R\n"});
    ProcResult r = Cli({"stats"}, [] {
        struct rlimit lim = {2048, 2048};
        if (setrlimit(RLIMIT_NOFILE, &lim) != 0)
            _exit(90);
        for (int fd = 3; fd < 1100; fd++)
            if (dup2(0, fd) != fd)
                _exit(91);
    });
    EXPECT_EQ(r.out, "R\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(ExitCode(r), 0);
    EXPECT_EQ(Sent(), Args{"GET_STATS"});
}

// The man page's EXIT STATUS list: each status, with the start of its entry.
std::map<int, std::string> ManPageExitStatuses()
{
    std::map<int, std::string> entries;
    bool in_section = false;
    int status = -1;
    for (const std::string &line : SplitLines(ManPageSource())) {
        if (line.compare(0, 4, ".Sh ") == 0) {
            in_section = line == ".Sh EXIT STATUS";
        } else if (in_section && line == ".El") {
            break;
        } else if (in_section && line.compare(0, 4, ".It ") == 0) {
            status = atoi(line.c_str() + 4);
        } else if (in_section && status >= 0 && entries[status].size() < 40) {
            entries[status] += (entries[status].empty() ? "" : " ") + line;
        }
    }
    return entries;
}

// The exit statuses, each in the case that the man page's entry for it
// describes; the page lists no other.
TEST_F(CliEndToEnd, OutputThatCannotBeWrittenIsAFailure)
{
    const std::map<int, std::string> page = ManPageExitStatuses();
    const std::map<int, std::string> entry_for = {
        {0, "After any command"},
        {1, "Standard output could not be written"},
        {255, "The channel to the daemon could not be opened"},
    };
    ASSERT_EQ(page.size(), entry_for.size());

    // A tmpfs of one page, filled.
    const std::string full_dir = "/var/run/full";
    ASSERT_EQ(mkdir(full_dir.c_str(), 0755), 0);
    ASSERT_EQ(mount("tmpfs", full_dir.c_str(), "tmpfs", 0, "size=4k"), 0) << strerror(errno);
    {
        FILE *filler = fopen((full_dir + "/filler").c_str(), "w");
        ASSERT_NE(filler, nullptr);
        while (fputc('x', filler) != EOF && fflush(filler) == 0) {
        }
        fclose(filler);
    }
    const std::string enospc = "uplinkd_cli: write error: No space left on device\n";
    struct Case {
        std::string target;
        Args sim;
        Args args;
        int exit_code;
        std::string err;
    };
    const Case cases[] = {
        {"/dev/full", {"--reply", "R\n"}, {"stats"}, 1, enospc},
        {"/dev/full", {"--reply", "FAIL busy\n"}, {"stats"}, 1, enospc},
        {"/dev/full", {"--reply", "R\n"}, {"help"}, 1, enospc},
        {"/dev/full", {"--reply", "R\n"}, {"xyz"}, 1, enospc},
        {"/dev/full", {}, {}, 1, enospc},
        // More than the C library buffers: its own flush fails first.
        {"/dev/full", {"--reply", "R\n"}, {Repeat('u', 5000)}, 1, enospc},
        {full_dir + "/out", {"--reply", "R\n"}, {"stats"}, 1, enospc},
        {full_dir + "/out", {"--reply", "R\n"}, {"set-lte-gps", "on"}, 1, enospc},
        // Nothing for stdout: the status stays the channel's.
        {"/dev/full", {"none"}, {"stats"}, 255, "Is uplinkd running ?\n"},
        // Where it can be written, a refusal is still a success.
        {"/var/run/out", {"--reply", "FAIL busy\n"}, {"stats"}, 0, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.target + " " + testing::PrintToString(c.args));
        if (c.sim == Args{"none"})
            StopSim();
        else
            StartSim(c.sim.empty() ? Args{"--reply", "R\n"} : c.sim);
        std::string target = c.target;
        ProcResult r = Cli(c.args, [target] {
            int fd = open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            if (fd < 0 || dup2(fd, 1) != 1)
                _exit(90);
        });
        EXPECT_EQ(ExitCode(r), c.exit_code);
        EXPECT_EQ(r.err, c.err);
        if (c.exit_code == 1)
            ExpectReadmeNewline("standard output cannot be written", r.err);
        auto said = page.find(c.exit_code), says = entry_for.find(c.exit_code);
        ASSERT_TRUE(said != page.end() && says != entry_for.end());
        EXPECT_EQ(said->second.compare(0, says->second.size(), says->second), 0) << said->second;
    }
    EXPECT_EQ(ReadFile("/var/run/out"), "FAIL busy\n");
    umount2(full_dir.c_str(), MNT_DETACH);
}

// Some file systems report a failed write only when the file is closed
// (strace makes stdout's close() fail). When a write failed first, its
// cause is the one told, whether it failed along the way (more output than
// the C library buffers) or in the final flush.
TEST_F(CliEndToEnd, AWriteErrorReportedOnlyAtCloseIsAFailure)
{
    if (!RequireProgram("strace"))
        return;
    // The C library's own words for EIO.
    const std::string eio = ClientIsMusl() ? "I/O error" : "Input/output error";
    const std::string enospc = "No space left on device";
    struct Case {
        const char *name;
        bool to_full; // stdout on /dev/full, else the test's pipe
        Args args;
        std::string out, cause;
    };
    const Case cases[] = {
        {"close alone", false, {"stats"}, "R\n", eio},
        {"the final flush first", true, {"stats"}, "", enospc},
        {"a write along the way first", true, {Repeat('u', 5000)}, "", enospc},
    };
    StartSim({"--reply", "R\n"});
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        bool to_full = c.to_full;
        ProcResult r = RunWithFaultAt("close", "close(1)", "error=EIO", Client(c.args), [to_full] {
            int fd = to_full ? open("/dev/full", O_WRONLY) : 1;
            if (fd < 0 || dup2(fd, 1) != 1)
                _exit(90);
        });
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, "uplinkd_cli: write error: " + c.cause + "\n");
        EXPECT_EQ(ExitCode(r), 1);
        EXPECT_EQ(ListDir("/tmp"), Args{});
    }
}

// While it waits, under any umask, at the mode the man page gives.
TEST_F(CliEndToEnd, ClientsSocketFileIsWritableByItsOwnerOnly)
{
    const std::string said = ManPageSays(R"(\(mode (0[0-7]+), whatever the umask\))");
    StartSim({"--silent"});
    for (mode_t caller_umask : {0000, 0022}) {
        SCOPED_TRACE(caller_umask);
        unlink(kSimLog);
        Spawned child = SpawnProgram(Client({"stats"}), [caller_umask] { umask(caller_umask); });
        ASSERT_TRUE(WaitForRequests(1));
        struct stat st = {};
        EXPECT_EQ(stat((OwnSocketPath(child.pid)).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0600u);
        char mode[8];
        snprintf(mode, sizeof mode, "%04o", (unsigned)(st.st_mode & 07777));
        EXPECT_EQ(mode, said);
        kill(child.pid, SIGTERM);
        FinishProgram(child);
    }
}

TEST_F(CliEndToEnd, OnlyTheDaemonsDatagramIsTheReply)
{
    if (!RequireProgram("strace"))
        return;
    // strace holds the client between bind() and connect() for half a
    // second while a local sender fires at its socket; -D keeps the client
    // at the pid the test spawned.
    StartSim({"--reply", "R\n"});
    Spawned child =
        SpawnTraced({"-D", "-e", "trace=connect", "-e", "inject=connect:delay_enter=500000"},
                    Client({"stats"}));
    std::atomic<bool> done{false};
    std::atomic<int> queued{0};
    std::thread sender([&] {
        int sock = socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK, 0);
        struct sockaddr_un addr = {};
        addr.sun_family = AF_UNIX;
        snprintf(addr.sun_path, sizeof addr.sun_path, "%s", OwnSocketPath(child.pid).c_str());
        // An empty datagram between the forged ones: the discarding must
        // not stop at it.
        for (int i = 0; !done; i++) {
            const char *text = i % 2 == 0 ? "" : "FORGED";
            if (sendto(sock, text, strlen(text), 0, (struct sockaddr *)&addr, sizeof addr) >= 0)
                queued++;
            usleep(1000);
        }
        close(sock);
    });
    ProcResult r = FinishProgram(child);
    done = true;
    sender.join();
    EXPECT_GT(queued, 0) << "the sender never reached the client's socket";
    EXPECT_EQ(r.out, "R\n");
    EXPECT_EQ(ExitCode(r), 0) << r.err;
    EXPECT_EQ(Sent(), Args{"GET_STATS"});
    EXPECT_EQ(ListDir("/tmp"), Args{});
}

// (On a full queue: FullQueueIsTriedOnceASecondAtMostSevenTimes.)
TEST_F(CliEndToEnd, NonBlockingModeRefusedIsReportedAndTheCommandStillRuns)
{
    if (!RequireProgram("strace"))
        return;
    struct Case {
        const char *name;
        bool stderr_closed;
        std::string err;
    };
    const Case cases[] = {
        {"reported", false, "fcntl(soc, O_NONBLOCK): Operation not permitted\n"},
        // The report goes to the /dev/null put at descriptor 2, never to the
        // daemon.
        {"stderr closed", true, ""},
    };
    StartSim({"--reply", "R\n"});
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        bool stderr_closed = c.stderr_closed;
        unlink(kSimLog);
        ProcResult r = RunWithFaultAt("fcntl,fcntl64", "F_SETFL", "error=EPERM", Client({"stats"}),
                                      [stderr_closed] {
                                          if (stderr_closed)
                                              close(2);
                                      });
        // The first run's request, then the second's.
        EXPECT_EQ(Sent(), (Args{"GET_STATS", "GET_STATS"}));
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(r.out, "R\n");
        EXPECT_EQ(ExitCode(r), 0);
        EXPECT_EQ(ListDir("/tmp"), Args{});
    }
}

TEST_F(CliEndToEnd, ManyClientsAtOnceEachGetTheirOwnReply)
{
    const int kRuns = 2000, kParallel = 8;
    StartSim({});
    std::atomic<int> next{0}, lost{0}, crossed{0};
    std::vector<std::string> problems[kParallel];
    std::vector<std::thread> workers;

    for (int w = 0; w < kParallel; w++) {
        workers.emplace_back([&, w] {
            for (int i; (i = next++) < kRuns;) {
                std::string cmd = "AT+LOAD=" + std::to_string(i);
                ProcResult r = RunProgram(Client({"at-cmd", cmd}));
                if (ExitCode(r) != 0 || r.out.size() < 4 || r.out.compare(0, 2, "AT") != 0) {
                    lost++;
                    problems[w].push_back(cmd + ": " + r.out + r.err);
                } else if (r.out != cmd + "\nOK\n") {
                    crossed++;
                    problems[w].push_back(cmd + ": " + r.out);
                }
            }
        });
    }
    for (std::thread &t : workers)
        t.join();
    EXPECT_EQ(lost, 0);
    EXPECT_EQ(crossed, 0);
    for (const auto &list : problems)
        for (size_t i = 0; i < list.size() && i < 5; i++)
            ADD_FAILURE() << list[i];
    EXPECT_EQ(ParseDatagramLog(ReadFile(kSimLog)).size(), (size_t)kRuns);
    EXPECT_EQ(ListDir("/tmp"), Args{});
}

#ifdef UPLINKD_PLATFORM_CLIENT
// The number of the first line of a source file that holds needle, after
// the first line that holds after.
int SourceLine(const std::string &file, const std::string &after, const std::string &needle)
{
    Args lines = SplitLines(ReadFile(SandboxSource(file)));
    size_t i = 0;
    while (i < lines.size() && lines[i].find(after) == std::string::npos)
        i++;
    while (i < lines.size() && lines[i].find(needle) == std::string::npos)
        i++;
    return i < lines.size() ? (int)i + 1 : -1;
}

// A caller's place in the tree as the build names it: relative to the tree,
// behind what a builder's own -ffile-prefix-map puts first (Debian's gives
// "./"), which this file's name shows as well.
std::string TreePlace(const std::string &file, int line)
{
    const std::string self = __FILE__, tail = "apps/uplinkd/cli_test.cpp";
    EXPECT_EQ(self.compare(self.size() - tail.size(), tail.size(), tail), 0) << self;
    std::string prefix = self.substr(0, self.size() - tail.size());
    EXPECT_TRUE(prefix.empty() || prefix[0] != '/') << "not relative to the tree: " << self;
    return prefix + file + ":" + std::to_string(line);
}

// Built against a fake of the device's platform library, the client takes
// the library's calls, with the callers' places in the tree, and runs each
// kind of command as the build's own client does: that library is all
// that differs between them.
TEST_F(CliEndToEnd, PlatformLibraryGetsTheChannelsAllocationAndRelease)
{
    const char kRecord[] = "/var/run/zeb-runtime.calls";
    int alloc = SourceLine("apps/uplinkd/utils.cpp", "void *zalloc(", "zeb_malloc(");
    int release = SourceLine("apps/uplinkd/ctrl.cpp", "void ctrl_close(", "zeb_free(");
    ASSERT_GT(alloc, 0);
    ASSERT_GT(release, 0);
    const Args channel{"zeb_malloc " + TreePlace("apps/uplinkd/utils.cpp", alloc),
                       "zeb_free " + TreePlace("apps/uplinkd/ctrl.cpp", release)};
    Args argv = TargetCommand(SandboxProgram(UPLINKD_PLATFORM_CLIENT));
    struct Case {
        const char *name;
        Args sim; // {"none"}: no daemon
        Args args;
        bool opens; // the channel, and with it the library's record
    };
    const Case cases[] = {
        {"fixed text", {"--reply", "R\n"}, {"stats"}, true},
        {"refusal", {"--reply", "FAIL busy\n"}, {"set-lte-gps", "enable"}, true},
        {"value", {"--reply", "R\n"}, {"lte-ip", "10.0.0.2"}, true},
        {"choices", {"--reply", "R\n"}, {"lte-bandlock", "primary", "4G", "1,3"}, true},
        {"internet host", {"--reply", "R\n"}, {"set-internet-host", "idx=1", "portno=80"}, true},
        {"help", {"--reply", "R\n"}, {"help", "stats"}, true},
        {"bad argument", {"--reply", "R\n"}, {"set-lte-gps", "Enable"}, true},
        {"unknown word", {"--reply", "R\n"}, {"xyz"}, true},
        {"listing", {"--reply", "R\n"}, {}, false},
        {"daemon absent", {"none"}, {"stats"}, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.sim == Args{"none"})
            StopSim();
        else
            StartSim(c.sim);
        ProcResult own = Cli(c.args);
        const Args own_sent = Sent();
        unlink(kSimLog);
        unlink(kRecord);
        Args run = argv;
        run.insert(run.end(), c.args.begin(), c.args.end());
        ProcResult r = RunProgram(run);
        EXPECT_EQ(r.out, own.out);
        EXPECT_EQ(r.err, own.err);
        EXPECT_EQ(ExitCode(r), ExitCode(own));
        EXPECT_EQ(Sent(), own_sent);
        EXPECT_EQ(SplitLines(ReadFile(kRecord)), c.opens ? channel : Args{});
        EXPECT_EQ(ListDir("/tmp"), Args{});
    }
    argv.push_back("stats");

    // With no socket to be had (strace refuses it), the record is released
    // where opening gives up.
    if (RequireProgram("strace")) {
        unlink(kRecord);
        ProcResult refused =
            RunTraced({"-f", "-e", "trace=socket", "-e", "inject=socket:error=EMFILE"}, argv);
        EXPECT_EQ(refused.err, "Is uplinkd running ?\n");
        EXPECT_EQ(ExitCode(refused), 255);
        int given_up = SourceLine("apps/uplinkd/ctrl.cpp", "ctrl_channel *ctrl_open(", "zeb_free(");
        ASSERT_GT(given_up, 0);
        EXPECT_EQ(SplitLines(ReadFile(kRecord)),
                  (Args{"zeb_malloc " + TreePlace("apps/uplinkd/utils.cpp", alloc),
                        "zeb_free " + TreePlace("apps/uplinkd/ctrl.cpp", given_up)}));
    }

    // The library's functions are taken from it, not linked in; it and the C
    // library are all the client needs.
    BuildTools tools = TheBuildTools();
    std::string client = SandboxProgram(UPLINKD_PLATFORM_CLIENT);
    ProcResult nm = RunProgram({tools.nm, client});
    ASSERT_EQ(ExitCode(nm), 0) << nm.err;
    for (const char *name : {"zeb_malloc", "zeb_free"})
        EXPECT_NE(nm.out.find(std::string(" U ") + name + "\n"), std::string::npos) << name;
    EXPECT_EQ(nm.out.find(" T zeb_"), std::string::npos) << nm.out;
    ProcResult elf = RunProgram({tools.readelf, "-d", client});
    ASSERT_EQ(ExitCode(elf), 0) << elf.err;
    Args needed;
    for (const std::string &line : SplitLines(elf.out)) {
        size_t open = line.find("(NEEDED)");
        if (open != std::string::npos)
            needed.push_back(line.substr(line.find('[') + 1, line.find(']') - line.find('[') - 1));
    }
    Args expected{"libuplinkd_fake_platform.so", "libc.so.6"};
    // Where glibc's loader holds the stack protector's guard (32-bit ARM,
    // aarch64, MIPS), the loader as well.
    if (nm.out.find(" U __stack_chk_guard@") != std::string::npos && needed.size() == 3 &&
        (needed[2].rfind("ld-linux", 0) == 0 || needed[2] == "ld.so.1"))
        expected.push_back(needed[2]);
    EXPECT_EQ(needed, expected);
}
#endif

#ifndef UPLINKD_NO_TRACE_CHECKS
// Each kind of run, for the memory and descriptor checks below.
struct PathKind {
    const char *name;
    Args sim; // {"none"}: no daemon
    Args args;
    int exit_code;
    bool times_out; // the wait for the reply: faked, see kWaitPassed
};

const PathKind kPathKinds[] = {
    {"success", {"--reply", "R\n"}, {"stats"}, 0, false},
    {"refusal", {"--reply", "FAIL busy\n"}, {"set-lte-gps", "enable"}, 0, false},
    {"listing", {"--reply", "R\n"}, {}, 0, false},
    {"help", {"--reply", "R\n"}, {"help", "stats"}, 0, false},
    {"bad argument", {"--reply", "R\n"}, {"set-lte-gps", "Enable"}, 0, false},
    {"unknown word", {"--reply", "R\n"}, {"-h"}, 0, false},
    {"daemon absent", {"none"}, {"stats"}, 255, false},
    {"timeout", {"--silent"}, {"stats"}, 0, true},
};

// The kernel answers the wait for the reply at once, as if its time had
// passed (NoReplyTimesOut waits it out once, on the real clock).
const char kWaitPassed[] = "inject=poll,ppoll:retval=0";

// A run of kind k's command line argv, with its wait answered at once
// (strace follows valgrind's threads); a wait asked for must be the ten
// seconds.
ProcResult RunKind(const PathKind &k, const Args &argv)
{
    if (!k.times_out)
        return RunProgram(argv);
    ProcResult r = RunTraced({"-f", "-e", "trace=poll,ppoll", "-e", kWaitPassed}, argv);
    EXPECT_EQ(ReplyWaits(TracedCalls()), std::vector<long>{10000});
    return r;
}

class CliUnderTools : public CliEndToEnd
{
  protected:
    void Prepare(const PathKind &k)
    {
        if (k.sim == Args{"none"})
            StopSim();
        else
            StartSim(k.sim);
    }
};

TEST_F(CliUnderTools, EveryKindOfRunIsCleanUnderValgrind)
{
    if (!RequireProgram("valgrind") || !RequireProgram("strace"))
        return;
    const bool musl = ClientIsMusl();
    for (const PathKind &k : kPathKinds) {
        SCOPED_TRACE(k.name);
        Prepare(k);
        ProcResult plain = RunKind(k, Client(k.args));
        Args valgrind{"valgrind",
                      "-q",
                      "--error-exitcode=99",
                      "--leak-check=full",
                      "--errors-for-leak-kinds=definite",
                      "--log-file=/var/run/vg.log"};
        Args args = valgrind;
        args.push_back(ClientProgram());
        args.insert(args.end(), k.args.begin(), k.args.end());
        ProcResult r = RunKind(k, args);
        EXPECT_EQ(r.out, plain.out);
        EXPECT_EQ(r.err, plain.err);
        // valgrind 3.19 reports a false "invalid free" inside musl's own
        // code, and cannot see a static client's allocations at all: on
        // musl only the run itself is checked here, and the glibc build of
        // the same code is the memory check.
        if (musl)
            continue;
        EXPECT_EQ(ExitCode(r), k.exit_code);
        EXPECT_EQ(ReadFile("/var/run/vg.log"), "");
        EXPECT_EQ(ListDir("/tmp"), Args{});
    }
}

// Descriptors that the traced program opened and never closed, from
// strace's log.
std::vector<int> UnclosedDescriptors(const std::string &log)
{
    static const char *const openers[] = {"socket", "open", "openat", "dup",
                                          "dup2",   "dup3", "accept", "accept4"};
    std::set<int> open_fds;
    size_t pos = 0;
    while (pos < log.size()) {
        size_t nl = log.find('\n', pos);
        std::string line = log.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
        pos = nl == std::string::npos ? log.size() : nl + 1;
        size_t paren = line.find('('), eq = line.rfind(" = ");
        if (paren == std::string::npos || eq == std::string::npos)
            continue;
        std::string name = line.substr(0, paren);
        int result = atoi(line.c_str() + eq + 3);
        if (name == "close") {
            if (result == 0)
                open_fds.erase(atoi(line.c_str() + paren + 1));
        } else if (result >= 0 &&
                   std::find(std::begin(openers), std::end(openers), name) != std::end(openers)) {
            open_fds.insert(result);
        }
    }
    return std::vector<int>(open_fds.begin(), open_fds.end());
}

TEST_F(CliUnderTools, EveryKindOfRunClosesItsDescriptors)
{
    if (!RequireProgram("strace"))
        return;
    for (const PathKind &k : kPathKinds) {
        SCOPED_TRACE(k.name);
        Prepare(k);
        Args client{ClientProgram()};
        client.insert(client.end(), k.args.begin(), k.args.end());
        Args options{"-e", "trace=%desc,%network,exit_group"};
        if (k.times_out)
            options.insert(options.end(), {"-e", kWaitPassed});
        ProcResult r = RunTraced(options, client);
        EXPECT_EQ(ExitCode(r), k.exit_code);
        Args calls = TracedCalls();
        std::string log;
        for (const std::string &call : calls)
            log += call + "\n";
        // A static musl client lists its commands without opening a single
        // file, so the end of the run is what shows that the trace worked.
        EXPECT_NE(log.find("exit_group("), std::string::npos) << "nothing traced";
        EXPECT_EQ(UnclosedDescriptors(log), std::vector<int>{}) << log;
        EXPECT_EQ(ListDir("/tmp"), Args{});
    }
}
// System calls that fail where no real condition of a test makes them fail,
// each once (strace finds the call in a first run and fails it in a
// second): a wait or a receive that fails fails the command, and a refused
// query of the descriptors' or the signals' state is passed over.
TEST_F(CliUnderTools, FailedSystemCallsFailTheCommandOrArePassedOver)
{
    struct Case {
        const char *syscalls, *needle, *fault;
        std::string out;
    };
    const Case cases[] = {
        {"poll,ppoll", "POLLIN", "error=ENOMEM", "'GET_STATS' command failed."},
        // The reply's read (the discarding reads before it do not wait).
        {"recvfrom,recv,recvmsg", ", 2000, 0", "error=EIO", "'GET_STATS' command failed."},
        // The socket then stays blocking, without a word: each send and
        // read says itself whether to wait.
        {"fcntl,fcntl64", "F_GETFL", "error=EBADF", "R\n"},
        // Only EBADF tells that a standard descriptor is closed.
        {"fcntl,fcntl64", "F_GETFD", "error=EIO", "R\n"},
        // A signal whose action cannot be read or set keeps its own.
        {"rt_sigaction", "SIGHUP", "error=EINVAL", "R\n"},
    };
    StartSim({"--reply", "R\n"});
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.syscalls) + " " + c.needle);
        unlink(kSimLog);
        ProcResult r = RunWithFaultAt(c.syscalls, c.needle, c.fault, Client({"stats"}));
        // The first run's request, then the second's. The daemon logs a
        // request before it answers: a run that fails before the answer
        // may end before the log has it.
        Args sent = Sent();
        for (int i = 0; i < 1000 && sent.size() < 2; i++) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            sent = Sent();
        }
        EXPECT_EQ(sent, (Args{"GET_STATS", "GET_STATS"}));
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(ExitCode(r), 0);
        EXPECT_EQ(ListDir("/tmp"), Args{});
    }
}

TEST_F(CliUnderTools, SevenBindAttemptsThenANameTheKernelPicks)
{
    if (!RequireProgram("strace"))
        return;
    struct Case {
        const char *name;
        bool folder; // at the path, else a file
        const char *inject;
        int exit_code;
        std::string out, err;
    };
    const Case cases[] = {
        // No unlink() removes a folder.
        {"folder", true, nullptr, 0, "R\n", ""},
        // A file that comes back after every unlink(), as a racing squatter's
        // would: strace fakes the six. The file is not the client's, and
        // neither closing nor a seventh unlink() may take it.
        {"file", false, "inject=unlink:retval=0:when=1..6", 0, "R\n", ""},
        // When even the kernel's name cannot be had, the channel stays shut.
        {"no name at all", true, "inject=bind:error=EADDRINUSE", 255, "", "Is uplinkd running ?\n"},
    };
    StartSim({"--reply", "R\n"});
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // strace -D keeps the traced client at the child's own pid.
        Args options{"-D", "-e", "trace=bind,unlink"};
        if (c.inject != nullptr)
            options.insert(options.end(), {"-e", c.inject});
        bool folder = c.folder;
        ProcResult r = RunTraced(options, Client({"stats"}), [folder] {
            std::string path = OwnSocketPath(getpid());
            if (folder ? mkdir(path.c_str(), 0755) != 0 : creat(path.c_str(), 0644) < 0)
                _exit(90);
        });
        EXPECT_EQ(ExitCode(r), c.exit_code);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
        Args calls;
        std::string last;
        for (const std::string &call : TracedCalls()) {
            calls.push_back(CallName(call));
            last = call;
        }
        // Seven binds at the path with an unlink() before each retry, then
        // one of the address family alone; nothing removed after them.
        Args expected;
        for (int i = 0; i < 7; i++) {
            expected.push_back("bind");
            if (i < 6)
                expected.push_back("unlink");
        }
        expected.push_back("bind");
        EXPECT_EQ(calls, expected);
        EXPECT_NE(last.find("{sa_family=AF_UNIX}, 2)"), std::string::npos) << last;
        std::string path = OwnSocketPath(r.pid);
        EXPECT_TRUE(PathExists(path));
        if (folder)
            rmdir(path.c_str());
        else
            unlink(path.c_str());
        EXPECT_EQ(ListDir("/tmp"), Args{});
    }
}

// Once the channel is closed the path is anyone's again: a signal that
// comes after (a reader of the output gone, at the final write) leaves it
// alone. strace keeps the socket file in place by faking its unlink().
TEST_F(CliUnderTools, SignalAfterCloseLeavesThePathAlone)
{
    if (!RequireProgram("strace"))
        return;
    StartSim({"--reply", "R\n"});
    ProcResult r = RunTraced({"-D", "-e", "trace=unlink", "-e", "inject=unlink:retval=0:when=1"},
                             Client({"stats"}), [] {
                                 int gone[2];
                                 if (pipe(gone) != 0 || dup2(gone[1], 1) != 1)
                                     _exit(90);
                                 close(gone[0]);
                                 close(gone[1]);
                                 signal(SIGPIPE, SIG_DFL);
                             });
    EXPECT_TRUE(WIFSIGNALED(r.status) && WTERMSIG(r.status) == SIGPIPE) << r.status;
    std::string path = OwnSocketPath(r.pid);
    EXPECT_TRUE(PathExists(path)) << "the handler removed the path after the close";
    unlink(path.c_str());
}

// Killed while it talks from the kernel's name, the client leaves alone the
// file at its path that a squatter keeps putting back.
TEST_F(CliUnderTools, SignalLeavesAFileThatIsNotTheClients)
{
    if (!RequireProgram("strace"))
        return;
    StartSim({"--silent"});
    Spawned child =
        SpawnTraced({"-D", "-e", "trace=unlink", "-e", "inject=unlink:retval=0:when=1..6"},
                    Client({"stats"}), [] {
                        if (creat(OwnSocketPath(getpid()).c_str(), 0644) < 0)
                            _exit(90);
                    });
    ASSERT_TRUE(WaitForRequests(1));
    kill(child.pid, SIGTERM);
    ProcResult r = FinishProgram(child);
    EXPECT_TRUE(WIFSIGNALED(r.status) && WTERMSIG(r.status) == SIGTERM) << r.status;
    std::string path = OwnSocketPath(child.pid);
    EXPECT_TRUE(PathExists(path)) << "the handler removed a file that was not the client's";
    unlink(path.c_str());
}
#endif

} // namespace
