// What this process writes to its standard output (descriptor 1), kept in
// memory: for the unit tests and the fuzz harnesses, which check the
// client's printing without a terminal or a child process.
#ifndef UPLINKD_STDOUT_CAPTURE_H
#define UPLINKD_STDOUT_CAPTURE_H

#include <string>

class StdoutCapture
{
  public:
    StdoutCapture(); // starts capturing; Started() tells whether it could
    ~StdoutCapture();
    StdoutCapture(const StdoutCapture &) = delete;
    StdoutCapture &operator=(const StdoutCapture &) = delete;
    bool Started() const;
    // Returns what was written since the start or the last Take, and goes on.
    std::string Take();
    // Returns what Take would, and gives descriptor 1 back.
    std::string Finish();

  private:
    int memory_ = -1;
    int saved_ = -1;
};

#endif
