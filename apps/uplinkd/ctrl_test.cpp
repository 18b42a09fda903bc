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
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "sim_queue.h"
#include "test_support.h"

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

double Seconds(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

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

TEST_F(CtrlTest, UnbindableLocalPathFailsAndKeepsWhatIsThere)
{
    FakePeer peer(daemon_);
    // A non-empty folder survives unlink(), so every bind attempt fails.
    ASSERT_EQ(mkdir(local_.c_str(), 0755), 0);
    WriteFile(local_ + "/keep", "x");
    EXPECT_EQ(ctrl_open(local_.c_str(), daemon_.c_str()), nullptr);
    EXPECT_EQ(ReadFile(local_ + "/keep"), "x");
    unlink((local_ + "/keep").c_str());
    rmdir(local_.c_str());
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

    // 107 characters are stored whole: the socket file carries the full name.
    ctrl_channel *ch = ctrl_open(p107.c_str(), daemon_.c_str());
    ASSERT_NE(ch, nullptr);
    EXPECT_STREQ(ch->local.sun_path, p107.c_str());
    EXPECT_TRUE(PathExists(p107));
    EXPECT_FALSE(PathExists(p107.substr(0, 106)));
    ctrl_close(ch);
    EXPECT_FALSE(PathExists(p107));
}

TEST_F(CtrlTest, QueueFullGivesUpAfterFiveSeconds)
{
    FakePeer peer(daemon_);
    peer.FillQueue();
    ctrl_channel *ch = ctrl_open(local_.c_str(), daemon_.c_str());
    ASSERT_NE(ch, nullptr);
    char reply[2000];
    auto start = std::chrono::steady_clock::now();
    StdoutCapture capture;
    int rc = ctrl_command(ch, "GET_STATS", reply, sizeof reply, RecordingSink);
    double took = Seconds(start);
    EXPECT_EQ(capture.Finish(), "'GET_STATS' command failed.");
    EXPECT_EQ(rc, -1);
    EXPECT_GE(took, 5.0);
    EXPECT_LT(took, 6.0);
    EXPECT_TRUE(sink_calls.empty());
    ctrl_close(ch);
}

TEST_F(CtrlTest, NoReplyTimesOutAfterTenSeconds)
{
    FakePeer peer(daemon_);
    ctrl_channel *ch = ctrl_open(local_.c_str(), daemon_.c_str());
    ASSERT_NE(ch, nullptr);
    char reply[2000];
    auto start = std::chrono::steady_clock::now();
    StdoutCapture capture;
    int rc = ctrl_command(ch, "GET_LTE_CONFIG", reply, sizeof reply, RecordingSink);
    double took = Seconds(start);
    EXPECT_EQ(capture.Finish(), "'GET_LTE_CONFIG' command timed out.");
    EXPECT_EQ(rc, -2);
    EXPECT_GE(took, 10.0);
    EXPECT_TRUE(sink_calls.empty());
    ctrl_close(ch);
}

void IgnoreSignal(int) {}

TEST_F(CtrlTest, InterruptedWaitRestartsInFull)
{
    // select() leaves the remaining time in its timeout; a wait that resumed
    // with it would give up at 10 s. Interrupted at 3 s, the full restart
    // waits until 13 s and sees the reply at 11.5 s.
    struct sigaction sa = {}, old = {};
    sa.sa_handler = IgnoreSignal; // no SA_RESTART: select fails with EINTR
    ASSERT_EQ(sigaction(SIGUSR1, &sa, &old), 0);
    FakePeer peer(daemon_);
    ctrl_channel *ch = ctrl_open(local_.c_str(), daemon_.c_str());
    ASSERT_NE(ch, nullptr);
    peer.Answer("late", 11500);
    pthread_t self = pthread_self();
    std::thread interrupter([self] {
        std::this_thread::sleep_for(std::chrono::seconds(3));
        pthread_kill(self, SIGUSR1);
    });
    char reply[2000];
    int len = sizeof reply;
    EXPECT_EQ(ctrl_request(ch, "X", 1, reply, &len, RecordingSink), 0);
    interrupter.join();
    EXPECT_EQ(len, 4);
    EXPECT_EQ(sink_calls, std::vector<std::string>{"late"});
    sigaction(SIGUSR1, &old, nullptr);
    ctrl_close(ch);
}

TEST_F(CtrlTest, RefusesWhatItCannotWaitOnOrReceiveInto)
{
    FakePeer peer(daemon_);
    ctrl_channel *ch = ctrl_open(local_.c_str(), daemon_.c_str());
    ASSERT_NE(ch, nullptr);
    char reply[2000];
    // No room for even the terminator: refused before anything is sent.
    int len = 0;
    EXPECT_EQ(ctrl_request(ch, "X", 1, reply, &len, RecordingSink), -1);
    EXPECT_TRUE(peer.Idle()) << "sent with no room for the reply";

    // FD_SET past FD_SETSIZE would write outside the set: from FD_SETSIZE
    // itself on, the request fails instead.
    struct rlimit lim;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &lim), 0);
    if (lim.rlim_cur < FD_SETSIZE + 11 && lim.rlim_max >= FD_SETSIZE + 11) {
        lim.rlim_cur = FD_SETSIZE + 11;
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lim), 0);
    }
    int original = ch->sock;
    for (int fd : {FD_SETSIZE, FD_SETSIZE + 10}) {
        SCOPED_TRACE(fd);
        int high = dup2(original, fd);
        if (high < 0)
            GTEST_SKIP() << "cannot open descriptor " << fd << ": " << strerror(errno);
        ch->sock = high;
        len = sizeof reply;
        EXPECT_EQ(ctrl_request(ch, "X", 1, reply, &len, RecordingSink), -1);
        close(high);
    }
    ch->sock = original;
    EXPECT_TRUE(peer.Idle());
    EXPECT_TRUE(sink_calls.empty());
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

} // namespace
