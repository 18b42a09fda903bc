// What ships beside the program: the man page, the bash completion and the
// install rules, kept in agreement with the program's own listing.
#include <ctype.h>
#include <sys/stat.h>

#include <algorithm>
#include <functional>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli.h"
#include "test_support.h"

namespace
{

using Words = std::vector<std::string>;

// The completion's offers for a command line whose last word is being typed.
Words Complete(const Words &line)
{
    // Each word is wrapped in single quotes, so an empty last word still becomes an element of
    // COMP_WORDS; a word with a quote of its own would break the script. The line must hold at
    // least one word, as COMP_CWORD is its size less one: {"uplinkd_cli", "set-lte-gps", "d"}
    // gives index 2, the word being typed.
    std::string words;
    for (const std::string &w : line)
        words += " '" + w + "'";
    std::string script = "source '" + SourcePath("completion/uplinkd_cli") + "'; COMP_WORDS=(" +
                         words + "); COMP_CWORD=" + std::to_string(line.size() - 1) +
                         "; _uplinkd_cli; printf '%s\\n' \"${COMPREPLY[@]}\"";
    ProcResult r = RunProgram({"bash", "-c", script});
    // EXPECT, not ASSERT: GoogleTest's fatal assertions return without a value, so they compile
    // only in functions returning void. A failure is recorded and the helper still returns what it
    // read.
    EXPECT_EQ(ExitCode(r), 0) << r.err;
    Words offers = SplitLines(r.out);
    // With an empty COMPREPLY, printf still runs its format once and prints a lone newline. That
    // single empty line means no offers, so it must not reach the comparison as an offer of "".
    if (offers == Words{""})
        offers.clear();
    return offers;
}

Words ListingWords()
{
    // With no command word the listing needs no daemon.
    ProcResult r = RunProgram(TargetCommand(BuildPath("uplinkd_cli")));
    EXPECT_EQ(ExitCode(r), 0);
    Words words;
    // Rows are indented by two spaces, the "commands:" heading is not. In "  stats = get uplinkd
    // statistic" the next space is at 7, so 7 - 2 = 5 characters from offset 2 give "stats".
    for (const std::string &line : SplitLines(r.out))
        if (line.compare(0, 2, "  ") == 0)
            words.push_back(line.substr(2, line.find(' ', 2) - 2));
    return words;
}

Words ManPageWords()
{
    // The entries of the COMMANDS section: ".It Cm <word> ...".
    Words words;
    bool in_commands = false;
    for (const std::string &line : SplitLines(ReadFile(SourcePath("man/uplinkd_cli.1")))) {
        // Each section heading switches the flag on or off, so .It Cm entries in other sections
        // are not taken for commands. The word starts at offset 7 and ends at the next space; with
        // no space after it, the length runs past the end and substr stops at the end of the line.
        if (line.compare(0, 4, ".Sh ") == 0)
            in_commands = line == ".Sh COMMANDS";
        else if (in_commands && line.compare(0, 7, ".It Cm ") == 0)
            words.push_back(line.substr(7, line.find(' ', 7) - 7));
    }
    return words;
}

// The program's own table: everything shipped beside it must follow it.
Words TableWords()
{
    Words words;
    // Read from the table linked into this test, whereas ListingWords() runs the built program.
    // The closing row with a null name ends the loop.
    for (const cli_command *cmd = cli_commands; cmd->name != nullptr; cmd++)
        words.push_back(cmd->name);
    return words;
}

TEST(Docs, ListingManPageAndCompletionNameTheSameCommands)
{
    const Words table = TableWords();
    // Without this, an empty table would agree with listings that also came back empty.
    ASSERT_FALSE(table.empty());
    // The vectors are compared element by element, so a different order or a repeated command
    // fails as well as a missing one.
    EXPECT_EQ(ListingWords(), table);
    EXPECT_EQ(ManPageWords(), table);
    EXPECT_EQ(Complete({"uplinkd_cli", ""}), table);
    // With 23 rows the README must contain "list its 23 commands". The search is for the exact
    // text, so the phrase must stay on one line there.
    std::string count = "list its " + std::to_string(table.size()) + " commands";
    EXPECT_NE(ReadFile(SourcePath("README.md")).find(count), std::string::npos) << count;
}

TEST(Docs, CompletionOffersAllowedWordsInTheirPositions)
{
    struct Case {
        Words line;
        Words offers;
    };
    // The last word of each line is the one being typed, and "" asks for everything that fits its
    // position. Offers are expected in order. Free-form arguments, as for lte-ip, and positions
    // after the last known one offer nothing. The bare "set" case follows cli_dispatch(): the
    // first row that begins with it is set-lte-airplane-mode, hence enable and disable.
    const Case cases[] = {
        {{"uplinkd_cli", "set-lte-"}, {"set-lte-airplane-mode", "set-lte-gps", "set-lte-roaming"}},
        {{"uplinkd_cli", "st"}, {"stats"}},
        {{"uplinkd_cli", "x"}, {}},
        {{"uplinkd_cli", "set-lte-gps", ""}, {"enable", "disable"}},
        {{"uplinkd_cli", "set-lte-gps", "d"}, {"disable"}},
        {{"uplinkd_cli", "set-lte-gps", "enable", ""}, {}},
        {{"uplinkd_cli", "set-lte-airplane-mode", ""}, {"enable", "disable"}},
        {{"uplinkd_cli", "set-lte-roaming", ""}, {"primary", "secondary"}},
        {{"uplinkd_cli", "set-lte-roaming", "primary", ""}, {"enable", "disable"}},
        {{"uplinkd_cli", "lte-bandlock", "s"}, {"secondary"}},
        {{"uplinkd_cli", "lte-bandlock", "primary", ""}, {"3G", "4G"}},
        {{"uplinkd_cli", "lte-bandlock", "primary", "4G", ""}, {}},
        {{"uplinkd_cli", "set-internet-host", ""}, {"idx="}},
        {{"uplinkd_cli", "set-internet-host", "idx=1", ""}, {"addr=", "portno="}},
        {{"uplinkd_cli", "set-internet-host", "idx=1", "addr=x", "p"}, {"portno="}},
        {{"uplinkd_cli", "help", "set-lte-r"}, {"set-lte-roaming"}},
        {{"uplinkd_cli", "stats", ""}, {}},
        {{"uplinkd_cli", "lte-ip", ""}, {}},
        // The command word as the client resolves it: shortened, any case.
        {{"uplinkd_cli", "SET-LTE-R", "p"}, {"primary"}},
        {{"uplinkd_cli", "set", ""}, {"enable", "disable"}}, // set-lte-airplane-mode
    };
    for (const Case &c : cases)
        EXPECT_EQ(Complete(c.line), c.offers) << testing::PrintToString(c.line);
}

TEST(Docs, ManPageIsLintClean)
{
    if (!RequireProgram("mandoc"))
        return;
    ProcResult r =
        RunProgram({"mandoc", "-T", "lint", "-W", "warning", SourcePath("man/uplinkd_cli.1")});
    EXPECT_EQ(ExitCode(r), 0) << r.out << r.err;
    // Both streams are joined so that a message on either one fails the test, even if the exit
    // status is 0.
    EXPECT_EQ(r.out + r.err, "");
}

// The text with each run of spaces and line ends as one space: lines that a
// formatter folded compare as the words they hold.
std::string JoinedWords(const std::string &text)
{
    std::string joined;
    for (char c : text) {
        c = c == '\n' ? ' ' : c;
        // A space is kept only after a non-space, so leading spaces vanish and a trailing run
        // leaves one: "  a \n  b\n" becomes "a b ". Other white space, such as a tab, is copied as
        // it is.
        if (c != ' ' || (!joined.empty() && joined.back() != ' '))
            joined += c;
    }
    return joined;
}

TEST(Docs, ManPageQuotesTheMessagesAsPrinted)
{
    if (!RequireProgram("mandoc"))
        return;
    ProcResult r = RunProgram({"mandoc", "-T", "ascii", SourcePath("man/uplinkd_cli.1")});
    ASSERT_EQ(ExitCode(r), 0) << r.err;
    // The words as rendered, bold and underline overstrikes removed.
    std::string plain;
    for (size_t i = 0; i < r.out.size(); i++) {
        if (i + 1 < r.out.size() && r.out[i + 1] == '\b')
            i++; // "x\bx" or "_\bx": keep what follows the backspace
        plain += r.out[i];
    }
    std::string text = JoinedWords(plain);
    // The outer double quotes are part of each search, so the page must quote the message whole.
    // WORD and TEXT are matched literally. These are copies of the messages: a change of wording
    // in the program has to be made here and in the page too.
    for (const char *message :
         {"\"Is uplinkd running ?\"", "\"uplinkd_cli: write error: No space left on device\"",
          "\"uplinkd_cli: /dev/null: No such file or directory\"", "\"Unknown command 'WORD'\"",
          "\"'TEXT' command timed out.\"", "\"'TEXT' command failed.\""})
        EXPECT_NE(text.find(message), std::string::npos) << message;
}

// Every regular file below root, as paths relative to it, sorted.
Words FilesBelow(const std::string &root, const std::string &sub = "")
{
    Words files;
    for (const std::string &name : ListDir(root + "/" + sub)) {
        std::string rel = sub.empty() ? name : sub + "/" + name;
        struct stat st;
        // lstat() does not follow links, so a link to a directory is listed as an entry and never
        // descended into. An entry that cannot be examined is left out.
        if (lstat((root + "/" + rel).c_str(), &st) != 0)
            continue;
        if (S_ISDIR(st.st_mode)) {
            // Passing rel as the new sub keeps the results relative to the original root.
            // Directories add only what they contain, so an empty one does not show up.
            Words inner = FilesBelow(root, rel);
            files.insert(files.end(), inner.begin(), inner.end());
        } else {
            files.push_back(rel);
        }
    }
    // Sorting names within each directory would not be enough: a directory "a" holding "x" next to
    // a file "a-b" gives "a/x", "a-b", but '-' sorts before '/', so the full paths belong the
    // other way round.
    std::sort(files.begin(), files.end());
    return files;
}

ProcResult Install(const std::string &prefix, const std::string &component = "")
{
    Words argv{CmakeCommand(), "--install", BuildPath(""), "--prefix", prefix};
    // With no component named, cmake --install installs all the default ones, which the test of
    // the complete package relies on.
    if (!component.empty())
        argv.insert(argv.end(), {"--component", component});
    return RunProgram(argv);
}

TEST(Docs, InstallPutsProgramManPageAndCompletionInPlace)
{
    TempDir prefix;
    ProcResult r = Install(prefix.path, "runtime");
    ASSERT_EQ(ExitCode(r), 0) << r.out << r.err;
    // The whole tree is compared, so a development file that slipped into the runtime component
    // fails here just as a missing file does.
    EXPECT_EQ(FilesBelow(prefix.path),
              (Words{"bin/uplinkd_cli", "share/bash-completion/completions/uplinkd_cli",
                     "share/man/man1/uplinkd_cli.1"}));
    struct stat st;
    ASSERT_EQ(stat((prefix.path + "/bin/uplinkd_cli").c_str(), &st), 0);
    EXPECT_TRUE(st.st_mode & S_IXUSR);
    EXPECT_EQ(ReadFile(prefix.path + "/share/man/man1/uplinkd_cli.1"),
              ReadFile(SourcePath("man/uplinkd_cli.1")));
    EXPECT_EQ(ReadFile(prefix.path + "/share/bash-completion/completions/uplinkd_cli"),
              ReadFile(SourcePath("completion/uplinkd_cli")));
}

TEST(Package, DevelopmentFilesInstallApartAndWithTheProgram)
{
    // Kept in sorted order, because it is compared directly with the sorted result of
    // FilesBelow(). A new header or library needs its line at the right place.
    const Words development = {
        "include/uplinkd/ctrl.h",
        "include/uplinkd/utils.h",
        "include/uplinkd/zeb.h", // the stand-in's, as this build links the stand-in
        "lib/cmake/uplinkd/uplinkdConfig.cmake",
        "lib/cmake/uplinkd/uplinkdTargets-" +
            [] {
                // CMake puts the build type in lower case into this file's name, so "Release"
                // gives uplinkdTargets-release.cmake. The cast is needed because tolower() is
                // undefined for negative values other than EOF. As '-' sorts before '.', the entry
                // stays ahead of uplinkdTargets.cmake for any type.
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
    // The program's files go at the end but belong on both sides of the development ones: "bin"
    // sorts before "include", "share" after "lib".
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
        // A new build directory for each case: CMake caches -D settings, so a shared one would
        // carry the library of the first case into the second and complete the pair.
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
    const std::string consumer = SourcePath("apps/uplinkd/testdata/c_consumer");
    TempDir prefix, work;
    ProcResult r = Install(prefix.path, "development");
    ASSERT_EQ(ExitCode(r), 0) << r.out << r.err;

    // A CMake build of the consumer; extra holds what tells it where the
    // modules are.
    auto cmake_build = [&](const std::string &dir, const Words &extra) {
        // The consumer is configured with this build's own build type and toolchain, so that it is
        // compiled for the same target as the modules it links.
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
             // Under set -e a failing pkg-config ends the script at the assignment, before the
             // compiler runs. $flags is left unquoted so that it splits into separate options, and
             // comes after consumer.c because a linker takes from a static library only what
             // earlier inputs still need. The strict C99 options with -Werror make any warning
             // from the public headers an error.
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
             // Takes the modules from the source tree, so unlike the two ways above it does not
             // use the installed package.
             return cmake_build(work.path + "/tree", {"-DUPLINKD_SOURCE_DIR=" + SourcePath("")});
         }},
    };
    for (const Way &way : ways) {
        SCOPED_TRACE(way.name);
        std::string program = way.build();
        ProcResult run = RunProgram(TargetCommand(program));
        // One expected output serves all the ways of building, so a difference points to how the
        // modules were found or linked; the trace above names the way.
        EXPECT_EQ(run.out, "1.50 KB\nDHCP\n1 Test Networks 2\nclock ok\nchannel refused\n");
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(ExitCode(run), 0);
    }
}
#endif

} // namespace
