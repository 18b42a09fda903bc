#include "utils.h"

#include <string.h>
#include <time.h>

#include "zeb_platform.h"

void *zalloc(size_t size)
{
    void *block = zeb_malloc(size, __FILE__, __LINE__);
    if (block != NULL)
        memset(block, 0, size);
    return block;
}

void *realloc_array(void *block, size_t count, size_t size)
{
    // The daemon runs where size_t is 32 bits; the same limit everywhere keeps
    // the two builds refusing the same requests.
    if (size != 0 && count > (size_t)UINT32_C(0xFFFFFFFF) / size)
        return NULL;
    return zeb_realloc(block, count * size, __FILE__, __LINE__);
}

void mono_clear(mono_ts *ts)
{
    ts->sec = 0;
    ts->usec = 0;
}

int mono_now(mono_ts *ts)
{
    struct timespec now;
    int rc = clock_gettime(CLOCK_MONOTONIC, &now);
    if (rc != 0)
        return rc;
    ts->sec = (int32_t)now.tv_sec;
    ts->usec = (int32_t)(now.tv_nsec / 1000);
    return 0;
}

int mono_before(const mono_ts *a, const mono_ts *b)
{
    return a->sec < b->sec || (a->sec == b->sec && a->usec < b->usec);
}

void mono_diff(const mono_ts *later, const mono_ts *earlier, mono_ts *out)
{
    // Wrapping subtraction: callers may pass any pair, and signed overflow
    // must not become undefined behaviour.
    int32_t sec = (int32_t)((uint32_t)later->sec - (uint32_t)earlier->sec);
    int32_t usec = (int32_t)((uint32_t)later->usec - (uint32_t)earlier->usec);
    if (usec < 0) {
        sec = (int32_t)((uint32_t)sec - 1u);
        usec = (int32_t)((uint32_t)usec + 1000000u);
    }
    out->sec = sec;
    out->usec = usec;
}

int mono_elapsed_over(const mono_ts *later, const mono_ts *earlier, int seconds)
{
    mono_ts diff;
    mono_diff(later, earlier, &diff);
    return diff.sec > seconds || (diff.sec == seconds && diff.usec > 0);
}
