// The man page against what the client does: its list of the one-letter
// words that run commands with effects, found by running every letter.
#include <string.h>
#include <strings.h>

#include <map>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli.h"
#include "cli_args.h"
#include "man_page.h"
#include "process.h"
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

} // namespace
