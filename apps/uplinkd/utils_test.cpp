#include "utils.h"

#include <stdint.h>
#include <malloc.h>
#include <string.h>
#include <time.h>

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "failing_allocations.h"
#include "files.h"
#include "paths.h"
#include "recorded_waits.h"
#include "text.h"
#include "utils_cmdline.h"

// The platform's release call, declared as the platform declares it: the
// modules' header for it is internal to them.
extern "C" void zeb_free(void *block, const char *file, int line);

namespace
{

// The suite runs natively and on the router's 32-bit ARM under emulation;
// the tables of both rely on these widths.
TEST(Abi, WidthsOfTheTarget)
{
    // Each target the suite runs on, with the word width and byte order its
    // tables rely on (unsigned long counters, 32-bit size_t limits).
#if defined(__arm__) || (defined(__mips__) && _MIPS_SIM == _ABIO32)
    const size_t word = 4;
#elif defined(__x86_64__) || defined(__aarch64__)
    const size_t word = 8;
#else
#error "a target of unknown widths: add its expectations here"
#endif
#if defined(__MIPSEB__)
    const bool big_endian = true;
#else
    const bool big_endian = false;
#endif
    EXPECT_EQ(sizeof(unsigned long), word);
    EXPECT_EQ(sizeof(size_t), word);
    EXPECT_EQ(sizeof(void *), word);
    const uint32_t one = 1;
    EXPECT_EQ(*(const unsigned char *)&one == 0, big_endian);
    EXPECT_EQ(sizeof(mono_ts), 8u);
}

TEST(Utils, ZallocZeroFills)
{
    // A block used and released just before is the one the allocator most
    // likely hands back: fresh memory alone would be zero anyway.
    unsigned char *used = (unsigned char *)zalloc(256);
    ASSERT_NE(used, nullptr);
    memset(used, 0xa5, 256);
    zeb_free(used, __FILE__, __LINE__);
    unsigned char *block = (unsigned char *)zalloc(256);
    ASSERT_NE(block, nullptr);
    for (int i = 0; i < 256; i++)
        ASSERT_EQ(block[i], 0) << i;
    zeb_free(block, __FILE__, __LINE__);
}

// A block that cannot be had is NULL, with nothing written through it.
TEST(Utils, ZallocWithoutMemoryIsNull)
{
    if (!FailingAllocations::Possible())
        GTEST_SKIP() << "the sanitizer's allocator cannot be made to fail";
    void *block;
    int refused;
    {
        FailingAllocations failing;
        block = zalloc(256);
        refused = failing.refused;
    }
    EXPECT_EQ(block, nullptr);
    EXPECT_EQ(refused, 1);
}

TEST(Utils, ReallocArrayRefusesProductsBeyond32Bits)
{
    unsigned char *block = (unsigned char *)zalloc(16);
    ASSERT_NE(block, nullptr);
    memset(block, 0x5a, 16);
    struct Case {
        size_t count, size;
    };
    // Each product exceeds 0xFFFFFFFF; on a 64-bit build some would be granted
    // if the allocator were asked.
    std::vector<Case> too_big = {{0x80000001u, 2}, {0x100000u, 0x1000u}, {0xFFFFFFFFu, 2},
                                 {0x80000000u, 2}, {2, 0x80000000u},     {5, 0x33333334u}};
#if SIZE_MAX > 0xFFFFFFFFu
    // Products that wrap a 64-bit size_t to 0 and to 2: judged before they
    // are multiplied, or they would pass as tiny blocks.
    too_big.push_back({(size_t)1 << 33, (size_t)1 << 31});
    too_big.push_back({((size_t)1 << 63) + 1, 2});
#endif
    for (const Case &c : too_big) {
        SCOPED_TRACE(testing::Message() << c.count << " x " << c.size);
        EXPECT_EQ(realloc_array(block, c.count, c.size), nullptr);
        // The block was not handed to the allocator: it is intact and ours.
        for (int i = 0; i < 16; i++)
            ASSERT_EQ(block[i], 0x5a);
    }
#if SIZE_MAX > 0xFFFFFFFFu
    // Exactly 0xFFFFFFFF bytes (3 x 0x55555555, where the limit divided by
    // the size equals the count) is allowed: the allocator is asked, and a
    // 64-bit one grants it. One such block: AddressSanitizer takes seconds
    // to map each.
    void *huge = realloc_array(nullptr, 3, 0x55555555u);
    EXPECT_NE(huge, nullptr);
    zeb_free(huge, __FILE__, __LINE__);
#endif
    unsigned char *grown = (unsigned char *)realloc_array(block, 8, 4); // 32 bytes
    ASSERT_NE(grown, nullptr);
    for (int i = 0; i < 16; i++)
        EXPECT_EQ(grown[i], 0x5a);
    // All of the product is the caller's to write (the sanitizer build
    // checks each byte; the C library tells the block's size).
    memset(grown, 0xa5, 32);
#ifdef __GLIBC__
    EXPECT_GE(malloc_usable_size(grown), 32u);
#endif
    zeb_free(grown, __FILE__, __LINE__);
}

TEST(Utils, ReallocArrayToSizeZeroKeepsItsContract)
{
    // NULL means failure with the block kept, so a caller frees the old block
    // then; glibc's realloc(p, 0) frees p and answers NULL, and that caller
    // would free it twice (the sanitizer build reports it). Size 0 gives a
    // block, which the caller frees in its turn.
    struct Case {
        size_t first_count, first_size; // the block's first allocation
        size_t count, size;             // then resized to a product of 0
    };
    const Case cases[] = {
        {16, 1, 0, 1},
        {4, 4, 0x7FFFFFFF, 0},
        {0, 1, 0, 1}, // already of size 0
        {5, 0, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.first_count << " x " << c.first_size << ", then "
                                        << c.count << " x " << c.size);
        void *block = realloc_array(nullptr, c.first_count, c.first_size);
        ASSERT_NE(block, nullptr);
        void *shrunk = realloc_array(block, c.count, c.size);
        EXPECT_NE(shrunk, nullptr);
        zeb_free(shrunk != nullptr ? shrunk : block, __FILE__, __LINE__);
    }
}

TEST(Utils, MonoDiffBorrows)
{
    struct Case {
        mono_ts later, earlier, diff;
    };
    const Case cases[] = {
        {{10, 200}, {8, 900}, {1, 999300}}, {{10, 900}, {8, 200}, {2, 700}},
        {{5, 0}, {5, 0}, {0, 0}},           {{6, 0}, {5, 999999}, {0, 1}},
        {{100, 0}, {0, 0}, {100, 0}},
    };
    for (const Case &c : cases) {
        mono_ts d = {-1, -1};
        mono_diff(&c.later, &c.earlier, &d);
        EXPECT_EQ(d.sec, c.diff.sec);
        EXPECT_EQ(d.usec, c.diff.usec);
    }
}

TEST(Utils, MonoElapsedOverIsStrict)
{
    struct Case {
        mono_ts later, earlier;
        int limit;
        int over;
    };
    const Case cases[] = {
        {{105, 0}, {100, 0}, 5, 0},               // exactly the limit is not over
        {{105, 1}, {100, 0}, 5, 1},               // one microsecond more is
        {{104, 999999}, {100, 0}, 5, 0},          // just under
        {{106, 0}, {100, 500000}, 5, 1},          // 5.5 s, after a borrow
        {{105, 500000}, {100, 500000}, 5, 0},     // 5 s, equal microseconds
        {{100, 0}, {100, 0}, 0, 0},               // no time at all
        {{100, 1}, {100, 0}, 0, 1},               //
        {{2000000000, 0}, {1999999990, 0}, 5, 1}, // large clock values
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.later.sec << "." << c.later.usec << " - "
                                        << c.earlier.sec << "." << c.earlier.usec);
        EXPECT_EQ(mono_elapsed_over(&c.later, &c.earlier, c.limit), c.over);
    }
}

