/* The argument forms of the commands that take arguments, and the words their
 * checked arguments allow: one home for the client's handlers, and for the
 * tests, the fuzz harness and the completion check that must agree with them.
 * Internal to the client and its tests. */
#ifndef UPLINKD_CLI_ARGS_H
#define UPLINKD_CLI_ARGS_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

#define CLI_ARGS_MAX 3

/* A daemon command text built from arguments: the prefix, then a space and
 * each of the first nargs arguments, in a buffer of size bytes (the text is
 * cut at size - 1). */
typedef struct cli_form {
    const char *command; /* the command word of the table */
    const char *prefix;
    size_t size;
    int nargs;
    /* Each argument's allowed words, NULL-terminated; NULL: any present word. */
    const char *const *choices[CLI_ARGS_MAX];
} cli_form;

/* Allowed words, each list NULL-terminated. */
extern const char *const cli_on_off[];    /* enable, disable */
extern const char *const cli_slots[];     /* primary, secondary */
extern const char *const cli_techs[];     /* 3G, 4G */
extern const char *const cli_host_keys[]; /* what set-internet-host's second word begins with */

/* Every form, in the command table's order, closed by NULL. set-internet-host
 * takes two or three arguments of its own shape (cli_host_keys), unchecked
 * by choices. */
extern const cli_form *const cli_forms[];

#ifdef __cplusplus
}
#endif

#endif
