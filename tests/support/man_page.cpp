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
    const std::string page = JoinedWords(ManPageSource());
    std::smatch m;
    EXPECT_TRUE(std::regex_search(page, m, std::regex(pattern))) << pattern;
    return m.empty() ? std::string() : m[group].str();
}