TEST(Utils, MonoBefore)
{
    mono_ts a = {5, 10}, b = {5, 11}, c = {6, 0};
    EXPECT_TRUE(mono_before(&a, &b));
    EXPECT_FALSE(mono_before(&b, &a));
    EXPECT_FALSE(mono_before(&a, &a));
    EXPECT_TRUE(mono_before(&b, &c));
    EXPECT_FALSE(mono_before(&c, &a));
}

// A clock that cannot be read is a failure, and leaves the time as it was.
TEST(Utils, MonoNowFailsWithTheClock)
{
    mono_ts t = {7, 8};
    int rc;
    {
        RecordedWaits waits(WAIT_FAKE_CLOCK);
        waits.clock_fails_after = 0;
        rc = mono_now(&t);
    }
    EXPECT_NE(rc, 0);
    EXPECT_EQ(t.sec, 7);
    EXPECT_EQ(t.usec, 8);
}

TEST(Utils, MonoNowIsNormalisedAndMonotonic)
{
    mono_ts first, second;
    mono_clear(&first);
    EXPECT_EQ(first.sec, 0);
    EXPECT_EQ(first.usec, 0);
    ASSERT_EQ(mono_now(&first), 0);
    ASSERT_EQ(mono_now(&second), 0);
    for (const mono_ts *t : {&first, &second}) {
        EXPECT_GE(t->usec, 0);
        EXPECT_LT(t->usec, 1000000);
    }
    EXPECT_FALSE(mono_before(&second, &first));

    // Whole microseconds of the monotonic clock read beside it.
    struct timespec before, after;
    mono_ts now;
    ASSERT_EQ(clock_gettime(CLOCK_MONOTONIC, &before), 0);
    ASSERT_EQ(mono_now(&now), 0);
    ASSERT_EQ(clock_gettime(CLOCK_MONOTONIC, &after), 0);
    int64_t us = (int64_t)now.sec * 1000000 + now.usec;
    EXPECT_GE(us, (int64_t)before.tv_sec * 1000000 + before.tv_nsec / 1000);
    EXPECT_LE(us, (int64_t)after.tv_sec * 1000000 + after.tv_nsec / 1000);
}

