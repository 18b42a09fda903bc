// Texts the tests compare: program output cut into lines or words.
#ifndef UPLINKD_TEST_TEXT_H
#define UPLINKD_TEST_TEXT_H

#include <string>
#include <vector>

// The lines of a text, without their newlines; an unterminated last line is dropped.
std::vector<std::string> SplitLines(const std::string &text);
// The text with each run of spaces and line ends as one space: lines that a
// formatter folded compare as the words they hold.
std::string JoinedWords(const std::string &text);
// The words of a text (a command line the build printed, one a page shows,
// a field of a control file), split at spaces, tabs and line ends.
std::vector<std::string> SplitWords(const std::string &line);

#endif
