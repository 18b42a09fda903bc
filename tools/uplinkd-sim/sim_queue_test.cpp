#include "sim_queue.h"

#include <errno.h>
#include <sys/resource.h>
#include <unistd.h>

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
    struct rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    int lowest_free = dup(0);
    ASSERT_GE(lowest_free, 0);
    close(lowest_free);
    struct rlimit none = saved;
    none.rlim_cur = (rlim_t)lowest_free;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &none), 0);
    errno = 0;
    int filler = sim_fill_queue((dir.path + "/nothing-there").c_str());
    int cause = errno;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
    EXPECT_EQ(filler, -1);
    EXPECT_EQ(cause, EMFILE);
}

} // namespace
