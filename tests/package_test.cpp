// What the daemon's build takes: the modules installed apart from the
// program, the configuration's checks of the platform settings, and a C
// program built against the modules in each of the ways offered.
#include <ctype.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "files.h"
#include "install.h"
#include "paths.h"
#include "process.h"
#include "require.h"
#include "text.h"

namespace
{

using Words = std::vector<std::string>;

// The build type as CMake names a configuration's targets file.
std::string LowerBuildType()
{
    std::string type = TheBuildTools().build_type;
    for (char &c : type)
        c = (char)tolower((unsigned char)c);
    return type;
}

// Configures the C consumer into dir with this build's compiler; extra
// holds what tells it where the modules are.
ProcResult ConfigureConsumer(const std::string &dir, const Words &extra)
{
    const BuildTools tools = TheBuildTools();
    Words configure{CmakeCommand(), "-S", SourcePath("tests/testdata/c_consumer"),
                    "-B",           dir,  "-DCMAKE_BUILD_TYPE=" + tools.build_type};
    if (!tools.toolchain_file.empty())
        configure.push_back("-DCMAKE_TOOLCHAIN_FILE=" + tools.toolchain_file);
    configure.insert(configure.end(), extra.begin(), extra.end());
    return RunProgram(configure, nullptr, 300);
}

#ifndef UPLINKD_SANITIZED
// A CMake build of the consumer; returns the program's path.
std::string BuildConsumerWithCMake(const std::string &dir, const Words &extra)
{
    ProcResult c = ConfigureConsumer(dir, extra);
    EXPECT_EQ(ExitCode(c), 0) << c.out << c.err;
    ProcResult b = RunProgram({CmakeCommand(), "--build", dir, "--verbose"}, nullptr, 300);
    EXPECT_EQ(ExitCode(b), 0) << b.out << b.err;
    // Linked by the compiler that compiled it, the C compiler, even in a
    // project with C++: the modules bring no C++ runtime along.
    std::string compiled_by, linked_by;
    for (const std::string &line : SplitLines(b.out)) {
        const std::string driver = line.substr(0, line.find(' '));
        if (line.find(" -c ") != std::string::npos && line.find("/consumer.c") != std::string::npos)
            compiled_by = driver;
        if (line.find(" -o consumer ") != std::string::npos)
            linked_by = driver;
    }
    EXPECT_NE(compiled_by, "") << b.out;
    EXPECT_EQ(linked_by, compiled_by) << b.out;
    return dir + "/consumer";
}

// The consumer compiled by the C compiler alone with the flags that
// pkg-config gives from the .pc files in pc_dir, read through sysroot when
// they were staged there; returns the program's path.
std::string BuildConsumerWithPkgConfig(const std::string &pc_dir, const std::string &sysroot,
                                       const std::string &out)
{
    std::string script = "set -e; flags=$(PKG_CONFIG_SYSROOT_DIR='" + sysroot +
                         "' PKG_CONFIG_PATH='" + pc_dir +
                         "' pkg-config --cflags --libs uplinkd); '" + TheBuildTools().c_compiler +
                         "' -std=c99 -Wall -Wextra -Werror -pedantic -o '" + out + "' '" +
                         SourcePath("tests/testdata/c_consumer") + "/consumer.c' $flags";
    ProcResult b = RunProgram({"/bin/sh", "-c", script}, nullptr, 300);
    EXPECT_EQ(ExitCode(b), 0) << b.out << b.err;
    return out;
}

// A way of building the consumer; build returns the program's path.
struct Way {
    const char *name;
    std::function<std::string()> build;
};

// The ways a build takes the modules installed under prefix, in root (a
// staging folder, "" when installed there directly): find_package with the
// package's folder, and pkg-config. The programs go into work.
std::vector<Way> InstalledPackageWays(const std::string &work, const std::string &root,
                                      const std::string &prefix)
{
    const std::string lib = root + prefix + "/lib";
    return {
        {"find_package",
         [=] {
             return BuildConsumerWithCMake(work + "/find",
                                           {"-Duplinkd_DIR=" + lib + "/cmake/uplinkd"});
         }},
        {"pkg-config",
         [=] {
             return BuildConsumerWithPkgConfig(lib + "/pkgconfig", root,
                                               work + "/pkg-config-consumer");
         }},
    };
}
#endif

TEST(Package, DevelopmentFilesInstallApartAndWithTheProgram)
{
    const Words development = {
        "include/uplinkd/ctrl.h",
        "include/uplinkd/utils.h",
        "include/uplinkd/zeb.h", // the stand-in's, as this build links the stand-in
        "lib/cmake/uplinkd/uplinkdConfig.cmake",
        "lib/cmake/uplinkd/uplinkdConfigVersion.cmake",
        "lib/cmake/uplinkd/uplinkdTargets-" + LowerBuildType() + ".cmake",
        "lib/cmake/uplinkd/uplinkdTargets.cmake",
        "lib/libuplinkd_ctrl.a",
        "lib/libuplinkd_utils.a",
        "lib/libuplinkd_zeb.a",
        "lib/pkgconfig/uplinkd.pc",
    };
    TempDir dev, all;
    ProcResult r = Install(dev.path, "development");
    ASSERT_EQ(ExitCode(r), 0) << r.out << r.err;
    EXPECT_EQ(FilesBelow(dev.path), development);
    r = Install(all.path);
    ASSERT_EQ(ExitCode(r), 0) << r.out << r.err;
    Words both = development;
    both.insert(both.end(), {"bin/uplinkd_cli", "share/bash-completion/completions/uplinkd_cli",
                             "share/man/man1/uplinkd_cli.1"});
    std::sort(both.begin(), both.end());
    EXPECT_EQ(FilesBelow(all.path), both);
}

// A wrong setting of the build's own fails configure before any probe of
// the compiler: at once, and with no "Performing Test" line before it.
TEST(Package, PlatformLibraryWithoutItsHeaderIsAConfigureError)
{
    struct Case {
        Words settings;
        std::string says;
    };
    const Case cases[] = {
        {{"-DUPLINKD_PLATFORM_LIBRARY=/lib/libzeb.so"},
         "UPLINKD_PLATFORM_LIBRARY is set but UPLINKD_PLATFORM_INCLUDE_DIR is missing"},
        {{"-DUPLINKD_PLATFORM_INCLUDE_DIR=/usr/include"},
         "UPLINKD_PLATFORM_INCLUDE_DIR is set but UPLINKD_PLATFORM_LIBRARY is missing"},
        {{"-DUPLINKD_PLATFORM_HEADER=platform.h"}, "UPLINKD_PLATFORM_HEADER names the device's"},
        // The host's compiler, whatever this build's: glibc's.
        {{"-DUPLINKD_STATIC=ON"}, "UPLINKD_STATIC is for musl"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.settings[0]);
        TempDir dir;
        Words argv{CmakeCommand(), "-S", SourcePath(""), "-B", dir.path, "-DBUILD_TESTING=OFF"};
        argv.insert(argv.end(), c.settings.begin(), c.settings.end());
        ProcResult r = RunProgram(argv, nullptr, 120);
        EXPECT_NE(ExitCode(r), 0);
        // CMake folds long messages.
        EXPECT_NE(JoinedWords(r.err).find(c.says), std::string::npos) << r.err;
        EXPECT_EQ(r.out.find("Performing Test"), std::string::npos) << r.out;
    }
}

#ifndef UPLINKD_SANITIZED
// (A sanitizer build's modules need the sanitizer's runtime: not there.)
// The daemon's build in small: a C program that links the shared modules,
// built with the C compiler alone, from an installed package (through
// find_package, with and without a version, and through pkg-config) and
// from the source tree.
TEST(Package, ACProgramBuildsAndRunsAgainstTheModules)
{
    if (!RequireProgram("pkg-config"))
        return;
    TempDir prefix, work;
    ProcResult r = Install(prefix.path, "development");
    ASSERT_EQ(ExitCode(r), 0) << r.out << r.err;

    std::vector<Way> ways = InstalledPackageWays(work.path, "", prefix.path);
    ways.push_back({"find_package 1.0", [&] {
                        return BuildConsumerWithCMake(
                            work.path + "/find-1.0",
                            {"-Duplinkd_DIR=" + prefix.path + "/lib/cmake/uplinkd",
                             "-DUPLINKD_REQUIRED_VERSION=1.0"});
                    }});
    ways.push_back(
        {"find_package in a project with C++", [&] {
             return BuildConsumerWithCMake(
                 work.path + "/find-cxx",
                 {"-Duplinkd_DIR=" + prefix.path + "/lib/cmake/uplinkd", "-DCONSUMER_WITH_CXX=ON"});
         }});
    ways.push_back({"add_subdirectory", [&] {
                        return BuildConsumerWithCMake(work.path + "/tree",
                                                      {"-DUPLINKD_SOURCE_DIR=" + SourcePath("")});
                    }});
    for (const Way &way : ways) {
        SCOPED_TRACE(way.name);
        std::string program = way.build();
        ProcResult run = RunProgram(TargetCommand(program));
        EXPECT_EQ(run.out, ReadFile(SourcePath("tests/testdata/c_consumer/expected-output")));
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(ExitCode(run), 0);
    }
}
#endif

// Installs from one build into other prefixes at the same time (a
// packager's staging tree and image, say) each get a .pc file of their own
// that names their own prefix: none is written where another reads.
TEST(Package, InstallsAtOnceEachGetTheirOwnPkgConfigFile)
{
    for (int round = 0; round < 3; round++) {
        TempDir prefixes[8];
        std::vector<Spawned> installs;
        for (const TempDir &prefix : prefixes)
            installs.push_back(SpawnProgram({CmakeCommand(), "--install", BuildPath(""), "--prefix",
                                             prefix.path, "--component", "development"}));
        for (size_t i = 0; i < installs.size(); i++) {
            ProcResult r = FinishProgram(installs[i], 120);
            EXPECT_EQ(ExitCode(r), 0) << r.out << r.err;
            const std::string pc = ReadFile(prefixes[i].path + "/lib/pkgconfig/uplinkd.pc");
            EXPECT_EQ(pc.substr(0, pc.find('\n')), "prefix=" + prefixes[i].path) << pc;
        }
    }
}

// The version file beside the package's configuration: a build that asks
// for 1.x takes this 1.0 when x is 0, and no build that asks for another
// major version takes it.
TEST(Package, FindPackageTakesTheSameMajorVersionOnly)
{
    TempDir prefix, work;
    ProcResult r = Install(prefix.path, "development");
    ASSERT_EQ(ExitCode(r), 0) << r.out << r.err;
    struct Case {
        std::string version;
        bool accepted;
    };
    const Case cases[] = {
        {"1.0", true}, {"1", true}, {"1.1", false}, {"2.0", false}, {"0.9", false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.version);
        ProcResult configure = ConfigureConsumer(
            work.path + "/" + c.version, {"-Duplinkd_DIR=" + prefix.path + "/lib/cmake/uplinkd",
                                          "-DUPLINKD_REQUIRED_VERSION=" + c.version});
        if (c.accepted) {
            EXPECT_EQ(ExitCode(configure), 0) << configure.out << configure.err;
        } else {
            EXPECT_NE(ExitCode(configure), 0) << configure.out;
            // CMake folds long messages.
            std::string said = JoinedWords(configure.err);
            EXPECT_NE(said.find("compatible with requested version \"" + c.version + "\""),
                      std::string::npos)
                << configure.err;
            EXPECT_NE(said.find("uplinkdConfig.cmake, version: 1.0"), std::string::npos)
                << configure.err;
        }
    }
}

#ifdef UPLINKD_FAKE_PLATFORM_LIBRARY
// With the device's platform library given, the installed package names it
// as the daemon's staging tree has it (-l<name>, in the package's own lib
// directory or the sysroot), never by where it lay on the build machine: a
// build of the modules against the fake library, installed for /usr into a
// staging folder, with the library copied there and its first home gone,
// still serves a C program through find_package and through pkg-config
// (with the staging folder as its sysroot).
TEST(Package, DevicePlatformLibraryIsNamedAsTheStagingTreeHasIt)
{
    if (!RequireProgram("pkg-config"))
        return;
    const BuildTools tools = TheBuildTools();
    const std::string file = "libuplinkd_fake_platform.so";
    TempDir work;
    const std::string sdk = work.path + "/device-sdk/usr/lib";
    const std::string build = work.path + "/build";
    const std::string root = work.path + "/staging";
    const std::string staging = root + "/usr";
    ProcResult r = RunProgram({"mkdir", "-p", sdk, staging + "/lib"});
    ASSERT_EQ(ExitCode(r), 0) << r.err;
    r = RunProgram({"cp", UPLINKD_FAKE_PLATFORM_LIBRARY, sdk + "/" + file});
    ASSERT_EQ(ExitCode(r), 0) << r.err;

    Words configure{CmakeCommand(),
                    "-S",
                    SourcePath(""),
                    "-B",
                    build,
                    "-DCMAKE_BUILD_TYPE=" + tools.build_type,
                    "-DBUILD_TESTING=OFF",
                    "-DUPLINKD_PLATFORM_LIBRARY=" + sdk + "/" + file,
                    "-DUPLINKD_PLATFORM_INCLUDE_DIR=" + SourcePath("tests/testdata/fake_platform"),
                    "-DUPLINKD_PLATFORM_HEADER=zeb_runtime.h"};
    if (!tools.toolchain_file.empty())
        configure.push_back("-DCMAKE_TOOLCHAIN_FILE=" + tools.toolchain_file);
    r = RunProgram(configure, nullptr, 300);
    ASSERT_EQ(ExitCode(r), 0) << r.out << r.err;
    r = RunProgram({CmakeCommand(), "--build", build, "--target", "uplinkd_utils", "uplinkd_ctrl"},
                   nullptr, 300);
    ASSERT_EQ(ExitCode(r), 0) << r.out << r.err;
    r = RunProgram({"env", "DESTDIR=" + root, CmakeCommand(), "--install", build, "--prefix",
                    "/usr", "--component", "development"});
    ASSERT_EQ(ExitCode(r), 0) << r.out << r.err;

    // The device's own header and library are not the package's to ship.
    const Words installed = {
        "include/uplinkd/ctrl.h",
        "include/uplinkd/utils.h",
        "lib/cmake/uplinkd/uplinkdConfig.cmake",
        "lib/cmake/uplinkd/uplinkdConfigVersion.cmake",
        "lib/cmake/uplinkd/uplinkdTargets-" + LowerBuildType() + ".cmake",
        "lib/cmake/uplinkd/uplinkdTargets.cmake",
        "lib/libuplinkd_ctrl.a",
        "lib/libuplinkd_utils.a",
        "lib/pkgconfig/uplinkd.pc",
    };
    EXPECT_EQ(FilesBelow(staging), installed);
    // Every file of the CMake package and the .pc file.
    for (const std::string &name : installed) {
        if (name.find("/cmake/") == std::string::npos &&
            name.find("/pkgconfig/") == std::string::npos)
            continue;
        SCOPED_TRACE(name);
        std::string text = ReadFile(staging + "/" + name);
        ASSERT_NE(text, "");
        for (const std::string &path : {work.path, SourceDir(), BuildDir()})
            EXPECT_EQ(text.find(path), std::string::npos) << path << " in\n" << text;
    }
    std::string libs;
    for (const std::string &line : SplitLines(ReadFile(staging + "/lib/pkgconfig/uplinkd.pc")))
        if (line.rfind("Libs:", 0) == 0)
            libs = line;
    EXPECT_EQ(libs, "Libs: -L${libdir} -luplinkd_ctrl -luplinkd_utils -luplinkd_fake_platform");

    // The library where the staging tree has it, and nowhere else.
    r = RunProgram({"cp", sdk + "/" + file, staging + "/lib/" + file});
    ASSERT_EQ(ExitCode(r), 0) << r.err;
    r = RunProgram({"rm", "-r", work.path + "/device-sdk"});
    ASSERT_EQ(ExitCode(r), 0) << r.err;
    for (const Way &way : InstalledPackageWays(work.path, root, "/usr")) {
        SCOPED_TRACE(way.name);
        std::string program = way.build();
        ProcResult elf = RunProgram({tools.readelf, "-d", program});
        ASSERT_EQ(ExitCode(elf), 0) << elf.err;
        EXPECT_NE(elf.out.find("Shared library: [" + file + "]"), std::string::npos) << elf.out;
    }
}
#endif

} // namespace
