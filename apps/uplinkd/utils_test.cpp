#include "utils.h"

#include <stdint.h>
#include <string.h>

#include <gtest/gtest.h>

namespace
{

TEST(Utils, ZallocZeroFills)
{
    unsigned char *block = (unsigned char *)zalloc(256);
    ASSERT_NE(block, nullptr);
    for (int i = 0; i < 256; i++)
        ASSERT_EQ(block[i], 0) << i;
    realloc_array(block, 0, 1); // size 0 releases it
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
    const Case too_big[] = {{0x80000001u, 2}, {0x100000u, 0x1000u}, {0xFFFFFFFFu, 2},
                            {0x80000000u, 2}, {2, 0x80000000u},     {5, 0x33333334u}};
    for (const Case &c : too_big) {
        SCOPED_TRACE(testing::Message() << c.count << " x " << c.size);
        EXPECT_EQ(realloc_array(block, c.count, c.size), nullptr);
        // The block was not handed to the allocator: it is intact and ours.
        for (int i = 0; i < 16; i++)
            ASSERT_EQ(block[i], 0x5a);
    }
    unsigned char *grown = (unsigned char *)realloc_array(block, 8, 4); // 32 bytes
    ASSERT_NE(grown, nullptr);
    for (int i = 0; i < 16; i++)
        EXPECT_EQ(grown[i], 0x5a);
    EXPECT_EQ(realloc_array(grown, 0, 4), nullptr); // size 0 releases it
}

TEST(Utils, ReallocArrayOfSizeZeroAsksForZeroBytes)
{
    // glibc answers a request for 0 bytes with a unique block, then frees it
    // when asked to resize it to 0.
    void *block = realloc_array(nullptr, 5, 0);
    EXPECT_NE(block, nullptr);
    EXPECT_EQ(realloc_array(block, 0x7FFFFFFF, 0), nullptr);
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
}

} // namespace