TEST(Utils, NameHelpers)
{
    struct Case {
        const char *(*helper)(int);
        int value;
        const char *name;
    };
    const Case cases[] = {
        {wan_conn_type_name, 0, "UNKNOWN"},
        {wan_conn_type_name, 1, "STATIC"},
        {wan_conn_type_name, 2, "DHCP"},
        {wan_conn_type_name, 3, "PPPOE"},
        {wan_conn_type_name, 4, "UNKNOWN"},
        {wan_conn_type_name, -1, "UNKNOWN"},
        {active_role_name, 0, "ACTIVE_IS_PRIMARY"},
        {active_role_name, 1, "ACTIVE_IS_STANDBY"},
        {active_role_name, 2, "UNKNOWN"},
        {active_role_name, -1, "UNKNOWN"},
        {wan_mode_name, 0, "DHCP mode"},
        {wan_mode_name, 1, "STATIC mode"},
        {wan_mode_name, 2, "PPPOE mode"},
        {wan_mode_name, 3, "UNKNOWN"},
        {log_level_name, 0, "Debug"},
        {log_level_name, 1, "Info"},
        {log_level_name, 2, "Warn"},
        {log_level_name, 3, "Error"},
        {log_level_name, 4, "UNKNOWN"},
        {log_level_name, -1, "UNKNOWN"},
        {link_state_name, 1, "Up"},
        {link_state_name, 0, "Down"},
        {link_state_name, 2, "Down"},
        {link_state_name, -1, "Down"},
        {reachability_name, 1, "Reachable"},
        {reachability_name, 1000, "Reachable"},
        {reachability_name, 0, "Unreachable"},
        {reachability_name, -1, "Unreachable"},
    };
    for (const Case &c : cases)
        EXPECT_STREQ(c.helper(c.value), c.name) << c.value;
}

TEST(Utils, FormatBytes)
{
    struct Case {
        uint64_t bytes;
        const char *text;
    };
    const Case cases[] = {
        {0, "0.00 bytes"},
        {1, "1.00 bytes"},
        {1023, "1023.00 bytes"},
        {1024, "1.00 KB"},
        {1024 + 512, "1.50 KB"},
        {1024 * 1024 - 1, "1024.00 KB"}, // unit chosen before rounding
        {1024 * 1024, "1.00 MB"},
        {1048576 + 524288, "1.50 MB"},
        {UINT64_C(1) << 30, "1.00 GB"},
        {(UINT64_C(3) << 30) + (UINT64_C(256) << 20), "3.25 GB"},
        {UINT64_C(1) << 40, "1024.00 GB"}, // scaling stops at GB
        {UINT64_C(5) << 40, "5120.00 GB"},
        // Only the last division's remainder counts: 1 MB + 1023 bytes is 1.00 MB.
        {1048576 + 1023, "1.00 MB"},
        // 2^64 - 1: 2^34 - 1 GB and 1023 MB; single precision holds 2^34.
        {UINT64_MAX, "17179869185.00 GB"},
    };
    for (const Case &c : cases)
        EXPECT_STREQ(format_bytes(c.bytes), c.text) << c.bytes;
}

