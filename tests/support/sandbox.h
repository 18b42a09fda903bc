// The private namespaces the tests run in: nothing they mount, bind or make
// reaches the host's /var/run, /tmp, /dev, /etc or network.
#ifndef UPLINKD_TEST_SANDBOX_H
#define UPLINKD_TEST_SANDBOX_H

#include <string>

enum SandboxKind {
    SANDBOX_MOUNT,   // private mount namespace only
    SANDBOX_NETWORK, // also a private network namespace, its sysfs, an /etc
                     // with its own hosts file, and a private /dev whose
                     // /dev/log a test may bind
};

// Enters a private mount namespace with fresh tmpfs on /var/run and /tmp and
// the build and source folders bound under /var/run (see paths.h); with
// SANDBOX_NETWORK also the rest. Returns "" or the reason it could not. The
// first call decides.
std::string SandboxEnter(SandboxKind kind = SANDBOX_MOUNT);

#endif
