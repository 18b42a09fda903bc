#include "ctrl.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "sim_queue.h"
#include "failing_allocations.h"
#include "files.h"
#include "process.h"
#include "recorded_waits.h"
#include "stdout_capture.h"

namespace
{

// A daemon stand-in on a datagram socket of the test's own: receives one
// request and answers with fixed bytes after a delay, or not at all.
class FakePeer
{
  public:
    explicit FakePeer(const std::string &path) : path_(path)
    {
        sock_ = socket(AF_UNIX, SOCK_DGRAM, 0);
        struct sockaddr_un addr = {};
        addr.sun_family = AF_UNIX;
        strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
        EXPECT_EQ(bind(sock_, (struct sockaddr *)&addr, sizeof addr), 0) << strerror(errno);
    }
    ~FakePeer()
    {
        // A request that never came must not hold the test: shutting the
        // socket down ends the wait for it.
        shutdown(sock_, SHUT_RDWR);
        if (thread_.joinable())
            thread_.join();
        close(sock_);
        unlink(path_.c_str());
    }
    void Answer(const std::string &reply, int delay_ms = 0)
    {
        thread_ = std::thread([this, reply, delay_ms] {
            char buf[4096];
            struct sockaddr_un from = {};
            socklen_t from_len = sizeof from;
            ssize_t n = recvfrom(sock_, buf, sizeof buf, 0, (struct sockaddr *)&from, &from_len);
            if (n < 0)
                return;
            received_.assign(buf, (size_t)n);
            std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
            sendto(sock_, reply.data(), reply.size(), 0, (struct sockaddr *)&from, from_len);
        });
    }
    // Fills the receive queue until the kernel refuses more.
    void FillQueue()
    {
        int filler = sim_fill_queue(path_.c_str());
        EXPECT_GE(filler, 0) << strerror(errno);
        if (filler >= 0)
            close(filler);
    }
    // True when nothing is waiting to be read.
    bool Idle()
    {
        char byte;
        return recv(sock_, &byte, 1, MSG_DONTWAIT | MSG_PEEK) < 0 && errno == EAGAIN;
    }
    std::string Received()
    {
        if (thread_.joinable())
            thread_.join();
        return received_;
    }

  private:
    std::string path_;
    int sock_ = -1;
    std::thread thread_;
    std::string received_;
};

std::vector<std::string> sink_calls;
std::vector<int> sink_lengths;

void RecordingSink(const char *reply, int len)
{
    sink_calls.push_back(reply);
    sink_lengths.push_back(len);
}

class CtrlTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        sink_calls.clear();
        sink_lengths.clear();
        sink_lengths.clear();
        local_ = dir_.path + "/cli";
        daemon_ = dir_.path + "/daemon";
    }
    void TearDown() override
    {
        EXPECT_FALSE(PathExists(local_)) << "client socket file left behind";
    }
    TempDir dir_;
    std::string local_;
    std::string daemon_;
};

TEST(CtrlAbi, UnixAddressesAre110Bytes)
{
    // A 2-byte family and a 108-byte path on both ABIs: the length that
    // bind and connect are given.
    EXPECT_EQ(sizeof(((ctrl_channel *)nullptr)->local), 110u);
    EXPECT_EQ(sizeof(((ctrl_channel *)nullptr)->dest), 110u);
    EXPECT_EQ(sizeof(((struct sockaddr_un *)nullptr)->sun_path), (size_t)CTRL_PATH_MAX + 1);
}

