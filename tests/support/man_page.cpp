/*
 * Looks up what the man page and the README state, rereading the file at each call; a lookup that
 * finds nothing records a nonfatal failure and returns "", so the caller runs on.
 */
#include "man_page.h"

#include <regex>

#include <gtest/gtest.h>

#include "files.h"
#include "paths.h"
#include "text.h"

std::string ManPageSource()
{
    return ReadFile(SandboxSource("man/uplinkd_cli.1"));
}

std::string ManPageSays(const char *pattern, int group)
{
    // Named because m holds iterators into it until the group is copied out.
    const std::string page = JoinedWords(ManPageSource());
    std::smatch m;
    EXPECT_TRUE(std::regex_search(page, m, std::regex(pattern))) << pattern;
    return m.empty() ? std::string() : m[group].str();
}

std::string ReadmeSource()
{
    return ReadFile(SandboxSource("README.md"));
}

std::string ReadmeNewlineColumn(const std::string &outcome)
{
    // | Outcome | Standard output | Ends in a newline | Exit | Longest wait |
    static const std::regex row(R"(^\| ([^|]+) \| [^|]+ \| ([^|]+) \| [0-9]+ \|)");
    // The digits required in the fourth cell skip the heading row; the first row with the prefix
    // wins.
    for (const std::string &line : SplitLines(ReadmeSource())) {
        std::smatch m;
        if (std::regex_search(line, m, row) && m[1].str().compare(0, outcome.size(), outcome) == 0)
            return m[2].str();
    }
    ADD_FAILURE() << "no row of the README's outcome table for " << outcome;
    return "";
}

void ExpectReadmeNewline(const std::string &outcome, const std::string &text)
{
    // Empty output counts as "no".
    const bool ends = !text.empty() && text.back() == '\n';
    EXPECT_EQ(ReadmeNewlineColumn(outcome), ends ? "yes" : "no")
        << outcome << ": " << testing::PrintToString(text);
}
