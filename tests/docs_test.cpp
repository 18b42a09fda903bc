// What ships beside the program: the man page, the bash completion and the
// install rules, kept in agreement with the program's own listing.
#include <string.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli.h"
#include "cli_args.h"
#include "files.h"
#include "install.h"
#include "paths.h"
#include "process.h"
#include "require.h"
#include "text.h"

namespace
{

using Words = std::vector<std::string>;

// The completion's offers for a command line whose last word is being typed.
Words Complete(const Words &line)
{
    std::string words;
    for (const std::string &w : line)
        words += " '" + w + "'";
    std::string script = "source '" + SourcePath("completion/uplinkd_cli") + "'; COMP_WORDS=(" +
                         words + "); COMP_CWORD=" + std::to_string(line.size() - 1) +
                         "; _uplinkd_cli; printf '%s\\n' \"${COMPREPLY[@]}\"";
    ProcResult r = RunProgram({"bash", "-c", script});
    EXPECT_EQ(ExitCode(r), 0) << r.err;
    Words offers = SplitLines(r.out);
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
    for (const cli_command *cmd = cli_commands; cmd->name != nullptr; cmd++)
        words.push_back(cmd->name);
    return words;
}

TEST(Docs, ListingManPageAndCompletionNameTheSameCommands)
{
    const Words table = TableWords();
    ASSERT_FALSE(table.empty());
    EXPECT_EQ(ListingWords(), table);
    EXPECT_EQ(ManPageWords(), table);
    EXPECT_EQ(Complete({"uplinkd_cli", ""}), table);
    std::string count = "list its " + std::to_string(table.size()) + " commands";
    EXPECT_NE(ReadFile(SourcePath("README.md")).find(count), std::string::npos) << count;
}

TEST(Docs, CompletionOffersAllowedWordsInTheirPositions)
{
    struct Case {
        Words line;
        Words offers;
    };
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

// A NULL-terminated list of the client's, or no words for NULL.
Words Listed(const char *const *list)
{
    Words words;
    for (; list != nullptr && *list != nullptr; list++)
        words.push_back(*list);
    return words;
}

const char *UsageOf(const char *command)
{
    for (const cli_command *cmd = cli_commands; cmd->name != nullptr; cmd++)
        if (strcmp(cmd->name, command) == 0)
            return cmd->usage;
    return nullptr;
}

// The client's own lists decide what the completion offers in each
// position, so a word added there and not here fails.
TEST(Docs, CompletionOffersTheClientsOwnAllowedWords)
{
    for (const cli_form *const *form = cli_forms; *form != nullptr; form++) {
        SCOPED_TRACE((*form)->command);
        if (strcmp((*form)->command, "set-internet-host") == 0) {
            Words keys;
            for (const std::string &key : Listed(cli_host_keys))
                keys.push_back(key + "=");
            EXPECT_EQ(Complete({"uplinkd_cli", (*form)->command, ""}), Words{"idx="});
            EXPECT_EQ(Complete({"uplinkd_cli", (*form)->command, "idx=1", ""}), keys);
            continue;
        }
        Words line{"uplinkd_cli", (*form)->command};
        for (int i = 0; i < (*form)->nargs; i++) {
            Words allowed = Listed((*form)->choices[i]);
            line.push_back("");
            EXPECT_EQ(Complete(line), allowed) << testing::PrintToString(line);
            line.back() = allowed.empty() ? "x" : allowed[0];
        }
        line.push_back("");
        EXPECT_EQ(Complete(line), Words{}) << "offers past the last argument";
    }
}

// The usage text of a command shows each allowed list as {a|b}, in order.
TEST(Docs, UsageTextsShowTheAllowedWords)
{
    for (const cli_form *const *form = cli_forms; *form != nullptr; form++) {
        SCOPED_TRACE((*form)->command);
        const char *usage = UsageOf((*form)->command);
        ASSERT_NE(usage, nullptr) << "a form without its command";
        std::string text = usage;
        size_t pos = 0;
        for (int i = 0; i < (*form)->nargs; i++) {
            Words allowed = Listed((*form)->choices[i]);
            if (allowed.empty())
                continue;
            std::string shown = "{";
            for (const std::string &word : allowed)
                shown += (shown.size() > 1 ? "|" : "") + word;
            shown += "}";
            pos = text.find(shown, pos);
            EXPECT_NE(pos, std::string::npos) << shown << " in " << text;
            if (pos == std::string::npos)
                break;
        }
    }
    std::string host = UsageOf("set-internet-host");
    for (const std::string &key : Listed(cli_host_keys))
        EXPECT_NE(host.find("{" + key + "="), std::string::npos) << key;
}

TEST(Docs, ManPageIsLintClean)
{
    if (!RequireProgram("mandoc"))
        return;
    ProcResult r =
        RunProgram({"mandoc", "-T", "lint", "-W", "warning", SourcePath("man/uplinkd_cli.1")});
    EXPECT_EQ(ExitCode(r), 0) << r.out << r.err;
    EXPECT_EQ(r.out + r.err, "");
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
    for (const char *message :
         {"\"Is uplinkd running ?\"", "\"uplinkd_cli: write error: No space left on device\"",
          "\"uplinkd_cli: /dev/null: No such file or directory\"", "\"Unknown command 'WORD'\"",
          "\"'TEXT' command timed out.\"", "\"'TEXT' command failed.\""})
        EXPECT_NE(text.find(message), std::string::npos) << message;
}

TEST(Docs, InstallPutsProgramManPageAndCompletionInPlace)
{
    TempDir prefix;
    ProcResult r = Install(prefix.path, "runtime");
    ASSERT_EQ(ExitCode(r), 0) << r.out << r.err;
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

} // namespace
