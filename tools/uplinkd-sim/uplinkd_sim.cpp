// uplinkd-sim: a development stand-in for uplinkd. It answers the client's
// command texts with plausible replies and remembers what was set, so that the
// client can be tried and tested without a router. It is not the daemon.
#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "sim_daemon.h"
#include "sim_queue.h"

namespace
{

const char kDefaultPath[] = "/var/run/uplinkd/global";

enum sim_mode { MODE_DAEMON, MODE_FIXED, MODE_SILENT, MODE_NO_READ };

struct sim_options {
    const char *log_path = NULL;
    const char *path = kDefaultPath;
    sim_mode mode = MODE_DAEMON;
    char fixed[SIM_MAX_DATAGRAM];
    size_t fixed_len = 0;
    unsigned delay_ms = 0;
};

// At namespace scope: a static local with initializers would need a guard
// from the C++ runtime, which a musl build does not have.
sim_options options;
char socket_path[sizeof(((sockaddr_un *)0)->sun_path)];
volatile sig_atomic_t bound;

void remove_socket_and_exit(int)
{
    if (bound)
        unlink(socket_path);
    _exit(0);
}

void log_datagram(const char *log_path, const char *data, size_t len)
{
    if (log_path == NULL)
        return;
    FILE *log = fopen(log_path, "ab");
    if (log == NULL) {
        perror(log_path);
        return;
    }
    // "<length>:<bytes>\n" keeps every byte, NULs and newlines included. A
    // record the file did not take is reported, never dropped silently: the
    // error of a buffered write shows at the latest when it is closed.
    bool written = fprintf(log, "%zu:", len) > 0 && fwrite(data, 1, len, log) == len &&
                   fputc('\n', log) != EOF;
    int error = errno;
    if (fclose(log) != 0 && written) {
        written = false;
        error = errno;
    }
    if (!written)
        (void)fprintf(stderr, "uplinkd-sim: log %s: %s\n", log_path, strerror(error));
}

bool read_reply_file(const char *path, char *buf, size_t size, size_t *len)
{
    FILE *f = fopen(path, "rb");
    if (f == NULL) {
        perror(path);
        return false;
    }
    *len = fread(buf, 1, size, f);
    (void)fclose(f); // read only: nothing to lose
    return true;
}

void print_usage(FILE *to)
{
    (void)fprintf(to,
                  "usage: uplinkd-sim [--log FILE] [--reply TEXT | --reply-file FILE | --silent | "
                  "--no-read] [--delay MS] [PATH]\n"
                  "  PATH            socket to bind (default %s)\n"
                  "  --log FILE      append each request as <length>:<bytes>\\n\n"
                  "  --reply TEXT    answer every request with TEXT\n"
                  "  --reply-file F  answer every request with the bytes of F\n"
                  "  --silent        read requests, never answer\n"
                  "  --no-read       fill the receive queue and never read\n"
                  "  --delay MS      answer each request MS milliseconds late\n"
                  "  --help          print this and exit\n",
                  kDefaultPath);
}

int usage()
{
    print_usage(stderr);
    return 2;
}

// What parse_options returns once --help is answered: the run ends there,
// with 0 unless the usage could not be written.
const int kHelped = -1;

// Returns 0, kHelped, or the exit status for options that cannot be used.
int parse_options(int argc, char **argv, sim_options *opt)
{
    for (int i = 1; i < argc; i++) {
        const char *arg = argv[i];
        bool has_value = i + 1 < argc;
        if (strcmp(arg, "--help") == 0) {
            print_usage(stdout);
            return kHelped;
        } else if (strcmp(arg, "--log") == 0 && has_value) {
            opt->log_path = argv[++i];
        } else if (strcmp(arg, "--reply") == 0 && has_value) {
            opt->mode = MODE_FIXED;
            opt->fixed_len = strlen(argv[++i]);
            if (opt->fixed_len > sizeof opt->fixed)
                return usage();
            memcpy(opt->fixed, argv[i], opt->fixed_len);
        } else if (strcmp(arg, "--reply-file") == 0 && has_value) {
            opt->mode = MODE_FIXED;
            if (!read_reply_file(argv[++i], opt->fixed, sizeof opt->fixed, &opt->fixed_len))
                return 1;
        } else if (strcmp(arg, "--silent") == 0) {
            opt->mode = MODE_SILENT;
        } else if (strcmp(arg, "--no-read") == 0) {
            opt->mode = MODE_NO_READ;
        } else if (strcmp(arg, "--delay") == 0 && has_value) {
            char *end;
            unsigned long ms = strtoul(argv[++i], &end, 10);
            if (*argv[i] == '\0' || *end != '\0' || ms > 60000)
                return usage();
            opt->delay_ms = (unsigned)ms;
        } else if (arg[0] == '-') {
            return usage();
        } else {
            opt->path = arg;
        }
    }
    if (strlen(opt->path) >= sizeof socket_path) {
        (void)fprintf(stderr, "uplinkd-sim: path too long: %s\n", opt->path);
        return 1;
    }
    return 0;
}

bool set_address(sockaddr_un *addr, const char *path)
{
    *addr = {};
    addr->sun_family = AF_UNIX;
    return snprintf(addr->sun_path, sizeof addr->sun_path, "%s", path) < (int)sizeof addr->sun_path;
}

// Makes the daemon's directory, as the daemon does on the device, and makes
// sure that no live daemon answers at path: a dead one's file may go.
// Returns true when the path is free to bind.
bool claim_path(const char *path)
{
    char dir[sizeof socket_path];
    (void)snprintf(dir, sizeof dir, "%s", path);
    char *slash = strrchr(dir, '/');
    if (slash != NULL && slash != dir) {
        *slash = '\0';
        if (mkdir(dir, 0755) != 0 && errno != EEXIST) {
            (void)fprintf(stderr, "uplinkd-sim: mkdir %s: %s\n", dir, strerror(errno));
            return false;
        }
    }
    int probe = socket(AF_UNIX, SOCK_DGRAM, 0);
    sockaddr_un addr;
    set_address(&addr, path);
    bool live = probe >= 0 && connect(probe, (const sockaddr *)&addr, sizeof addr) == 0;
    if (probe >= 0)
        close(probe);
    if (live) {
        (void)fprintf(stderr, "uplinkd-sim: something already listens on %s\n", path);
        return false;
    }
    unlink(path);
    return true;
}

// Binds the serving socket at path. In --no-read mode the queue is filled
// under a temporary name and only then moved into place, so that the path
// appears once the queue is full. Returns the socket, or -1.
int bind_socket(const char *path, sim_mode mode)
{
    int sock = socket(AF_UNIX, SOCK_DGRAM, 0);
    if (sock < 0) {
        perror("uplinkd-sim: socket");
        return -1;
    }
    char bind_path[sizeof socket_path + 8];
    (void)snprintf(bind_path, sizeof bind_path, "%s%s", path, mode == MODE_NO_READ ? ".fill" : "");
    sockaddr_un addr;
    if (!set_address(&addr, bind_path)) {
        (void)fprintf(stderr, "uplinkd-sim: path too long: %s\n", bind_path);
        close(sock);
        return -1;
    }
    // A signal between bind and 'bound' would leave the file behind: hold
    // SIGINT and SIGTERM until the path is in place and known to be ours.
    sigset_t held, previous;
    sigemptyset(&held);
    sigaddset(&held, SIGINT);
    sigaddset(&held, SIGTERM);
    sigprocmask(SIG_BLOCK, &held, &previous);
    // Writable by its owner alone, whatever the umask: whoever may write to
    // it commands the daemon.
    mode_t umask_before = umask(0177);
    bool ok = bind(sock, (const sockaddr *)&addr, sizeof addr) == 0;
    umask(umask_before);
    if (!ok)
        (void)fprintf(stderr, "uplinkd-sim: bind %s: %s\n", bind_path, strerror(errno));
    // The filler stays open, unread, for the process's life.
    if (ok && mode == MODE_NO_READ &&
        (sim_fill_queue(bind_path) < 0 || rename(bind_path, path) != 0)) {
        (void)fprintf(stderr, "uplinkd-sim: filling the queue: %s\n", strerror(errno));
        unlink(bind_path);
        ok = false;
    }
    bound = ok;
    // Given back on every path, failures included.
    sigprocmask(SIG_SETMASK, &previous, NULL);
    if (!ok) {
        close(sock);
        return -1;
    }
    return sock;
}

// Answers requests until TERMINATE or a receive error.
void serve(int sock, const sim_options *opt)
{
    static sim_state state;
    static char request[SIM_MAX_DATAGRAM];
    static sim_reply reply;
    sim_init(&state);
    for (;;) {
        sockaddr_un from = {};
        socklen_t from_len = sizeof from;
        ssize_t got = recvfrom(sock, request, sizeof request, 0, (sockaddr *)&from, &from_len);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            perror("uplinkd-sim: recvfrom");
            return;
        }
        log_datagram(opt->log_path, request, (size_t)got);
        if (opt->mode == MODE_SILENT)
            continue;
        // An unbound sender has no address to answer to.
        bool can_answer = from_len > sizeof(sa_family_t);
        if (opt->delay_ms > 0)
            usleep(opt->delay_ms * 1000u);
        if (opt->mode == MODE_FIXED) {
            if (can_answer)
                sendto(sock, opt->fixed, opt->fixed_len, 0, (const sockaddr *)&from, from_len);
            continue;
        }
        bool terminate = sim_answer(&state, request, (size_t)got, &reply);
        if (can_answer)
            sendto(sock, reply.text, reply.len, 0, (const sockaddr *)&from, from_len);
        if (terminate)
            return;
    }
}

} // namespace

int main(int argc, char **argv)
{
    sim_options &opt = options;
    int status = parse_options(argc, argv, &opt);
    if (status == kHelped)
        return fclose(stdout) == 0 ? 0 : 1;
    if (status != 0)
        return status;
    (void)snprintf(socket_path, sizeof socket_path, "%s", opt.path);
    if (!claim_path(opt.path))
        return 1;

    struct sigaction sa = {};
    sa.sa_handler = remove_socket_and_exit;
    sigaction(SIGINT, &sa, NULL);
    sigaction(SIGTERM, &sa, NULL);
    (void)signal(SIGPIPE, SIG_IGN);

    int sock = bind_socket(opt.path, opt.mode);
    if (sock < 0)
        return 1;
    (void)fprintf(stderr, "uplinkd-sim: listening on %s\n", opt.path);
    if (opt.mode == MODE_NO_READ)
        for (;;)
            pause();
    serve(sock, &opt);
    unlink(opt.path);
    close(sock);
    return 0;
}
