// The client's log entry point, captured at a /dev/log of the test's own.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "require.h"
#include "syslog_capture.h"
#include "utils.h"

namespace
{

using Lines = std::vector<std::string>;

// "<pri>Mmm dd hh:mm:ss ident: text" into priority and "ident: text".
void SplitSyslog(const std::string &raw, std::string *pri, std::string *rest)
{
    size_t close = raw.find('>');
    ASSERT_NE(close, std::string::npos) << raw;
    *pri = raw.substr(0, close + 1);
    // The timestamp is "Mmm dd hh:mm:ss " (16 bytes).
    ASSERT_GT(raw.size(), close + 1 + 16) << raw;
    *rest = raw.substr(close + 1 + 16);
}

class Log : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        SandboxRequire(SANDBOX_NETWORK);
    }
    void TearDown() override
    {
        log_threshold = LOG_LEVEL_ERROR;
    }
};

TEST_F(Log, WritesAtInfoUnderTheDaemonsNameFromTheThresholdUp)
{
    SyslogCapture capture;
    ASSERT_EQ(log_threshold, 3); // as the program starts
    struct Case {
        int threshold;
        int level;
        bool written;
    };
    const Case cases[] = {
        {3, 0, false}, {3, 1, false}, {3, 2, false}, {3, -1, false},
        {3, 3, true},  {3, 4, true},  {0, 0, true},  {0, -1, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "threshold " << c.threshold << " level " << c.level);
        log_threshold = c.threshold;
        log_message(c.level, "level %d says %s", c.level, "hello");
        Lines got = capture.Take();
        if (!c.written) {
            EXPECT_EQ(got, Lines{});
            continue;
        }
        ASSERT_EQ(got.size(), 1u);
        std::string pri, rest;
        SplitSyslog(got[0], &pri, &rest);
        EXPECT_EQ(pri, "<30>"); // LOG_DAEMON | LOG_INFO, whatever the level
        EXPECT_EQ(rest, "uplinkd: level " + std::to_string(c.level) + " says hello");
    }
}

TEST_F(Log, OpensTheLogForEachMessage)
{
    // closelog() after every message: a daemon that restarts between two
    // messages still receives the second.
    {
        SyslogCapture first;
        log_message(3, "one");
        EXPECT_EQ(first.Take().size(), 1u);
    }
    SyslogCapture second;
    log_message(3, "two");
    Lines got = second.Take();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_NE(got[0].find("uplinkd: two"), std::string::npos);
}

} // namespace
