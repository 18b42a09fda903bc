#include "sim_daemon.h"

#include <string>

#include <gtest/gtest.h>

namespace
{

class SimDaemon : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        // GoogleTest builds a new fixture for each test, and its state must be initialised before
        // the first Ask.
        sim_init(&state_);
    }
    // The reply to one request; terminated tells whether it ended the daemon.
    std::string Ask(const std::string &request, bool *terminated = nullptr)
    {
        // The size is passed along with the data, so a request with a NUL inside arrives whole.
        bool ended = sim_answer(&state_, request.data(), request.size(), &reply_);
        if (terminated != nullptr)
            *terminated = ended;
        // Built from len rather than up to the terminator, so a wrong length shows as a wrong
        // reply.
        return std::string(reply_.text, reply_.len);
    }
    sim_state state_;
    // Kept as a member so that a test can look at the buffer behind the returned string.
    sim_reply reply_;
};

TEST_F(SimDaemon, RefusesWhatIsNoCommandText)
{
    struct Case {
        std::string request;
        std::string reply;
    };
    // One character past what a field holds (255).
    std::string dns_too_long = "1.1.1.1";
    for (int i = 1; i < 32; i++)
        dns_too_long += ",1.1.1.1";
    dns_too_long += "1";
    std::string bands_too_long = "11";
    for (int i = 1; i < 128; i++)
        bands_too_long += ",1";
    const Case cases[] = {
        {"", "FAIL unknown command ''\n"},
        {"GET_STATUS", "FAIL unknown command 'GET_STATUS'\n"},
        {"get_stats", "FAIL unknown command 'get_stats'\n"},
        {std::string("GET_STATS\0x", 11), "FAIL command text holds a NUL byte\n"},
        {"GET_STATS now", "FAIL GET_STATS takes no argument\n"},
        {"LTE_IP_ADDR", "FAIL LTE_IP_ADDR needs an argument\n"},
        {"LTE_IP_ADDR ", "FAIL LTE_IP_ADDR needs an argument\n"},
        {"SET_LTE_GPS on", "FAIL expected enable or disable, got 'on'\n"},
        {"SET_LTE_ROAMING primary", "FAIL usage: SET_LTE_ROAMING {primary|secondary} "
                                    "{enable|disable}\n"},
        {"SET_LTE_BANDLOCK primary 5G 1", "FAIL usage: SET_LTE_BANDLOCK {primary|secondary} "
                                          "{3G|4G} {all|band,...}\n"},
        {"SET_LTE_ROAMING primary enable x", "FAIL usage: SET_LTE_ROAMING {primary|secondary} "
                                             "{enable|disable}\n"},
        {"SET_LTE_BANDLOCK primary 4G 1 2", "FAIL usage: SET_LTE_BANDLOCK {primary|secondary} "
                                            "{3G|4G} {all|band,...}\n"},
        {"SET_INTERNET_HOST idx=1 addr=x portno=80 y", "FAIL usage: SET_INTERNET_HOST idx=<0-3> "
                                                       "{addr=<url>} {portno=<portno>}\n"},
        {"SET_INTERNET_HOST idx=4 addr=x", "FAIL usage: SET_INTERNET_HOST idx=<0-3> "
                                           "{addr=<url>} {portno=<portno>}\n"},
        {"SET_INTERNET_HOST idx=1 portno=0", "FAIL invalid internet host setting 'portno=0'\n"},
        {"SET_DEBUG_LEVEL 4", "FAIL invalid debug level '4' (0-3)\n"},
        {"SET_DEBUG_LEVEL 9", "FAIL invalid debug level '9' (0-3)\n"},
        {"LTE_ROUTER_IP_ADDR not-an-ip", "FAIL invalid router ip address 'not-an-ip'\n"},
        {"SET_GPS_PROBE_INTERVAL 0", "FAIL invalid gps probe interval '0'\n"},
        {"LTE_IP_NET_MASK 255.0.255.0", "FAIL invalid net mask '255.0.255.0'\n"},
        {"LTE_IP_NET_MASK 0.0.0.0", "FAIL invalid net mask '0.0.0.0'\n"},
        {"SET_GPS_PROBE_INTERVAL 30s", "FAIL invalid gps probe interval '30s'\n"},
        {"SET_INTERNET_HOST idx=1 addr=", "FAIL invalid internet host setting 'addr='\n"},
        {"SET_INTERNET_HOST idx=2 portno=8080 addr=",
         "FAIL invalid internet host setting 'addr='\n"},
        {"LTE_DNS_IP_ADDR 1.1.1.1,", "OK\n"}, // an empty last item is no item
        {"LTE_DNS_IP_ADDR 1.1.1.1,,x", "FAIL invalid dns ip address '1.1.1.1,,x'\n"},
        {"LTE_DNS_IP_ADDR " + dns_too_long, "FAIL invalid dns ip address '" + dns_too_long + "'\n"},
        {"LTE_IP_NET_MASK mask", "FAIL invalid net mask 'mask'\n"},
        {"SET_INTERNET_HOST idx= addr=x", "FAIL usage: SET_INTERNET_HOST idx=<0-3> "
                                          "{addr=<url>} {portno=<portno>}\n"},
        {"SET_LTE_BANDLOCK primary 3G " + bands_too_long,
         "FAIL usage: SET_LTE_BANDLOCK {primary|secondary} {3G|4G} {all|band,...}\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.request));
        EXPECT_EQ(Ask(c.request), c.reply);
    }
    // A refused request stores none of its settings, not even the valid ones.
    EXPECT_EQ(Ask("GET_INTERNET_HOST"), "idx=0 addr=www.example.com portno=80\n"
                                        "idx=1 addr=www.example.com portno=80\n"
                                        "idx=2 addr=www.example.com portno=80\n"
                                        "idx=3 addr=www.example.com portno=80\n");
    EXPECT_EQ(state_.gps_interval, 60);
}

TEST_F(SimDaemon, RemembersEachSettingInItsOwnField)
{
    // The longest address list that fits a field: 32 addresses, 255 characters.
    std::string dns = "1.1.1.1";
    for (int i = 1; i < 32; i++)
        dns += ",1.1.1.1";
    ASSERT_EQ(dns.size(), 255u);
    for (const std::string &request :
         {"LTE_DNS_IP_ADDR " + dns, std::string("LTE_IP_ADDR 10.0.0.2"),
          std::string("LTE_IP_NET_MASK 255.255.255.252"), std::string("SET_AIRPLANE_MODE enable"),
          std::string("SET_LTE_GPS disable"), std::string("SET_LTE_ROAMING secondary enable"),
          std::string("SET_LTE_BANDLOCK primary 3G 1,8"),
          // "all" takes the place of a list set before.
          std::string("SET_LTE_BANDLOCK secondary 4G 7"),
          std::string("SET_LTE_BANDLOCK secondary 4G all"), std::string("SET_DEBUG_LEVEL 0"),
          std::string("SET_GPS_PROBE_INTERVAL 86400"),
          std::string("SET_INTERNET_HOST idx=1 addr=probe.example portno=8080")})
        EXPECT_EQ(Ask(request), "OK\n") << request;
    EXPECT_EQ(Ask("GET_INTERNET_HOST"), "idx=0 addr=www.example.com portno=80\n"
                                        "idx=1 addr=probe.example portno=8080\n"
                                        "idx=2 addr=www.example.com portno=80\n"
                                        "idx=3 addr=www.example.com portno=80\n");
    EXPECT_EQ(Ask("GET_LTE_CONFIG"),
              "lte ip: 10.0.0.2\nlte net mask: 255.255.255.252\nlte router ip: 0.0.0.0\n"
              "lte dns ip: " +
                  dns +
                  "\nairplane mode: enable\ngps: disable\ngps probe interval: 86400\n"
                  "roaming primary: disable\nroaming secondary: enable\n"
                  "bandlock primary 3G: 1,8\nbandlock primary 4G: all\n"
                  "bandlock secondary 3G: all\nbandlock secondary 4G: all\ndebug level: 0\n");
}

// Bands are the LTE band numbers 1 to 71, each in a list, "all" alone.
TEST_F(SimDaemon, BandListsHoldBandsOneToSeventyOne)
{
    const std::string refused =
        "FAIL usage: SET_LTE_BANDLOCK {primary|secondary} {3G|4G} {all|band,...}\n";
    const struct {
        const char *bands;
        bool taken;
    } cases[] = {
        {"1", true},     {"71", true},     {"1,71", true},  {"70,71", true}, {"all", true},
        {"0", false},    {"72", false},    {"1,72", false}, {"0,1", false},  {"-1", false},
        {"7x", false},   {"all,1", false}, {"", false},     {"1,", false},   {",1", false},
        {"1,,2", false}, {",", false},
    };
    for (const auto &c : cases) {
        const std::string reply = Ask(std::string("SET_LTE_BANDLOCK primary 4G ") + c.bands);
        EXPECT_EQ(reply, c.taken ? "OK\n" : refused) << c.bands;
    }
}

TEST_F(SimDaemon, SimulationsSwitchTheBackhaulUntilReset)
{
    const struct {
        const char *request, *reply;
    } simulations[] = {
        {"SIMULATE_LTE_SIM_REMOVAL", "OK: SIM card removal simulated, backhaul now WAN\n"},
        {"SIMULATE_LTE_NW_LOSE", "OK: LTE network loss simulated, backhaul now WAN\n"},
    };
    for (const auto &sim : simulations) {
        SCOPED_TRACE(sim.request);
        EXPECT_EQ(Ask("GET_CURRENT_BACKHAUL"), "LTE\n");
        EXPECT_EQ(Ask(sim.request), sim.reply);
        EXPECT_EQ(Ask("GET_CURRENT_BACKHAUL"), "WAN\n");
        EXPECT_EQ(Ask("RESET_LTE_STATISTIC"), "OK\n");
        EXPECT_EQ(Ask("GET_CURRENT_BACKHAUL"), "LTE\n");
    }
}

// Each counter under its own label, as the state holds it: the made-up
// traffic grows with every GET_STATS, the simulations count, and a reset
// starts them all again from zero.
TEST_F(SimDaemon, StatisticsShowEachCounterUnderItsLabelUntilReset)
{
    auto counters = [this]() {
        return "  lte tx bytes: " + std::to_string(state_.tx_bytes) +
               "\n  lte rx bytes: " + std::to_string(state_.rx_bytes) +
               "\n  lte network loss: " + std::to_string(state_.nw_lost) +
               "\n  lte sim removal: " + std::to_string(state_.sim_removed) + "\n";
    };
    Ask("SIMULATE_LTE_NW_LOSE");
    Ask("SIMULATE_LTE_SIM_REMOVAL");
    Ask("SIMULATE_LTE_SIM_REMOVAL");
    std::string first = Ask("GET_STATS");
    EXPECT_EQ(first.rfind("uplinkd statistic:\n", 0), 0u) << first;
    ASSERT_NE(state_.tx_bytes, state_.rx_bytes); // else a swap could not show
    EXPECT_NE(first.find("  requests: 4\n  active backhaul: WAN\n"), std::string::npos) << first;
    EXPECT_NE(first.find(counters()), std::string::npos) << first;
    EXPECT_NE(first.find("lte network loss: 1\n  lte sim removal: 2\n"), std::string::npos);
    const unsigned long long tx = state_.tx_bytes, rx = state_.rx_bytes;
    std::string second = Ask("GET_STATS");
    EXPECT_GT(state_.tx_bytes, tx);
    EXPECT_GT(state_.rx_bytes, rx);
    EXPECT_NE(second.find(counters()), std::string::npos) << second;

    EXPECT_EQ(Ask("RESET_LTE_STATISTIC"), "OK\n");
    EXPECT_EQ(state_.tx_bytes + state_.rx_bytes, 0u);
    std::string after = Ask("GET_STATS");
    EXPECT_NE(after.find(counters()), std::string::npos) << after;
    EXPECT_NE(after.find("lte network loss: 0\n  lte sim removal: 0\n"), std::string::npos);
    EXPECT_EQ(state_.tx_bytes, tx); // one GET_STATS's worth again
}

TEST_F(SimDaemon, OnlyTerminateEndsTheDaemon)
{
    // Starts as true, so the first check can pass only if Ask really wrote false.
    bool ended = true;
    Ask("GET_STATS", &ended);
    EXPECT_FALSE(ended);
    Ask("TERMINATE now", &ended); // refused: takes no argument
    EXPECT_FALSE(ended);
    EXPECT_EQ(Ask("TERMINATE", &ended), "OK: uplinkd terminating\n");
    EXPECT_TRUE(ended);
}

// The modem's answers: AT commands in any case, as the client's users type
// them, and only those; its firmware; its LED.
TEST_F(SimDaemon, AnswersTheModemsCommands)
{
    const std::string identity = "Manufacturer: Sierra Wireless, Incorporated\nModel: EM7455\n"
                                 "Revision: SWI9X30C_02.33.03.00\n\nOK\n";
    const std::string signal = "+CSQ: 21,99\n\nOK\n";
    const struct {
        const char *request;
        std::string reply;
    } cases[] = {
        {"EXE_LTE_AT_CMD ATI", identity},
        {"EXE_LTE_AT_CMD ati", identity},
        {"EXE_LTE_AT_CMD AT+CSQ", signal},
        {"EXE_LTE_AT_CMD at+csq", signal},
        {"EXE_LTE_AT_CMD aT+cSq", signal},
        {"EXE_LTE_AT_CMD reboot", "FAIL not an AT command 'reboot'\n"},
        {"GET_LTE_FW_VER", "SWI9X30C_02.33.03.00\n"},
        {"UPDATE_LED_STATE", "OK\n"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(Ask(c.request), c.reply) << c.request;
}

// Tries echo lengths around the limit of the 4096-byte reply buffer, where 4095 characters fit.
TEST_F(SimDaemon, LongRepliesAreCutToTheReplyBuffer)
{
    // The echo of an AT command is the command and "\nOK\n"; the buffer
    // holds the longest reply that leaves room for its terminator.
    const size_t most = sizeof reply_.text - 1;
    struct Case {
        size_t echo; // length of the whole echo
        size_t kept;
    };
    // The third case is one character too long and loses just its final newline; the last is far
    // past the limit and is cut at the same place.
    const Case cases[] = {
        {most - 1, most - 1},
        {most, most}, // fits exactly
        {most + 1, most},
        {5006, most},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.echo);
        // The 6 stands for "AT" and the four characters of "\nOK\n": an echo of 4096 needs 4090
        // times Z.
        std::string at = "AT" + std::string(c.echo - 6, 'Z');
        std::string reply = Ask("EXE_LTE_AT_CMD " + at);
        EXPECT_EQ(reply, (at + "\nOK\n").substr(0, c.kept));
        // A cut reply must still end in a terminator, at the place len points to.
        EXPECT_EQ(reply_.text[reply_.len], '\0');
    }
}

} // namespace
