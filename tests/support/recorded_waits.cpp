// This file defines poll() itself: the fortified inline one of the C
// library's header would be a second definition (clang refuses it).
#undef _FORTIFY_SOURCE

#include "recorded_waits.h"

#include <dlfcn.h>
#include <errno.h>
#include <poll.h>
#include <pthread.h>
#include <time.h>
#include <unistd.h>

#include <atomic>

namespace
{

std::atomic<RecordedWaits *> active{nullptr};
pthread_t recording_thread;

// The recording of the calling thread, or NULL.
RecordedWaits *Recording()
{
    RecordedWaits *r = active.load();
    return r != nullptr && pthread_equal(pthread_self(), recording_thread) ? r : nullptr;
}

template <typename F> F Real(const char *name)
{
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

} // namespace

RecordedWaits::RecordedWaits(WaitClock c) : clock(c)
{
    struct timespec now;
    if (clock_gettime(CLOCK_MONOTONIC, &now) == 0)
        fake_start = (long long)now.tv_sec;
    recording_thread = pthread_self();
    active.store(this);
}

RecordedWaits::~RecordedWaits()
{
    active.store(nullptr);
}

extern "C" int poll(struct pollfd *fds, nfds_t nfds, int timeout)
{
    static auto real = Real<int (*)(struct pollfd *, nfds_t, int)>("poll");
    RecordedWaits *r = Recording();
    if (r == nullptr)
        return real(fds, nfds, timeout);
    r->polls.push_back(timeout);
    if (r->clock == WAIT_REAL_CLOCK)
        return real(fds, nfds, timeout);
    if ((int)r->polls.size() <= r->interrupted_polls) {
        errno = EINTR;
        return -1;
    }
    // What is ready now, else the whole timeout passed on the fake clock.
    int ready = real(fds, nfds, 0);
    if (ready == 0 && timeout > 0)
        r->fake_seconds += (timeout + 999) / 1000;
    return ready;
}

extern "C" unsigned int sleep(unsigned int seconds)
{
    static auto real = Real<unsigned int (*)(unsigned int)>("sleep");
    RecordedWaits *r = Recording();
    if (r == nullptr)
        return real(seconds);
    r->sleeps.push_back(seconds);
    if (r->clock == WAIT_REAL_CLOCK)
        return real(seconds);
    r->fake_seconds += seconds;
    return 0;
}

extern "C" int clock_gettime(clockid_t id, struct timespec *ts)
{
    static auto real = Real<int (*)(clockid_t, struct timespec *)>("clock_gettime");
    RecordedWaits *r = Recording();
    if (r == nullptr || r->clock == WAIT_REAL_CLOCK || id != CLOCK_MONOTONIC)
        return real(id, ts);
    int reading = r->clock_readings++;
    if (r->clock_fails_after >= 0 && reading >= r->clock_fails_after) {
        errno = EINVAL;
        return -1;
    }
    // Stopped at the recording's start: only a sleep moves it on.
    ts->tv_sec = (time_t)(r->fake_start + r->fake_seconds);
    ts->tv_nsec = 0;
    return 0;
}