TEST_F(CtrlTest, SendsTextWithoutTerminatorAndJudgesReply)
{
    struct Case {
        std::string reply;
        int result;
        std::string shown; // empty: the sink is not called
    };
    const Case cases[] = {
        {"OK\n", 0, "OK\n"},
        {"FAIL", -1, "FAIL"},
        {"FAIR weather", 0, "FAIR weather"},
        {"FAIL: no modem\n", -1, "FAIL: no modem\n"},
        {"FAILED", -1, "FAILED"},
        {"fail", 0, "fail"},
        {"Fail", 0, "Fail"},
        {"FAI", 0, "FAI"},
        {"F", 0, "F"},
        {std::string(" FAIL"), 0, " FAIL"},
        {std::string("ok\0FAIL", 7), 0, "ok"},
        {std::string("FAIL\0x", 6), -1, "FAIL"},
        {"", 0, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.reply));
        sink_calls.clear();
        sink_lengths.clear();
        FakePeer peer(daemon_);
        ctrl_channel *ch = ctrl_open(local_.c_str(), daemon_.c_str());
        ASSERT_NE(ch, nullptr);
        peer.Answer(c.reply);
        char reply[2000];
        StdoutCapture capture;
        int rc = ctrl_command(ch, "GET_STATS", reply, sizeof reply, RecordingSink);
        EXPECT_EQ(capture.Finish(), "");
        EXPECT_EQ(rc, c.result);
        EXPECT_EQ(peer.Received(), "GET_STATS");
        if (c.shown.empty() && c.reply.empty()) {
            EXPECT_TRUE(sink_calls.empty());
            EXPECT_EQ(reply[0], '\0');
        } else {
            ASSERT_EQ(sink_calls.size(), 1u);
            EXPECT_EQ(sink_calls[0], c.shown);
            EXPECT_EQ(sink_lengths[0], (int)c.reply.size());
        }
        ctrl_close(ch);
    }
}

TEST_F(CtrlTest, LongRepliesAreCutToCapacityLessOne)
{
    struct Case {
        size_t reply_len;
        int kept;
    };
    const Case cases[] = {{1998, 1998}, {1999, 1999}, {2000, 1999}, {2001, 1999}, {4000, 1999}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.reply_len);
        sink_calls.clear();
        sink_lengths.clear();
        std::string long_reply;
        for (size_t i = 0; i < c.reply_len; i++)
            long_reply += (char)('a' + i % 26);
        FakePeer peer(daemon_);
        ctrl_channel *ch = ctrl_open(local_.c_str(), daemon_.c_str());
        ASSERT_NE(ch, nullptr);
        peer.Answer(long_reply);
        char reply[2000];
        int len = sizeof reply;
        EXPECT_EQ(ctrl_request(ch, "X", 1, reply, &len, RecordingSink), 0);
        EXPECT_EQ(len, c.kept);
        ASSERT_EQ(sink_calls.size(), 1u);
        EXPECT_EQ(sink_calls[0], long_reply.substr(0, (size_t)c.kept));
        ctrl_close(ch);
    }
}

TEST_F(CtrlTest, NullChannelDropsCommand)
{
    char reply[16];
    StdoutCapture capture;
    EXPECT_EQ(ctrl_command(nullptr, "GET_STATS", reply, sizeof reply, RecordingSink), -1);
    EXPECT_EQ(capture.Finish(), "Not connected to uplinkd - command dropped.");
    ctrl_close(nullptr); // accepted and ignored
}

TEST_F(CtrlTest, OpenFailsWithoutDaemonAndLeavesNothing)
{
    // errno tells the cause (connect's), not what the clean-up did after it.
    errno = 0;
    EXPECT_EQ(ctrl_open(local_.c_str(), daemon_.c_str()), nullptr);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(ctrl_open(local_.c_str(), (dir_.path + "/no/such/dir").c_str()), nullptr);
    WriteFile(daemon_, "not a socket");
    errno = 0;
    EXPECT_EQ(ctrl_open(local_.c_str(), daemon_.c_str()), nullptr);
    EXPECT_EQ(errno, ECONNREFUSED);
    EXPECT_EQ(ListDir(dir_.path), std::vector<std::string>{"daemon"});
}

