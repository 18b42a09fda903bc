// The man page as the end-to-end tests read it: the values it states are
// checked by the runs of the client that show them.
#ifndef UPLINKD_TEST_MAN_PAGE_H
#define UPLINKD_TEST_MAN_PAGE_H

#include <string>

// The man page's source, as the sandbox shows it.
std::string ManPageSource();
// A group of pattern (the first by default) in the man page source's words,
// joined by single blanks; fails the test and gives "" when the page no
// longer says it.
std::string ManPageSays(const char *pattern, int group = 1);

#endif
