// What the process logs through syslog(3), received at a /dev/log of the
// test's own.
#ifndef UPLINKD_TEST_SYSLOG_CAPTURE_H
#define UPLINKD_TEST_SYSLOG_CAPTURE_H

#include <string>
#include <vector>

// A datagram socket bound at /dev/log, which only exists inside a
// SANDBOX_NETWORK sandbox (sandbox.h); the binding fails the test otherwise.
class SyslogCapture
{
  public:
    SyslogCapture();
    ~SyslogCapture();
    SyslogCapture(const SyslogCapture &) = delete;
    SyslogCapture &operator=(const SyslogCapture &) = delete;
    // Messages received so far, raw ("<pri>timestamp ident: text").
    std::vector<std::string> Take();

  private:
    int sock_ = -1;
};

#endif
