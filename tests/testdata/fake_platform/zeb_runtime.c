/* Records each call it gets, one line each, "<function> <file>:<line>", in
 * ZEB_RUNTIME_RECORD, then does what the real library does. The tests run
 * its programs in a private mount namespace whose /var/run is their own. */
#include "zeb_runtime.h"

#include <stdlib.h>

#define ZEB_RUNTIME_RECORD "/var/run/zeb-runtime.calls"

static void record(const char *function, const char *file, int line)
{
    FILE *out = fopen(ZEB_RUNTIME_RECORD, "a");
    if (out == NULL)
        return;
    fprintf(out, "%s %s:%d\n", function, file, line);
    fclose(out);
}

void *zeb_malloc(size_t size, const char *file, int line)
{
    record("zeb_malloc", file, line);
    return malloc(size);
}

void *zeb_realloc(void *block, size_t size, const char *file, int line)
{
    record("zeb_realloc", file, line);
    // As the stand-in: size 0 gives a block, never a freed one behind NULL.
    return realloc(block, size != 0 ? size : 1);
}

void zeb_free(void *block, const char *file, int line)
{
    record("zeb_free", file, line);
    free(block);
}

FILE *zeb_popen(const char *command, const char *mode)
{
    record("zeb_popen", "-", 0);
    return popen(command, mode);
}

int zeb_pclose(FILE *stream)
{
    record("zeb_pclose", "-", 0);
    return pclose(stream);
}