TEST_F(CtrlTest, SocketIsPrivateToItsOwnerAndNotInherited)
{
    FakePeer peer(daemon_);
    for (mode_t caller_umask : {0000, 0022, 0077}) {
        SCOPED_TRACE(caller_umask);
        mode_t saved = umask(caller_umask);
        ctrl_channel *ch = ctrl_open(local_.c_str(), daemon_.c_str());
        EXPECT_EQ(umask(saved), caller_umask) << "the caller's umask was not restored";
        ASSERT_NE(ch, nullptr);
        struct stat st;
        ASSERT_EQ(stat(local_.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0600u);
        EXPECT_TRUE(fcntl(ch->sock, F_GETFD) & FD_CLOEXEC);
        EXPECT_TRUE(fcntl(ch->sock, F_GETFL) & O_NONBLOCK) << "left in blocking mode";
        ctrl_close(ch);
    }
}

TEST_F(CtrlTest, StaleFileAtLocalPathIsReplaced)
{
    FakePeer peer(daemon_);
    WriteFile(local_, "left by an earlier process");
    ctrl_channel *ch = ctrl_open(local_.c_str(), daemon_.c_str());
    ASSERT_NE(ch, nullptr);
    struct stat st;
    ASSERT_EQ(stat(local_.c_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    ctrl_close(ch);
}

// Another user's folder or file at the path (or no folder to hold it): the
// kernel names the socket instead, the daemon answers that name, and nothing
// at the path is the channel's to remove, not even what appears there later.
TEST_F(CtrlTest, LocalPathThatCannotBeFreedGivesWayToAKernelName)
{
    FakePeer peer(daemon_);
    struct Case {
        const char *name;
        std::string local;
        std::function<void()> squat;
    };
    const std::string missing_dir = dir_.path + "/gone";
    const Case cases[] = {
        {"non-empty folder", local_,
         [this] {
             ASSERT_EQ(mkdir(local_.c_str(), 0755), 0);
             WriteFile(local_ + "/keep", "x");
         }},
        {"no folder for it", missing_dir + "/cli", [] {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        c.squat();
        ctrl_channel *ch = ctrl_open(c.local.c_str(), daemon_.c_str());
        ASSERT_NE(ch, nullptr);
        EXPECT_EQ(ch->local.sun_path[0], '\0');
        struct sockaddr_un bound = {};
        socklen_t bound_len = sizeof bound;
        ASSERT_EQ(getsockname(ch->sock, (struct sockaddr *)&bound, &bound_len), 0);
        EXPECT_GT(bound_len, sizeof(sa_family_t)) << "not bound at all";
        EXPECT_EQ(bound.sun_path[0], '\0') << "not an abstract name";

        peer.Answer("OK");
        char reply[64];
        int len = sizeof reply;
        EXPECT_EQ(ctrl_request(ch, "GET_STATS", 9, reply, &len, RecordingSink), 0);
        EXPECT_EQ(peer.Received(), "GET_STATS");
        EXPECT_EQ(std::string(reply, (size_t)len), "OK");

        if (c.local == missing_dir + "/cli") {
            ASSERT_EQ(mkdir(missing_dir.c_str(), 0755), 0);
            WriteFile(c.local, "someone else's");
        }
        ctrl_close(ch);
        EXPECT_TRUE(PathExists(c.local)) << "removed what was not the channel's";
    }
    EXPECT_EQ(ReadFile(local_ + "/keep"), "x");
    EXPECT_EQ(ReadFile(missing_dir + "/cli"), "someone else's");
    unlink((local_ + "/keep").c_str());
    rmdir(local_.c_str());
    unlink((missing_dir + "/cli").c_str());
    rmdir(missing_dir.c_str());
}

TEST_F(CtrlTest, PathLengthLimit)
{
    // Folder names that bring the full paths to exactly 107 and 108 characters.
    std::string base = dir_.path + "/";
    std::string p107 = base + std::string(107 - base.size(), 'a');
    std::string p108 = base + std::string(108 - base.size(), 'b');
    ASSERT_EQ(p107.size(), 107u);
    FakePeer peer(daemon_);

    EXPECT_EQ(ctrl_open(p108.c_str(), daemon_.c_str()), nullptr);
    EXPECT_EQ(ctrl_open(local_.c_str(), p108.c_str()), nullptr);
    EXPECT_FALSE(PathExists(p108));
    EXPECT_FALSE(PathExists(local_));

    // A daemon path of 108 characters does not fit the address field with
    // its terminator, even where a daemon listens at it (bound here through
    // a relative name): the kernel would take the 108 bytes unterminated.
    {
        std::string name = p108.substr(base.size());
        int listener = socket(AF_UNIX, SOCK_DGRAM, 0);
        struct sockaddr_un addr = {};
        addr.sun_family = AF_UNIX;
        memcpy(addr.sun_path, name.c_str(), name.size() + 1);
        char cwd[4096];
        ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
        ASSERT_EQ(chdir(dir_.path.c_str()), 0);
        int bound = bind(listener, (struct sockaddr *)&addr, sizeof addr);
        ASSERT_EQ(chdir(cwd), 0);
        ASSERT_EQ(bound, 0) << strerror(errno);
        ASSERT_TRUE(PathExists(p108));
        EXPECT_EQ(ctrl_open(local_.c_str(), p108.c_str()), nullptr);
        EXPECT_EQ(ctrl_open(local_.c_str(), (p108 + "x").c_str()), nullptr);
        EXPECT_FALSE(PathExists(local_));
        close(listener);
        unlink(p108.c_str());
    }

    // 107 characters are stored whole: the socket file carries the full name.
    ctrl_channel *ch = ctrl_open(p107.c_str(), daemon_.c_str());
    ASSERT_NE(ch, nullptr);
    EXPECT_STREQ(ch->local.sun_path, p107.c_str());
    EXPECT_TRUE(PathExists(p107));
    EXPECT_FALSE(PathExists(p107.substr(0, 106)));
    ctrl_close(ch);
    EXPECT_FALSE(PathExists(p107));

    // And a daemon listening at 107 characters is reached.
    FakePeer far(p107);
    ch = ctrl_open(local_.c_str(), p107.c_str());
    ASSERT_NE(ch, nullptr);
    EXPECT_STREQ(ch->dest.sun_path, p107.c_str());
    ctrl_close(ch);
}

// A library caller started with stdin closed gets descriptor 0 for the
// socket; that is a socket like any other.
TEST_F(CtrlTest, SocketAtDescriptorZeroIsASocket)
{
    FakePeer peer(daemon_);
    int saved_stdin = dup(0);
    ASSERT_GE(saved_stdin, 0);
    close(0);
    ctrl_channel *ch = ctrl_open(local_.c_str(), daemon_.c_str());
    int sock = ch != nullptr ? ch->sock : -1;
    ctrl_close(ch);
    ASSERT_EQ(dup2(saved_stdin, 0), 0);
    close(saved_stdin);
    EXPECT_EQ(sock, 0);
}

// Out of descriptors, opening fails with nothing left behind (the sanitizer
// build's leak check and the platform library's record see the record go).
TEST_F(CtrlTest, NoDescriptorLeftOpensNothingAndKeepsNothing)
{
    FakePeer peer(daemon_);
    ctrl_channel *ch;
    int cause;
    {
        DescriptorLimit none;
        ASSERT_TRUE(none.set);
        errno = 0;
        ch = ctrl_open(local_.c_str(), daemon_.c_str());
        cause = errno;
    }
    EXPECT_EQ(ch, nullptr);
    ctrl_close(ch);
    EXPECT_EQ(cause, EMFILE);
    EXPECT_FALSE(PathExists(local_));
}

// Without memory for the record, opening fails before anything else is
// made: no socket, no file.
TEST_F(CtrlTest, NoMemoryOpensNothingAndKeepsNothing)
{
    if (!FailingAllocations::Possible())
        GTEST_SKIP() << "the sanitizer's allocator cannot be made to fail";
    FakePeer peer(daemon_);
    int descriptors = OpenDescriptorCount();
    ctrl_channel *ch;
    int cause, refused;
    {
        FailingAllocations failing;
        errno = 0;
        ch = ctrl_open(local_.c_str(), daemon_.c_str());
        cause = errno;
        refused = failing.refused;
    }
    EXPECT_EQ(ch, nullptr);
    ctrl_close(ch);
    EXPECT_EQ(cause, ENOMEM);
    EXPECT_EQ(refused, 1);
    EXPECT_EQ(OpenDescriptorCount(), descriptors);
    EXPECT_FALSE(PathExists(local_));
    EXPECT_TRUE(peer.Idle());
}

// The deadline is counted from the first refusal on the monotonic clock,
// which here moves on by each one-second sleep alone: refused at 0 s, the
// send is offered again at 1 to 5 s (5 s is not yet past the limit) and
// given up at 6 s, whatever the load of the machine. On the real clock the
// offer at 5 s comes a little after it, and is the last.
TEST_F(CtrlTest, QueueFullIsOfferedOnceASecondUntilFiveSecondsHavePassed)
{
    FakePeer peer(daemon_);
    peer.FillQueue();
    ctrl_channel *ch = ctrl_open(local_.c_str(), daemon_.c_str());
    ASSERT_NE(ch, nullptr);
    char reply[2000];
    StdoutCapture capture;
    int rc;
    std::vector<unsigned> sleeps;
    {
        RecordedWaits waits(WAIT_FAKE_CLOCK);
        rc = ctrl_command(ch, "GET_STATS", reply, sizeof reply, RecordingSink);
        sleeps = waits.sleeps;
        EXPECT_EQ(waits.polls, std::vector<int>{}) << "waited for a reply to nothing sent";
    }
    EXPECT_EQ(capture.Finish(), "'GET_STATS' command failed.");
    EXPECT_EQ(rc, -1);
    EXPECT_EQ(sleeps, std::vector<unsigned>(6, 1u));
    EXPECT_TRUE(sink_calls.empty());
    ctrl_close(ch);
}

// Without a clock there is no deadline: a full queue is given up at once
// when the first refusal's time cannot be read, and at the next offer when a
// later reading fails, rather than offered for ever.
TEST_F(CtrlTest, QueueFullGivesUpWhenTheClockFails)
{
    struct Case {
        int readings; // before the clock fails
        std::vector<unsigned> sleeps;
    };
    const Case cases[] = {
        {0, {}},
        {1, {1}},
        {3, {1, 1, 1}},
    };
    FakePeer peer(daemon_);
    peer.FillQueue();
    ctrl_channel *ch = ctrl_open(local_.c_str(), daemon_.c_str());
    ASSERT_NE(ch, nullptr);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.readings);
        char reply[2000];
        StdoutCapture capture;
        int rc;
        std::vector<unsigned> sleeps;
        {
            RecordedWaits waits(WAIT_FAKE_CLOCK);
            waits.clock_fails_after = c.readings;
            rc = ctrl_command(ch, "GET_STATS", reply, sizeof reply, RecordingSink);
            sleeps = waits.sleeps;
            EXPECT_EQ(waits.clock_readings, c.readings + 1);
            EXPECT_EQ(waits.polls, std::vector<int>{}) << "waited for a reply to nothing sent";
        }
        EXPECT_EQ(capture.Finish(), "'GET_STATS' command failed.");
        EXPECT_EQ(rc, -1);
        EXPECT_EQ(sleeps, c.sleeps);
    }
    EXPECT_TRUE(sink_calls.empty());
    ctrl_close(ch);
}

// One wait of ten seconds asked of the kernel, then the timeout: the fake
// clock lets the poll time out at once (the end-to-end test waits them out).
TEST_F(CtrlTest, NoReplyTimesOutAfterTenSeconds)
{
    FakePeer peer(daemon_);
    ctrl_channel *ch = ctrl_open(local_.c_str(), daemon_.c_str());
    ASSERT_NE(ch, nullptr);
    char reply[2000];
    StdoutCapture capture;
    int rc;
    std::vector<int> polls;
    {
        RecordedWaits waits(WAIT_FAKE_CLOCK);
        rc = ctrl_command(ch, "GET_LTE_CONFIG", reply, sizeof reply, RecordingSink);
        polls = waits.polls;
    }
    EXPECT_EQ(capture.Finish(), "'GET_LTE_CONFIG' command timed out.");
    EXPECT_EQ(rc, -2);
    EXPECT_EQ(polls, std::vector<int>{10000});
    EXPECT_TRUE(sink_calls.empty());
    ctrl_close(ch);
}

void IgnoreSignal(int) {}

// Interrupts the calling thread with SIGUSR1 every 200 ms for 1.4 s: once
// at least while it waits, on a machine however busy, and then leaves it be.
std::thread Interrupter()
{
    pthread_t waiting = pthread_self();
    return std::thread([waiting] {
        for (int i = 0; i < 7; i++) {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            pthread_kill(waiting, SIGUSR1);
        }
    });
}

// An interrupted wait starts again with the whole ten seconds, not with what
// was left of them: the recorded timeouts tell, and the reply that comes
// after the interruption is taken.
TEST_F(CtrlTest, InterruptedWaitRestartsInFull)
{
    struct sigaction sa = {}, old = {};
    sa.sa_handler = IgnoreSignal; // no SA_RESTART: poll fails with EINTR
    ASSERT_EQ(sigaction(SIGUSR1, &sa, &old), 0);
    FakePeer peer(daemon_);
    ctrl_channel *ch = ctrl_open(local_.c_str(), daemon_.c_str());
    ASSERT_NE(ch, nullptr);
    peer.Answer("late", 2000);
    std::thread interrupter = Interrupter();
    char reply[2000];
    int len = sizeof reply;
    std::vector<int> polls;
    {
        RecordedWaits waits;
        EXPECT_EQ(ctrl_request(ch, "X", 1, reply, &len, RecordingSink), 0);
        polls = waits.polls;
    }
    interrupter.join();
    EXPECT_GE(polls.size(), 2u) << "the wait was never interrupted";
    EXPECT_EQ(polls, std::vector<int>(polls.size(), 10000));
    EXPECT_EQ(len, 4);
    EXPECT_EQ(sink_calls, std::vector<std::string>{"late"});
    sigaction(SIGUSR1, &old, nullptr);
    ctrl_close(ch);
}

TEST_F(CtrlTest, InterruptedWaitWithNoReplyStillTimesOut)
{
    // The wait restarted after the last interruption gives up after its ten
    // seconds, and then: nothing left from the interruptions keeps it
    // waiting.
    FakePeer peer(daemon_);
    ctrl_channel *ch = ctrl_open(local_.c_str(), daemon_.c_str());
    ASSERT_NE(ch, nullptr);
    char reply[2000];
    int len = sizeof reply;
    std::vector<int> polls;
    {
        RecordedWaits waits(WAIT_FAKE_CLOCK);
        waits.interrupted_polls = 2;
        EXPECT_EQ(ctrl_request(ch, "X", 1, reply, &len, RecordingSink), -2);
        polls = waits.polls;
    }
    EXPECT_EQ(polls, std::vector<int>(3, 10000));
    EXPECT_TRUE(sink_calls.empty());
    ctrl_close(ch);
}

TEST_F(CtrlTest, RefusesABufferWithNoRoomForTheTerminator)
{
    FakePeer peer(daemon_);
    ctrl_channel *ch = ctrl_open(local_.c_str(), daemon_.c_str());
    ASSERT_NE(ch, nullptr);
    char reply[2000];
    int len = 0;
    EXPECT_EQ(ctrl_request(ch, "X", 1, reply, &len, RecordingSink), -1);
    EXPECT_TRUE(peer.Idle()) << "sent with no room for the reply";
    EXPECT_TRUE(sink_calls.empty());

    // Room for the terminator alone: the request goes out, and the reply
    // keeps nothing.
    peer.Answer("OK");
    len = 1;
    reply[0] = 'x';
    EXPECT_EQ(ctrl_request(ch, "Y", 1, reply, &len, RecordingSink), 0);
    EXPECT_EQ(peer.Received(), "Y");
    EXPECT_EQ(len, 0);
    EXPECT_TRUE(sink_calls.empty());
    ctrl_close(ch);
}

// A channel whose socket is gone (sock negative) sends nothing and fails;
// closing it removes its file and frees it, and closes no descriptor.
TEST_F(CtrlTest, ChannelWithoutSocketSendsNothing)
{
    FakePeer peer(daemon_);
    ctrl_channel *ch = ctrl_open(local_.c_str(), daemon_.c_str());
    ASSERT_NE(ch, nullptr);
    close(ch->sock);
    ch->sock = -1;
    char reply[2000];
    StdoutCapture capture;
    EXPECT_EQ(ctrl_command(ch, "GET_STATS", reply, sizeof reply, RecordingSink), -1);
    EXPECT_EQ(capture.Finish(), "'GET_STATS' command failed.");
    EXPECT_TRUE(peer.Idle());
    EXPECT_TRUE(sink_calls.empty());
    int descriptors = OpenDescriptorCount();
    errno = EXDEV;
    ctrl_close(ch);
    EXPECT_EQ(errno, EXDEV);
    EXPECT_EQ(OpenDescriptorCount(), descriptors);
}

// Without a sink the reply is still received into the buffer and counted.
TEST_F(CtrlTest, ReplyWithoutSinkIsKeptInTheBuffer)
{
    FakePeer peer(daemon_);
    ctrl_channel *ch = ctrl_open(local_.c_str(), daemon_.c_str());
    ASSERT_NE(ch, nullptr);
    peer.Answer("OK done");
    char reply[2000];
    memset(reply, '#', sizeof reply);
    int len = sizeof reply;
    EXPECT_EQ(ctrl_request(ch, "X", 1, reply, &len, nullptr), 0);
    EXPECT_EQ(peer.Received(), "X");
    EXPECT_EQ(len, 7);
    EXPECT_EQ(std::string(reply, 7), "OK done");
    ctrl_close(ch);
}

TEST_F(CtrlTest, SocketPastFdSetSizeIsWaitedOn)
{
    // A caller that inherited many descriptors hands the channel a socket
    // past FD_SETSIZE, which select() could not have taken.
    struct rlimit lim;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &lim), 0);
    if (lim.rlim_cur < FD_SETSIZE + 11 && lim.rlim_max >= FD_SETSIZE + 11) {
        lim.rlim_cur = FD_SETSIZE + 11;
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lim), 0);
    }
    FakePeer peer(daemon_);
    ctrl_channel *ch = ctrl_open(local_.c_str(), daemon_.c_str());
    ASSERT_NE(ch, nullptr);
    int original = ch->sock;
    for (int fd : {FD_SETSIZE, FD_SETSIZE + 10}) {
        SCOPED_TRACE(fd);
        int high = dup2(original, fd);
        ASSERT_EQ(high, fd) << strerror(errno);
        ch->sock = high;
        peer.Answer("OK");
        char reply[2000];
        int len = sizeof reply;
        int rc = ctrl_request(ch, "X", 1, reply, &len, RecordingSink);
        close(high);
        EXPECT_EQ(rc, 0);
        if (rc != 0)
            break; // nothing was sent for the peer to receive
        EXPECT_EQ(peer.Received(), "X");
    }
    ch->sock = original;
    EXPECT_EQ(sink_calls, (std::vector<std::string>{"OK", "OK"}));
    ctrl_close(ch);
}

