// What ships beside the program: the man page, the bash completion, the
// install rules and the documents, kept in agreement with the program's own
// listing and the scripts.
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <memory>
#include <regex>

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

// A folder whose uplinkd_cli runs the built client (behind the emulator in a
// cross build): the completion asks the client for its listing.
const std::string &ClientOnPath()
{
    static TempDir dir;
    static std::string bin;
    if (bin.empty()) {
        bin = dir.path + "/bin";
        mkdir(bin.c_str(), 0755);
        std::string script = "#!/bin/sh\nexec";
        for (const std::string &word : TargetCommand(BuildPath("uplinkd_cli")))
            script += " '" + word + "'";
        WriteFile(bin + "/uplinkd_cli", script + " \"$@\"\n");
        chmod((bin + "/uplinkd_cli").c_str(), 0755);
    }
    return bin;
}

// The completion's offers for a command line whose last word is being typed,
// called as bash calls it, with the words split at blanks alone, and under
// set -e, where any command of the completion that fails outside a
// condition would end the user's shell (called so, outside a completion
// that bash runs, compopt fails too).
Words Complete(const Words &line)
{
    std::string words, text;
    for (const std::string &w : line) {
        words += " '" + w + "'";
        text += (text.empty() ? "" : " ") + w;
    }
    std::string script = "set -e; PATH='" + ClientOnPath() + "':$PATH; source '" +
                         SourcePath("completion/uplinkd_cli") + "'; COMP_WORDS=(" + words +
                         "); COMP_CWORD=" + std::to_string(line.size() - 1) + "; COMP_LINE='" +
                         text + "'; COMP_POINT=${#COMP_LINE}; _uplinkd_cli uplinkd_cli; " +
                         "printf '%s\\n' \"${COMPREPLY[@]}\"";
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
    const std::string readme = ReadFile(SourcePath("README.md"));
    std::string count = "list its " + std::to_string(table.size()) + " commands";
    EXPECT_NE(readme.find(count), std::string::npos) << count;
    for (const std::string &word : table)
        EXPECT_NE(readme.find("`" + word + "`"), std::string::npos) << word << " in the README";
}

// A script of scripts/, its continued lines joined.
std::string ScriptText(const std::string &name)
{
    std::string text = ReadFile(SourcePath("scripts/" + name));
    for (size_t pos; (pos = text.find("\\\n")) != std::string::npos;)
        text.replace(pos, 2, " ");
    return text;
}

// The words after the first match of re in line, blank-separated, quotes
// removed; none when re does not match.
Words WordsAfter(const std::string &line, const std::regex &re)
{
    std::smatch m;
    Words words;
    if (!std::regex_search(line, m, re))
        return words;
    std::string word;
    for (char c : m.suffix().str() + " ") {
        if (c == ' ') {
            if (!word.empty())
                words.push_back(word);
            word.clear();
        } else if (c != '"') {
            word += c;
        }
    }
    return words;
}

// The rounds of scripts/test.sh in their order, by build folder (the
// analysis, the fuzzing and the coverage by their scripts), and the
// packages that it and the scripts it runs install, with the variables they
// use spelt out.
struct TestRun {
    Words rounds, packages;
};

