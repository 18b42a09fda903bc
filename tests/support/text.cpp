/*
 * Cuts program output into lines or words, each function building its result from a text it leaves
 * unchanged.
 */
#include "text.h"

#include <ctype.h>

std::vector<std::string> SplitLines(const std::string &text)
{
    std::vector<std::string> lines;
    for (size_t pos = 0, nl; (nl = text.find('\n', pos)) != std::string::npos; pos = nl + 1)
        lines.push_back(text.substr(pos, nl - pos));
    return lines;
}

std::string JoinedWords(const std::string &text)
{
    std::string joined;
    for (char c : text) {
        c = c == '\n' ? ' ' : c;
        // A space is kept only after another character, so " \na  b\n" gives "a b ": leading
        // blanks vanish, a trailing run leaves one.
        if (c != ' ' || (!joined.empty() && joined.back() != ' '))
            joined += c;
    }
    return joined;
}

std::vector<std::string> SplitWords(const std::string &line)
{
    std::vector<std::string> words;
    std::string word;
    // The added space ends the last word, so it is pushed inside the loop.
    for (char ch : line + " ") {
        if (!isspace((unsigned char)ch)) {
            word += ch;
        } else if (!word.empty()) {
            words.push_back(word);
            word.clear();
        }
    }
    return words;
}
