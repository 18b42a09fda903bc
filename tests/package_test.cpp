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

TEST(Package, DevelopmentFilesInstallApartAndWithTheProgram)
{
    const Words development = {
        "include/uplinkd/ctrl.h",
        "include/uplinkd/utils.h",
        "include/uplinkd/zeb.h", // the stand-in's, as this build links the stand-in
        "lib/cmake/uplinkd/uplinkdConfig.cmake",
        "lib/cmake/uplinkd/uplinkdTargets-" +
            [] {
                std::string type = TheBuildTools().build_type;
                for (char &c : type)
                    c = (char)tolower((unsigned char)c);
                return type;
            }() +
            ".cmake",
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
    }
}

#ifndef UPLINKD_SANITIZED
// (A sanitizer build's modules need the sanitizer's runtime: not there.)
// The daemon's build in small: a C program that links the shared modules,
// built with the C compiler alone, from an installed package (through
// find_package and through pkg-config) and from the source tree.
TEST(Package, ACProgramBuildsAndRunsAgainstTheModules)
{
    if (!RequireProgram("pkg-config"))
        return;
    const BuildTools tools = TheBuildTools();
    const std::string consumer = SourcePath("tests/testdata/c_consumer");
    TempDir prefix, work;
    ProcResult r = Install(prefix.path, "development");
    ASSERT_EQ(ExitCode(r), 0) << r.out << r.err;

    // A CMake build of the consumer; extra holds what tells it where the
    // modules are.
    auto cmake_build = [&](const std::string &dir, const Words &extra) {
        Words configure{CmakeCommand(), "-S", consumer,
                        "-B",           dir,  "-DCMAKE_BUILD_TYPE=" + tools.build_type};
        if (!tools.toolchain_file.empty())
            configure.push_back("-DCMAKE_TOOLCHAIN_FILE=" + tools.toolchain_file);
        configure.insert(configure.end(), extra.begin(), extra.end());
        ProcResult c = RunProgram(configure, nullptr, 300);
        EXPECT_EQ(ExitCode(c), 0) << c.out << c.err;
        ProcResult b = RunProgram({CmakeCommand(), "--build", dir}, nullptr, 300);
        EXPECT_EQ(ExitCode(b), 0) << b.out << b.err;
        return dir + "/consumer";
    };
    struct Way {
        const char *name;
        std::function<std::string()> build; // returns the program's path
    };
    const Way ways[] = {
        {"find_package",
         [&] {
             return cmake_build(work.path + "/find",
                                {"-Duplinkd_DIR=" + prefix.path + "/lib/cmake/uplinkd"});
         }},
        {"pkg-config",
         [&] {
             std::string out = work.path + "/pkg-config-consumer";
             std::string script = "set -e; flags=$(PKG_CONFIG_PATH='" + prefix.path +
                                  "/lib/pkgconfig' pkg-config --cflags --libs uplinkd); '" +
                                  tools.c_compiler +
                                  "' -std=c99 -Wall -Wextra -Werror -pedantic -o '" + out + "' '" +
                                  consumer + "/consumer.c' $flags";
             ProcResult b = RunProgram({"/bin/sh", "-c", script}, nullptr, 300);
             EXPECT_EQ(ExitCode(b), 0) << b.out << b.err;
             return out;
         }},
        {"add_subdirectory",
         [&] {
             return cmake_build(work.path + "/tree", {"-DUPLINKD_SOURCE_DIR=" + SourcePath("")});
         }},
    };
    for (const Way &way : ways) {
        SCOPED_TRACE(way.name);
        std::string program = way.build();
        ProcResult run = RunProgram(TargetCommand(program));
        EXPECT_EQ(run.out, "1.50 KB\nDHCP\n1 Test Networks 2\nclock ok\nchannel refused\n");
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(ExitCode(run), 0);
    }
}
#endif

} // namespace
