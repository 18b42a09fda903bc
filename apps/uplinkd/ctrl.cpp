#include "ctrl.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "utils.h"
#include "zeb_platform.h"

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

// A file at our path is left over from an earlier process that had our pid;
// removing it and binding again is what frees the address. The file is made
// 0600 whatever the caller's umask: until connect() any process that may
// write to it can queue a datagram that would be read as the reply.
//
// When the path cannot be freed (another user's folder or file there, or no
// /tmp at all), the kernel picks a name in the abstract namespace instead:
// it leaves no file, and no other user can take it first. The path is then
// cleared from local, so that nothing ever removes what is someone else's.
static int ctrl_bind(int sock, struct sockaddr_un *local)
{
    mode_t umask_before = umask(0177);
    int rc;
    for (int attempt = 1;; attempt++) {
        rc = bind(sock, (const struct sockaddr *)local, sizeof *local);
        if (rc == 0 || attempt == CTRL_BIND_ATTEMPTS)
            break;
        unlink(local->sun_path);
    }
    umask(umask_before);
    if (rc == 0)
        return 0;
    memset(local->sun_path, 0, sizeof local->sun_path);
    return bind(sock, (const struct sockaddr *)local, sizeof local->sun_family);
}

// Drops whatever reached the socket between bind() and connect(). Once
// connected, the kernel accepts datagrams from the daemon alone, so nothing
// queued before can pass for its reply. A 1-byte read discards a whole
// datagram, an empty one included; MSG_DONTWAIT because O_NONBLOCK is set
// only later, if at all.
static void ctrl_discard_queued(int sock)
{
    char byte;
    while (recv(sock, &byte, 1, MSG_DONTWAIT) >= 0) {
    }
}

ctrl_channel *ctrl_open(const char *local_path, const char *dest_path)
{
    if (strlen(local_path) > CTRL_PATH_MAX || strlen(dest_path) > CTRL_PATH_MAX)
        return NULL;

    ctrl_channel *ch = (ctrl_channel *)zalloc(sizeof *ch);
    if (ch == NULL)
        return NULL;
    ctrl_set_path(&ch->local, local_path);
    // Close-on-exec: a program that links this module and starts shell lines
    // must not hand them its channel to the daemon.
    ch->sock = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (ch->sock < 0) {
        zeb_free(ch, __FILE__, __LINE__);
        return NULL;
    }

    // On failure from here on, closing the half-open channel is the clean-up:
    // it removes the socket file, closes the socket, frees the record, and
    // keeps errno, which then tells the caller why the channel did not open.
    ctrl_set_path(&ch->dest, dest_path);
    if (ctrl_bind(ch->sock, &ch->local) != 0 ||
        connect(ch->sock, (const struct sockaddr *)&ch->dest, sizeof ch->dest) != 0) {
        ctrl_close(ch);
        return NULL;
    }
    ctrl_discard_queued(ch->sock);

    int flags = fcntl(ch->sock, F_GETFL);
    if (flags != -1 && fcntl(ch->sock, F_SETFL, flags | O_NONBLOCK) == -1)
        perror("fcntl(soc, O_NONBLOCK)");
    return ch;
}

void ctrl_close(ctrl_channel *ch)
{
    if (ch == NULL)
        return;
    // Closing is no news: the caller's errno still tells what went before.
    int kept = errno;
    // An empty path: the kernel named the socket, and no file is ours.
    if (ch->local.sun_path[0] != '\0')
        unlink(ch->local.sun_path);
    if (ch->sock >= 0)
        close(ch->sock);
    zeb_free(ch, __FILE__, __LINE__);
    errno = kept;
}

// Sends once, retrying every second while the daemon's queue is full (EAGAIN,
// which Linux also names EWOULDBLOCK, or EBUSY), until more than
// CTRL_QUEUE_FULL_LIMIT_SEC have passed since the first refusal.
// MSG_DONTWAIT: a socket left in blocking mode (O_NONBLOCK refused) would
// otherwise wait on a full queue for as long as the daemon does not read.
static int ctrl_send(int sock, const void *data, size_t len)
{
    static_assert(EWOULDBLOCK == EAGAIN, "a full queue's two names are one");
    mono_ts start = {0, 0};
    int started = 0; // the first refusal's time is taken
    errno = 0;
    while (send(sock, data, len, MSG_DONTWAIT) < 0) {
        if (errno != EAGAIN && errno != EBUSY)
            return -1;
        if (!started) {
            // Without a start time there is no deadline: give up rather than
            // retry for ever.
            if (mono_now(&start) != 0)
                return -1;
            started = 1;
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
    if (capacity < 1 || ch->sock < 0)
        return -1;
    if (ctrl_send(ch->sock, data, len) != 0)
        return -1;

    // poll(), not select(): a caller that inherited many descriptors gives us
    // one past FD_SETSIZE. An interrupted wait starts again in full.
    struct pollfd waiting;
    int ready;
    do {
        waiting.fd = ch->sock;
        waiting.events = POLLIN;
        waiting.revents = 0;
        ready = poll(&waiting, 1, CTRL_REPLY_WAIT_SEC * 1000);
    } while (ready < 0 && errno == EINTR);
    if (ready < 0)
        return -1;
    // Any event counts as readable, an error included: recv() then tells it.
    if (ready == 0)
        return -2;

    ssize_t got = recv(ch->sock, reply, (size_t)capacity, 0);
    if (got < 0)
        return -1;
    if (got > 0 && got == capacity)
        got--; // room for the terminator
    if (got > 0 && sink != NULL) {
        reply[got] = '\0';
        sink(reply, (int)got);
    }
    *reply_len = (int)got;
    return 0;
}

// The three messages, without a newline, and perror's "fcntl(soc,
// O_NONBLOCK)" are the system's own texts, kept verbatim for the scripts
// that match them; the channel's unit tests and the end-to-end tables hold
// them.
int ctrl_command(ctrl_channel *ch, const char *command, char *reply, int capacity, reply_sink sink)
{
    if (ch == NULL) {
        // A failed write shows in the caller's ferror(stdout).
        (void)fputs("Not connected to uplinkd - command dropped.", stdout);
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
    return len >= 4 && memcmp(reply, "FAIL", 4) == 0 ? -1 : 0;
}
