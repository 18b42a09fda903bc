// What a test needs from the machine, and what happens when it is missing:
// outside CI the test is skipped; in CI, which runs as root and has every
// tool installed, it fails. Each returns true when the test can go on;
// otherwise the test has been skipped or failed and returns at once:
//     if (!RequireProgram("strace"))
//         return;
#ifndef UPLINKD_TEST_REQUIRE_H
#define UPLINKD_TEST_REQUIRE_H

#include <string>

#include "sandbox.h"

// Goes on when available is true; what names the missing thing.
bool RequireInCi(bool available, const std::string &what);
// Goes on when the program is on PATH.
bool RequireProgram(const char *name);
// Goes on once inside the sandbox (SandboxEnter).
bool SandboxRequire(SandboxKind kind = SANDBOX_MOUNT);

#endif
