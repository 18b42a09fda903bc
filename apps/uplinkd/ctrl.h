/* Control channel to uplinkd: one text datagram out, one reply datagram back,
 * over a Unix-domain datagram socket bound at the caller's path and connected
 * to the daemon's. */
#ifndef UPLINKD_CTRL_H
#define UPLINKD_CTRL_H

#include <stddef.h>
#include <sys/un.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Longest socket path accepted: the 108-byte path field less its terminator. */
#define CTRL_PATH_MAX 107

/* An open channel; from ctrl_open, released by ctrl_close. */
typedef struct ctrl_channel {
    int sock; /* negative: no socket */
    struct sockaddr_un local;
    struct sockaddr_un dest;
} ctrl_channel;

/* Receives a non-empty reply: NUL-terminated text and its byte count. */
typedef void (*reply_sink)(const char *reply, int len);

/* Returns an open channel connected to dest_path and bound at local_path, or,
 * when nothing there can be removed, at a name the kernel picks (local's path
 * then empty); or NULL with no socket, allocation or file of its own left. */
ctrl_channel *ctrl_open(const char *local_path, const char *dest_path);
/* Removes the channel's own socket file, closes the socket and frees ch,
 * errno kept; NULL is ignored. */
void ctrl_close(ctrl_channel *ch);
/* Sends data as one datagram and receives one reply into reply (capacity in
 * *reply_len on entry, bytes kept on return). Returns 0, -2 when no reply came
 * within 10 seconds, or -1 on any other failure. */
int ctrl_request(ctrl_channel *ch, const void *data, size_t len, char *reply, int *reply_len,
                 reply_sink sink);
/* Sends command and shows the reply through sink. Returns 0 when accepted, -2
 * on timeout, -1 when ch is NULL, the transport failed or the reply begins
 * with "FAIL"; failures other than a refusal are reported on stdout. */
int ctrl_command(ctrl_channel *ch, const char *command, char *reply, int capacity, reply_sink sink);

#ifdef __cplusplus
}
#endif

#endif
