// This build installed the way a user or a firmware build installs it.
#ifndef UPLINKD_TEST_INSTALL_H
#define UPLINKD_TEST_INSTALL_H

#include <string>

#include "process.h"

// Runs cmake --install of the build into prefix: one component, or all when
// component is empty.
ProcResult Install(const std::string &prefix, const std::string &component = "");

#endif
