/* Stand-in for the device platform's runtime library: the five calls the
 * uplinkd modules use, declared as the platform declares them. */
#ifndef ZEB_H
#define ZEB_H

#include <stddef.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Returns a block of at least size bytes (contents unspecified), or NULL. */
void *zeb_malloc(size_t size, const char *file, int line);
/* Returns the block resized to size with its old contents kept (a block to
 * release also for size 0), or NULL with the block kept as it was. */
void *zeb_realloc(void *block, size_t size, const char *file, int line);
/* Releases a block from zeb_malloc or zeb_realloc; NULL is ignored. */
void zeb_free(void *block, const char *file, int line);
/* Returns a stream of the shell command's output, or NULL when it cannot start. */
FILE *zeb_popen(const char *command, const char *mode);
/* Closes a stream from zeb_popen and reaps the command; returns its wait status, or -1. */
int zeb_pclose(FILE *stream);

#ifdef __cplusplus
}
#endif

#endif
