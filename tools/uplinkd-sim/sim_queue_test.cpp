#include "sim_queue.h"

#include <errno.h>

#include <string>

#include <gtest/gtest.h>

#include "files.h"
#include "process.h"

namespace
{

// A queue that cannot be filled is -1 with the cause in errno, and no
// descriptor of its own left open.
TEST(SimQueue, RefusalsSayWhyAndKeepNoDescriptor)
{
    TempDir dir;
    struct Case {
        std::string path;
        int cause;
    };
    const Case cases[] = {
        {"/" + std::string(108, 'p'), ENAMETOOLONG}, // past the address's path field
        {dir.path + "/nothing-there", ENOENT},
        {dir.path, ECONNREFUSED}, // a folder, no socket
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        int descriptors = OpenDescriptorCount();
        errno = 0;
        EXPECT_EQ(sim_fill_queue(c.path.c_str()), -1);
        EXPECT_EQ(errno, c.cause);
        EXPECT_EQ(OpenDescriptorCount(), descriptors);
    }
}

TEST(SimQueue, NoDescriptorLeftIsRefused)
{
    TempDir dir;
    int filler, cause;
    {
        DescriptorLimit none;
        ASSERT_TRUE(none.set);
        errno = 0;
        filler = sim_fill_queue((dir.path + "/nothing-there").c_str());
        cause = errno;
    }
    EXPECT_EQ(filler, -1);
    EXPECT_EQ(cause, EMFILE);
}

} // namespace