void ReadTestScript(const std::string &name, TestRun &run)
{
    static const std::regex build(R"(^\s*build_and_test (build[-\w]*))"),
        cross(R"(^\s*bash scripts/test-cross\.sh (\S+))"), client(R"(^run_client (\S+))"),
        script(R"(^\s*bash (scripts/(fuzz|analyze|coverage)\.sh))"),
        musl(R"(^\s*bash scripts/test-musl\.sh)"), install(R"(^\s*scripts/install-deps\.sh )"),
        arch_loop(R"(^for arch in ([^;]*);)");
    Words archs;
    for (const std::string &line : SplitLines(ScriptText(name))) {
        std::smatch m;
        if (std::regex_search(line, m, build)) {
            run.rounds.push_back(m[1]);
        } else if (std::regex_search(line, m, cross)) {
            run.rounds.push_back("build-" + m[1].str());
            ReadTestScript("test-cross.sh", run);
            for (std::string &pkg : run.packages)
                if (pkg.find("$triplet") != std::string::npos)
                    pkg.replace(pkg.find("$triplet"), 8, m[1].str());
        } else if (std::regex_search(line, m, client)) {
            run.rounds.push_back("build-musl-" + m[1].str());
        } else if (std::regex_search(line, m, script)) {
            run.rounds.push_back(m[1]);
            ReadTestScript(m[2].str() + ".sh", run);
        } else if (std::regex_search(line, musl)) {
            ReadTestScript("test-musl.sh", run);
        } else if (std::regex_search(line, m, arch_loop)) {
            archs = WordsAfter(m[1].str(), std::regex("^"));
        }
        for (const std::string &pkg : WordsAfter(line, install)) {
            if (pkg.find(":$arch") == std::string::npos) {
                run.packages.push_back(pkg);
                continue;
            }
            for (const std::string &arch : archs)
                run.packages.push_back(pkg.substr(0, pkg.find("$arch")) + arch);
        }
    }
}

// The contributors' document names every round of scripts/test.sh, in
// order, every package that the scripts install and the demo's packages;
// the README, every foreign architecture that they add.
TEST(Docs, TestingDocumentNamesTheScriptsRoundsAndPackages)
{
    const std::string testing = ReadFile(SourcePath("docs/testing.md"));
    const std::string readme = ReadFile(SourcePath("README.md"));
    TestRun run;
    ReadTestScript("test.sh", run);
    ASSERT_FALSE(run.rounds.empty());
    Words listed;
    static const std::regex row(R"(^\| `(scripts/\w+\.sh|build[^`]*)` \|)");
    for (const std::string &line : SplitLines(testing)) {
        std::smatch m;
        if (std::regex_search(line, m, row))
            listed.push_back(m[1]);
    }
    EXPECT_EQ(listed, run.rounds);

    std::sort(run.packages.begin(), run.packages.end());
    run.packages.erase(std::unique(run.packages.begin(), run.packages.end()), run.packages.end());
    TestRun demo;
    ReadTestScript("demo.sh", demo);
    ASSERT_FALSE(run.packages.empty());
    ASSERT_FALSE(demo.packages.empty());
    Words archs;
    for (const std::string &pkg : run.packages) {
        EXPECT_NE(testing.find("`" + pkg + "`"), std::string::npos) << pkg;
        EXPECT_EQ(pkg.find('$'), std::string::npos) << pkg;
        if (pkg.find(':') != std::string::npos)
            archs.push_back(pkg.substr(pkg.find(':') + 1));
    }
    for (const std::string &pkg : demo.packages)
        EXPECT_NE(testing.find("`" + pkg + "`"), std::string::npos) << pkg << " (the demo's)";
    std::sort(archs.begin(), archs.end());
    archs.erase(std::unique(archs.begin(), archs.end()), archs.end());
    EXPECT_EQ(archs.size(), 3u) << "the README says three foreign architectures";
    for (const std::string &arch : archs)
        EXPECT_NE(readme.find("`" + arch + "`"), std::string::npos) << arch;
}

