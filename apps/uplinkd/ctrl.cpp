#include "ctrl.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include "utils.h"
#include "zeb.h"

enum {
    CTRL_BIND_ATTEMPTS = 7,
    CTRL_QUEUE_FULL_LIMIT_SEC = 5,
    CTRL_REPLY_WAIT_SEC = 10,
};

static void ctrl_set_path(struct sockaddr_un *addr, const char *path)
{
    addr->sun_family = AF_UNIX;
    memcpy(addr->sun_path, path, strlen(path) + 1);
}

ctrl_channel *ctrl_open(const char *local_path, const char *dest_path)
{
    if (strlen(local_path) > CTRL_PATH_MAX || strlen(dest_path) > CTRL_PATH_MAX)
        return NULL;

    ctrl_channel *ch = (ctrl_channel *)zalloc(sizeof *ch);
    if (ch == NULL)
        return NULL;
    ctrl_set_path(&ch->local, local_path);
    ch->sock = socket(AF_UNIX, SOCK_DGRAM, 0);
    if (ch->sock < 0) {
        zeb_free(ch, __FILE__, __LINE__);
        return NULL;
    }

    // A file at our path is left over from an earlier process that had our
    // pid; removing it and binding again is what frees the address.
    int attempts = 1;
    while (bind(ch->sock, (const struct sockaddr *)&ch->local, sizeof ch->local) != 0) {
        if (attempts == CTRL_BIND_ATTEMPTS)
            goto fail;
        unlink(local_path);
        attempts++;
    }

    ctrl_set_path(&ch->dest, dest_path);
    if (connect(ch->sock, (const struct sockaddr *)&ch->dest, sizeof ch->dest) != 0)
        goto fail;

    {
        int flags = fcntl(ch->sock, F_GETFL);
        if (flags != -1 && fcntl(ch->sock, F_SETFL, flags | O_NONBLOCK) == -1)
            perror("fcntl(soc, O_NONBLOCK)");
    }
    return ch;

fail:
    unlink(local_path);
    close(ch->sock);
    zeb_free(ch, __FILE__, __LINE__);
    return NULL;
}

void ctrl_close(ctrl_channel *ch)
{
    if (ch == NULL)
        return;
    unlink(ch->local.sun_path);
    if (ch->sock >= 0)
        close(ch->sock);
    zeb_free(ch, __FILE__, __LINE__);
}

// Sends once, retrying every second while the daemon's queue is full, until
// more than CTRL_QUEUE_FULL_LIMIT_SEC have passed since the first refusal.
static int ctrl_send(int sock, const void *data, size_t len)
{
    mono_ts start;
    mono_clear(&start);
    errno = 0;
    while (send(sock, data, len, 0) < 0) {
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EBUSY)
            return -1;
        if (start.sec == 0) {
            // Without a start time there is no deadline: give up rather than
            // retry for ever.
            if (mono_now(&start) != 0)
                return -1;
        } else {
            mono_ts now;
            if (mono_now(&now) != 0 || mono_elapsed_over(&now, &start, CTRL_QUEUE_FULL_LIMIT_SEC))
                return -1;
        }
        sleep(1);
    }
    return 0;
}

int ctrl_request(ctrl_channel *ch, const void *data, size_t len, char *reply, int *reply_len,
                 reply_sink sink)
{
    int capacity = *reply_len;
    // FD_SET past FD_SETSIZE writes outside the set; a caller that inherited
    // many descriptors must get a failure, not a corrupted stack.
    if (capacity < 1 || ch->sock < 0 || ch->sock >= FD_SETSIZE)
        return -1;
    if (ctrl_send(ch->sock, data, len) != 0)
        return -1;

    fd_set readable;
    for (;;) {
        // select() leaves the remaining time in the timeout, so both the set
        // and the full wait are rebuilt after an interruption.
        struct timeval wait = {CTRL_REPLY_WAIT_SEC, 0};
        FD_ZERO(&readable);
        FD_SET(ch->sock, &readable);
        int ready = select(ch->sock + 1, &readable, NULL, NULL, &wait);
        if (ready >= 0)
            break;
        if (errno != EINTR)
            return ready;
    }
    if (!FD_ISSET(ch->sock, &readable))
        return -2;

    ssize_t got = recv(ch->sock, reply, (size_t)capacity, 0);
    if (got < 0)
        return (int)got;
    if (got > 0 && got == capacity)
        got--; // room for the terminator
    if (got > 0 && sink != NULL) {
        reply[got] = '\0';
        sink(reply, (int)got);
    }
    *reply_len = (int)got;
    return 0;
}

int ctrl_command(ctrl_channel *ch, const char *command, char *reply, int capacity, reply_sink sink)
{
    if (ch == NULL) {
        fputs("Not connected to uplinkd - command dropped.", stdout);
        return -1;
    }
    int len = capacity;
    int rc = ctrl_request(ch, command, strlen(command), reply, &len, sink);
    if (rc == -2) {
        printf("'%s' command timed out.", command);
        return -2;
    }
    if (rc < 0) {
        printf("'%s' command failed.", command);
        return -1;
    }
    reply[len] = '\0';
    // Byte by byte, not memcmp(): the client calls nothing it can do without,
    // as each library call costs a symbol lookup in every short run.
    static const char refusal[4] = {'F', 'A', 'I', 'L'};
    int refused = len >= 4;
    for (int i = 0; refused && i < 4; i++)
        refused = reply[i] == refusal[i];
    return refused ? -1 : 0;
}
