/*
 * Picks the client binary under test and builds command lines for it. The environment is read
 * again on every call, so changing the variable between calls changes the answer.
 */
#include "client.h"

#include <stdlib.h>

#include "paths.h"
#include "process.h"

std::string ClientProgram()
{
    const char *other = getenv("UPLINKD_TEST_CLIENT");
    if (other == nullptr || *other == '\0')
        return SandboxProgram("uplinkd_cli");
    // An absolute path is passed on as it stands, while a relative one such as "sub/cli" is placed
    // below the sandbox's build folder.
    return other[0] == '/' ? other : SandboxProgram(other);
}

bool ClientIsMusl()
{
    // musl's loader, or none: a static client is a musl one, glibc's static
    // build being refused.
    ProcResult r = RunProgram({TheBuildTools().readelf, "-l", ClientProgram()});
    return ExitCode(r) == 0 && (r.out.find("ld-musl-") != std::string::npos ||
                                r.out.find("program interpreter") == std::string::npos);
}

std::vector<std::string> Client(const std::vector<std::string> &args)
{
    std::vector<std::string> argv = TargetCommand(ClientProgram());
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
}

std::string OwnSocketPath(pid_t pid)
{
    return "/tmp/uplinkd_cli_" + std::to_string(pid);
}
