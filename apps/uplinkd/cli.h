/* uplinkd_cli: one command word in, one datagram to uplinkd, its reply out. */
#ifndef UPLINKD_CLI_H
#define UPLINKD_CLI_H

#include "ctrl.h"

#ifdef __cplusplus
extern "C" {
#endif

#define CLI_REPLY_SIZE 2000
#define CLI_DAEMON_PATH "/var/run/uplinkd/global"
#define CLI_LOCAL_PATH_PREFIX "/tmp/uplinkd_cli_" /* followed by the process id */

/* A command handler: the channel, the arguments after the command word and
 * their NULL-terminated array. Returns 0 when sent and accepted or answered
 * locally, else the negative result of ctrl_command. */
typedef int (*cmd_handler)(ctrl_channel *ch, int argc, char **argv);

typedef struct cli_command {
    const char *name;
    cmd_handler handler;
    const char *usage;
} cli_command;

/* The command table in listing order, closed by a row whose name is NULL. */
extern const cli_command cli_commands[];
extern char reply_buffer[CLI_REPLY_SIZE];
extern ctrl_channel *current_channel;

/* Returns the exit status: 0 after any command, 1 when stdout could not be
 * written, -1 when the channel (or /dev/null, for a closed standard
 * descriptor) cannot be opened. */
int cli_main(int argc, char **argv);
/* Runs the first command whose name starts with argv[0], ignoring case.
 * Returns the handler's status, or -1 for an unknown or missing word. */
int cli_dispatch(ctrl_channel *ch, int argc, char **argv);
/* Prints the listing: every row, or with a filter the rows whose whole name begins it. */
void cli_usage(const char *filter);
/* Writes the reply text to stdout as received, up to its first NUL. */
void print_reply(const char *reply, int len);

#ifdef __cplusplus
}
#endif

#endif
