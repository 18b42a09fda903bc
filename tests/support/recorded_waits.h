// The waits that in-process code asks of the kernel, recorded as it asks
// for them: poll()'s timeouts and sleep()'s seconds. With a fake clock, a
// sleep returns at once and moves the monotonic clock on by what it asked
// for and is otherwise stopped, so a deadline counted in sleeps is exact on
// any machine; it can also be made to fail after some readings. A poll
// with nothing to read then times out at once, and first polls can be made
// to fail as interrupted. Linked into
// the unit tests alone: it stands in front of the C library's poll(),
// sleep() and clock_gettime(), and passes every call through while no
// recording is on.
#ifndef UPLINKD_TEST_RECORDED_WAITS_H
#define UPLINKD_TEST_RECORDED_WAITS_H

#include <vector>

enum WaitClock { WAIT_REAL_CLOCK, WAIT_FAKE_CLOCK };

// Records the calls of the thread that made it, until it goes.
class RecordedWaits
{
  public:
    explicit RecordedWaits(WaitClock clock = WAIT_REAL_CLOCK);
    ~RecordedWaits();
    RecordedWaits(const RecordedWaits &) = delete;
    RecordedWaits &operator=(const RecordedWaits &) = delete;
    std::vector<int> polls;       // each poll()'s timeout, in milliseconds
    std::vector<unsigned> sleeps; // each sleep()'s seconds
    WaitClock clock;
    long long fake_start = 0;   // the fake clock's seconds at the start
    long long fake_seconds = 0; // how far the fake clock has moved on
    // With the fake clock: the readings that succeed before every further
    // one fails with EINVAL; -1 for a clock that never fails.
    int clock_fails_after = -1;
    int clock_readings = 0; // the fake clock's readings so far, failed ones included
    // With the fake clock: the polls that fail with EINTR before any waits.
    int interrupted_polls = 0;
};

#endif
