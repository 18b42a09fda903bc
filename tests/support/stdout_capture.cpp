/*
 * Points descriptor 1 at a memory file and keeps a duplicate of the old one to put back. Take
 * reads and empties the file, and Finish does a last Take before it restores the descriptor.
 */
#include "stdout_capture.h"

#include <stdio.h>
#include <sys/mman.h>
#include <unistd.h>

StdoutCapture::StdoutCapture()
{
    // Text still buffered from before belongs to the old stdout, not to the capture.
    fflush(stdout);
    memory_ = memfd_create("stdout", MFD_CLOEXEC);
    saved_ = dup(1);
    if (memory_ < 0 || saved_ < 0 || dup2(memory_, 1) != 1) {
        if (saved_ >= 0)
            close(saved_);
        if (memory_ >= 0)
            close(memory_);
        // Both at -1 means not capturing: Take and Finish then return "", also when the destructor
        // follows an explicit Finish.
        memory_ = saved_ = -1;
    }
}

StdoutCapture::~StdoutCapture()
{
    Finish();
}

bool StdoutCapture::Started() const
{
    return memory_ >= 0;
}

std::string StdoutCapture::Take()
{
    if (memory_ < 0)
        return "";
    fflush(stdout);
    off_t len = lseek(memory_, 0, SEEK_END);
    std::string out(len > 0 ? (size_t)len : 0, '\0');
    if (len > 0 && pread(memory_, &out[0], out.size(), 0) != len)
        out.clear();
    // Descriptor 1 shares this offset: both start again at 0.
    if (ftruncate(memory_, 0) != 0 || lseek(memory_, 0, SEEK_SET) != 0)
        out += "(capture could not be emptied)";
    return out;
}

std::string StdoutCapture::Finish()
{
    if (memory_ < 0)
        return "";
    std::string out = Take();
    dup2(saved_, 1);
    close(saved_);
    close(memory_);
    memory_ = saved_ = -1;
    return out;
}
