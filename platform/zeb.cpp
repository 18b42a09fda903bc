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
    return realloc(block, size);
}

void zeb_free(void *block, const char *, int)
{
    free(block);
}

FILE *zeb_popen(const char *command, const char *mode)
{
    return popen(command, mode);
}

int zeb_pclose(FILE *stream)
{
    return pclose(stream);
}
