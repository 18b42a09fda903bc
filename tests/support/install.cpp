/*
 * Installs the build through cmake and returns the process result, leaving the exit code to the
 * caller.
 */
#include "install.h"

#include <vector>

#include "paths.h"

ProcResult Install(const std::string &prefix, const std::string &component)
{
    std::vector<std::string> argv{CmakeCommand(), "--install", BuildPath(""), "--prefix", prefix};
    if (!component.empty())
        argv.insert(argv.end(), {"--component", component});
    return RunProgram(argv);
}
