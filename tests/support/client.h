// The client under test: the build's own, or one built elsewhere that the
// environment names.
#ifndef UPLINKD_TEST_CLIENT_H
#define UPLINKD_TEST_CLIENT_H

#include <sys/types.h>

#include <string>
#include <vector>

// The client under test inside the sandbox: the build's uplinkd_cli, or the
// one that the environment's UPLINKD_TEST_CLIENT names: a path in the build
// folder, or an absolute one outside /tmp and /var/run (which the sandbox
// hides).
std::string ClientProgram();
// True when the client under test is built with musl.
bool ClientIsMusl();
// The client's command line with args, behind the emulator in a cross build.
std::vector<std::string> Client(const std::vector<std::string> &args);
// The socket file of the client whose process id is pid.
std::string OwnSocketPath(pid_t pid);

#endif
