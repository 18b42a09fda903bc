/* A fake of the device platform's runtime library, for the tests: the five
 * calls the modules use, declared under a header name of its own, as a
 * device's platform may name its header. */
#ifndef ZEB_RUNTIME_H
#define ZEB_RUNTIME_H

#include <stddef.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

void *zeb_malloc(size_t size, const char *file, int line);
void *zeb_realloc(void *block, size_t size, const char *file, int line);
void zeb_free(void *block, const char *file, int line);
FILE *zeb_popen(const char *command, const char *mode);
int zeb_pclose(FILE *stream);

#ifdef __cplusplus
}
#endif

#endif
