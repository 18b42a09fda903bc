// The man page against what the client does: its list of the one-letter
// words that run commands with effects, found by running every letter.
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <iterator>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli.h"
#include "cli_args.h"
#include "client.h"
#include "files.h"
#include "man_page.h"
#include "paths.h"
#include "process.h"
#include "require.h"
#include "sim_fixture.h"
#include "text.h"

namespace
{

using Args = std::vector<std::string>;

class DocsAgainstClient : public SimFixture
{
};

// The row that the client's lookup selects for word: the first whose name
// begins with it, ignoring case.
const cli_command *Selected(const std::string &word)
{
    for (const cli_command *cmd = cli_commands; cmd->name != nullptr; cmd++)
        if (strncasecmp(cmd->name, word.c_str(), word.size()) == 0)
            return cmd;
    return nullptr;
}

const cli_form *FormOf(const char *command)
{
    for (const cli_form *const *form = cli_forms; *form != nullptr; form++)
        if (strcmp((*form)->command, command) == 0)
            return *form;
    return nullptr;
}

// Arguments that pass the form's check.
Args Passing(const cli_form *form)
{
    Args args;
    for (int i = 0; form != nullptr && i < form->nargs; i++) {
        if (form->choices[i] != nullptr)
            args.push_back(form->choices[i][0]);
        else if (i == 1 && strcmp(form->command, "set-internet-host") == 0)
            args.push_back(std::string(cli_host_keys[0]) + "=x");
        else
            args.push_back("x");
    }
    return args;
}

// The CAVEATS list: ".It Li <word>", " Ar <argument>" when the word needs
// arguments, then ".Cm <command>" on the next line.
std::map<std::string, std::string> ManPageOneLetterWords()
{
    std::map<std::string, std::string> words;
    bool in_caveats = false;
    std::string word;
    for (const std::string &line : SplitLines(ManPageSource())) {
        if (line.compare(0, 4, ".Sh ") == 0) {
            in_caveats = line == ".Sh CAVEATS";
        } else if (in_caveats && line.compare(0, 7, ".It Li ") == 0) {
            word = line.substr(7);
        } else if (in_caveats && !word.empty() && line.compare(0, 4, ".Cm ") == 0) {
            size_t space = word.find(' ');
            words[word.substr(0, space)] =
                line.substr(4) + (space == std::string::npos ? "" : " with arguments");
            word.clear();
        }
    }
    return words;
}

// A command has effects when what it sends is not a query (GET_...).
TEST_F(DocsAgainstClient, ManPageCaveatsNameEveryOneLetterWordWithEffects)
{
    std::map<std::string, std::string> effects;
    for (char c = 'a'; c <= 'z'; c++) {
        const std::string word(1, c);
        const cli_command *cmd = Selected(word);
        if (cmd == nullptr)
            continue;
        const cli_form *form = FormOf(cmd->name);
        Args args = Passing(form);
        args.insert(args.begin(), word);
        StartSim({"--reply", "OK"}); // again: a word may have stopped it
        Cli(args);
        Args sent = Sent();
        ASSERT_LE(sent.size(), 1u) << word;
        if (sent.size() == 1 && sent[0].compare(0, 4, "GET_") != 0)
            effects[word] = std::string(cmd->name) + (form != nullptr ? " with arguments" : "");
    }
    ASSERT_FALSE(effects.empty());
    EXPECT_EQ(ManPageOneLetterWords(), effects);
}

// The shortened words that the man page gives as examples run what the
// client's table runs for them: the first row, in order, whose name begins
// with the word, case aside.
TEST_F(DocsAgainstClient, ManPageShortenedWordsRunTheTablesFirstMatch)
{
    const std::string page = ManPageSource();
    auto first_match = [](const std::string &word) {
        const cli_command *row = Selected(word);
        return std::string(row != nullptr ? row->name : "(none)");
    };
    static const std::regex example(R"re(\n\.Li ([^ \n]+)\nruns\n\.Cm ([a-z-]+))re");
    int examples = 0;
    for (std::sregex_iterator m(page.begin(), page.end(), example), end; m != end; ++m) {
        EXPECT_EQ((*m)[2].str(), first_match((*m)[1].str())) << (*m)[1].str();
        examples++;
    }
    EXPECT_GE(examples, 2) << "the examples are no longer found";
    std::smatch empty;
    ASSERT_TRUE(
        std::regex_search(page, empty, std::regex(R"re(an empty word runs\n\.Cm ([a-z-]+))re")));
    EXPECT_EQ(empty[1].str(), first_match(""));
}

// EXAMPLES: each command line shown runs as shown: help lists its command
// and sends nothing; every other one passes the client's checks and sends.
TEST_F(DocsAgainstClient, ManPageExamplesRunAsShown)
{
    const std::string prompt = "$ uplinkd_cli ";
    std::vector<std::string> shown;
    for (const std::string &line : SplitLines(ManPageSource()))
        if (line.compare(0, prompt.size(), prompt) == 0)
            shown.push_back(line.substr(prompt.size()));
    ASSERT_GE(shown.size(), 3u) << "the examples are no longer found";
    StartSim({"--reply", "OK"});
    for (const std::string &line : shown) {
        SCOPED_TRACE(line);
        const Args example = SplitWords(line);
        ProcResult r = Cli(example);
        EXPECT_EQ(ExitCode(r), 0) << r.err;
        if (example[0] == "help") {
            ASSERT_EQ(example.size(), 2u);
            EXPECT_EQ(r.out.compare(0, 9, "commands:"), 0) << r.out;
            EXPECT_NE(r.out.find(example[1]), std::string::npos) << r.out;
            EXPECT_EQ(Sent(), Args{});
        } else {
            EXPECT_EQ(r.out, "OK");
            EXPECT_EQ(Sent().size(), 1u);
        }
    }
}

// Words after those a command takes: dropped, but by the commands that the
// man page names as refusing them, which print the listing and send
// nothing. Each command runs with its arguments, then with two words more;
// then each list that the man page and the README show typed as several
// words (the same cases in both) sends the one word they give.
TEST_F(DocsAgainstClient, ManPageAndReadmeSayWhichExtraWordsAreDroppedOrRefused)
{
    const std::string page = JoinedWords(ManPageSource());
    std::set<std::string> refusing;
    static const std::regex refuses(R"(\.Cm ([a-z-]+) alone refuses them)");
    for (std::sregex_iterator m(page.begin(), page.end(), refuses), end; m != end; ++m)
        refusing.insert((*m)[1].str());
    ASSERT_FALSE(refusing.empty()) << "the page no longer says which refuse";
    StartSim({"--reply", "OK"});
    const std::string listing = Cli({}).out;
    for (const cli_command *cmd = cli_commands; cmd->name != nullptr; cmd++) {
        SCOPED_TRACE(cmd->name);
        Args args = Passing(FormOf(cmd->name));
        if (strcmp(cmd->name, "help") == 0)
            args.push_back("stats");
        args.insert(args.begin(), cmd->name);
        const ProcResult plain = Cli(args);
        const Args plain_sent = Sent();
        args.insert(args.end(), {"extra", "words"});
        const ProcResult extra = Cli(args);
        EXPECT_EQ(extra.err, "");
        EXPECT_EQ(ExitCode(extra), 0);
        if (refusing.count(cmd->name) != 0) {
            EXPECT_EQ(extra.out, listing);
            EXPECT_EQ(Sent(), Args{});
        } else {
            EXPECT_EQ(extra.out, plain.out);
            EXPECT_EQ(Sent(), plain_sent);
        }
    }

    std::map<std::string, std::string> in_page, in_readme;
    static const std::regex page_case(
        R"(of \.Li ([a-z][^,]*?) , the daemon gets \.Li ([A-Z_]+ .+?) \.(?: |$))");
    for (std::sregex_iterator m(page.begin(), page.end(), page_case), end; m != end; ++m)
        in_page[(*m)[1].str()] = (*m)[2].str();
    const std::string readme = JoinedWords(ReadmeSource());
    static const std::regex readme_case(R"(`uplinkd_cli ([a-z][^`]*)` sends `([A-Z_]+ [^`]*)`)");
    for (std::sregex_iterator m(readme.begin(), readme.end(), readme_case), end; m != end; ++m)
        in_readme[(*m)[1].str()] = (*m)[2].str();
    ASSERT_GE(in_page.size(), 2u) << "the cases are no longer found";
    EXPECT_EQ(in_readme, in_page);
    for (const auto &c : in_page) {
        SCOPED_TRACE(c.first);
        const Args typed = SplitWords(c.first);
        EXPECT_GT(typed.size(), 2u) << "a list of several words";
        EXPECT_EQ(Cli(typed).out, "OK");
        EXPECT_EQ(Sent(), Args{c.second});
    }
}

// The scripting example, the same in the man page and the README, tells the
// outcomes apart under bash and dash: a reply, a refusal, no daemon, a
// reply that cannot be written, and a run ended by a signal.
TEST_F(DocsAgainstClient, ScriptingExampleTellsTheOutcomesApart)
{
    const std::string readme = ReadmeSource();
    const size_t start = readme.find("```sh\nreply=$(timeout");
    ASSERT_NE(start, std::string::npos) << "no example in the README";
    const std::string example =
        readme.substr(start + 6, readme.find("```\n", start + 6) - start - 6);
    const std::string page = ManPageSource();
    const size_t at = page.find(".Bd -literal -offset indent\nreply=$(timeout");
    ASSERT_NE(at, std::string::npos) << "no example in the man page";
    std::string shown = page.substr(at + 28, page.find("\n.Ed\n", at) + 1 - at - 28);
    for (const auto &escape : {std::make_pair("\\e", "\\"), std::make_pair("\\&", "")})
        for (size_t pos; (pos = shown.find(escape.first)) != std::string::npos;)
            shown.replace(pos, 2, escape.second);
    EXPECT_EQ(shown, example);
    WriteFile("/var/run/example.sh", example);

    // uplinkd_cli on PATH runs the client under test, its stdout sent where
    // redirect says.
    auto client_on_path = [](const std::string &redirect) {
        mkdir("/var/run/bin", 0755);
        std::string script = "#!/bin/sh\nexec";
        for (const std::string &word : Client({}))
            script += " '" + word + "'";
        WriteFile("/var/run/bin/uplinkd_cli", script + " \"$@\"" + redirect + "\n");
        chmod("/var/run/bin/uplinkd_cli", 0755);
    };
    auto with_path = [] {
        setenv("PATH", (std::string("/var/run/bin:") + getenv("PATH")).c_str(), 1);
    };
    struct Case {
        const char *name;
        Args sim; // empty: no daemon
        std::string redirect;
        bool killed; // the client is sent SIGTERM while it waits
        std::string out;
    };
    const Case cases[] = {
        {"reply", {"--reply", "OK"}, "", false, "done: OK\n"},
        {"refusal", {"--reply", "FAIL busy"}, "", false, "refused: FAIL busy\n"},
        {"no daemon", {}, "", false, "no daemon, or its socket may not be used\n"},
        {"write error",
         {"--reply", "OK"},
         " >/dev/full",
         false,
         "reply lost: it could not be written\n"},
        {"signal", {"--silent"}, "", true, "ended by signal " + std::to_string(SIGTERM) + "\n"},
    };
    for (const char *shell : {"bash", "dash"}) {
        if (!RequireProgram(shell))
            continue;
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(shell) + ", " + c.name);
            StopSim();
            if (!c.sim.empty())
                StartSim(c.sim);
            client_on_path(c.redirect);
            Spawned child = SpawnProgram({shell, "/var/run/example.sh"}, with_path);
            if (c.killed) {
                EXPECT_TRUE(WaitForRequests(1));
                for (const std::string &entry : ListDir("/tmp"))
                    if (entry.compare(0, 12, "uplinkd_cli_") == 0)
                        kill(atoi(entry.c_str() + 12), SIGTERM);
            }
            ProcResult r = FinishProgram(child);
            EXPECT_EQ(r.out, c.out) << r.err;
            EXPECT_EQ(
                ExitCode(r),
                c.out.compare(0, 5, "done:") == 0 || c.out.compare(0, 8, "refused:") == 0 ? 0 : 1);
            EXPECT_EQ(ListDir("/tmp"), Args{});
        }
    }
}

} // namespace
