// Where the tests find the build, its sources and its tools, outside and
// inside the sandbox, as the build's configuration wrote them.
#ifndef UPLINKD_TEST_PATHS_H
#define UPLINKD_TEST_PATHS_H

#include <string>
#include <vector>

// The build folder, outside any sandbox.
std::string BuildDir();
// The source tree, outside any sandbox.
std::string SourceDir();
// Where the sandbox shows the build folder.
std::string SandboxBuildDir();
// Where the sandbox shows the source tree.
std::string SandboxSourceDir();
// A file of the build folder, outside any sandbox.
std::string BuildPath(const std::string &name);
// A file of the source tree, outside any sandbox.
std::string SourcePath(const std::string &name);
// A program of the build, inside the sandbox.
std::string SandboxProgram(const char *name);
// A file of the source tree, inside the sandbox.
std::string SandboxSource(const std::string &name);
// The command that runs a program built for the target: the path itself, or
// behind the emulator in a cross build.
std::vector<std::string> TargetCommand(const std::string &path);
// The cmake that configured the build.
std::string CmakeCommand();
// The build's settings, for builds that the tests make: its C compiler, its
// toolchain file (empty in a native build), its build type, nm and readelf.
struct BuildTools {
    std::string c_compiler, toolchain_file, build_type, nm, readelf;
};
// The settings of this build.
BuildTools TheBuildTools();

#endif