// Each document under docs/ says whom it is for in its first lines, and the
// README points to it; no line of one is repeated in another or in the
// README, so that a fact has one home.
TEST(Docs, EachDocumentHasOneReaderAndNoLineOfAnother)
{
    const Words names = ListDir(SourcePath("docs"));
    ASSERT_FALSE(names.empty());
    const std::string readme = ReadFile(SourcePath("README.md"));
    std::map<std::string, std::string> home; // a long line, its words joined, and its file
    auto take = [&home](const std::string &file, const std::string &text) {
        for (const std::string &line : SplitLines(text)) {
            const std::string words = JoinedWords(line);
            if (words.size() < 40 || words.compare(0, 3, "|--") == 0)
                continue;
            const auto found = home.emplace(words, file).first;
            EXPECT_EQ(found->second, file) << "in two files: " << words;
        }
    };
    take("README.md", readme);
    for (const std::string &name : names) {
        SCOPED_TRACE(name);
        const std::string text = ReadFile(SourcePath("docs/" + name));
        const Words lines = SplitLines(text);
        ASSERT_GE(lines.size(), 3u);
        EXPECT_EQ(lines[0].compare(0, 2, "# "), 0) << lines[0];
        EXPECT_EQ(lines[2].compare(0, 14, "For those who "), 0) << lines[2];
        EXPECT_NE(readme.find("](docs/" + name + ")"), std::string::npos) << "in the README";
        take(name, text);
    }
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

// An interactive bash on a terminal of tmux's, with the completion loaded
// after setup: keys go in as typed and each line comes back as readline
// holds it, printed by a key bound for the purpose.
struct Terminal {
    TempDir dir;
    std::string socket;
    int lines_read = 0;
};

ProcResult Tmux(const Terminal &t, Words args)
{
    args.insert(args.begin(), {"tmux", "-S", t.socket});
    return RunProgram(args, [] {
        unsetenv("TMUX"); // a test run from inside tmux starts a server of its own
        setenv("TERM", "xterm", 1);
    });
}

// A line that begins with the prompt (tmux drops the blanks at line ends).
bool IsPrompt(const std::string &line)
{
    return line == "$" || line.compare(0, 2, "$ ") == 0;
}

bool TerminalStart(Terminal &t, const std::string &setup)
{
    t.socket = t.dir.path + "/tmux";
    WriteFile(t.dir.path + "/inputrc", "set bell-style none\n");
    WriteFile(t.dir.path + "/rc", "PS1='$ '\nPATH='" + ClientOnPath() + "':$PATH\n" + setup +
                                      "\n. '" + SourcePath("completion/uplinkd_cli") +
                                      "'\nbind -x '\"\\C-x\\C-l\": printf \"@@[%s]\\n\" "
                                      "\"$READLINE_LINE\"'\n");
    std::string shell = "env -i HOME='" + t.dir.path + "' INPUTRC='" + t.dir.path +
                        "/inputrc' PATH=/usr/bin:/bin bash --noprofile --rcfile '" + t.dir.path +
                        "/rc' -i";
    ProcResult r =
        Tmux(t, {"-f", "/dev/null", "new-session", "-d", "-x", "400", "-y", "50", shell});
    EXPECT_EQ(ExitCode(r), 0) << r.err;
    if (ExitCode(r) != 0)
        return false;
    // Keys typed before readline reads the terminal would be lost: wait for
    // the first prompt.
    for (int polls = 0; polls < 1200; polls++) {
        for (const std::string &line : SplitLines(Tmux(t, {"capture-pane", "-p"}).out))
            if (IsPrompt(line))
                return true;
        usleep(50000);
    }
    ADD_FAILURE() << "no prompt";
    return false;
}

void TerminalStop(const Terminal &t)
{
    Tmux(t, {"kill-server"});
}

// The tmux commands that type typed, press Tab tabs times, then have
// readline print the line it holds and clear it for the next: added to keys,
// so that the rows go in by one tmux run.
void TypeKeys(Words &keys, const std::string &typed, int tabs)
{
    if (!keys.empty())
        keys.push_back(";");
    keys.insert(keys.end(), {"send-keys", "-l", typed, ";", "send-keys"});
    keys.insert(keys.end(), tabs, "Tab");
    keys.insert(keys.end(), {"C-x", "C-l", "C-e", "C-u"});
}

// A line as readline held it after the Tabs, and what the terminal showed
// before it (the offers of a second Tab).
struct Typed {
    std::string line;
    std::string shown;
};

// The next count lines that the keys of TypeKeys printed; fewer when the shell ended
// first. Readline takes the keys in order, so keys typed ahead come back in
// the order typed.
std::vector<Typed> TerminalRead(Terminal &t, size_t count)
{
    std::vector<Typed> got;
    // A generous limit, for the emulator.
    for (int polls = 0; polls < 1200; polls++) {
        ProcResult r = Tmux(t, {"capture-pane", "-p", "-J", "-S", "-"});
        got.clear();
        std::string between;
        int seen = 0;
        for (const std::string &line : SplitLines(r.out)) {
            if (line.compare(0, 3, "@@[") == 0) {
                if (++seen > t.lines_read && got.size() < count)
                    got.push_back({line.substr(3, line.rfind(']') - 3), between});
                between.clear();
            } else if (!IsPrompt(line)) {
                between += line + "\n";
            }
        }
        // The session ends with its shell, and the server with its session.
        if (got.size() == count || ExitCode(r) != 0)
            break;
        usleep(50000);
    }
    t.lines_read += (int)got.size();
    return got;
}

Words SortedWords(const std::string &text)
{
    Words words = SplitWords(text);
    std::sort(words.begin(), words.end());
    return words;
}

// Each word of the list, typed as its shortest prefix that no other word
// of the list shares.
std::string UniquePrefix(const std::string &word, const Words &list)
{
    for (size_t n = 1; n < word.size(); n++) {
        bool shared = false;
        for (const std::string &other : list)
            shared |= other != word && other.compare(0, n, word, 0, n) == 0;
        if (!shared)
            return word.substr(0, n);
    }
    return word;
}

// In a real interactive bash, as it splits the line (at "=" too, unless
// COMP_WORDBREAKS says otherwise), with and without bash-completion, and
// under set -e, where a completion that fails ends the user's shell.
TEST(Docs, CompletionInAnInteractiveBash)
{
    if (!RequireProgram("tmux"))
        return;
    const std::string bash_completion = "/usr/share/bash-completion/bash_completion";
    if (!RequireInCi(PathExists(bash_completion), bash_completion))
        return;
    struct Row {
        std::string typed;
        int tabs;
        std::string line; // as readline holds it afterwards
        Words shown;      // the offers listed, when two Tabs list them
    };
    const std::string cli = "uplinkd_cli ";
    const Words all = SortedWords([] {
        std::string names;
        for (const std::string &w : TableWords())
            names += w + " ";
        return names;
    }());
    std::vector<Row> rows = {
        {cli + "sta", 1, cli + "stats ", {}},
        {cli + "STA", 1, cli + "stats ", {}},
        {cli + "Set-Lte-R", 1, cli + "set-lte-roaming ", {}},
        {cli + "SET-LTE-R p", 1, cli + "SET-LTE-R primary ", {}},
        {cli + "set-lte-gps E", 1, cli + "set-lte-gps E", {}}, // arguments exactly
        {cli + "set-internet-host i", 1, cli + "set-internet-host idx=", {}},
        {cli + "set-internet-host idx", 1, cli + "set-internet-host idx=", {}},
        {cli + "set-internet-host idx=1 a", 1, cli + "set-internet-host idx=1 addr=", {}},
        {cli + "set-internet-host idx=1 p", 1, cli + "set-internet-host idx=1 portno=", {}},
        {cli + "set-internet-host idx=1 addr=x.example p",
         1,
         cli + "set-internet-host idx=1 addr=x.example portno=",
         {}},
        {cli + "set-internet-host idx=1 portno=80 a",
         1,
         cli + "set-internet-host idx=1 portno=80 addr=",
         {}},
        {cli + "help set-lte-r", 1, cli + "help set-lte-roaming ", {}},
        // A word in quotes completes by what it holds; readline closes the quote.
        {cli + "set-lte-roaming \"pri", 1, cli + "set-lte-roaming \"primary\" ", {}},
        {cli + "'set-lte-roaming' 'secondary' 'd",
         1,
         cli + "'set-lte-roaming' 'secondary' 'disable' ",
         {}},
        // The client named by a path from the home folder.
        {"~/bin/uplinkd_cli st", 1, "~/bin/uplinkd_cli stats ", {}},
        {"~/bin/uplinkd_cli set-lte-gps d", 1, "~/bin/uplinkd_cli set-lte-gps disable ", {}},
        {cli + "help ", 2, cli + "help ", all},
        {cli, 2, cli, all},
        {cli + "x", 1, cli + "x", {}},
        {cli + "stats ", 1, cli + "stats ", {}}, // no file names either
    };
    // Every allowed word in its position, from the client's own lists.
    for (const cli_form *const *form = cli_forms; *form != nullptr; form++) {
        std::string before = cli + (*form)->command;
        for (int i = 0; i < (*form)->nargs && (*form)->choices[i] != nullptr; i++) {
            Words allowed = Listed((*form)->choices[i]);
            for (const std::string &word : allowed)
                rows.push_back(
                    {before + " " + UniquePrefix(word, allowed), 1, before + " " + word + " ", {}});
            before += " " + allowed[0];
        }
    }

    // Under set -e a command that fails inside the completion ends the
    // shell: words that complete, and words that complete to nothing.
    const std::vector<Row> errexit_rows = {
        {cli + "set-lte-roaming primary e", 1, cli + "set-lte-roaming primary enable ", {}},
        {cli + "set-internet-host idx=1 a", 1, cli + "set-internet-host idx=1 addr=", {}},
        {cli + "help g", 1, cli + "help get-", {}},
        {cli + "set-lte-roaming primary x", 1, cli + "set-lte-roaming primary x", {}},
        {cli + "help zz", 1, cli + "help zz", {}},
    };

    const std::string narrow = "COMP_WORDBREAKS=$' \\t\\n'";
    const struct {
        std::string setup;
        const std::vector<Row> &rows;
    } runs[] = {
        {"", rows},
        {narrow, rows},
        {". " + bash_completion, rows},
        {". " + bash_completion + "\n" + narrow, rows},
        {"set -e", errexit_rows},
        {". " + bash_completion + "\nset -e", errexit_rows},
    };
    for (const auto &run : runs) {
        SCOPED_TRACE(run.setup.empty() ? "plain bash" : run.setup);
        // Under set -e each row has a shell of its own, so that a row that
        // ends the shell is judged alone; elsewhere the rows are typed ahead
        // in one shell and read back together.
        const bool alone = &run.rows == &errexit_rows;
        for (size_t first = 0; first < run.rows.size();) {
            const size_t end = alone ? first + 1 : run.rows.size();
            Terminal t;
            // The home folder's bin holds the client too, for the ~ rows.
            EXPECT_EQ(symlink(ClientOnPath().c_str(), (t.dir.path + "/bin").c_str()), 0);
            if (!TerminalStart(t, run.setup))
                break;
            Words keys;
            for (size_t i = first; i < end; i++)
                TypeKeys(keys, run.rows[i].typed, run.rows[i].tabs);
            EXPECT_EQ(ExitCode(Tmux(t, keys)), 0);
            const std::vector<Typed> got = TerminalRead(t, end - first);
            for (size_t i = first; i < end; i++) {
                const Row &row = run.rows[i];
                if (i - first >= got.size()) {
                    ADD_FAILURE() << "the shell ended by " << row.typed << " and Tab";
                    break;
                }
                EXPECT_EQ(got[i - first].line, row.line) << row.typed << " and Tab";
                if (!row.shown.empty()) {
                    EXPECT_EQ(SortedWords(got[i - first].shown), row.shown)
                        << row.typed << " and Tab Tab";
                }
            }
            TerminalStop(t);
            first = end;
        }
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

// The man page gives each command's allowed words in the client's order of
// positions: ".It Cm lte-bandlock Cm primary | secondary Cm 3G | 4G ...".
TEST(Docs, ManPageShowsTheAllowedWordsInTheirPositions)
{
    const std::string page = ReadFile(SourcePath("man/uplinkd_cli.1"));
    static const std::regex group(R"re( Cm ([^ ]+(?: \| [^ ]+)*))re");
    for (const cli_form *const *form = cli_forms; *form != nullptr; form++) {
        SCOPED_TRACE((*form)->command);
        std::vector<Words> expected, shown;
        for (int i = 0; i < (*form)->nargs; i++)
            if ((*form)->choices[i] != nullptr)
                expected.push_back(Listed((*form)->choices[i]));
        const std::string entry = std::string(".It Cm ") + (*form)->command + " ";
        const size_t at = page.find("\n" + entry);
        ASSERT_NE(at, std::string::npos) << entry;
        const std::string line =
            page.substr(at + entry.size(), page.find('\n', at + 1) - at - entry.size());
        for (std::sregex_iterator m(line.begin(), line.end(), group), end; m != end; ++m) {
            Words words;
            const std::string text = (*m)[1].str();
            for (size_t start = 0; start <= text.size();) {
                const size_t bar = text.find(" | ", start);
                words.push_back(text.substr(start, bar - start));
                start = bar == std::string::npos ? text.size() + 1 : bar + 3;
            }
            shown.push_back(words);
        }
        EXPECT_EQ(shown, expected) << line;
    }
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

// The man page's words as mandoc renders them, bold and underline
// overstrikes removed, joined by single blanks.
void RenderedManPage(std::string &text)
{
    ProcResult r = RunProgram({"mandoc", "-T", "ascii", SourcePath("man/uplinkd_cli.1")});
    ASSERT_EQ(ExitCode(r), 0) << r.err;
    std::string plain;
    for (size_t i = 0; i < r.out.size(); i++) {
        if (i + 2 < r.out.size() && r.out[i + 1] == '\b')
            i += 2; // "x\bx" or "_\bx": keep what follows the backspace
        plain += r.out[i];
    }
    text = JoinedWords(plain);
}

// Each of texts is in the rendered man page, word for word.
void ExpectManPageSays(const Words &texts)
{
    if (!RequireProgram("mandoc"))
        return;
    std::string text;
    ASSERT_NO_FATAL_FAILURE(RenderedManPage(text));
    for (const std::string &said : texts)
        EXPECT_NE(text.find(said), std::string::npos) << said;
}

TEST(Docs, ManPageQuotesTheMessagesAsPrinted)
{
    ExpectManPageSays(
        {"\"Is uplinkd running ?\"", "\"uplinkd_cli: write error: No space left on device\"",
         "\"uplinkd_cli: /dev/null: No such file or directory\"", "\"Unknown command 'WORD'\"",
         "\"'TEXT' command timed out.\"", "\"'TEXT' command failed.\"", "\"commands:\""});
}

// The waits as the man page gives them are the client's: the end-to-end
// tests hold the client to a 10-second reply wait and a 5-second give-up on
// a full queue (CliEndToEnd.NoReplyTimesOut,
// CliEndToEnd.FullQueueIsTriedOnceASecondAtMostSevenTimes).
TEST(Docs, ManPageGivesTheClientsWaits)
{
    ExpectManPageSays({"awaited for 10 seconds", "after about 5 seconds", "within 10 seconds",
                       "full for about 5 seconds", "at most seven sends, one a second",
                       "at most about 16 seconds: a full queue's 5 seconds, then the reply's 10"});
}

// The sockets as the man page names them are the client's own.
TEST(Docs, ManPageNamesTheClientsSockets)
{
    ExpectManPageSays({std::string(CLI_DAEMON_PATH) + " The daemon's socket",
                       std::string(CLI_LOCAL_PATH_PREFIX) + "pid The client's own socket"});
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
