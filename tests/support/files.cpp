/*
 * Gives tests scratch folders, whole-file access and directory listings over POSIX and stdio
 * calls. ListDir() is what both the recursive removal and FilesBelow() walk with, and
 * WaitForPath() polls PathExists(). A scratch folder that cannot be made, or a file that cannot be
 * opened for writing, fails the test, while an unreadable file or folder just comes back empty.
 */
#include "files.h"

#include <dirent.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>

#include <gtest/gtest.h>

namespace
{

void RemoveTree(const std::string &path)
{
    struct stat st;
    // lstat() does not follow symbolic links, so a link to a folder is itself unlinked and the
    // tree it points to stays untouched.
    if (lstat(path.c_str(), &st) != 0)
        return;
    if (S_ISDIR(st.st_mode)) {
        for (const std::string &name : ListDir(path))
            RemoveTree(path + "/" + name);
        // rmdir() takes only an empty folder, so the entries have to go first.
        rmdir(path.c_str());
    } else {
        unlink(path.c_str());
    }
}

} // namespace

TempDir::TempDir()
{
    // mkdtemp() writes the chosen name over the X's, so this must be a writable array.
    char tmpl[] = "/tmp/uplinkd-test-XXXXXX";
    if (mkdtemp(tmpl) == nullptr)
        ADD_FAILURE() << "mkdtemp: " << strerror(errno);
    else
        path = tmpl;
}

TempDir::~TempDir()
{
    if (!path.empty())
        RemoveTree(path);
}

std::string ReadFile(const std::string &path)
{
    std::string content;
    FILE *f = fopen(path.c_str(), "rb");
    if (f == nullptr)
        return content;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        content.append(buf, n);
    fclose(f);
    return content;
}

void WriteFile(const std::string &path, const std::string &content)
{
    FILE *f = fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr) << path << ": " << strerror(errno);
    fwrite(content.data(), 1, content.size(), f);
    fclose(f);
}

bool PathExists(const std::string &path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

std::vector<std::string> ListDir(const std::string &path)
{
    std::vector<std::string> names;
    DIR *dir = opendir(path.c_str());
    if (dir == nullptr)
        return names;
    while (struct dirent *e = readdir(dir))
        if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0)
            names.push_back(e->d_name);
    closedir(dir);
    return names;
}

std::vector<std::string> FilesBelow(const std::string &root, const std::string &sub)
{
    std::vector<std::string> files;
    for (const std::string &name : ListDir(root + "/" + sub)) {
        // With sub "a" and name "b" this gives "a/b"; at the top it gives "b", without a leading
        // slash.
        std::string rel = sub.empty() ? name : sub + "/" + name;
        struct stat st;
        if (lstat((root + "/" + rel).c_str(), &st) != 0)
            continue;
        if (S_ISDIR(st.st_mode)) {
            std::vector<std::string> inner = FilesBelow(root, rel);
            files.insert(files.end(), inner.begin(), inner.end());
        } else {
            files.push_back(rel);
        }
    }
    std::sort(files.begin(), files.end());
    return files;
}

bool WaitForPath(const std::string &path, double seconds)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!PathExists(path)) {
        // The path is looked for before the clock, so one already there gives true even when
        // seconds is 0.
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        usleep(2000);
    }
    return true;
}
