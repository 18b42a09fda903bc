// What the builders make of the tree: OpenWrt's SDK, which builds the
// recipe packaging/openwrt/Makefile through its cmake.mk (here with
// Debian's ARM compilers and musl, as no OpenWrt SDK is at hand), and
// Debian's package tools (debian/), natively and cross for armhf. Each
// builds from a copy of the tree in a folder of the test's own, and the test
// checks what would be installed.
#include <ctype.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "files.h"
#include "paths.h"
#include "process.h"
#include "require.h"
#include "sim.h"
#include "text.h"
#include "trace.h"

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

// For a child, between fork and exec: dir as its working folder.
std::function<void()> InFolder(const std::string &dir)
{
    return [dir] {
        if (chdir(dir.c_str()) != 0)
            _exit(127);
    };
}

// Runs argv with dir as its working folder.
ProcResult RunIn(const std::string &dir, const Words &argv, int timeout_sec = 600)
{
    return RunProgram(argv, InFolder(dir), timeout_sec);
}

ProcResult Shell(const std::string &script, int timeout_sec = 120)
{
    return RunProgram({"/bin/sh", "-ec", script}, nullptr, timeout_sec);
}

// ---- OpenWrt ----------------------------------------------------------

const char kMuslSpecs[] = "/usr/lib/arm-linux-musleabihf/musl-gcc.specs";

