#include "zeb.h"

#include <stdlib.h>

// The real library tracks allocations by call site; the stand-in has no
// tracker, so the locations are accepted and dropped.

void *zeb_malloc(size_t size, const char *, int)
{
    return malloc(size);
}

void *zeb_realloc(void *block, size_t size, const char *, int)
{
    // realloc(block, 0) frees the block and answers NULL on glibc, which a
    // caller takes for a failure that kept it, and frees it again; musl
    // answers a block. A 1-byte block gives every C library musl's answer.
    return realloc(block, size != 0 ? size : 1);
}

void zeb_free(void *block, const char *, int)
{
    free(block);
}

FILE *zeb_popen(const char *command, const char *mode)
{
    // Running a command line is this call's job: its callers build theirs from
    // checked words alone (utils_cmdline.h).
    return popen(command, mode); // NOLINT(cert-env33-c): the platform's command runner
}

int zeb_pclose(FILE *stream)
{
    return pclose(stream);
}
