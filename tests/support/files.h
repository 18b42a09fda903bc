// Files and folders of the tests: a folder of the test's own, whole-file
// reads and writes, listings.
#ifndef UPLINKD_TEST_FILES_H
#define UPLINKD_TEST_FILES_H

#include <string>
#include <vector>

// A folder of the test's own under /tmp, removed with everything in it.
struct TempDir {
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    std::string path;
};

// The whole file, or "" when it cannot be read.
std::string ReadFile(const std::string &path);
// Replaces the file's content; fails the test when it cannot.
void WriteFile(const std::string &path, const std::string &content);
// True when something is at path (a dangling symbolic link included).
bool PathExists(const std::string &path);
// Names in a folder, without "." and "..".
std::vector<std::string> ListDir(const std::string &path);
// Every file below root that is not a folder, as paths relative to it, sorted.
std::vector<std::string> FilesBelow(const std::string &root, const std::string &sub = "");
// Waits until path exists; false after seconds.
bool WaitForPath(const std::string &path, double seconds);

#endif
