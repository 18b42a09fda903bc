/*
 * Reduces each check to a bool and a reason, and lets RequireInCi turn a missing need into a skip
 * or a failure. The bool goes back to the caller, because the macros leave only SkipOrFail, not
 * the test body.
 */
#include "require.h"

#include <stdlib.h>

#include <gtest/gtest.h>

#include "process.h"

namespace
{

// Apart, as FAIL() and GTEST_SKIP() return from the function they are in.
void SkipOrFail(const std::string &what)
{
    const char *ci = getenv("CI");
    // An empty CI variable counts as unset.
    if (ci != nullptr && *ci != '\0')
        FAIL() << "not available in CI: " << what;
    GTEST_SKIP() << what;
}

} // namespace

bool RequireInCi(bool available, const std::string &what)
{
    if (!available)
        SkipOrFail(what);
    return available;
}

bool RequireProgram(const char *name)
{
    // command is built into the shell, so a shell has to run the lookup.
    bool found = ExitCode(RunProgram({"/bin/sh", "-c", std::string("command -v ") + name})) == 0;
    return RequireInCi(found, std::string(name) + " is not installed");
}

bool SandboxRequire(SandboxKind kind)
{
    std::string why = SandboxEnter(kind);
    return RequireInCi(why.empty(), "needs root for private namespaces: " + why);
}
