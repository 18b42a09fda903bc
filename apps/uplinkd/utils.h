/* Utilities shared by uplinkd and its client: allocation through the
 * platform's tracking allocator, monotonic timestamps, and the log entry
 * point that every program linking this module defines. */
#ifndef UPLINKD_UTILS_H
#define UPLINKD_UTILS_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* A monotonic-clock timestamp; both fields zero is the cleared state. */
typedef struct mono_ts {
    int32_t sec;
    int32_t usec; /* 0 to 999999 once normalised */
} mono_ts;

/* Returns a zero-filled block of size bytes, or NULL. */
void *zalloc(size_t size);
/* Returns block resized to count * size, or NULL when that overflows 32 bits or allocation fails.
 */
void *realloc_array(void *block, size_t count, size_t size);

/* Sets both fields to zero. */
void mono_clear(mono_ts *ts);
/* Returns 0 with ts set from CLOCK_MONOTONIC, or the clock's failure result with ts untouched. */
int mono_now(mono_ts *ts);
/* Returns 1 when a is strictly earlier than b, else 0. */
int mono_before(const mono_ts *a, const mono_ts *b);
/* Stores later - earlier in out, borrowing a second when the microseconds go negative. */
void mono_diff(const mono_ts *later, const mono_ts *earlier, mono_ts *out);
/* Returns 1 when later - earlier is strictly more than seconds whole seconds, else 0. */
int mono_elapsed_over(const mono_ts *later, const mono_ts *earlier, int seconds);

/* Log levels of log_message. */
enum { LOG_LEVEL_DEBUG = 0, LOG_LEVEL_INFO = 1, LOG_LEVEL_WARN = 2, LOG_LEVEL_ERROR = 3 };

/* Messages below this level are dropped; defined by the linking program. */
extern int log_threshold;
/* Writes a printf-style message to the program's log; defined by the linking program. */
void log_message(int level, const char *format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;

#ifdef __cplusplus
}
#endif

#endif