// The tree as git has it, copied from source into dest: its tracked files,
// and the new ones that are not ignored (a build folder in the tree is).
void CopyTree(const std::string &source, const std::string &dest)
{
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

// GNU make on a package's Makefile in dir, with sdk as OpenWrt's TOPDIR
// (the stand-ins of tests/testdata/openwrt), as the SDK runs it: none of
// the caller's make settings.
ProcResult MakePackage(const std::string &dir, const std::string &sdk, const Words &arguments)
{
    Words argv{"env",       "-u",     "MAKEFLAGS",
               "-u",        "MFLAGS", "-u",
               "MAKELEVEL", "make",   "--no-print-directory",
               "-C",        dir,      "TOPDIR=" + sdk};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return RunProgram(argv, nullptr, 900);
}

// A variable of a package's Makefile as make evaluates it (rules.mk's
// val.NAME), with the package's includes and the SDK's .config.
std::string MakeValue(const std::string &dir, const std::string &sdk, const std::string &name,
                      const Words &arguments = {})
{
    Words argv = arguments;
    argv.push_back("val." + name);
    ProcResult r = MakePackage(dir, sdk, argv);
    EXPECT_EQ(ExitCode(r), 0) << name << ": " << r.out << r.err;
    return r.out.substr(0, r.out.find('\n'));
}

// A variable of the recipe packaging/openwrt/Makefile, read in place, with
// the firmware's switches on make's command line.
std::string RecipeValue(const std::string &name, const Words &config = {})
{
    return MakeValue(SourcePath("packaging/openwrt"), SourcePath("tests/testdata/openwrt"), name,
                     config);
}

// Runs a program built for 32-bit ARM with musl; its loader is musl's,
// /lib/ld-musl-armhf.so.1 (musl:armhf).
ProcResult RunMuslArm(const std::string &program)
{
    return RunProgram({"qemu-arm", program});
}

// A firmware's switches (its .config): OpenWrt's PIE for every package or
// none; its stack protector, _FORTIFY_SOURCE=1 and full RELRO, or none.
Words OpenWrtConfig(bool pie, bool hardening)
{
    Words config{"CONFIG_PKG_CHECK_FORMAT_SECURITY=y",
                 pie ? "CONFIG_PKG_ASLR_PIE_ALL=y" : "CONFIG_PKG_ASLR_PIE_NONE=y"};
    if (hardening)
        config.insert(config.end(), {"CONFIG_PKG_CC_STACKPROTECTOR_REGULAR=y",
                                     "CONFIG_PKG_FORTIFY_SOURCE_1=y", "CONFIG_PKG_RELRO_FULL=y"});
    return config;
}

// A firmware's configuration and toolchain, and where the recipe's source
// comes from.
struct OpenWrtRow {
    const char *name;
    bool from_tarball;  // PKG_SOURCE from dl/, else USE_SOURCE_DIR (a copy of the tree)
    bool toolchain_pie; // the compiler builds PIE by default (else -fno-PIE -no-pie)
    bool pie_switch;    // CONFIG_PKG_ASLR_PIE_ALL, else CONFIG_PKG_ASLR_PIE_NONE
    bool hardening;     // stack protector, _FORTIFY_SOURCE=1, full RELRO
};

void PrintTo(const OpenWrtRow &row, std::ostream *os)
{
    *os << row.name;
}

// OpenWrt's own toolchains do not build PIE by default; Debian's compilers
// (the stand-in's) do.
const OpenWrtRow kOpenWrtRows[] = {
    {"TarballPieHardened", true, false, true, true},
    {"TarballNoPieHardened", true, false, false, true},
    {"TarballNoPieUnhardened", true, false, false, false},
    {"SourceDirPieToolchainHardened", false, true, true, true},
    {"SourceDirPieToolchainUnhardened", false, true, false, false},
};

class OpenWrtBuild : public testing::TestWithParam<OpenWrtRow>
{
};

// The recipe, run by make against the stand-ins of OpenWrt's rules.mk,
// package.mk and cmake.mk in an SDK folder of the test's own, with Debian's
// ARM compiler and musl as its toolchain: the files it installs, stages for
// the daemon's package and puts in the image; the program's ELF as the
// firmware's switches and the toolchain make it, without the project's own
// hardening; then a package of the daemon's kind builds against the
// staging tree.
TEST_P(OpenWrtBuild, TheRecipeBuildsStagesAndPackages)
{
    const OpenWrtRow &row = GetParam();
    for (const char *tool : {"make", "ninja", "arm-linux-gnueabihf-gcc", "qemu-arm", "pkg-config",
                             "git", "patch", "sha256sum"})
        if (!RequireProgram(tool))
            return;
    if (!RequireInCi(PathExists(kMuslSpecs), "musl-dev:armhf is not installed"))
        return;

    TempDir work;
    const std::string sdk = work.path + "/sdk", feed = work.path + "/feed";
    const std::string recipe = feed + "/uplinkd-cli", consumer = feed + "/uplinkd-consumer";
    const std::string testdata = SourcePath("tests/testdata/openwrt");
    ProcResult r = Shell("mkdir -p " + Quoted(sdk + "/dl") + " " + Quoted(feed) + "; cp -R " +
                         Quoted(testdata + "/rules.mk") + " " + Quoted(testdata + "/include") +
                         " " + Quoted(sdk) + "; cp -R " + Quoted(SourcePath("packaging/openwrt")) +
                         " " + Quoted(recipe) + "; cp -R " +
                         Quoted(testdata + "/uplinkd-consumer") + " " + Quoted(consumer));
    ASSERT_EQ(ExitCode(r), 0) << r.out << r.err;
    std::string config;
    for (const std::string &line : OpenWrtConfig(row.pie_switch, row.hardening))
        config += line + "\n";
    WriteFile(sdk + "/.config", config);
    // A feed's patch, which Build/Patch applies to the unpacked tarball.
    ASSERT_EQ(ExitCode(RunProgram({"mkdir", recipe + "/patches"})), 0);
    WriteFile(recipe + "/patches/001-feed.patch",
              "--- /dev/null\n+++ b/FEED_PATCH\n@@ -0,0 +1 @@\n+applied\n");

    // The toolchain: drivers of Debian's ARM compilers with musl's specs,
    // named and placed as OpenWrt's.
    const std::string cross = MakeValue(recipe, sdk, "TARGET_CROSS");
    ASSERT_EQ(ExitCode(RunProgram({"mkdir", "-p", cross.substr(0, cross.rfind('/'))})), 0);
    const std::string defaults = row.toolchain_pie ? "" : " -fno-PIE -no-pie";
    for (const char *driver : {"gcc", "g++"}) {
        WriteFile(cross + driver, std::string("#!/bin/sh\nexec arm-linux-gnueabihf-") + driver +
                                      " -specs=" + kMuslSpecs + defaults + " \"$@\"\n");
        ASSERT_EQ(ExitCode(RunProgram({"chmod", "+x", cross + driver})), 0);
    }
    for (const char *tool : {"ar", "nm", "ranlib"}) {
        r = Shell(std::string("ln -s \"$(command -v arm-linux-gnueabihf-") + tool + ")\" " +
                  Quoted(cross + tool));
        ASSERT_EQ(ExitCode(r), 0) << r.err;
    }

    // The source: the tarball of a release, as git archive makes it, or a
    // developer's tree.
    const std::string tree = work.path + "/tree";
    CopyTree(SourceDir(), tree);
    if (testing::Test::HasFatalFailure())
        return;
    const std::string version = MakeValue(recipe, sdk, "PKG_VERSION");
    Words source;
    if (row.from_tarball) {
        const std::string tarball = sdk + "/dl/" + MakeValue(recipe, sdk, "PKG_SOURCE");
        EXPECT_EQ(tarball, sdk + "/dl/uplinkd-cli-" + version + ".tar.gz");
        r = Shell("cd " + Quoted(tree) +
                  "; git init -q && git add -A && git -c user.name=release -c "
                  "user.email=release@localhost commit -q -m release && git archive "
                  "--format=tar.gz --prefix=uplinkd-cli-" +
                  version + "/ -o " + Quoted(tarball) + " HEAD");
        ASSERT_EQ(ExitCode(r), 0) << r.out << r.err;
        r = RunProgram({"sha256sum", tarball});
        ASSERT_EQ(ExitCode(r), 0) << r.err;
        const std::string hash = r.out.substr(0, 64);
        // A tarball that is not the one named by its hash is refused.
        std::string wrong = hash;
        wrong[0] = wrong[0] == '0' ? '1' : '0';
        r = MakePackage(recipe, sdk, {"PKG_HASH=" + wrong, "prepare"});
        EXPECT_NE(ExitCode(r), 0) << r.out;
        EXPECT_TRUE(Contains(r.err, "hash mismatch")) << r.err;
        source = {"PKG_HASH=" + hash};
    } else {
        source = {"USE_SOURCE_DIR=" + tree};
    }

    source.insert(source.end(), {"compile", "V=s"});
    r = MakePackage(recipe, sdk, source);
    ASSERT_EQ(ExitCode(r), 0) << r.out << r.err;
    const std::string build_dir = MakeValue(recipe, sdk, "PKG_BUILD_DIR");
    EXPECT_EQ(build_dir, MakeValue(recipe, sdk, "BUILD_DIR") + "/uplinkd-cli-" + version);
    ASSERT_TRUE(PathExists(build_dir + "/CMakeLists.txt"));
    // The feed's patches apply to the release; a developer's tree is built
    // as it is, in place.
    EXPECT_EQ(ReadFile(build_dir + "/FEED_PATCH"), row.from_tarball ? "applied\n" : "");
    EXPECT_EQ(PathExists(tree + "/build-openwrt/CMakeCache.txt"), !row.from_tarball);

    const std::string ipkg = MakeValue(recipe, sdk, "PKG_INSTALL_DIR");
    const std::string staging_dir = MakeValue(recipe, sdk, "STAGING_DIR");
    const std::string arch = MakeValue(recipe, sdk, "ARCH_PACKAGES");
    const std::string image = build_dir + "/ipkg-" + arch + "/uplinkd-cli";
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
    Words staged;
    for (const std::string &file : FilesBelow(staging_dir))
        if (file.rfind("stamp/", 0) != 0)
            staged.push_back(file);
    EXPECT_EQ(staged, development);
    EXPECT_EQ(FilesBelow(image), (Words{"CONTROL/control", "usr/bin/uplinkd_cli"}));
    EXPECT_EQ(ReadFile(image + "/CONTROL/control"),
              "Package: uplinkd-cli\nVersion: " + version +
                  "-r1\nDepends: libc\nSource: uplinkd-cli\nLicense: MIT\nSection: net\n"
                  "Maintainer: uplinkd developers <uplinkd@example.org>\nArchitecture: " +
                  arch + "\n");

    // The program as the firmware's switches and the toolchain made it:
    // musl's loader and C library alone, no RPATH; a PIE when either the
    // switch or the compiler asks for one; bound at load time with its
    // relocations read-only, and the stack protector's calls in it, when
    // the firmware hardens, and not otherwise.
    const std::string program = image + "/usr/bin/uplinkd_cli";
    const std::string readelf = TheBuildTools().readelf;
    ProcResult header = RunProgram({readelf, "-h", "-W", program});
    ASSERT_EQ(ExitCode(header), 0) << header.err;
    const bool pie = row.pie_switch || row.toolchain_pie;
    EXPECT_TRUE(Contains(header.out, pie ? "DYN (Position-Independent Executable file)"
                                         : "EXEC (Executable file)"))
        << header.out;
    ProcResult dynamic = RunProgram({readelf, "-d", "-W", program});
    ASSERT_EQ(ExitCode(dynamic), 0) << dynamic.err;
    EXPECT_FALSE(Contains(dynamic.out, "(RPATH)")) << dynamic.out;
    EXPECT_FALSE(Contains(dynamic.out, "(RUNPATH)")) << dynamic.out;
    EXPECT_EQ(Contains(dynamic.out, "BIND_NOW"), row.hardening) << dynamic.out;
    Words needed;
    for (const std::string &line : SplitLines(dynamic.out))
        if (Contains(line, "(NEEDED)"))
            needed.push_back(line.substr(line.find('[')));
    EXPECT_EQ(needed, Words{"[libc.so]"});
    ProcResult segments = RunProgram({readelf, "-l", "-W", program});
    ASSERT_EQ(ExitCode(segments), 0) << segments.err;
    EXPECT_TRUE(Contains(segments.out, "[Requesting program interpreter: /lib/ld-musl-armhf.so.1]"))
        << segments.out;
    if (row.hardening) {
        EXPECT_TRUE(Contains(segments.out, "GNU_RELRO")) << segments.out;
    }
    ProcResult symbols = RunProgram({readelf, "--dyn-syms", "-W", program});
    ASSERT_EQ(ExitCode(symbols), 0) << symbols.err;
    EXPECT_EQ(Contains(symbols.out, " UND __stack_chk_fail"), row.hardening) << symbols.out;

    // Every compile line of the program and its modules carries the target
    // flags as the switches made them; its link line carries the linker
    // flags. The hardening is the firmware's alone: none of the options
    // that the project adds in a build it hardens itself.
    const std::string cflags = JoinedWords(MakeValue(recipe, sdk, "TARGET_CFLAGS"));
    const std::string ldflags = JoinedWords(MakeValue(recipe, sdk, "TARGET_LDFLAGS"));
    EXPECT_EQ(Contains(" " + cflags + " ", " -fstack-protector "), row.hardening) << cflags;
    EXPECT_EQ(Contains(" " + cflags + " ", " -fPIC "), row.pie_switch) << cflags;
    EXPECT_EQ(Contains(ldflags, "hardened-ld-pie.specs"), row.pie_switch) << ldflags;
    r = RunProgram({"ninja", "-C", build_dir + "/build-openwrt", "-t", "commands", "uplinkd_cli"});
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
    for (const std::string &command : SplitLines(r.out)) {
        std::string line = " " + JoinedWords(command) + " ";
        // The compiler flags, and at the link the linker flags after them.
        Words flags{cflags};
        if (Contains(line, " -c ")) {
            compiles++;
        } else if (Contains(line, " -o uplinkd_cli ")) {
            links++;
            flags.push_back(ldflags);
        } else {
            continue;
        }
        // The firmware's flags are taken out first: they are its own.
        for (const std::string &own : flags) {
            size_t at = line.find(" " + own + " ");
            EXPECT_NE(at, std::string::npos) << own << " not in " << line;
            if (at != std::string::npos)
                line.erase(at, own.size() + 1);
        }
        for (const std::string &option : project_hardening)
            EXPECT_FALSE(Contains(line, " " + option + " ")) << option << " in " << command;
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

    // A package of the daemon's kind (PKG_BUILD_DEPENDS:=uplinkd-cli)
    // builds against the staging tree with the modules' CMake package and
    // with pkg-config, and both of its programs run.
    r = MakePackage(consumer, sdk,
                    {"CONSUMER_DIR=" + SourcePath("tests/testdata/c_consumer"), "compile", "V=s"});
    ASSERT_EQ(ExitCode(r), 0) << r.out << r.err;
    const std::string consumer_dir = MakeValue(consumer, sdk, "PKG_BUILD_DIR");
    r = RunProgram({"ninja", "-C", consumer_dir, "-t", "commands", "consumer"});
    EXPECT_TRUE(Contains(r.out, " " + staging_dir + "/usr/lib/libuplinkd_ctrl.a ")) << r.out;
    const std::string consumer_image = consumer_dir + "/ipkg-" + arch + "/uplinkd-consumer";
    for (const char *name : {"consumer", "pkg-config-consumer"}) {
        SCOPED_TRACE(name);
        ProcResult run = RunMuslArm(consumer_image + "/usr/bin/" + name);
        EXPECT_EQ(run.out, ReadFile(SourcePath("tests/testdata/c_consumer/expected-output")));
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(ExitCode(run), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, OpenWrtBuild, testing::ValuesIn(kOpenWrtRows),
                         [](const testing::TestParamInfo<OpenWrtRow> &info) {
                             return std::string(info.param.name);
                         });

// ---- Builders' configurations -----------------------------------------

Words LinesBeginningWith(const std::string &text, const Words &prefixes);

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

// A link line's options as one word each: -Wl,-z,relro, "-Xlinker -z
// -Xlinker relro", "-Wl,-z -Wl,relro" and "-z relro" all as -zrelro.
Words LinkerOptions(const Words &words)
{
    Words parts;
    for (size_t i = 0; i < words.size(); i++) {
        const std::string &word = words[i];
        if (word == "-Xlinker" && i + 1 < words.size()) {
            parts.push_back(words[++i]);
            continue;
        }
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

// Each of options among words, in this order: the toolchain takes the last
// option of a kind, so a builder's option after the project's is its choice.
void ExpectInOrder(const Words &words, const Words &options, const std::string &line)
{
    size_t at = 0;
    for (const std::string &option : options) {
        size_t i = at;
        while (i < words.size() && words[i] != option)
            i++;
        EXPECT_LT(i, words.size()) << option << " not in, or not in the order of "
                                   << testing::PrintToString(options) << ": " << line;
        if (i < words.size())
            at = i + 1;
    }
}

const Words kEverything = {"relro",           "bindnow", "noexecstack", "pie",
                           "stack-protector", "fortify", "x86-ibt",     "x86-shstk"};
// The project's hardening, on the compile lines and, as LinkerOptions
// spells them, on the client's link line.
const Words kHardenedCompile = {"-D_FORTIFY_SOURCE=2", "-fstack-protector-strong",
                                "-fstack-clash-protection", "-fcf-protection", "-fPIE"};
const Words kHardenedLink = {"-zrelro", "-znow", "-znoexecstack", "-pie"};

// A way a builder configures the tree: what the client's ELF then shows and
// lacks, in check_hardening.sh's words, and what its build's commands hold.
// What the toolchain does by itself is left out of both (Debian's gcc links
// PIEs with RELRO and a non-executable stack unless told otherwise).
struct BuilderConfiguration {
    const char *name;
    // Run by /bin/sh before cmake, with the builder's variables (CC, CXX,
    // CFLAGS, CXXFLAGS, LDFLAGS) unset: sets and exports its own.
    std::string environment = "";
    // An OpenWrt firmware's switches (OpenWrtConfig), for its target flags
    // in the builder's variables and the recipe's CMAKE_OPTIONS first.
    Words openwrt_config = {};
    Words cmake_options = {"-DCMAKE_BUILD_TYPE=Release"};
    std::string config = ""; // the configuration built by a multi-configuration generator
    // The tests configured too (none built): their list of what the client's
    // ELF must show holds what it shows and nothing that it lacks.
    bool with_tests = true;
    Words shows = kEverything, lacks = {};
    // The optimisation options of each of the shipped code's compile lines,
    // in order (the last one decides), other options each holds, in order,
    // and options none holds.
    Words optimisation = {"-Os"};
    Words compiled_with = kHardenedCompile, compiled_without = {};
    // The client's link line's options, in order.
    Words linked_with = kHardenedLink;
    // The cross toolchain's prefix (its compiler, readelf and nm), for a
    // row built with a router target's toolchain file.
    std::string cross = "";
};

void PrintTo(const BuilderConfiguration &c, std::ostream *os)
{
    *os << c.name;
}

// OpenWrt's release flags as cmake.mk gives them.
const Words kOpenWrtRelease = {"-DCMAKE_BUILD_TYPE=Release", "-DCMAKE_C_FLAGS_RELEASE=-DNDEBUG",
                               "-DCMAKE_CXX_FLAGS_RELEASE=-DNDEBUG"};
// None of the project's hardening (the recipe turns it off).
const Words kNotHardened = {"-fstack-protector-strong", "-fstack-clash-protection",
                            "-fcf-protection", "-D_FORTIFY_SOURCE=2"};

const BuilderConfiguration kBuilderConfigurations[] = {
    // As debhelper runs cmake: dpkg-buildflags' flags, CPPFLAGS added to the
    // compilers', build type None. Its own -D_FORTIFY_SOURCE=2 meets the
    // project's at the same level.
    {.name = "DebianHardeningAllBuildTypeNone",
     .environment = "eval \"$(DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags "
                    "--export=sh)\"; export CFLAGS=\"$CFLAGS $CPPFLAGS\" CXXFLAGS=\"$CXXFLAGS "
                    "$CPPFLAGS\"",
     .cmake_options = {"-DCMAKE_BUILD_TYPE=None"},
     .optimisation = {"-O2"},
     .compiled_with = {"-D_FORTIFY_SOURCE=2", "-fstack-protector-strong", "-fcf-protection",
                       "-fPIE", "-g", "-O2", "-fstack-protector-strong", "-D_FORTIFY_SOURCE=2"},
     .linked_with = {"-zrelro", "-znow", "-znoexecstack", "-pie", "-zrelro", "-znow"}},
    // With the recipe's options (UPLINKD_HARDENING=OFF): only what OpenWrt's
    // switches put in the target flags.
    {.name = "OpenWrtHardened",
     .openwrt_config = OpenWrtConfig(false, true),
     .cmake_options = kOpenWrtRelease,
     .shows = {"relro", "bindnow", "stack-protector"},
     .lacks = {"x86-ibt", "x86-shstk"},
     .compiled_with = {"-fstack-protector"},
     .compiled_without = kNotHardened,
     .linked_with = {"-zrelro", "-znow"}},
    {.name = "OpenWrtUnhardened",
     .openwrt_config = OpenWrtConfig(false, false),
     .cmake_options = kOpenWrtRelease,
     .shows = {},
     .lacks = {"bindnow", "stack-protector", "fortify", "x86-ibt", "x86-shstk"},
     .compiled_with = {},
     .compiled_without = kNotHardened,
     .linked_with = {}},
    {.name = "StackProtectorAndFortifyTurnedOff",
     .environment = "export CFLAGS='-fno-stack-protector -U_FORTIFY_SOURCE' "
                    "CXXFLAGS='-fno-stack-protector -U_FORTIFY_SOURCE'",
     .shows = {"relro", "bindnow", "noexecstack", "pie", "x86-ibt", "x86-shstk"},
     .lacks = {"stack-protector", "fortify"},
     .compiled_with = {"-D_FORTIFY_SOURCE=2", "-fstack-protector-strong", "-fno-stack-protector",
                       "-U_FORTIFY_SOURCE"}},
    // Another level of _FORTIFY_SOURCE, as a definition or through the
    // preprocessor, with warnings as errors: the project's level would be a
    // redefinition.
    {.name = "FortifyLevel3WithWerror",
     .environment = "export CFLAGS='-D_FORTIFY_SOURCE=3 -Werror' "
                    "CXXFLAGS='-D_FORTIFY_SOURCE=3 -Werror'",
     .compiled_with = {"-fstack-protector-strong", "-D_FORTIFY_SOURCE=3", "-Werror"},
     .compiled_without = {"-D_FORTIFY_SOURCE=2"}},
    {.name = "FortifyLevel3ThroughThePreprocessorWithWerror",
     .environment = "export CFLAGS='-Wp,-D_FORTIFY_SOURCE=3 -Werror' "
                    "CXXFLAGS='-Wp,-D_FORTIFY_SOURCE=3 -Werror'",
     .compiled_with = {"-fstack-protector-strong", "-Wp,-D_FORTIFY_SOURCE=3", "-Werror"},
     .compiled_without = {"-D_FORTIFY_SOURCE=2"}},
    // An optimisation in the builder's CFLAGS, wherever it stands among
    // them (builders commonly give "-g -O2"), follows the project's -Os.
    {.name = "BuildersOptimisationAfterOtherFlags",
     .environment = "export CFLAGS='-g -O2' CXXFLAGS='-g -O2'",
     .with_tests = false,
     .optimisation = {"-Os", "-O2"},
     .compiled_with = {"-Os", "-fstack-protector-strong", "-g", "-O2"}},
    // The builder's code is not position independent: plain programs,
    // linked as such. (CMake's own compiler checks link that code into the
    // compiler's default PIE and fail, so GoogleTest is not found: the
    // client alone.)
    {.name = "NoPieCodeAlone",
     .environment = "export CFLAGS=-fno-PIE CXXFLAGS=-fno-PIE",
     .with_tests = false,
     .shows = {"relro", "bindnow", "noexecstack", "stack-protector", "fortify", "x86-ibt",
               "x86-shstk"},
     .lacks = {"pie"},
     .compiled_with = {"-fstack-protector-strong", "-fPIE", "-fno-PIE"},
     .linked_with = {"-zrelro", "-znow", "-znoexecstack", "-no-pie"}},
    {.name = "NoPieLink",
     .environment = "export LDFLAGS=-no-pie",
     .shows = {"relro", "bindnow", "noexecstack", "stack-protector", "fortify", "x86-ibt",
               "x86-shstk"},
     .lacks = {"pie"},
     .linked_with = {"-zrelro", "-znow", "-znoexecstack", "-pie", "-no-pie"}},
    // clang's C++ with glibc calls no checked function.
    {.name = "ClangRelease",
     .environment = "export CC=clang CXX=clang++",
     .shows = {"relro", "bindnow", "noexecstack", "pie", "stack-protector", "x86-ibt", "x86-shstk"},
     .lacks = {"fortify"}},
    // Every configuration of a multi-configuration generator is hardened
    // alike, but for _FORTIFY_SOURCE, which needs the optimiser.
    {.name = "NinjaMultiConfigRelease",
     .cmake_options = {"-G", "Ninja Multi-Config"},
     .config = "Release",
     .compiled_with = {"-fstack-protector-strong", "-fstack-clash-protection", "-fcf-protection",
                       "-fPIE", "-D_FORTIFY_SOURCE=2", "-Os"}},
    {.name = "NinjaMultiConfigDebug",
     .cmake_options = {"-G", "Ninja Multi-Config"},
     .config = "Debug",
     .shows = {"relro", "bindnow", "noexecstack", "pie", "stack-protector", "x86-ibt", "x86-shstk"},
     .lacks = {"fortify"},
     .optimisation = {},
     .compiled_with = {"-fstack-protector-strong", "-fstack-clash-protection", "-fcf-protection",
                       "-fPIE", "-g"},
     .compiled_without = {"-D_FORTIFY_SOURCE=2"}},
    // No build type given: the project's, Release.
    {.name = "NoBuildTypeGiven", .cmake_options = {}},
    // A builder's own release flags are kept as given: its -g, and no
    // optimisation of the project's, nor _FORTIFY_SOURCE, which needs one.
    {.name = "BuildersReleaseFlagsKept",
     .cmake_options = {"-DCMAKE_BUILD_TYPE=Release", "-DCMAKE_CXX_FLAGS_RELEASE=-g -DNDEBUG"},
     .shows = {"relro", "bindnow", "noexecstack", "pie", "stack-protector", "x86-ibt", "x86-shstk"},
     .lacks = {"fortify"},
     .optimisation = {},
     .compiled_with = {"-fstack-protector-strong", "-g"},
     .compiled_without = {"-D_FORTIFY_SOURCE=2"}},
    // A builder's choices in its release linker flags and in its control-flow
    // option's value are its own.
    {.name = "BuildersLinkerReleaseFlagsAndCfProtectionValueKept",
     .environment = "export CFLAGS=-fcf-protection=none CXXFLAGS=-fcf-protection=none",
     .cmake_options = {"-DCMAKE_BUILD_TYPE=Release",
                       "-DCMAKE_EXE_LINKER_FLAGS_RELEASE=-Wl,-z,lazy"},
     .shows = {"relro", "noexecstack", "pie", "stack-protector", "fortify"},
     .lacks = {"bindnow", "x86-ibt", "x86-shstk"},
     .compiled_with = {"-fcf-protection", "-fcf-protection=none"},
     .linked_with = {"-znow", "-zlazy"}},
    // The builder's options in their spaced spellings ("-U NAME",
    // "-z KEYWORD") win as the joined ones do.
    {.name = "BuildersSpacedOptions",
     .environment = "export CFLAGS='-U _FORTIFY_SOURCE' CXXFLAGS='-U _FORTIFY_SOURCE' "
                    "LDFLAGS='-z lazy -z execstack'",
     .shows = {"relro", "pie", "stack-protector", "x86-ibt", "x86-shstk"},
     .lacks = {"bindnow", "noexecstack", "fortify"},
     .compiled_with = {"-D_FORTIFY_SOURCE=2", "-U", "_FORTIFY_SOURCE"},
     .linked_with = {"-znow", "-znoexecstack", "-zlazy", "-zexecstack"}},
    // ... and in the linker's pairs, -Xlinker's and -Wl,'s.
    {.name = "BuildersLazyBindingInXlinkerPairs",
     .environment = "export LDFLAGS='-Xlinker -z -Xlinker lazy'",
     .shows = {"relro", "noexecstack", "pie", "stack-protector", "fortify", "x86-ibt", "x86-shstk"},
     .lacks = {"bindnow"},
     .linked_with = {"-zrelro", "-znow", "-znoexecstack", "-pie", "-zlazy"}},
    {.name = "BuildersLazyBindingInWlPairs",
     .environment = "export LDFLAGS='-Wl,-z -Wl,lazy'",
     .shows = {"relro", "noexecstack", "pie", "stack-protector", "fortify", "x86-ibt", "x86-shstk"},
     .lacks = {"bindnow"},
     .linked_with = {"-zrelro", "-znow", "-znoexecstack", "-pie", "-zlazy"}},
    // The builder's weaker or turned-off kinds, in its compiler and linker
    // flags, follow the project's stronger ones.
    {.name = "BuildersWeakerAndOffOptionsKept",
     .environment = "export CFLAGS='-fstack-protector -fno-stack-clash-protection' "
                    "CXXFLAGS='-fstack-protector -fno-stack-clash-protection' "
                    "LDFLAGS='-Wl,-z,norelro -Wl,-z,execstack'",
     .shows = {"bindnow", "pie", "stack-protector", "fortify", "x86-ibt", "x86-shstk"},
     .lacks = {"relro", "noexecstack"},
     .compiled_with = {"-fstack-protector-strong", "-fstack-clash-protection", "-fstack-protector",
                       "-fno-stack-clash-protection"},
     .linked_with = {"-zrelro", "-znoexecstack", "-znorelro", "-zexecstack"}},
    // The router's 64-bit ARM, with its toolchain file: branch protection
    // (BTI and pointer authentication) in place of x86's control-flow
    // protection, and a builder's -mbranch-protection=none after it wins.
    {.name = "Aarch64Cross",
     .cmake_options = {"-DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake",
                       "-DCMAKE_BUILD_TYPE=Release"},
     .with_tests = false,
     .shows = {"relro", "bindnow", "noexecstack", "pie", "stack-protector", "fortify",
               "aarch64-bti", "aarch64-pac"},
     .compiled_with = {"-D_FORTIFY_SOURCE=2", "-fstack-protector-strong",
                       "-fstack-clash-protection", "-mbranch-protection=standard", "-fPIE"},
     .cross = "aarch64-linux-gnu-"},
    {.name = "Aarch64CrossBranchProtectionOff",
     .environment = "export CFLAGS=-mbranch-protection=none CXXFLAGS=-mbranch-protection=none",
     .cmake_options = {"-DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake",
                       "-DCMAKE_BUILD_TYPE=Release"},
     .with_tests = false,
     .shows = {"relro", "bindnow", "noexecstack", "pie", "stack-protector", "fortify"},
     .lacks = {"aarch64-bti", "aarch64-pac"},
     .compiled_with = {"-fstack-protector-strong", "-mbranch-protection=standard",
                       "-mbranch-protection=none"},
     .cross = "aarch64-linux-gnu-"},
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
    for (const std::string &tool : {std::string("ninja"), std::string("clang++"),
                                    std::string("dpkg-buildflags"), c.cross + "g++"})
        if (!RequireProgram(tool.c_str()))
            return;
    TempDir work;
    const std::string build = work.path + "/build";
    std::string environment = c.environment;
    if (!c.openwrt_config.empty()) {
        // What cmake.mk gives cmake in the environment.
        const std::string cflags = RecipeValue("TARGET_CFLAGS", c.openwrt_config) + " " +
                                   RecipeValue("TARGET_CPPFLAGS", c.openwrt_config);
        environment = "export CFLAGS=" + Quoted(cflags) + " CXXFLAGS=" + Quoted(cflags) +
                      " LDFLAGS=" + Quoted(RecipeValue("TARGET_LDFLAGS", c.openwrt_config));
    }
    Words configure{"/bin/sh",
                    "-ec",
                    "unset CC CXX CFLAGS CXXFLAGS CPPFLAGS LDFLAGS\n" + environment +
                        "\nexec \"$@\"",
                    "sh",
                    CmakeCommand(),
                    "-S",
                    SourceDir(),
                    "-B",
                    build};
    if (!c.openwrt_config.empty()) {
        const Words options = SplitWords(RecipeValue("CMAKE_OPTIONS"));
        ASSERT_FALSE(options.empty());
        configure.insert(configure.end(), options.begin(), options.end());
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
        for (const std::string &shown : c.shows)
            EXPECT_TRUE(HasWord(promised, shown)) << shown << " not promised: " << lines[0];
        for (const std::string &absent : c.lacks)
            EXPECT_FALSE(HasWord(promised, absent)) << absent << " promised: " << lines[0];
    }

    Words compile{CmakeCommand(), "--build",     build,        "--verbose",
                  "--target",     "uplinkd_cli", "uplinkd-sim"};
    if (!c.config.empty())
        compile.insert(compile.end(), {"--config", c.config});
    r = RunProgram(compile, nullptr, 600);
    ASSERT_EQ(ExitCode(r), 0) << r.out << r.err;

    // The build's own commands: the shipped code's compile lines and the
    // client's link line hold the row's options in its order. What ships is
    // lean in every configuration: no exceptions, RTTI or unwind tables, and
    // a section per function and per datum, which the linker drops when the
    // client does not use them.
    const Words lean = {
        "-fno-exceptions",    "-fno-rtti",           "-fno-asynchronous-unwind-tables",
        "-fno-unwind-tables", "-ffunction-sections", "-fdata-sections"};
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
                for (const std::string &option : lean)
                    EXPECT_TRUE(HasWord(words, option)) << option << " not in: " << line;
                ExpectInOrder(words, c.compiled_with, line);
                for (const std::string &option : c.compiled_without)
                    EXPECT_FALSE(HasWord(words, option)) << option << " in: " << line;
                // A builder's newer compiler and its new warnings must not
                // fail its build: -Werror only when asked for.
                EXPECT_EQ(HasWord(words, "-Werror"), Contains(c.environment, "-Werror")) << line;
            }
            if (words[i] == "-o" && (next == "uplinkd_cli" || EndsWith(next, "/uplinkd_cli"))) {
                linked++;
                // libgcc's helpers (ARM's division) linked in, not taken
                // from libgcc_s at run time.
                EXPECT_TRUE(HasWord(words, "-static-libgcc")) << line;
                ExpectInOrder(LinkerOptions(words), c.linked_with, line);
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
        Words argv{"sh",           SourcePath("scripts/check_hardening.sh"),
                   client,         c.cross + "readelf",
                   c.cross + "nm", list};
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
    if (RequireProgram("make")) {
        EXPECT_EQ(RecipeValue("PKG_VERSION"), version) << "packaging/openwrt/Makefile";
    }
    // The changelog's newest entry, its first line: "source (version) ...".
    const std::string changelog = ReadFile(SourcePath("debian/changelog"));
    const size_t open = changelog.find(" ("), close = changelog.find(')');
    ASSERT_TRUE(open != std::string::npos && close != std::string::npos && open < close &&
                close < changelog.find('\n'))
        << changelog;
    EXPECT_EQ(changelog.substr(open + 2, close - open - 2), version) << "debian/changelog";
    // The pkg-config file that the install writes, its Version line whole
    // (pkg-config --atleast-version=1.0 compares it).
    const Words pc = LinesBeginningWith(ReadFile(BuildPath("uplinkd.pc.install")), {"Version:"});
    EXPECT_EQ(pc, Words{"Version: " + version}) << "uplinkd.pc";
}

// ---- Debian -----------------------------------------------------------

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
    std::string arch;       // dpkg's name
    bool cross;             // dpkg-buildpackage -a<arch>, no build profile
    std::string c_compiler; // for a program built against libuplinkd-dev
    Words cmake_options;    // for its CMake build
    // Empty when the host runs its programs; else the build is given it
    // (CMAKE_CROSSCOMPILING_EMULATOR in its environment), and its unit
    // tests run through it.
    Words emulator;
};

// The fields of one stanza of a deb822 file (a package's control file,
// debian/tests/control) that the test reads; a field's continuation
// lines are joined to it.
using Stanza = std::map<std::string, std::string>;

std::vector<Stanza> ReadStanzas(const std::string &text)
{
    std::vector<Stanza> stanzas(1);
    std::string field;
    for (const std::string &line : SplitLines(text + "\n")) {
        if (line.empty()) {
            if (!stanzas.back().empty())
                stanzas.emplace_back();
        } else if (line[0] == '#') {
            continue;
        } else if (isspace((unsigned char)line[0]) && !field.empty()) {
            stanzas.back()[field] += " " + JoinedWords(line.substr(1));
        } else if (line.find(':') != std::string::npos) {
            field = line.substr(0, line.find(':'));
            stanzas.back()[field] = JoinedWords(line.substr(line.find(':') + 1));
            if (!stanzas.back()[field].empty() && stanzas.back()[field][0] == ' ')
                stanzas.back()[field].erase(0, 1);
        }
    }
    if (stanzas.back().empty())
        stanzas.pop_back();
    return stanzas;
}

// The package names of a dependency field, without versions or
// architecture qualifiers.
Words DependencyNames(const std::string &field)
{
    Words names;
    for (const std::string &word : SplitWords(field)) {
        if (word[0] == '(' || word.back() == ')')
            continue;
        std::string name = word.substr(0, word.find_first_of(":,|"));
        if (!name.empty())
            names.push_back(name);
    }
    return names;
}

// What a testbed that installs the packages names holds: those packages,
// the essential ones, and what each depends on in turn (a virtual name by
// the packages that provide it), as the packages installed here say.
std::set<std::string> InstalledClosure(const Words &names)
{
    ProcResult r = RunProgram({"dpkg-query", "-W", "-f",
                               "${Package}\t${Essential}\t${Provides}\t${Pre-Depends}, "
                               "${Depends}\n"});
    EXPECT_EQ(ExitCode(r), 0) << r.err;
    std::map<std::string, Words> needs;
    Words todo = names;
    for (const std::string &line : SplitLines(r.out)) {
        std::vector<std::string> fields(1);
        for (char ch : line)
            if (ch == '\t')
                fields.emplace_back();
            else
                fields.back() += ch;
        if (fields.size() != 4)
            continue;
        const Words depends = DependencyNames(fields[3]);
        needs[fields[0]].insert(needs[fields[0]].end(), depends.begin(), depends.end());
        for (const std::string &provided : DependencyNames(fields[2]))
            needs[provided].push_back(fields[0]);
        if (fields[1] == "yes")
            todo.push_back(fields[0]);
    }
    std::set<std::string> closure;
    while (!todo.empty()) {
        const std::string name = todo.back();
        todo.pop_back();
        if (!closure.insert(name).second)
            continue;
        const auto it = needs.find(name);
        if (it != needs.end())
            todo.insert(todo.end(), it->second.begin(), it->second.end());
    }
    return closure;
}

// The programs that the last traced run executed, by the absolute names
// they were run by, those under skip (the packages under test, the test's
// own builds) left out.
std::set<std::string> ExecutedPrograms(const std::string &skip)
{
    std::set<std::string> programs;
    static const std::regex exec(R"re(^execve\("(/[^"]+)")re");
    std::smatch m;
    for (const std::string &call : TracedCalls())
        if (std::regex_search(call, m, exec) && m[1].str().rfind(skip + "/", 0) != 0 &&
            access(m[1].str().c_str(), X_OK) == 0)
            programs.insert(m[1].str());
    return programs;
}

// The packages that hold a file, as dpkg knows it: by the name its package
// gave it, which may be the link's (/bin/sh) or the target's, with or
// without /usr in front.
Words PackagesHolding(const std::string &path)
{
    Words names{path};
    char real[PATH_MAX];
    if (realpath(path.c_str(), real) != nullptr)
        names.push_back(real);
    for (size_t i = 0, n = names.size(); i < n; i++)
        if (names[i].rfind("/usr/", 0) == 0)
            names.push_back(names[i].substr(4));
    for (const std::string &name : names) {
        ProcResult r = RunProgram({"dpkg-query", "-S", name});
        for (const std::string &line : SplitLines(r.out)) {
            const size_t colon = line.rfind(": ");
            if (ExitCode(r) != 0 || colon == std::string::npos || line.substr(colon + 2) != name ||
                line.rfind("diversion ", 0) == 0)
                continue;
            Words packages;
            for (std::string package : SplitWords(line.substr(0, colon))) {
                if (package.back() == ',')
                    package.pop_back();
                packages.push_back(package.substr(0, package.find(':')));
            }
            return packages;
        }
    }
    return {};
}

// Builds the binary packages from a copy of the tree, checks them with
// lintian, unpacks them into a root of their own, and checks what they
// install: the files, the documentation, the client against the development
// daemon, and a C program built against the development package. Runs in
// the sandbox, whose /tmp is private.
void BuildAndCheckDebianPackages(const DebianTarget &target)
{
    for (const char *tool : {"dpkg-buildpackage", "dh", "lintian", "git", "pkg-config", "strace"})
        if (!RequireProgram(tool))
            return;
    if (!SandboxRequire())
        return;
    TempDir work;
    const std::string tree = work.path + "/uplinkd-cli";
    CopyTree(SandboxSourceDir(), tree);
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
    const std::string jobs = std::to_string(sysconf(_SC_NPROCESSORS_ONLN));
    r = RunProgram({"chown", "-R", "65534:65534", work.path});
    ASSERT_EQ(ExitCode(r), 0) << r.err;
    Words build{"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "env"};
    for (const char *name :
         {"CFLAGS", "CXXFLAGS", "CPPFLAGS", "LDFLAGS", "MAKEFLAGS", "DEB_BUILD_PROFILES"})
        build.insert(build.end(), {"-u", name});
    build.insert(build.end(), {"-u", "CMAKE_CROSSCOMPILING_EMULATOR"});
    if (!target.emulator.empty()) {
        std::string list;
        for (const std::string &word : target.emulator)
            list += (list.empty() ? "" : ";") + word;
        build.push_back("CMAKE_CROSSCOMPILING_EMULATOR=" + list);
    }
    build.insert(build.end(), {"HOME=" + work.path, "DEB_BUILD_OPTIONS=parallel=" + jobs,
                               "dpkg-buildpackage", "-us", "-uc", "-b"});
    if (target.cross)
        build.push_back("-a" + target.arch);
    r = RunIn(tree, build, 1200);
    ASSERT_EQ(ExitCode(r), 0) << r.out << r.err;
    // The unit tests ran in the build, as many at once as parallel= said,
    // where the build's programs run (natively, or through the emulator it
    // was given); what does not ship was not built. (Where neither runs
    // them, the rules skip them: RulesConfigureTheTestsOnlyWhereTheyRun.)
    EXPECT_TRUE(Contains(r.out, "Label Time Summary:\nunit ")) << r.out;
    EXPECT_TRUE(Contains(r.out, "100% tests passed, 0 tests failed")) << r.out;
    EXPECT_TRUE(Contains(r.out, "ARGS\\+=-j" + jobs + " ")) << r.out;
    // debhelper's own ctest arguments reached ctest, not only its command
    // line: its --verbose shows each test's command.
    EXPECT_TRUE(Contains(r.out, ": Test command: ")) << r.out;
    EXPECT_FALSE(Contains(r.out, "unit tests skipped")) << r.out;
    if (!target.emulator.empty()) {
        EXPECT_TRUE(Contains(r.out, "-DCMAKE_CROSSCOMPILING_EMULATOR=" + target.emulator[0]))
            << r.out;
    }
    r = Shell("cd " + Quoted(tree) + "; ls obj-*/uplinkd_cli && ! ls obj-*/uplinkd-sim");
    EXPECT_EQ(ExitCode(r), 0) << r.out << r.err;

    const std::string stem = "_" + version + "_" + target.arch;
    const std::string changes = work.path + "/uplinkd-cli" + stem + ".changes";
    ASSERT_TRUE(PathExists(changes));
    // From the work folder: lintian goes back to where it started, and the
    // build folder is out of sight when it lies under the sandbox's /tmp.
    r = RunIn(work.path,
              {"lintian", "--fail-on", "error,warning", "--tag-display-limit", "0", changes}, 300);
    EXPECT_EQ(ExitCode(r), 0) << r.out << r.err;
    EXPECT_EQ(LinesBeginningWith(r.out, {"E:", "W:"}), Words{}) << r.out;

    // Each package alone, then both in one root.
    struct Package {
        std::string name;
        Words files;
        std::string multi_arch;
        Words depends;
    };
    const std::string lib = "usr/lib/" + multiarch + "/";
    const Package packages[] = {
        {"uplinkd-cli",
         {"usr/bin/uplinkd_cli", "usr/share/bash-completion/completions/uplinkd_cli",
          "usr/share/doc/uplinkd-cli/changelog.gz", "usr/share/doc/uplinkd-cli/copyright",
          "usr/share/man/man1/uplinkd_cli.1.gz"},
         "foreign",
         {"libc6"}},
        {"libuplinkd-dev",
         {"usr/include/uplinkd/ctrl.h", "usr/include/uplinkd/utils.h", "usr/include/uplinkd/zeb.h",
          lib + "cmake/uplinkd/uplinkdConfig.cmake",
          lib + "cmake/uplinkd/uplinkdConfigVersion.cmake",
          lib + "cmake/uplinkd/uplinkdTargets-none.cmake",
          lib + "cmake/uplinkd/uplinkdTargets.cmake", lib + "libuplinkd_ctrl.a",
          lib + "libuplinkd_utils.a", lib + "libuplinkd_zeb.a", lib + "pkgconfig/uplinkd.pc",
          "usr/share/doc/libuplinkd-dev/changelog.gz", "usr/share/doc/libuplinkd-dev/copyright"},
         "same",
         {}},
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
        // What an install goes by: the architecture, whether one of
        // another architecture serves (foreign) or installs beside it
        // (same), and what it needs.
        r = RunProgram({"dpkg-deb", "-f", deb});
        ASSERT_EQ(ExitCode(r), 0) << r.err;
        const std::vector<Stanza> control = ReadStanzas(r.out);
        ASSERT_EQ(control.size(), 1u) << r.out;
        auto field = [&](const char *name) {
            auto found = control[0].find(name);
            return found == control[0].end() ? std::string() : found->second;
        };
        EXPECT_EQ(field("Package"), package.name);
        EXPECT_EQ(field("Architecture"), target.arch);
        EXPECT_EQ(field("Multi-Arch"), package.multi_arch);
        EXPECT_EQ(DependencyNames(field("Depends")), package.depends) << field("Depends");
    }

    // The documentation as the tree has it.
    r = RunProgram({"gzip", "-dc", root + "/usr/share/man/man1/uplinkd_cli.1.gz"});
    EXPECT_EQ(ExitCode(r), 0) << r.err;
    EXPECT_EQ(r.out, ReadFile(tree + "/man/uplinkd_cli.1"));
    EXPECT_EQ(ReadFile(root + "/usr/share/bash-completion/completions/uplinkd_cli"),
              ReadFile(tree + "/completion/uplinkd_cli"));

    // The installed client, through the emulator: without a daemon, and
    // against the development daemon, whose log shows what it was sent.
    // (Natively, the autopkgtest client-against-development-daemon below
    // runs the same.)
    if (!target.emulator.empty()) {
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
    }

    // The development package as a C program's build takes it: its
    // pkg-config file (read with the unpacked root as the sysroot) and its
    // CMake package (the root as the prefix searched), as the autopkgtest
    // builds a consumer on a testbed where the packages are installed.
    const std::string pc_dir = root + "/" + lib + "pkgconfig";
    // The .pc file names the system's folders as they are, so that
    // pkg-config, which knows its own architecture's, leaves them out.
    const std::string pc = ReadFile(pc_dir + "/uplinkd.pc");
    EXPECT_TRUE(Contains(pc, "prefix=/usr\nlibdir=${prefix}/lib/" + multiarch + "\n")) << pc;
    if (target.emulator.empty()) {
        r = RunProgram({"env", "PKG_CONFIG_PATH=" + pc_dir, "pkg-config", "--libs", "uplinkd"});
        EXPECT_EQ(r.out, "-luplinkd_ctrl -luplinkd_utils -luplinkd_zeb \n") << r.err;
    }
    const Words installed = {"PATH=" + root + "/usr/bin:" + getenv("PATH"),
                             "PKG_CONFIG_SYSROOT_DIR=" + root, "PKG_CONFIG_PATH=" + pc_dir,
                             "CMAKE_PREFIX_PATH=" + root + "/usr"};

    // The autopkgtests, as autopkgtest runs them on a testbed with the
    // packages installed: from the tree, in a folder of their own
    // (AUTOPKGTEST_TMP); standard error is a failure, as no test allows it.
    // (Natively: the armhf programs need the emulator.)
    std::map<std::string, Stanza> autopkgtests;
    for (const Stanza &stanza : ReadStanzas(ReadFile(tree + "/debian/tests/control")))
        for (const std::string &name : SplitWords(stanza.count("Tests") ? stanza.at("Tests") : ""))
            autopkgtests[name] = stanza;
    ASSERT_EQ(autopkgtests.size(), 2u);
    const Stanza &client_test = autopkgtests["client-against-development-daemon"];
    EXPECT_EQ(DependencyNames(client_test.at("Depends"))[0], "uplinkd-cli");
    // It mounts a /var/run of its own.
    EXPECT_EQ(client_test.at("Restrictions"), "needs-root");
    const Stanza &consumer_test = autopkgtests["libuplinkd-dev-consumer"];
    EXPECT_EQ(DependencyNames(consumer_test.at("Depends"))[0], "libuplinkd-dev");
    EXPECT_EQ(consumer_test.count("Restrictions"), 0u);
    if (target.emulator.empty()) {
        for (const auto &test : autopkgtests) {
            SCOPED_TRACE(test.first);
            const std::string tmp = work.path + "/autopkgtest-" + test.first;
            ASSERT_EQ(ExitCode(RunProgram({"mkdir", tmp})), 0);
            Words run{"env"};
            run.insert(run.end(), installed.begin(), installed.end());
            run.insert(run.end(), {"AUTOPKGTEST_TMP=" + tmp, "debian/tests/" + test.first});
            r = RunTraced({"-f", "-e", "trace=execve"}, run, InFolder(tree), 600);
            EXPECT_EQ(r.err, "");
            EXPECT_EQ(ExitCode(r), 0) << r.out;
            // Every program it ran comes with what its Depends installs:
            // a testbed holds nothing else.
            const std::set<std::string> holds =
                InstalledClosure(DependencyNames(test.second.at("Depends")));
            const std::set<std::string> programs = ExecutedPrograms(work.path);
            EXPECT_TRUE(programs.count("/usr/bin/cmake") != 0 || programs.count("/bin/cmake") != 0)
                << "the run was not traced";
            for (const std::string &program : programs) {
                Words packages = PackagesHolding(program);
                std::string owners;
                bool held = false;
                for (const std::string &package : packages) {
                    held = held || holds.count(package) != 0;
                    owners += " " + package;
                }
                EXPECT_TRUE(held) << program << " (of" << owners
                                  << ") is not installed by: " << test.second.at("Depends");
            }
        }
    }

    // The consumer's build for the target, run through the emulator, and
    // the CMake package, which takes version 1.0 and refuses 2.0.
    std::string cmake_options, emulator;
    for (const std::string &option : target.cmake_options)
        cmake_options += (cmake_options.empty() ? "" : " ") + option;
    for (const std::string &word : target.emulator)
        emulator += (emulator.empty() ? "" : " ") + word;
    for (const char *version : {"1.0", "2.0"}) {
        SCOPED_TRACE(version);
        const std::string out = work.path + "/consumer-" + version;
        ASSERT_EQ(ExitCode(RunProgram({"mkdir", out})), 0);
        Words run{"env"};
        run.insert(run.end(), installed.begin(), installed.end());
        run.insert(run.end(),
                   {"CC=" + target.c_compiler, "CONSUMER_CMAKE_OPTIONS=" + cmake_options,
                    "CONSUMER_RUN=" + emulator, std::string("CONSUMER_VERSION=") + version,
                    tree + "/tests/testdata/c_consumer/check-installed.sh", out});
        r = RunProgram(run, nullptr, 600);
        if (std::string(version) == "2.0") {
            EXPECT_NE(ExitCode(r), 0) << r.out;
            EXPECT_TRUE(Contains(JoinedWords(r.err), "version: 1.0")) << r.err;
        } else {
            EXPECT_EQ(ExitCode(r), 0) << r.out << r.err;
            EXPECT_EQ(r.err, "");
        }
    }
}

bool DebianPackageInstalled(const std::string &name)
{
    ProcResult r = RunProgram({"dpkg-query", "-W", "-f", "${Status}", name});
    return RequireInCi(ExitCode(r) == 0 && Contains(r.out, "ok installed"),
                       name + " is not installed");
}

// Whether the package build configures and runs the tests, as debian/rules
// decides it from the builder's options and the host: nocheck always wins;
// a cross build tests only where the host runs its programs or an emulator
// is named, and a plain one says why it skips them. Read from make's dry
// run of the configure and test steps.
TEST(DebianPackage, RulesConfigureTheTestsOnlyWhereTheyRun)
{
    for (const char *tool : {"make", "dpkg-architecture"})
        if (!RequireProgram(tool))
            return;
    struct Row {
        const char *options, *host_arch, *emulator, *expected;
        bool skipped; // said to be skipped: the host cannot run them
    };
    const Row rows[] = {
        {"", "", "", "-DBUILD_TESTING=ON -DUPLINKD_WERROR=OFF", false},
        {"nocheck", "", "", "-DBUILD_TESTING=OFF -DUPLINKD_WERROR=OFF", false},
        {"parallel=2 nocheck", "", "", "-DBUILD_TESTING=OFF -DUPLINKD_WERROR=OFF", false},
        {"", "armhf", "", "-DBUILD_TESTING=OFF -DUPLINKD_WERROR=OFF", true},
        {"crossbuildcanrunhostbinaries", "armhf", "", "-DBUILD_TESTING=ON -DUPLINKD_WERROR=OFF",
         false},
        {"", "armhf", "qemu-arm;-L;/usr/arm-linux-gnueabihf",
         "-DBUILD_TESTING=ON -DUPLINKD_WERROR=OFF "
         "\"-DCMAKE_CROSSCOMPILING_EMULATOR=qemu-arm;-L;/usr/arm-linux-gnueabihf\"",
         false},
        {"nocheck", "armhf", "qemu-arm;-L;/usr/arm-linux-gnueabihf",
         "-DBUILD_TESTING=OFF -DUPLINKD_WERROR=OFF", false},
        {"nocheck crossbuildcanrunhostbinaries", "armhf", "",
         "-DBUILD_TESTING=OFF -DUPLINKD_WERROR=OFF", false},
    };
    for (const Row &row : rows) {
        std::string environment = "DEB_BUILD_OPTIONS=" + Quoted(row.options);
        if (*row.host_arch != '\0')
            environment += " DEB_HOST_ARCH=" + Quoted(row.host_arch);
        if (*row.emulator != '\0')
            environment += " CMAKE_CROSSCOMPILING_EMULATOR=" + Quoted(row.emulator);
        ProcResult r =
            Shell("cd " + Quoted(SourceDir()) + " && env -i PATH=/usr/bin:/bin " + environment +
                  " make -n -s -f debian/rules override_dh_auto_configure");
        EXPECT_EQ(ExitCode(r), 0) << r.err;
        // An empty emulator argument leaves a blank at the end of the line.
        std::string line = r.out;
        while (!line.empty() && (line.back() == '\n' || line.back() == ' '))
            line.pop_back();
        const std::string where =
            std::string(row.options) + " / " + row.host_arch + " / " + row.emulator;
        EXPECT_EQ(line, "dh_auto_configure -- " + std::string(row.expected)) << where;
        // The test step runs the unit tests exactly where they are built.
        r = Shell("cd " + Quoted(SourceDir()) + " && env -i PATH=/usr/bin:/bin " + environment +
                  " make -n -s -f debian/rules override_dh_auto_test");
        EXPECT_EQ(ExitCode(r), 0) << r.err;
        EXPECT_EQ(Contains(r.out, "dh_auto_test -- \"ARGS+=-L unit\"\n"),
                  Contains(row.expected, "-DBUILD_TESTING=ON"))
            << where << ": " << r.out;
        EXPECT_EQ(Contains(r.out, "uplinkd-cli: unit tests skipped: the build machine cannot run "
                                  "armhf programs\"\n"),
                  row.skipped)
            << where << ": " << r.out;
    }
}

// Build-Depends asks for the CMake that the package build needs: the
// tests, which the build runs, need a later one than the rest of the tree.
TEST(DebianPackage, BuildDependsAsksForTheCmakeTheBuildNeeds)
{
    auto version_of = [](const std::string &file, const std::regex &pattern) {
        std::smatch m;
        const std::string text = ReadFile(SourcePath(file));
        EXPECT_TRUE(std::regex_search(text, m, pattern)) << file;
        return m.empty() ? std::string() : m[1].str();
    };
    auto parts = [](const std::string &version) {
        std::vector<int> numbers;
        std::string number;
        for (char ch : version + ".")
            if (ch == '.') {
                numbers.push_back(atoi(number.c_str()));
                number.clear();
            } else {
                number += ch;
            }
        return numbers;
    };
    const std::string whole =
        version_of("CMakeLists.txt", std::regex(R"(cmake_minimum_required\(VERSION ([0-9.]+)\))"));
    const std::string tests =
        version_of("cmake/Tests.cmake", std::regex(R"(CMAKE_VERSION VERSION_LESS ([0-9.]+))"));
    const std::string needed = parts(tests) < parts(whole) ? whole : tests;
    const std::string asked =
        version_of("debian/control", std::regex(R"(\bcmake \(>= ([0-9.]+)\))"));
    EXPECT_EQ(asked, needed);
}

TEST(DebianPackage, NativePackagesBuildLintCleanAndRun)
{
    ProcResult arch = RunProgram({"dpkg", "--print-architecture"});
    ASSERT_EQ(ExitCode(arch), 0) << arch.err;
    BuildAndCheckDebianPackages({arch.out.substr(0, arch.out.find('\n')), false, "cc", {}, {}});
}

// The router's architecture, built as Debian cross-builds: the packages'
// programs run under qemu with the cross C library first, as in
// cmake/debian-cross.cmake (the host's loader cache may hold libc6:armhf's
// libraries, which that loader cannot use). The build is given the
// emulator and runs the unit tests through it; that a plain cross build
// skips them, the rules' own test shows.
DebianTarget Armhf()
{
    return {"armhf",
            true,
            "arm-linux-gnueabihf-gcc",
            {"-DCMAKE_SYSTEM_NAME=Linux", "-DCMAKE_SYSTEM_PROCESSOR=arm"},
            {"qemu-arm", "-L", "/usr/arm-linux-gnueabihf", "-E",
             "LD_LIBRARY_PATH=/usr/arm-linux-gnueabihf/lib"}};
}

bool ArmhfCrossAvailable()
{
    return DebianPackageInstalled("crossbuild-essential-armhf") &&
           DebianPackageInstalled("libc6-dev:armhf") && RequireProgram("qemu-arm");
}

TEST(DebianPackage, ArmhfCrossPackagesBuildLintCleanAndRun)
{
    if (ArmhfCrossAvailable())
        BuildAndCheckDebianPackages(Armhf());
}

} // namespace
