// The platform stand-in as its callers, the client and the daemon, use it.
#include "zeb.h"

#include <signal.h>
#include <stdio.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

namespace
{

// zeb_pclose() gives the command's wait status, as the device's library
// does: a daemon tells a command that failed or was killed from one that
// worked.
TEST(Zeb, PcloseGivesTheCommandsWaitStatus)
{
    struct Row {
        const char *command;
        bool exited;
        int code; // the exit status, or the signal that ended it
    };
    const Row rows[] = {
        {"exit 0", true, 0},
        {"echo out; exit 3", true, 3},
        {"exit 255", true, 255},
        {"kill -TERM $$", false, SIGTERM},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.command);
        FILE *pipe = zeb_popen(row.command, "r");
        ASSERT_NE(pipe, nullptr);
        char line[16];
        while (fgets(line, sizeof line, pipe) != nullptr)
            continue;
        const int status = zeb_pclose(pipe);
        ASSERT_NE(status, -1);
        EXPECT_EQ(WIFEXITED(status) != 0, row.exited);
        EXPECT_EQ(row.exited ? WEXITSTATUS(status) : WTERMSIG(status), row.code);
    }
}

} // namespace
