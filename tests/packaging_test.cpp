// What the builders make of the tree: OpenWrt's SDK, which builds the
// recipe packaging/openwrt/Makefile through its cmake.mk (here with
// Debian's ARM compilers and musl, as no OpenWrt SDK is at hand), and
// Debian's package tools (debian/), natively and cross for armhf. Each
// builds from a copy of the tree in a folder of the test's own, and the test
// checks what would be installed.
#include <ctype.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "files.h"
#include "paths.h"
#include "process.h"
#include "require.h"
#include "sim.h"
#include "text.h"

namespace
{

using Words = std::vector<std::string>;

// The text between single quotes for /bin/sh.
std::string Quoted(const std::string &text)
{
    std::string quoted = "'";
    for (char c : text)
        quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return quoted + "'";
}

bool Contains(const std::string &text, const std::string &part)
{
    return text.find(part) != std::string::npos;
}

// Runs argv with dir as its working folder.
ProcResult RunIn(const std::string &dir, const Words &argv, int timeout_sec = 600)
{
    return RunProgram(
        argv,
        [dir] {
            if (chdir(dir.c_str()) != 0)
                _exit(127);
        },
        timeout_sec);
}

ProcResult Shell(const std::string &script, int timeout_sec = 120)
{
    return RunProgram({"/bin/sh", "-ec", script}, nullptr, timeout_sec);
}

// What the C consumer (tests/testdata/c_consumer) prints when it links the
// modules.
const char kConsumerOutput[] = "1.50 KB\nDHCP\n1 Test Networks 2\nclock ok\nchannel refused\n";

// ---- OpenWrt ----------------------------------------------------------

const char kMuslSpecs[] = "/usr/lib/arm-linux-musleabihf/musl-gcc.specs";
// OpenWrt's target flags (TARGET_CFLAGS, TARGET_LDFLAGS) with the
// hardening options it enables by default; cmake.mk hands them to cmake in
// the environment.
const char kTargetCflags[] =
    "-Os -pipe -fstack-protector -D_FORTIFY_SOURCE=1 -Wformat -Werror=format-security";
const char kTargetLdflags[] = "-Wl,-z,now -Wl,-z,relro";

// The parts of the recipe that the SDK runs: its CMAKE_OPTIONS, its
// define ... endef blocks by name, and its simple NAME:=value settings.
struct Recipe {
    Words cmake_options;
    std::map<std::string, std::string> defines;
    std::map<std::string, std::string> settings;
};

Recipe ReadRecipe(const std::string &path)
{
    Recipe recipe;
    std::vector<std::string> lines = SplitLines(ReadFile(path));
    for (size_t i = 0; i < lines.size(); i++) {
        if (lines[i].rfind("define ", 0) == 0) {
            std::string name = lines[i].substr(7), body;
            for (i++; i < lines.size() && lines[i] != "endef"; i++)
                body += lines[i] + "\n";
            recipe.defines[name] = body;
            continue;
        }
        // A variable's value goes on after a backslash at the line's end.
        std::string line = lines[i];
        while (!line.empty() && line.back() == '\\' && i + 1 < lines.size())
            line = line.substr(0, line.size() - 1) + " " + lines[++i];
        size_t set = line.find(":=");
        if (set != std::string::npos && line.find_first_of(" \t") > set) {
            recipe.settings[line.substr(0, set)] = line.substr(set + 2);
            continue;
        }
        size_t add = line.find("+=");
        if (line.rfind("CMAKE_OPTIONS", 0) != 0 || add == std::string::npos)
            continue;
        std::string word;
        for (char c : line.substr(add + 2) + " ") {
            if (!isspace((unsigned char)c)) {
                word += c;
            } else if (!word.empty()) {
                recipe.cmake_options.push_back(word);
                word.clear();
            }
        }
    }
    return recipe;
}

// A recipe's commands for /bin/sh, with make's variables replaced by their
// values (those OpenWrt's rules.mk gives the install commands, and the
// folders of this build); an unknown variable fails the test.
std::string ShellCommands(const std::string &recipe, std::map<std::string, std::string> values)
{
    values.insert({{"INSTALL_DIR", "install -d -m0755"},
                   {"INSTALL_BIN", "install -m0755"},
                   {"INSTALL_DATA", "install -m0644"},
                   {"CP", "cp -fpR"}});
    std::string out;
    for (size_t i = 0; i < recipe.size(); i++) {
        bool line_start = i == 0 || recipe[i - 1] == '\n';
        if (line_start && recipe[i] == '\t')
            continue;
        if (recipe.compare(i, 2, "$$") == 0) {
            out += '$';
            i++;
        } else if (recipe.compare(i, 2, "$(") == 0) {
            size_t close = recipe.find(')', i);
            std::string name = recipe.substr(i + 2, close - i - 2);
            auto value = values.find(name);
            if (value == values.end()) {
                ADD_FAILURE() << "the test does not know $(" << name << ")";
                return "false";
            }
            out += value->second;
            i = close;
        } else {
            out += recipe[i];
        }
    }
    return out;
}

// cmake as OpenWrt's include/cmake.mk runs it for a package: the target
// flags in the environment, the cross compilers (Debian's for ARM with
// musl's specs file, in the place of OpenWrt's musl toolchain), the staging
// tree as the root of what is found, no strip, no RPATH, Ninja, then the
// package's CMAKE_OPTIONS. Debian has no C++ library for musl: the
// compiler checks build a library, not a program.
Words OpenWrtCmake(const std::string &source, const std::string &staging_dir, const Words &options)
{
    const std::string specs = std::string("-specs=") + kMuslSpecs;
    // By their paths, as cmake.mk gives them: CMake takes a bare name for
    // the archiver as a file of the build folder.
    auto tool = [](const char *name) {
        ProcResult r = RunProgram({"/bin/sh", "-c", std::string("command -v ") + name});
        EXPECT_EQ(ExitCode(r), 0) << name;
        return r.out.substr(0, r.out.find('\n'));
    };
    Words argv{"env",
               std::string("CFLAGS=") + kTargetCflags,
               std::string("CXXFLAGS=") + kTargetCflags,
               std::string("LDFLAGS=") + kTargetLdflags,
               CmakeCommand(),
               "--no-warn-unused-cli",
               "-G",
               "Ninja",
               "-DCMAKE_SYSTEM_NAME=Linux",
               "-DCMAKE_SYSTEM_VERSION=1",
               "-DCMAKE_SYSTEM_PROCESSOR=arm",
               "-DCMAKE_BUILD_TYPE=Release",
               "-DCMAKE_C_FLAGS_RELEASE=-DNDEBUG",
               "-DCMAKE_CXX_FLAGS_RELEASE=-DNDEBUG",
               "-DCMAKE_C_COMPILER=" + tool("arm-linux-gnueabihf-gcc"),
               "-DCMAKE_C_COMPILER_ARG1=" + specs,
               "-DCMAKE_CXX_COMPILER=" + tool("arm-linux-gnueabihf-g++"),
               "-DCMAKE_CXX_COMPILER_ARG1=" + specs,
               std::string("-DCMAKE_EXE_LINKER_FLAGS:STRING=") + kTargetLdflags,
               std::string("-DCMAKE_MODULE_LINKER_FLAGS:STRING=") + kTargetLdflags +
                   " -Wl,-Bsymbolic-functions",
               std::string("-DCMAKE_SHARED_LINKER_FLAGS:STRING=") + kTargetLdflags +
                   " -Wl,-Bsymbolic-functions",
               "-DCMAKE_AR=" + tool("arm-linux-gnueabihf-ar"),
               "-DCMAKE_NM=" + tool("arm-linux-gnueabihf-nm"),
               "-DCMAKE_RANLIB=" + tool("arm-linux-gnueabihf-ranlib"),
               "-DCMAKE_FIND_ROOT_PATH=" + staging_dir + "/usr;/usr/lib/arm-linux-musleabihf",
               "-DCMAKE_FIND_ROOT_PATH_MODE_PROGRAM=BOTH",
               "-DCMAKE_FIND_ROOT_PATH_MODE_LIBRARY=ONLY",
               "-DCMAKE_FIND_ROOT_PATH_MODE_INCLUDE=ONLY",
               "-DCMAKE_STRIP=:",
               "-DCMAKE_INSTALL_PREFIX=/usr",
               "-DCMAKE_PREFIX_PATH=" + staging_dir,
               "-DCMAKE_SKIP_RPATH=TRUE",
               "-DCMAKE_EXPORT_PACKAGE_REGISTRY=FALSE",
               "-DCMAKE_EXPORT_NO_PACKAGE_REGISTRY=TRUE",
               "-DCMAKE_FIND_USE_PACKAGE_REGISTRY=FALSE",
               "-DCMAKE_FIND_USE_SYSTEM_PACKAGE_REGISTRY=FALSE",
               "-DCMAKE_TRY_COMPILE_TARGET_TYPE=STATIC_LIBRARY"};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back(source);
    return argv;
}

// Runs a program built for 32-bit ARM with musl; its loader is musl's,
// /lib/ld-musl-armhf.so.1 (musl:armhf).
ProcResult RunMuslArm(const std::string &program)
{
    return RunProgram({"qemu-arm", program});
}

// The SDK's steps for the package, in order: Build/Prepare (a copy of the
// tree), Build/Configure and Build/Compile (cmake.mk's, in the copy, with
// the recipe's CMAKE_OPTIONS), Build/Install (into ipkg-install), then
// Build/InstallDev (the staging tree that the daemon's package builds
// against) and Package/uplinkd-cli/install (the image's files). Then a C
// program builds against the staging tree as the daemon's package would.
TEST(OpenWrtBuild, TheRecipeBuildsAndStagesAsTheSdkWould)
{
    if (!RequireProgram("ninja") || !RequireProgram("arm-linux-gnueabihf-gcc") ||
        !RequireProgram("qemu-arm") ||
        !RequireInCi(PathExists(kMuslSpecs), "musl-dev:armhf is not installed") ||
        !RequireProgram("pkg-config"))
        return;
    const Recipe recipe = ReadRecipe(SourcePath("packaging/openwrt/Makefile"));
    ASSERT_FALSE(recipe.cmake_options.empty());
    for (const char *name : {"Build/Prepare", "Build/InstallDev", "Package/uplinkd-cli/install"})
        ASSERT_EQ(recipe.defines.count(name), 1u) << name;

    TempDir work;
    // Named as the SDK names them.
    const std::string build_dir =
        work.path + "/build_dir/uplinkd-cli-" + recipe.settings.at("PKG_VERSION");
    const std::string ipkg = build_dir + "/ipkg-install";
    const std::string staging_dir = work.path + "/staging_dir/target";
    const std::string image = work.path + "/ipkg/uplinkd-cli";
    ProcResult r = RunProgram({"mkdir", "-p", work.path + "/build_dir", staging_dir, image});
    ASSERT_EQ(ExitCode(r), 0) << r.err;
    // A feed's patch, which the SDK's Build/Patch applies to the copy (in
    // the order of their names, as quilt's series would have them).
    const std::string patch_dir = work.path + "/patches";
    ASSERT_EQ(ExitCode(RunProgram({"mkdir", patch_dir})), 0);
    WriteFile(patch_dir + "/001-feed.patch",
              "--- /dev/null\n+++ b/FEED_PATCH\n@@ -0,0 +1 @@\n+applied\n");
    const std::map<std::string, std::string> folders = {
        {"UPLINKD_SOURCE_DIR", SourceDir()},
        {"PKG_BUILD_DIR", build_dir},
        {"PKG_INSTALL_DIR", ipkg},
        {"Build/Patch", "for p in " + Quoted(patch_dir) + "/*.patch; do patch -s -p1 -d " +
                            Quoted(build_dir) + " <\"$p\"; done"},
    };
    auto recipe_commands = [&](const char *name, const std::string &destination) {
        std::map<std::string, std::string> values = folders;
        values["1"] = destination;
        return ShellCommands(recipe.defines.at(name), values);
    };

    r = Shell(recipe_commands("Build/Prepare", ""));
    ASSERT_EQ(ExitCode(r), 0) << r.out << r.err;
    ASSERT_TRUE(PathExists(build_dir + "/CMakeLists.txt"));
    EXPECT_EQ(ReadFile(build_dir + "/FEED_PATCH"), "applied\n");
    r = RunIn(build_dir, OpenWrtCmake(build_dir, staging_dir, recipe.cmake_options));
    ASSERT_EQ(ExitCode(r), 0) << r.out << r.err;
    r = RunProgram({"ninja", "-C", build_dir}, nullptr, 600);
    ASSERT_EQ(ExitCode(r), 0) << r.out << r.err;
    r = RunProgram({"env", "DESTDIR=" + ipkg, "ninja", "-C", build_dir, "install"});
    ASSERT_EQ(ExitCode(r), 0) << r.out << r.err;
    const Words development = {
        "usr/include/uplinkd/ctrl.h",
        "usr/include/uplinkd/utils.h",
        "usr/include/uplinkd/zeb.h",
        "usr/lib/cmake/uplinkd/uplinkdConfig.cmake",
        "usr/lib/cmake/uplinkd/uplinkdConfigVersion.cmake",
        "usr/lib/cmake/uplinkd/uplinkdTargets-release.cmake",
        "usr/lib/cmake/uplinkd/uplinkdTargets.cmake",
        "usr/lib/libuplinkd_ctrl.a",
        "usr/lib/libuplinkd_utils.a",
        "usr/lib/libuplinkd_zeb.a",
        "usr/lib/pkgconfig/uplinkd.pc",
    };
    Words everything = development;
    everything.insert(everything.begin(), "usr/bin/uplinkd_cli");
    everything.insert(everything.end(), {"usr/share/bash-completion/completions/uplinkd_cli",
                                         "usr/share/man/man1/uplinkd_cli.1"});
    EXPECT_EQ(FilesBelow(ipkg), everything);

    r = Shell(recipe_commands("Build/InstallDev", staging_dir));
    ASSERT_EQ(ExitCode(r), 0) << r.out << r.err;
    EXPECT_EQ(FilesBelow(staging_dir), development);
    r = Shell(recipe_commands("Package/uplinkd-cli/install", image));
    ASSERT_EQ(ExitCode(r), 0) << r.out << r.err;
    EXPECT_EQ(FilesBelow(image), Words{"usr/bin/uplinkd_cli"});

    // The program as the builder's flags made it: musl's loader and C
    // library alone, no RPATH, bound at load time with its relocations
    // read-only, and the stack protector's calls in it.
    const std::string program = image + "/usr/bin/uplinkd_cli";
    const std::string readelf = TheBuildTools().readelf;
    ProcResult dynamic = RunProgram({readelf, "-d", "-W", program});
    ASSERT_EQ(ExitCode(dynamic), 0) << dynamic.err;
    EXPECT_FALSE(Contains(dynamic.out, "(RPATH)")) << dynamic.out;
    EXPECT_FALSE(Contains(dynamic.out, "(RUNPATH)")) << dynamic.out;
    EXPECT_TRUE(Contains(dynamic.out, "BIND_NOW")) << dynamic.out;
    Words needed;
    for (const std::string &line : SplitLines(dynamic.out))
        if (Contains(line, "(NEEDED)"))
            needed.push_back(line.substr(line.find('[')));
    EXPECT_EQ(needed, Words{"[libc.so]"});
    ProcResult segments = RunProgram({readelf, "-l", "-W", program});
    ASSERT_EQ(ExitCode(segments), 0) << segments.err;
    EXPECT_TRUE(Contains(segments.out, "[Requesting program interpreter: /lib/ld-musl-armhf.so.1]"))
        << segments.out;
    EXPECT_TRUE(Contains(segments.out, "GNU_RELRO")) << segments.out;
    ProcResult symbols = RunProgram({readelf, "--dyn-syms", "-W", program});
    ASSERT_EQ(ExitCode(symbols), 0) << symbols.err;
    EXPECT_TRUE(Contains(symbols.out, " UND __stack_chk_fail")) << symbols.out;

    // Every compile line of the program and its modules carries the target
    // flags and musl's specs; its link line carries the linker flags. The
    // hardening is the recipe's configuration's alone: none of the options
    // that the project adds in a build it hardens itself.
    r = RunProgram({"ninja", "-C", build_dir, "-t", "commands", "uplinkd_cli"});
    ASSERT_EQ(ExitCode(r), 0) << r.err;
    const Words project_hardening = {"-fstack-protector-strong",
                                     "-fstack-clash-protection",
                                     "-fcf-protection",
                                     "-D_FORTIFY_SOURCE=2",
                                     "-fPIE",
                                     "-fPIC",
                                     "-pie",
                                     "-Wl,-z,relro",
                                     "-Wl,-z,now",
                                     "-Wl,-z,noexecstack"};
    int compiles = 0, links = 0;
    for (const std::string &line : SplitLines(r.out)) {
        if (Contains(line, " -c ")) {
            compiles++;
            EXPECT_TRUE(Contains(line, std::string(" -specs=") + kMuslSpecs + " ")) << line;
            EXPECT_TRUE(Contains(line, std::string(" ") + kTargetCflags + " ")) << line;
        } else if (Contains(line, " -o uplinkd_cli ")) {
            links++;
            EXPECT_TRUE(Contains(line, std::string(" ") + kTargetLdflags + " ")) << line;
        } else {
            continue;
        }
        std::string rest = " " + line + " ";
        // The builder's own flags carry -z now and -z relro: only once.
        size_t flags = rest.find(std::string(" ") + kTargetLdflags + " ");
        if (flags != std::string::npos)
            rest.erase(flags, strlen(kTargetLdflags) + 1);
        for (const std::string &option : project_hardening)
            EXPECT_FALSE(Contains(rest, " " + option + " ")) << option << " in " << line;
    }
    EXPECT_GT(compiles, 0) << r.out;
    EXPECT_EQ(links, 1) << r.out;

    // It runs on the router's processor with musl: its listing is this
    // build's client's.
    ProcResult listing = RunMuslArm(program);
    ProcResult native = RunProgram({BuildPath("uplinkd_cli")});
    EXPECT_EQ(ExitCode(listing), 0) << listing.err;
    EXPECT_EQ(listing.out, native.out);
    EXPECT_NE(listing.out, "");

    // The daemon's package, configured by cmake.mk the same way, finds the
    // modules in the staging tree (find_package, version 1.0), and so does a
    // build that asks pkg-config.
    const std::string consumer = work.path + "/build_dir/consumer";
    r = RunProgram({"mkdir", "-p", consumer});
    ASSERT_EQ(ExitCode(r), 0) << r.err;
    r = RunIn(consumer, OpenWrtCmake(SourcePath("tests/testdata/c_consumer"), staging_dir,
                                     {"-DUPLINKD_REQUIRED_VERSION=1.0"}));
    ASSERT_EQ(ExitCode(r), 0) << r.out << r.err;
    r = RunProgram({"ninja", "-C", consumer}, nullptr, 300);
    ASSERT_EQ(ExitCode(r), 0) << r.out << r.err;
    r = RunProgram({"ninja", "-C", consumer, "-t", "commands", "consumer"});
    EXPECT_TRUE(Contains(r.out, " " + staging_dir + "/usr/lib/libuplinkd_ctrl.a ")) << r.out;
    // OpenWrt's pkg-config wrapper points the prefix into the staging tree.
    std::string script = "flags=$(PKG_CONFIG_PATH=" + Quoted(staging_dir + "/usr/lib/pkgconfig") +
                         " pkg-config --define-variable=prefix=" + Quoted(staging_dir + "/usr") +
                         " --cflags --libs uplinkd); arm-linux-gnueabihf-gcc -specs=" + kMuslSpecs +
                         " " + kTargetCflags + " " + kTargetLdflags +
                         " -std=c99 -Wall -Wextra -Werror -o " +
                         Quoted(consumer + "/pkg-config-consumer") + " " +
                         Quoted(SourcePath("tests/testdata/c_consumer/consumer.c")) + " $flags";
    r = Shell(script, 300);
    ASSERT_EQ(ExitCode(r), 0) << r.out << r.err;
    for (const char *name : {"consumer", "pkg-config-consumer"}) {
        SCOPED_TRACE(name);
        ProcResult run = RunMuslArm(consumer + "/" + name);
        EXPECT_EQ(run.out, kConsumerOutput);
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(ExitCode(run), 0);
    }
}

// ---- Builders' configurations -----------------------------------------

Words LinesBeginningWith(const std::string &text, const Words &prefixes);

// The words of a command line the build printed, split at spaces.
Words SplitWords(const std::string &line)
{
    Words words;
    std::string word;
    for (char ch : line + " ") {
        if (ch != ' ') {
            word += ch;
        } else if (!word.empty()) {
            words.push_back(word);
            word.clear();
        }
    }
    return words;
}

bool HasWord(const Words &words, const std::string &word)
{
    for (const std::string &w : words)
        if (w == word)
            return true;
    return false;
}

bool EndsWith(const std::string &text, const std::string &end)
{
    return text.size() >= end.size() &&
           text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// A link line's options as the configure messages name them: -Wl,-z,relro
// and "-z relro" as -zrelro.
Words LinkerOptions(const Words &words)
{
    Words parts;
    for (const std::string &word : words) {
        if (word.rfind("-Wl,", 0) != 0) {
            parts.push_back(word);
            continue;
        }
        std::string part;
        for (char ch : word.substr(4) + ",") {
            if (ch != ',') {
                part += ch;
            } else {
                parts.push_back(part);
                part.clear();
            }
        }
    }
    Words options;
    for (size_t i = 0; i < parts.size(); i++) {
        if (parts[i] == "-z" && i + 1 < parts.size())
            options.push_back("-z" + parts[++i]);
        else
            options.push_back(parts[i]);
    }
    return options;
}

// A way a builder configures the tree, and what the client's ELF then shows
// and lacks, in check_hardening.sh's words. What the toolchain does by
// itself is left out of both (Debian's gcc links PIEs with RELRO and a
// non-executable stack unless told otherwise).
struct BuilderConfiguration {
    const char *name;
    // Run by /bin/sh before cmake, with the builder's variables (CC, CXX,
    // CFLAGS, CXXFLAGS, LDFLAGS) unset: sets and exports its own.
    std::string environment;
    bool openwrt_recipe; // with the OpenWrt recipe's CMAKE_OPTIONS first
    // The tests configured too (none built), which say what the client's
    // ELF must show: the same as the table.
    bool with_tests;
    Words cmake_options;
    std::string config; // the configuration built by a multi-configuration generator
    Words shows, lacks;
    // The optimisation options of each of the shipped code's compile lines,
    // in order, and other options each must hold.
    Words optimisation, compiled_with;
};

void PrintTo(const BuilderConfiguration &c, std::ostream *os)
{
    *os << c.name;
}

// OpenWrt's target flags without its hardening switches: no stack
// protector, no _FORTIFY_SOURCE, no RELRO or BIND_NOW from the linker flags.
const char kTargetCflagsUnhardened[] = "-Os -pipe -Wformat -Werror=format-security";

const Words kEverything = {"relro",           "bindnow", "noexecstack", "pie",
                           "stack-protector", "fortify", "x86-ibt",     "x86-shstk"};

// OpenWrt's release flags as cmake.mk gives them.
const Words kOpenWrtRelease = {"-DCMAKE_BUILD_TYPE=Release", "-DCMAKE_C_FLAGS_RELEASE=-DNDEBUG",
                               "-DCMAKE_CXX_FLAGS_RELEASE=-DNDEBUG"};

const BuilderConfiguration kBuilderConfigurations[] = {
    // As debhelper runs cmake: dpkg-buildflags' flags, CPPFLAGS added to the
    // compilers', build type None.
    {"DebianHardeningAllBuildTypeNone",
     "eval \"$(DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --export=sh)\"; "
     "export CFLAGS=\"$CFLAGS $CPPFLAGS\" CXXFLAGS=\"$CXXFLAGS $CPPFLAGS\"",
     false,
     true,
     {"-DCMAKE_BUILD_TYPE=None"},
     "",
     kEverything,
     {},
     {"-O2"},
     {"-g"}},
    // With the recipe's options (UPLINKD_HARDENING=OFF): only what OpenWrt's
    // switches put in the target flags.
    {"OpenWrtHardened",
     std::string("export CFLAGS='") + kTargetCflags + "' CXXFLAGS='" + kTargetCflags +
         "' LDFLAGS='" + kTargetLdflags + "'",
     true,
     true,
     kOpenWrtRelease,
     "",
     {"relro", "bindnow", "stack-protector"},
     {"x86-ibt", "x86-shstk"},
     {"-Os"},
     {}},
    {"OpenWrtUnhardened",
     std::string("export CFLAGS='") + kTargetCflagsUnhardened + "' CXXFLAGS='" +
         kTargetCflagsUnhardened + "'",
     true,
     true,
     kOpenWrtRelease,
     "",
     {},
     {"bindnow", "stack-protector", "fortify", "x86-ibt", "x86-shstk"},
     {"-Os"},
     {}},
    {"StackProtectorAndFortifyTurnedOff",
     "export CFLAGS='-fno-stack-protector -U_FORTIFY_SOURCE' "
     "CXXFLAGS='-fno-stack-protector -U_FORTIFY_SOURCE'",
     false,
     true,
     {"-DCMAKE_BUILD_TYPE=Release"},
     "",
     {"relro", "bindnow", "noexecstack", "pie", "x86-ibt", "x86-shstk"},
     {"stack-protector", "fortify"},
     {"-Os"},
     {}},
    {"FortifyLevel3",
     "export CFLAGS=-D_FORTIFY_SOURCE=3 CXXFLAGS=-D_FORTIFY_SOURCE=3",
     false,
     true,
     {"-DCMAKE_BUILD_TYPE=Release"},
     "",
     kEverything,
     {},
     {"-Os"},
     {}},
    // The builder's code is not position independent: plain programs,
    // linked as such. (CMake's own compiler checks link that code into the
    // compiler's default PIE and fail, so GoogleTest is not found: the
    // client alone.)
    {"NoPieCodeAlone",
     "export CFLAGS=-fno-PIE CXXFLAGS=-fno-PIE",
     false,
     false,
     {"-DCMAKE_BUILD_TYPE=Release"},
     "",
     {"relro", "bindnow", "noexecstack", "stack-protector", "fortify", "x86-ibt", "x86-shstk"},
     {"pie"},
     {"-Os"},
     {}},
    {"NoPieLink",
     "export LDFLAGS=-no-pie",
     false,
     true,
     {"-DCMAKE_BUILD_TYPE=Release"},
     "",
     {"relro", "bindnow", "noexecstack", "stack-protector", "fortify", "x86-ibt", "x86-shstk"},
     {"pie"},
     {"-Os"},
     {}},
    // clang's C++ with glibc calls no checked function: none promised.
    {"ClangRelease",
     "export CC=clang CXX=clang++",
     false,
     true,
     {"-DCMAKE_BUILD_TYPE=Release"},
     "",
     {"relro", "bindnow", "noexecstack", "pie", "stack-protector", "x86-ibt", "x86-shstk"},
     {"fortify"},
     {"-Os"},
     {}},
    {"NinjaMultiConfigRelease",
     "",
     false,
     true,
     {"-G", "Ninja Multi-Config"},
     "Release",
     kEverything,
     {},
     {"-Os"},
     {}},
    {"NinjaMultiConfigDebug",
     "",
     false,
     true,
     {"-G", "Ninja Multi-Config"},
     "Debug",
     {},
     {"bindnow", "stack-protector", "fortify", "x86-ibt", "x86-shstk"},
     {},
     {"-g"}},
    // No build type given: the project's, Release, with its -Os.
    {"NoBuildTypeGiven", "", false, true, {}, "", kEverything, {}, {"-Os"}, {}},
    // A builder's own release flags are kept as given: its -g, and no
    // optimisation of the project's.
    {"BuildersReleaseFlagsKept",
     "",
     false,
     true,
     {"-DCMAKE_BUILD_TYPE=Release", "-DCMAKE_CXX_FLAGS_RELEASE=-g -DNDEBUG"},
     "",
     {"relro", "bindnow", "noexecstack", "pie", "stack-protector", "x86-ibt", "x86-shstk"},
     {"fortify"},
     {},
     {"-g"}},
};

class BuilderConfigurations : public testing::TestWithParam<BuilderConfiguration>
{
};

// Configures the tree as the builder would, builds the client and the
// development daemon (both programs link), and reads the client's ELF with
// the project's own check, for what it shows and, one by one, for what it
// lacks.
TEST_P(BuilderConfigurations, ClientShowsWhatTheBuildersFlagsAndTheProjectGive)
{
    const BuilderConfiguration &c = GetParam();
    ProcResult arch = RunProgram({"uname", "-m"});
    if (arch.out != "x86_64\n")
        GTEST_SKIP() << "the table holds x86-64's properties";
    for (const char *tool : {"ninja", "clang++", "dpkg-buildflags"})
        if (!RequireProgram(tool))
            return;
    TempDir work;
    const std::string build = work.path + "/build";
    Words configure{"/bin/sh",
                    "-ec",
                    "unset CC CXX CFLAGS CXXFLAGS CPPFLAGS LDFLAGS\n" + c.environment +
                        "\nexec \"$@\"",
                    "sh",
                    CmakeCommand(),
                    "-S",
                    SourceDir(),
                    "-B",
                    build,
                    "-DUPLINKD_WERROR=OFF"};
    if (c.openwrt_recipe) {
        const Recipe recipe = ReadRecipe(SourcePath("packaging/openwrt/Makefile"));
        ASSERT_FALSE(recipe.cmake_options.empty());
        configure.insert(configure.end(), recipe.cmake_options.begin(), recipe.cmake_options.end());
    }
    configure.insert(configure.end(), c.cmake_options.begin(), c.cmake_options.end());
    configure.push_back(c.with_tests ? "-DBUILD_TESTING=ON" : "-DBUILD_TESTING=OFF");
    configure.push_back("-DCMAKE_EXPORT_COMPILE_COMMANDS=ON");
    ProcResult r = RunProgram(configure, nullptr, 300);
    ASSERT_EQ(ExitCode(r), 0) << r.out << r.err;
    std::string config = c.config;
    for (const std::string &option : c.cmake_options)
        if (option.rfind("-DCMAKE_BUILD_TYPE=", 0) == 0)
            config = option.substr(option.find('=') + 1);
    if (config.empty())
        config = "Release"; // the project's default build type
    const std::string said = "-- uplinkd: the client's ELF must show (" + config + "):";
    const Words lines = LinesBeginningWith(r.out, {said});
    if (c.with_tests) {
        ASSERT_EQ(lines.size(), 1u) << r.out;
        Words promised;
        std::string word;
        for (char ch : lines[0].substr(said.size()) + ";") {
            if (ch == ';' && !word.empty())
                promised.push_back(word);
            if (ch == ';' || ch == ' ')
                word.clear();
            else
                word += ch;
        }
        EXPECT_EQ(promised, c.shows) << lines[0];
    }
    // What the configuration says it hardens with (the recipe turns the
    // project's hardening off, and Debug is never hardened): compiler
    // options (-f..., -m...) and linker options (-zrelro, -pie...).
    const std::string hardened = "-- uplinkd: " + config + " hardened: ";
    const Words hardened_lines = LinesBeginningWith(r.out, {hardened});
    ASSERT_EQ(hardened_lines.size(), c.openwrt_recipe || config == "Debug" ? 0u : 1u) << r.out;
    Words promised_compile, promised_link;
    for (const std::string &line : hardened_lines)
        for (std::string word : SplitWords(line.substr(hardened.size()))) {
            if (word.back() == ',')
                word.pop_back();
            if (word.rfind("-f", 0) == 0 || word.rfind("-m", 0) == 0)
                promised_compile.push_back(word);
            else if (word[0] == '-')
                promised_link.push_back(word);
        }

    Words compile{CmakeCommand(), "--build",     build,        "--verbose",
                  "--target",     "uplinkd_cli", "uplinkd-sim"};
    if (!c.config.empty())
        compile.insert(compile.end(), {"--config", c.config});
    r = RunProgram(compile, nullptr, 600);
    ASSERT_EQ(ExitCode(r), 0) << r.out << r.err;

    // The build's own commands: the shipped code's compile lines hold the
    // optimisation and the options the row and the configuration promise,
    // and the client's link line the linker options.
    Words compiled_with = c.compiled_with;
    compiled_with.insert(compiled_with.end(), promised_compile.begin(), promised_compile.end());
    int compiled = 0, linked = 0;
    for (const std::string &line : SplitLines(r.out)) {
        const Words words = SplitWords(line);
        for (size_t i = 0; i + 1 < words.size(); i++) {
            const std::string &next = words[i + 1];
            if (words[i] == "-c" &&
                (Contains(next, "/apps/uplinkd/") || Contains(next, "/platform/"))) {
                compiled++;
                Words optimisation;
                for (const std::string &word : words)
                    if (word.rfind("-O", 0) == 0)
                        optimisation.push_back(word);
                EXPECT_EQ(optimisation, c.optimisation) << line;
                for (const std::string &option : compiled_with)
                    EXPECT_TRUE(HasWord(words, option)) << option << " not in: " << line;
            }
            if (words[i] == "-o" && (next == "uplinkd_cli" || EndsWith(next, "/uplinkd_cli"))) {
                linked++;
                const Words options = LinkerOptions(words);
                for (const std::string &option : promised_link)
                    EXPECT_TRUE(HasWord(options, option)) << option << " not in: " << line;
            }
        }
    }
    EXPECT_GE(compiled, 7) << r.out;
    EXPECT_EQ(linked, 1) << r.out;

    // What ships is position independent as PIE code, never -fPIC (Debian
    // Policy 10.2 for the static libraries).
    int shipped = 0;
    std::string command;
    for (const std::string &line : SplitLines(ReadFile(build + "/compile_commands.json"))) {
        if (Contains(line, "\"command\":"))
            command = line;
        if (Contains(line, "\"file\":") &&
            (Contains(line, "/apps/uplinkd/") || Contains(line, "/platform/"))) {
            shipped++;
            EXPECT_FALSE(Contains(command, " -fPIC ")) << command;
        }
    }
    EXPECT_GE(shipped, 7);

    const std::string client = build + (c.config.empty() ? "" : "/" + c.config) + "/uplinkd_cli";
    ASSERT_TRUE(PathExists(client));
    // The client's own objects and static libraries, for the properties
    // that only they show.
    r = Shell("find " + Quoted(build) +
              " \\( -path '*/uplinkd_cli.dir/*.o' -o -name 'libuplinkd_*.a' \\) -type f");
    ASSERT_EQ(ExitCode(r), 0) << r.err;
    const Words objects = SplitLines(r.out);
    ASSERT_GE(objects.size(), 4u) << r.out;
    auto check = [&](const Words &promises) {
        std::string list;
        for (const std::string &promise : promises)
            list += (list.empty() ? "" : ",") + promise;
        Words argv{"sh", SourcePath("scripts/check_hardening.sh"), client, "readelf", "nm", list};
        argv.insert(argv.end(), objects.begin(), objects.end());
        return RunProgram(argv);
    };
    if (!c.shows.empty()) {
        r = check(c.shows);
        EXPECT_EQ(ExitCode(r), 0) << r.out << r.err;
    }
    for (const std::string &absent : c.lacks) {
        r = check({absent});
        EXPECT_NE(ExitCode(r), 0) << absent << " shows:\n" << r.out;
        EXPECT_TRUE(Contains(r.out, "FAIL " + absent + ":")) << r.out << r.err;
    }
}

INSTANTIATE_TEST_SUITE_P(Table, BuilderConfigurations, testing::ValuesIn(kBuilderConfigurations),
                         [](const testing::TestParamInfo<BuilderConfiguration> &info) {
                             return std::string(info.param.name);
                         });

// ---- Versions ---------------------------------------------------------

// project(VERSION) in CMakeLists.txt is the version's one home: the
// packages' own version fields take it as it is.
TEST(Versions, PackagesCarryTheProjectsVersion)
{
    const std::string version = UPLINKD_PROJECT_VERSION;
    ASSERT_NE(version, "");
    const Recipe recipe = ReadRecipe(SourcePath("packaging/openwrt/Makefile"));
    ASSERT_EQ(recipe.settings.count("PKG_VERSION"), 1u);
    EXPECT_EQ(recipe.settings.at("PKG_VERSION"), version) << "packaging/openwrt/Makefile";
    // The changelog's newest entry, its first line: "source (version) ...".
    const std::string changelog = ReadFile(SourcePath("debian/changelog"));
    const size_t open = changelog.find(" ("), close = changelog.find(')');
    ASSERT_TRUE(open != std::string::npos && close != std::string::npos && open < close &&
                close < changelog.find('\n'))
        << changelog;
    EXPECT_EQ(changelog.substr(open + 2, close - open - 2), version) << "debian/changelog";
}

// ---- Debian -----------------------------------------------------------

// The tree as git has it, copied into dest: its tracked files, and the
// new ones that are not ignored (a build folder in the tree is).
void CopyTree(const std::string &dest)
{
    const std::string source = SandboxSourceDir();
    ProcResult r = RunProgram({"git", "-c", "safe.directory=*", "-C", source, "ls-files", "-z",
                               "--cached", "--others", "--exclude-standard"});
    ASSERT_EQ(ExitCode(r), 0) << r.err;
    std::string list;
    for (size_t start = 0, end; (end = r.out.find('\0', start)) != std::string::npos;
         start = end + 1) {
        std::string name = r.out.substr(start, end - start);
        // Deleted from the tree, not yet from git's index.
        if (PathExists(source + "/" + name))
            list += name + '\0';
    }
    ASSERT_NE(list, "");
    WriteFile(dest + ".files", list);
    r = Shell("mkdir " + Quoted(dest) + "; tar -C " + Quoted(source) + " --null -T " +
              Quoted(dest + ".files") + " -cf - | tar -C " + Quoted(dest) + " -xf -");
    ASSERT_EQ(ExitCode(r), 0) << r.out << r.err;
}

// Output lines that begin with one of the prefixes.
Words LinesBeginningWith(const std::string &text, const Words &prefixes)
{
    Words found;
    for (const std::string &line : SplitLines(text))
        for (const std::string &prefix : prefixes)
            if (line.rfind(prefix, 0) == 0)
                found.push_back(line);
    return found;
}

// A Debian architecture the packages are built for, and how its programs
// run here.
struct DebianTarget {
    std::string arch;              // dpkg's name
    Words build_options;           // dpkg-buildpackage's, beyond -us -uc -b
    std::string deb_build_options; // beyond parallel=N
    std::string c_compiler;        // for a program built against libuplinkd-dev
    Words cmake_options;           // for its CMake build
    Words emulator;                // empty when the host runs its programs
};

// Builds the binary packages from a copy of the tree, checks them with
// lintian, unpacks them into a root of their own, and checks what they
// install: the files, the documentation, the client against the development
// daemon, and a C program built against the development package. Runs in
// the sandbox, whose /tmp is private.
void BuildAndCheckDebianPackages(const DebianTarget &target)
{
    for (const char *tool : {"dpkg-buildpackage", "dh", "lintian", "git", "pkg-config"})
        if (!RequireProgram(tool))
            return;
    if (!SandboxRequire())
        return;
    TempDir work;
    const std::string tree = work.path + "/uplinkd-cli";
    CopyTree(tree);
    if (testing::Test::HasFatalFailure())
        return;
    ProcResult r =
        RunProgram({"dpkg-parsechangelog", "-l", tree + "/debian/changelog", "-S", "Version"});
    ASSERT_EQ(ExitCode(r), 0) << r.err;
    const std::string version = r.out.substr(0, r.out.find('\n'));
    r = RunProgram({"dpkg-architecture", "-a" + target.arch, "-q", "DEB_HOST_MULTIARCH"});
    ASSERT_EQ(ExitCode(r), 0) << r.err;
    const std::string multiarch = r.out.substr(0, r.out.find('\n'));

    // The builder's own settings stay out of the package build, which runs
    // as an ordinary user, as Debian's build daemons run it.
    std::string options = "parallel=" + std::to_string(sysconf(_SC_NPROCESSORS_ONLN));
    if (!target.deb_build_options.empty())
        options += " " + target.deb_build_options;
    r = RunProgram({"chown", "-R", "65534:65534", work.path});
    ASSERT_EQ(ExitCode(r), 0) << r.err;
    Words build{"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "env"};
    for (const char *name :
         {"CFLAGS", "CXXFLAGS", "CPPFLAGS", "LDFLAGS", "MAKEFLAGS", "DEB_BUILD_PROFILES"})
        build.insert(build.end(), {"-u", name});
    build.insert(build.end(), {"HOME=" + work.path, "DEB_BUILD_OPTIONS=" + options,
                               "dpkg-buildpackage", "-us", "-uc", "-b"});
    build.insert(build.end(), target.build_options.begin(), target.build_options.end());
    r = RunIn(tree, build, 900);
    ASSERT_EQ(ExitCode(r), 0) << r.out << r.err;
    // The unit tests ran in the build, unless nocheck said not to; and what
    // does not ship was not built.
    const bool checked = !Contains(" " + target.deb_build_options + " ", " nocheck ");
    EXPECT_EQ(Contains(r.out, "Label Time Summary:\nunit "), checked) << r.out;
    EXPECT_EQ(Contains(r.out, "100% tests passed, 0 tests failed"), checked) << r.out;
    r = Shell("cd " + Quoted(tree) + "; ls obj-*/uplinkd_cli && ! ls obj-*/uplinkd-sim");
    EXPECT_EQ(ExitCode(r), 0) << r.out << r.err;

    const std::string stem = "_" + version + "_" + target.arch;
    const std::string changes = work.path + "/uplinkd-cli" + stem + ".changes";
    ASSERT_TRUE(PathExists(changes));
    r = RunProgram({"lintian", "--fail-on", "error,warning", "--tag-display-limit", "0", changes},
                   nullptr, 300);
    EXPECT_EQ(ExitCode(r), 0) << r.out << r.err;
    EXPECT_EQ(LinesBeginningWith(r.out, {"E:", "W:"}), Words{}) << r.out;

    // Each package alone, then both in one root.
    struct Package {
        std::string name;
        Words files;
    };
    const std::string lib = "usr/lib/" + multiarch + "/";
    const Package packages[] = {
        {"uplinkd-cli",
         {"usr/bin/uplinkd_cli", "usr/share/bash-completion/completions/uplinkd_cli",
          "usr/share/doc/uplinkd-cli/changelog.gz", "usr/share/doc/uplinkd-cli/copyright",
          "usr/share/man/man1/uplinkd_cli.1.gz"}},
        {"libuplinkd-dev",
         {"usr/include/uplinkd/ctrl.h", "usr/include/uplinkd/utils.h", "usr/include/uplinkd/zeb.h",
          lib + "cmake/uplinkd/uplinkdConfig.cmake",
          lib + "cmake/uplinkd/uplinkdConfigVersion.cmake",
          lib + "cmake/uplinkd/uplinkdTargets-none.cmake",
          lib + "cmake/uplinkd/uplinkdTargets.cmake", lib + "libuplinkd_ctrl.a",
          lib + "libuplinkd_utils.a", lib + "libuplinkd_zeb.a", lib + "pkgconfig/uplinkd.pc",
          "usr/share/doc/libuplinkd-dev/changelog.gz", "usr/share/doc/libuplinkd-dev/copyright"}},
    };
    const std::string root = work.path + "/root";
    for (const Package &package : packages) {
        SCOPED_TRACE(package.name);
        const std::string deb = work.path + "/" + package.name + stem + ".deb";
        const std::string alone = work.path + "/unpacked-" + package.name;
        for (const std::string &into : {alone, root}) {
            r = RunProgram({"dpkg-deb", "-x", deb, into});
            ASSERT_EQ(ExitCode(r), 0) << r.err;
        }
        EXPECT_EQ(FilesBelow(alone), package.files);
    }

    // The documentation as the tree has it.
    r = RunProgram({"gzip", "-dc", root + "/usr/share/man/man1/uplinkd_cli.1.gz"});
    EXPECT_EQ(ExitCode(r), 0) << r.err;
    EXPECT_EQ(r.out, ReadFile(tree + "/man/uplinkd_cli.1"));
    EXPECT_EQ(ReadFile(root + "/usr/share/bash-completion/completions/uplinkd_cli"),
              ReadFile(tree + "/completion/uplinkd_cli"));

    // The installed client: without a daemon, and against the development
    // daemon, whose log shows what it was sent.
    Words client = target.emulator;
    client.insert(client.end(), {root + "/usr/bin/uplinkd_cli", "stats"});
    r = RunProgram(client);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Is uplinkd running ?\n");
    EXPECT_EQ(ExitCode(r), 255);
    const std::string log = work.path + "/requests";
    pid_t sim = SimStart({"--reply", "rx_bytes 1536\n", "--log", log});
    ASSERT_GT(sim, 0);
    r = RunProgram(client);
    SimStop(sim);
    EXPECT_EQ(r.out, "rx_bytes 1536\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(ExitCode(r), 0);
    EXPECT_EQ(ParseDatagramLog(ReadFile(log)), Words{"GET_STATS"});

    // The autopkgtest, as autopkgtest runs it on a testbed with the packages
    // installed: from the tree, in a folder of its own (AUTOPKGTEST_TMP),
    // the installed client first on PATH; standard error is a failure, as
    // no test allows it. (Natively: the armhf client needs the emulator.)
    if (target.emulator.empty()) {
        std::string tests, depends, restrictions;
        for (const std::string &line : SplitLines(ReadFile(tree + "/debian/tests/control"))) {
            for (auto field : {std::make_pair("Tests:", &tests),
                               {"Depends:", &depends},
                               {"Restrictions:", &restrictions}})
                if (line.rfind(field.first, 0) == 0)
                    *field.second = line.substr(strlen(field.first));
        }
        EXPECT_TRUE(Contains(depends + ",", " uplinkd-cli,")) << depends;
        // It mounts a /var/run of its own.
        EXPECT_TRUE(Contains(restrictions + " ", " needs-root ")) << restrictions;
        Words names;
        std::string name;
        for (char c : tests + " ") {
            if (!isspace((unsigned char)c))
                name += c;
            else if (!name.empty())
                names.push_back(name), name.clear();
        }
        ASSERT_FALSE(names.empty());
        for (const std::string &name : names) {
            SCOPED_TRACE(name);
            const std::string tmp = work.path + "/autopkgtest-" + name;
            ASSERT_EQ(ExitCode(RunProgram({"mkdir", tmp})), 0);
            r = RunIn(tree,
                      {"env", "PATH=" + root + "/usr/bin:" + getenv("PATH"),
                       "AUTOPKGTEST_TMP=" + tmp, "debian/tests/" + name},
                      600);
            EXPECT_EQ(r.err, "");
            EXPECT_EQ(ExitCode(r), 0) << r.out;
        }
    }

    // The development package serves a C program through its pkg-config
    // file (read with the unpacked root as the sysroot) and through its
    // CMake package, which takes version 1.0 and refuses 2.0.
    const std::string pc_dir = root + "/" + lib + "pkgconfig";
    const std::string config = root + "/" + lib + "cmake/uplinkd";
    const std::string consumer = tree + "/tests/testdata/c_consumer";
    // The .pc file names the system's folders as they are, so that
    // pkg-config, which knows its own architecture's, leaves them out.
    const std::string pc = ReadFile(pc_dir + "/uplinkd.pc");
    EXPECT_TRUE(Contains(pc, "prefix=/usr\nlibdir=${prefix}/lib/" + multiarch + "\n")) << pc;
    if (target.emulator.empty()) {
        r = RunProgram({"env", "PKG_CONFIG_PATH=" + pc_dir, "pkg-config", "--libs", "uplinkd"});
        EXPECT_EQ(r.out, "-luplinkd_ctrl -luplinkd_utils -luplinkd_zeb \n") << r.err;
    }
    std::string script =
        "flags=$(PKG_CONFIG_SYSROOT_DIR=" + Quoted(root) + " PKG_CONFIG_PATH=" + Quoted(pc_dir) +
        " pkg-config --cflags --libs uplinkd); " + target.c_compiler +
        " -std=c99 -Wall -Wextra -Werror -o " + Quoted(work.path + "/pkg-config-consumer") + " " +
        Quoted(consumer + "/consumer.c") + " $flags";
    r = Shell(script, 300);
    ASSERT_EQ(ExitCode(r), 0) << r.out << r.err;
    for (const char *version : {"1.0", "2.0"}) {
        SCOPED_TRACE(version);
        const std::string dir = work.path + "/consumer-" + version;
        Words configure{CmakeCommand(),
                        "-S",
                        consumer,
                        "-B",
                        dir,
                        "-DCMAKE_C_COMPILER=" + target.c_compiler,
                        "-Duplinkd_DIR=" + config,
                        std::string("-DUPLINKD_REQUIRED_VERSION=") + version};
        configure.insert(configure.end(), target.cmake_options.begin(), target.cmake_options.end());
        r = RunProgram(configure, nullptr, 300);
        if (std::string(version) == "2.0") {
            EXPECT_NE(ExitCode(r), 0) << r.out;
            EXPECT_TRUE(Contains(JoinedWords(r.err), "version: 1.0")) << r.err;
            continue;
        }
        ASSERT_EQ(ExitCode(r), 0) << r.out << r.err;
        r = RunProgram({CmakeCommand(), "--build", dir}, nullptr, 300);
        ASSERT_EQ(ExitCode(r), 0) << r.out << r.err;
    }
    for (const std::string &program :
         {work.path + "/pkg-config-consumer", work.path + "/consumer-1.0/consumer"}) {
        SCOPED_TRACE(program);
        Words run = target.emulator;
        run.push_back(program);
        r = RunProgram(run);
        EXPECT_EQ(r.out, kConsumerOutput);
        EXPECT_EQ(ExitCode(r), 0) << r.err;
    }
}

bool DebianPackageInstalled(const std::string &name)
{
    ProcResult r = RunProgram({"dpkg-query", "-W", "-f", "${Status}", name});
    return RequireInCi(ExitCode(r) == 0 && Contains(r.out, "ok installed"),
                       name + " is not installed");
}

TEST(DebianPackage, NativePackagesBuildLintCleanAndRun)
{
    ProcResult arch = RunProgram({"dpkg", "--print-architecture"});
    ASSERT_EQ(ExitCode(arch), 0) << arch.err;
    BuildAndCheckDebianPackages({arch.out.substr(0, arch.out.find('\n')), {}, "", "cc", {}, {}});
}

// The router's architecture, built as Debian cross-builds: the packages'
// programs run under qemu with the cross C library first, as in
// cmake/debian-cross.cmake (the host's loader cache may hold libc6:armhf's
// libraries, which that loader cannot use).
TEST(DebianPackage, ArmhfCrossPackagesBuildLintCleanAndRun)
{
    if (!DebianPackageInstalled("crossbuild-essential-armhf") ||
        !DebianPackageInstalled("libc6-dev:armhf") || !RequireProgram("qemu-arm"))
        return;
    BuildAndCheckDebianPackages({"armhf",
                                 {"-aarmhf", "-Pcross,nocheck"},
                                 "nocheck",
                                 "arm-linux-gnueabihf-gcc",
                                 {"-DCMAKE_SYSTEM_NAME=Linux", "-DCMAKE_SYSTEM_PROCESSOR=arm"},
                                 {"qemu-arm", "-L", "/usr/arm-linux-gnueabihf", "-E",
                                  "LD_LIBRARY_PATH=/usr/arm-linux-gnueabihf/lib"}});
}

} // namespace