TEST_F(CtrlTest, DaemonGoneBetweenConnectAndSendFails)
{
    ctrl_channel *ch;
    {
        FakePeer peer(daemon_);
        ch = ctrl_open(local_.c_str(), daemon_.c_str());
        ASSERT_NE(ch, nullptr);
    } // the daemon's socket closes here
    char reply[2000];
    StdoutCapture capture;
    EXPECT_EQ(ctrl_command(ch, "GET_STATS", reply, sizeof reply, RecordingSink), -1);
    EXPECT_EQ(capture.Finish(), "'GET_STATS' command failed.");
    EXPECT_TRUE(sink_calls.empty());
    ctrl_close(ch);
}

TEST_F(CtrlTest, SeveralRequestsOnOneChannel)
{
    FakePeer peer(daemon_);
    ctrl_channel *ch = ctrl_open(local_.c_str(), daemon_.c_str());
    ASSERT_NE(ch, nullptr);
    char reply[2000];
    for (const char *text : {"ONE", "TWO"}) {
        peer.Answer(std::string("re ") + text);
        EXPECT_EQ(ctrl_command(ch, text, reply, sizeof reply, RecordingSink), 0);
        EXPECT_EQ(peer.Received(), text);
    }
    EXPECT_EQ(sink_calls, (std::vector<std::string>{"re ONE", "re TWO"}));
    errno = EXDEV; // as an earlier failure of the caller's left it
    ctrl_close(ch);
    EXPECT_EQ(errno, EXDEV);
}

TEST_F(CtrlTest, CloseKeepsErrnoAndClosesEvenDescriptorZero)
{
    FakePeer peer(daemon_);
    ctrl_channel *ch = ctrl_open(local_.c_str(), daemon_.c_str());
    ASSERT_NE(ch, nullptr);
    // The socket file already gone: its unlink() fails, errno stays.
    ASSERT_EQ(unlink(local_.c_str()), 0);
    // A caller started with stdin closed holds its channel at descriptor 0.
    int saved_stdin = dup(0);
    ASSERT_GE(saved_stdin, 0);
    ASSERT_EQ(dup2(ch->sock, 0), 0);
    close(ch->sock);
    ch->sock = 0;
    errno = EXDEV;
    ctrl_close(ch);
    EXPECT_EQ(errno, EXDEV);
    EXPECT_EQ(fcntl(0, F_GETFD), -1) << "descriptor 0 left open";
    ASSERT_EQ(dup2(saved_stdin, 0), 0);
    close(saved_stdin);
}

} // namespace