TEST(Utils, FormatBytesReusesOneBuffer)
{
    const char *first = format_bytes(1024);
    std::string kept = first;
    const char *second = format_bytes(0);
    EXPECT_EQ(first, second);
    EXPECT_EQ(kept, "1.00 KB");
    EXPECT_STREQ(first, "0.00 bytes");
}

// Every row, code and name, against the assignments as written down apart
// from the code (tests/testdata/mcc_countries.txt), each name terminated
// and zero-padded in its field.
TEST(Utils, CountryTableHoldsEachAssignmentRowByRow)
{
    const std::string text = ReadFile(SourcePath("tests/testdata/mcc_countries.txt"));
    ASSERT_FALSE(text.empty());
    std::vector<std::string> expected;
    for (const std::string &line : SplitLines(text))
        if (!line.empty() && line[0] != '#')
            expected.push_back(line);
    ASSERT_EQ((size_t)MCC_COUNTRY_COUNT, expected.size());
    for (size_t i = 0; i < expected.size(); i++) {
        const mcc_country &row = mcc_country_table[i];
        size_t len = strnlen(row.name, sizeof row.name);
        ASSERT_LT(len, sizeof row.name) << "row " << i << " is not terminated";
        EXPECT_GT(len, 0u) << "row " << i;
        EXPECT_LE(len, 34u) << row.name;
        for (size_t j = len; j < sizeof row.name; j++)
            ASSERT_EQ(row.name[j], '\0') << row.name << " is not zero-padded";
        EXPECT_EQ(std::to_string(row.mcc) + " " + row.name, expected[i]) << "row " << i;
    }
}

TEST(Utils, ShellLinesThatDoNotFitWholeAreRefused)
{
    struct Case {
        std::function<int(char *, size_t)> build;
        std::string line;
    };
    const Case cases[] = {
        {[](char *cmd, size_t size) { return utils_arp_cmdline("10.0.0.1", cmd, size); },
         "cat /proc/net/arp | grep '^10\\.0\\.0\\.1 ' | awk '{print $4}'"},
        {[](char *cmd, size_t size) {
             return utils_fdb_cmdline("br0", "aa:bb:cc:dd:ee:ff", cmd, size);
         },
         "brctl showmacs br0 | grep -i 'aa:bb:cc:dd:ee:ff' | awk '{print $2}'"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.line);
        char cmd[128];
        // As long as the buffer: the terminator does not fit, and a cut line
        // must never run.
        EXPECT_EQ(c.build(cmd, c.line.size()), -1);
        ASSERT_EQ(c.build(cmd, c.line.size() + 1), 0);
        EXPECT_EQ(cmd, c.line);
    }
}

TEST(Utils, ReadSmallFile)
{
    TempDir dir;
    struct Case {
        std::string content;
        size_t size;
        std::string text;
    };
    const Case cases[] = {
        {"up\n", 150, "up"},
        {"up", 150, "up"}, // no final newline: nothing is lost
        {"12345\n", 150, "12345"},
        {"two\nlines\n", 150, "two\nlines"},
        {"abcdef\n", 4, "abc"}, // at most size - 1 bytes are read
        {"abc\n", 5, "abc"},
        {"abc\n", 4, "abc"},
        {"\n", 150, ""},
        {"", 150, ""},
        {"x", 1, ""}, // room for the terminator only
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.content) + " size " + std::to_string(c.size));
        std::string path = dir.path + "/value";
        WriteFile(path, c.content);
        // Guard bytes around the buffer show any write outside it.
        std::vector<char> buf(c.size + 2, '#');
        ASSERT_EQ(read_small_file(path.c_str(), buf.data() + 1, c.size), 0);
        EXPECT_EQ(buf.front(), '#');
        EXPECT_EQ(buf.back(), '#');
        EXPECT_EQ(std::string(buf.data() + 1), c.text);
    }
    char buf[16];
    EXPECT_EQ(read_small_file((dir.path + "/missing").c_str(), buf, sizeof buf), -1);
    EXPECT_EQ(read_small_file(dir.path.c_str(), buf, sizeof buf), -1); // a folder cannot be read
    EXPECT_EQ(read_small_file((dir.path + "/value").c_str(), buf, 0), -1);
}

} // namespace
