/*
 * Turns the build's configured constants into the paths and command words that tests use. The
 * build and source trees each have one root outside the sandbox and another inside it, and the
 * helpers only join strings, so whether a path exists is not checked here.
 */
#include "paths.h"

#include "test_config.h"

std::string BuildDir()
{
    return UPLINKD_BUILD_DIR;
}

std::string SourceDir()
{
    return UPLINKD_SOURCE_DIR;
}

std::string SandboxBuildDir()
{
    return "/var/run/uplinkd-test-bin";
}

std::string SandboxSourceDir()
{
    return "/var/run/uplinkd-test-src";
}

std::string BuildPath(const std::string &name)
{
    return BuildDir() + "/" + name;
}

std::string SourcePath(const std::string &name)
{
    return SourceDir() + "/" + name;
}

std::string SandboxProgram(const char *name)
{
    return SandboxBuildDir() + "/" + name;
}

std::string SandboxSource(const std::string &name)
{
    return SandboxSourceDir() + "/" + name;
}

std::vector<std::string> TargetCommand(const std::string &path)
{
    std::vector<std::string> argv;
    // A null pointer ends the list; when it comes first, the command is just the path.
    for (const char *const *word = kEmulatorArgv; *word != nullptr; word++)
        argv.push_back(*word);
    argv.push_back(path);
    return argv;
}

std::string CmakeCommand()
{
    return UPLINKD_CMAKE;
}

BuildTools TheBuildTools()
{
    return {UPLINKD_C_COMPILER, UPLINKD_TOOLCHAIN_FILE, UPLINKD_BUILD_TYPE, UPLINKD_NM,
            UPLINKD_READELF};
}
