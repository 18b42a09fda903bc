// The man page and the README as the end-to-end tests read them: the
// values they state are checked by the runs of the client that show them.
#ifndef UPLINKD_TEST_MAN_PAGE_H
#define UPLINKD_TEST_MAN_PAGE_H

#include <string>

// The man page's source, as the sandbox shows it.
std::string ManPageSource();
// A group of pattern (the first by default) in the man page source's words,
// joined by single blanks; fails the test and gives "" when the page no
// longer says it.
std::string ManPageSays(const char *pattern, int group = 1);
// The README's source, as the sandbox shows it.
std::string ReadmeSource();
// The README outcome table's "Ends in a newline" for the row whose outcome
// begins with outcome; fails the test and gives "" when no row does.
std::string ReadmeNewlineColumn(const std::string &outcome);
// Checks that column against text, a run's output for the outcome: "yes"
// or "no" as text ends.
void ExpectReadmeNewline(const std::string &outcome, const std::string &text);

#endif
