// uplinkd-sim: a development stand-in for uplinkd. It answers the client's
// command texts with plausible replies and remembers what was set, so that the
// client can be tried and tested without a router. It is not the daemon.
#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

namespace
{

const char kDefaultPath[] = "/var/run/uplinkd/global";
const int kHosts = 4;
const int kMaxDatagram = 70000;

enum sim_mode { MODE_DAEMON, MODE_FIXED, MODE_SILENT, MODE_NO_READ };

struct sim_host {
    char addr[256];
    int port;
};

struct sim_state {
    char dns[256];
    char router[256];
    char ip[256];
    char mask[256];
    char airplane[16];
    char gps[16];
    int gps_interval;
    char roaming[2][16];
    char bandlock[2][2][256]; // [primary|secondary][3G|4G]
    sim_host hosts[kHosts];
    int debug_level;
    int nw_lost;
    int sim_removed;
    unsigned long requests;
    unsigned long long tx_bytes;
    unsigned long long rx_bytes;
    time_t started;
};

sim_state state;
char socket_path[sizeof(((sockaddr_un *)0)->sun_path)];
volatile sig_atomic_t bound;

void remove_socket_and_exit(int)
{
    if (bound)
        unlink(socket_path);
    _exit(0);
}

struct reply {
    char text[4096];
    size_t len;
};

void say(reply *r, const char *format, ...) __attribute__((format(printf, 2, 3)));
void say(reply *r, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    int n = vsnprintf(r->text + r->len, sizeof r->text - r->len, format, args);
    va_end(args);
    if (n > 0)
        r->len += (size_t)n < sizeof r->text - r->len ? (size_t)n : sizeof r->text - r->len - 1;
}

void copy_text(char *dst, size_t size, const char *src)
{
    snprintf(dst, size, "%s", src);
}

// "a.b.c.d", or several joined by commas.
bool valid_address_list(const char *text)
{
    char copy[256];
    if (*text == '\0' || strlen(text) >= sizeof copy)
        return false;
    copy_text(copy, sizeof copy, text);
    char *save = NULL;
    int count = 0;
    for (char *tok = strtok_r(copy, ",", &save); tok != NULL; tok = strtok_r(NULL, ",", &save)) {
        in_addr addr;
        if (inet_pton(AF_INET, tok, &addr) != 1)
            return false;
        count++;
    }
    return count > 0;
}

bool valid_netmask(const char *text)
{
    in_addr addr;
    if (inet_pton(AF_INET, text, &addr) != 1)
        return false;
    unsigned long mask = ntohl(addr.s_addr);
    unsigned long inverted = ~mask & 0xFFFFFFFFul;
    return mask != 0 && (inverted & (inverted + 1)) == 0;
}

bool parse_int(const char *text, long lo, long hi, long *out)
{
    if (*text == '\0')
        return false;
    char *end = NULL;
    errno = 0;
    long value = strtol(text, &end, 10);
    if (errno != 0 || *end != '\0' || value < lo || value > hi)
        return false;
    *out = value;
    return true;
}

bool valid_band_list(const char *text)
{
    if (strcmp(text, "all") == 0)
        return true;
    char copy[256];
    if (*text == '\0' || strlen(text) >= sizeof copy)
        return false;
    copy_text(copy, sizeof copy, text);
    char *save = NULL;
    for (char *tok = strtok_r(copy, ",", &save); tok != NULL; tok = strtok_r(NULL, ",", &save)) {
        long band;
        if (!parse_int(tok, 1, 71, &band))
            return false;
    }
    return true;
}

int slot_index(const char *word)
{
    return strcmp(word, "primary") == 0 ? 0 : strcmp(word, "secondary") == 0 ? 1 : -1;
}

bool is_on_off(const char *word)
{
    return strcmp(word, "enable") == 0 || strcmp(word, "disable") == 0;
}

const char *backhaul()
{
    return state.nw_lost || state.sim_removed ? "WAN" : "LTE";
}

// Splits args (modified in place) at single spaces into at most max words.
int split_words(char *args, char **words, int max)
{
    int n = 0;
    char *save = NULL;
    for (char *tok = strtok_r(args, " ", &save); tok != NULL && n < max;
         tok = strtok_r(NULL, " ", &save))
        words[n++] = tok;
    return n;
}

void set_address(reply *r, char *args, char *field, const char *what, bool mask)
{
    bool ok = mask ? valid_netmask(args) : valid_address_list(args);
    if (!ok) {
        say(r, "FAIL invalid %s '%s'\n", what, args);
        return;
    }
    copy_text(field, sizeof state.dns, args);
    say(r, "OK\n");
}

void cmd_lte_dns(reply *r, char *args)
{
    set_address(r, args, state.dns, "dns ip address", false);
}
void cmd_lte_router(reply *r, char *args)
{
    set_address(r, args, state.router, "router ip address", false);
}
void cmd_lte_ip(reply *r, char *args)
{
    set_address(r, args, state.ip, "ip address", false);
}
void cmd_lte_mask(reply *r, char *args)
{
    set_address(r, args, state.mask, "net mask", true);
}

void cmd_nw_lose(reply *r, char *)
{
    state.nw_lost++;
    say(r, "OK: LTE network loss simulated, backhaul now %s\n", backhaul());
}

void cmd_sim_removal(reply *r, char *)
{
    state.sim_removed++;
    say(r, "OK: SIM card removal simulated, backhaul now %s\n", backhaul());
}

void cmd_backhaul(reply *r, char *)
{
    say(r, "%s\n", backhaul());
}

void cmd_lte_config(reply *r, char *)
{
    say(r, "lte ip: %s\nlte net mask: %s\nlte router ip: %s\nlte dns ip: %s\n", state.ip,
        state.mask, state.router, state.dns);
    say(r, "airplane mode: %s\ngps: %s\ngps probe interval: %d\n", state.airplane, state.gps,
        state.gps_interval);
    say(r, "roaming primary: %s\nroaming secondary: %s\n", state.roaming[0], state.roaming[1]);
    static const char *const slots[] = {"primary", "secondary"};
    static const char *const techs[] = {"3G", "4G"};
    for (int s = 0; s < 2; s++)
        for (int t = 0; t < 2; t++)
            say(r, "bandlock %s %s: %s\n", slots[s], techs[t], state.bandlock[s][t]);
    say(r, "debug level: %d\n", state.debug_level);
}

void cmd_at(reply *r, char *args)
{
    if (strncasecmp(args, "AT", 2) != 0) {
        say(r, "FAIL not an AT command '%s'\n", args);
        return;
    }
    if (strcasecmp(args, "ATI") == 0)
        say(r, "Manufacturer: Sierra Wireless, Incorporated\nModel: EM7455\n"
               "Revision: SWI9X30C_02.33.03.00\n\nOK\n");
    else if (strcasecmp(args, "AT+CSQ") == 0)
        say(r, "+CSQ: 21,99\n\nOK\n");
    else
        say(r, "%s\nOK\n", args); // echoed, as a modem with ATE1 does
}

void cmd_fw_version(reply *r, char *)
{
    say(r, "SWI9X30C_02.33.03.00\n");
}

void cmd_stats(reply *r, char *)
{
    state.tx_bytes += 1536;
    state.rx_bytes += 9728;
    say(r, "uplinkd statistic:\n  uptime: %ld s\n  requests: %lu\n  active backhaul: %s\n",
        (long)(time(NULL) - state.started), state.requests, backhaul());
    say(r, "  lte tx bytes: %llu\n  lte rx bytes: %llu\n", state.tx_bytes, state.rx_bytes);
    say(r, "  lte network loss: %d\n  lte sim removal: %d\n", state.nw_lost, state.sim_removed);
}

void set_on_off(reply *r, char *args, char *field)
{
    if (!is_on_off(args)) {
        say(r, "FAIL expected enable or disable, got '%s'\n", args);
        return;
    }
    copy_text(field, sizeof state.gps, args);
    say(r, "OK\n");
}

void cmd_airplane(reply *r, char *args)
{
    set_on_off(r, args, state.airplane);
}
void cmd_gps(reply *r, char *args)
{
    set_on_off(r, args, state.gps);
}

void cmd_gps_interval(reply *r, char *args)
{
    long value;
    if (!parse_int(args, 1, 86400, &value)) {
        say(r, "FAIL invalid gps probe interval '%s'\n", args);
        return;
    }
    state.gps_interval = (int)value;
    say(r, "OK\n");
}

void cmd_roaming(reply *r, char *args)
{
    char *words[3];
    int n = split_words(args, words, 3);
    int slot = n == 2 ? slot_index(words[0]) : -1;
    if (slot < 0 || !is_on_off(words[1])) {
        say(r, "FAIL usage: SET_LTE_ROAMING {primary|secondary} {enable|disable}\n");
        return;
    }
    copy_text(state.roaming[slot], sizeof state.roaming[slot], words[1]);
    say(r, "OK\n");
}

void cmd_led(reply *r, char *)
{
    say(r, "OK\n");
}

void cmd_terminate(reply *r, char *)
{
    say(r, "OK: uplinkd terminating\n");
}

void cmd_set_host(reply *r, char *args)
{
    char *words[4];
    int n = split_words(args, words, 4);
    long idx = -1;
    if (n < 2 || n > 3 || strncmp(words[0], "idx=", 4) != 0 ||
        !parse_int(words[0] + 4, 0, kHosts - 1, &idx)) {
        say(r, "FAIL usage: SET_INTERNET_HOST idx=<0-%d> {addr=<url>} {portno=<portno>}\n",
            kHosts - 1);
        return;
    }
    sim_host next = state.hosts[idx];
    for (int i = 1; i < n; i++) {
        long port;
        if (strncmp(words[i], "addr=", 5) == 0 && words[i][5] != '\0')
            copy_text(next.addr, sizeof next.addr, words[i] + 5);
        else if (strncmp(words[i], "portno=", 7) == 0 && parse_int(words[i] + 7, 1, 65535, &port))
            next.port = (int)port;
        else {
            say(r, "FAIL invalid internet host setting '%s'\n", words[i]);
            return;
        }
    }
    state.hosts[idx] = next;
    say(r, "OK\n");
}

void cmd_get_host(reply *r, char *)
{
    for (int i = 0; i < kHosts; i++)
        say(r, "idx=%d addr=%s portno=%d\n", i, state.hosts[i].addr, state.hosts[i].port);
}

void cmd_bandlock(reply *r, char *args)
{
    char *words[4];
    int n = split_words(args, words, 4);
    int slot = n == 3 ? slot_index(words[0]) : -1;
    int tech = n == 3 ? (strcmp(words[1], "3G") == 0   ? 0
                         : strcmp(words[1], "4G") == 0 ? 1
                                                       : -1)
                      : -1;
    if (slot < 0 || tech < 0 || !valid_band_list(words[2])) {
        say(r, "FAIL usage: SET_LTE_BANDLOCK {primary|secondary} {3G|4G} {all|band,...}\n");
        return;
    }
    copy_text(state.bandlock[slot][tech], sizeof state.bandlock[slot][tech], words[2]);
    say(r, "OK\n");
}

void cmd_reset_stats(reply *r, char *)
{
    state.tx_bytes = 0;
    state.rx_bytes = 0;
    state.nw_lost = 0;
    state.sim_removed = 0;
    say(r, "OK\n");
}

void cmd_debug_level(reply *r, char *args)
{
    long level;
    if (!parse_int(args, 0, 3, &level)) {
        say(r, "FAIL invalid debug level '%s' (0-3)\n", args);
        return;
    }
    state.debug_level = (int)level;
    say(r, "OK\n");
}

struct sim_command {
    const char *text;
    bool takes_args;
    void (*run)(reply *r, char *args);
};

const sim_command commands[] = {
    {"LTE_DNS_IP_ADDR", true, cmd_lte_dns},
    {"LTE_ROUTER_IP_ADDR", true, cmd_lte_router},
    {"LTE_IP_ADDR", true, cmd_lte_ip},
    {"LTE_IP_NET_MASK", true, cmd_lte_mask},
    {"SIMULATE_LTE_NW_LOSE", false, cmd_nw_lose},
    {"SIMULATE_LTE_SIM_REMOVAL", false, cmd_sim_removal},
    {"GET_CURRENT_BACKHAUL", false, cmd_backhaul},
    {"GET_LTE_CONFIG", false, cmd_lte_config},
    {"EXE_LTE_AT_CMD", true, cmd_at},
    {"GET_LTE_FW_VER", false, cmd_fw_version},
    {"GET_STATS", false, cmd_stats},
    {"SET_AIRPLANE_MODE", true, cmd_airplane},
    {"SET_LTE_GPS", true, cmd_gps},
    {"SET_GPS_PROBE_INTERVAL", true, cmd_gps_interval},
    {"SET_LTE_ROAMING", true, cmd_roaming},
    {"UPDATE_LED_STATE", false, cmd_led},
    {"TERMINATE", false, cmd_terminate},
    {"SET_INTERNET_HOST", true, cmd_set_host},
    {"GET_INTERNET_HOST", false, cmd_get_host},
    {"SET_LTE_BANDLOCK", true, cmd_bandlock},
    {"RESET_LTE_STATISTIC", false, cmd_reset_stats},
    {"SET_DEBUG_LEVEL", true, cmd_debug_level},
    {NULL, false, NULL},
};

// Answers one request; returns true when the request was TERMINATE.
bool answer(const char *request, size_t len, reply *r)
{
    char text[kMaxDatagram + 1];
    memcpy(text, request, len);
    text[len] = '\0';
    state.requests++;
    if (strlen(text) != len) {
        say(r, "FAIL command text holds a NUL byte\n");
        return false;
    }
    char *args = strchr(text, ' ');
    if (args != NULL)
        *args++ = '\0';
    for (const sim_command *cmd = commands; cmd->text != NULL; cmd++) {
        if (strcmp(cmd->text, text) != 0)
            continue;
        if (cmd->takes_args != (args != NULL && *args != '\0')) {
            say(r, "FAIL %s %s\n", cmd->text,
                cmd->takes_args ? "needs an argument" : "takes no argument");
            return false;
        }
        cmd->run(r, args);
        return cmd->run == cmd_terminate;
    }
    say(r, "FAIL unknown command '%s'\n", text);
    return false;
}

void init_state()
{
    copy_text(state.dns, sizeof state.dns, "0.0.0.0");
    copy_text(state.router, sizeof state.router, "0.0.0.0");
    copy_text(state.ip, sizeof state.ip, "0.0.0.0");
    copy_text(state.mask, sizeof state.mask, "0.0.0.0");
    copy_text(state.airplane, sizeof state.airplane, "disable");
    copy_text(state.gps, sizeof state.gps, "disable");
    state.gps_interval = 60;
    copy_text(state.roaming[0], sizeof state.roaming[0], "disable");
    copy_text(state.roaming[1], sizeof state.roaming[1], "disable");
    for (int s = 0; s < 2; s++)
        for (int t = 0; t < 2; t++)
            copy_text(state.bandlock[s][t], sizeof state.bandlock[s][t], "all");
    for (int i = 0; i < kHosts; i++) {
        copy_text(state.hosts[i].addr, sizeof state.hosts[i].addr, "www.example.com");
        state.hosts[i].port = 80;
    }
    state.debug_level = 3;
    state.started = time(NULL);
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
    // "<length>:<bytes>\n" keeps every byte, NULs and newlines included.
    fprintf(log, "%zu:", len);
    fwrite(data, 1, len, log);
    fputc('\n', log);
    fclose(log);
}

bool read_reply_file(const char *path, char *buf, size_t size, size_t *len)
{
    FILE *f = fopen(path, "rb");
    if (f == NULL) {
        perror(path);
        return false;
    }
    *len = fread(buf, 1, size, f);
    fclose(f);
    return true;
}

// Fills our own receive queue from a second socket until the kernel refuses,
// so that a client's send finds it full.
int fill_queue(const char *path)
{
    int filler = socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK, 0);
    if (filler < 0)
        return -1;
    sockaddr_un to = {};
    to.sun_family = AF_UNIX;
    copy_text(to.sun_path, sizeof to.sun_path, path);
    int sent = 0;
    while (sendto(filler, "x", 1, 0, (const sockaddr *)&to, sizeof to) == 1)
        sent++;
    int err = errno;
    if (err != EAGAIN) {
        fprintf(stderr, "uplinkd-sim: filling queue: %s\n", strerror(err));
        close(filler);
        return -1;
    }
    return filler; // kept open for the process's life
}

int usage()
{
    fprintf(stderr,
            "usage: uplinkd-sim [--log FILE] [--reply TEXT | --reply-file FILE | --silent | "
            "--no-read] [PATH]\n"
            "  PATH            socket to bind (default %s)\n"
            "  --log FILE      append each request as <length>:<bytes>\\n\n"
            "  --reply TEXT    answer every request with TEXT\n"
            "  --reply-file F  answer every request with the bytes of F\n"
            "  --silent        read requests, never answer\n"
            "  --no-read       fill the receive queue and never read\n",
            kDefaultPath);
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    static char fixed[kMaxDatagram];
    size_t fixed_len = 0;
    const char *log_path = NULL;
    const char *path = kDefaultPath;
    sim_mode mode = MODE_DAEMON;

    for (int i = 1; i < argc; i++) {
        const char *arg = argv[i];
        bool has_value = i + 1 < argc;
        if (strcmp(arg, "--log") == 0 && has_value) {
            log_path = argv[++i];
        } else if (strcmp(arg, "--reply") == 0 && has_value) {
            mode = MODE_FIXED;
            fixed_len = strlen(argv[++i]);
            if (fixed_len > sizeof fixed)
                return usage();
            memcpy(fixed, argv[i], fixed_len);
        } else if (strcmp(arg, "--reply-file") == 0 && has_value) {
            mode = MODE_FIXED;
            if (!read_reply_file(argv[++i], fixed, sizeof fixed, &fixed_len))
                return 1;
        } else if (strcmp(arg, "--silent") == 0) {
            mode = MODE_SILENT;
        } else if (strcmp(arg, "--no-read") == 0) {
            mode = MODE_NO_READ;
        } else if (arg[0] == '-') {
            return usage();
        } else {
            path = arg;
        }
    }
    if (strlen(path) >= sizeof socket_path) {
        fprintf(stderr, "uplinkd-sim: path too long: %s\n", path);
        return 1;
    }
    copy_text(socket_path, sizeof socket_path, path);
    init_state();

    // Create the daemon's directory, as the daemon does on the device.
    char dir[sizeof socket_path];
    copy_text(dir, sizeof dir, path);
    char *slash = strrchr(dir, '/');
    if (slash != NULL && slash != dir) {
        *slash = '\0';
        if (mkdir(dir, 0755) != 0 && errno != EEXIST) {
            fprintf(stderr, "uplinkd-sim: mkdir %s: %s\n", dir, strerror(errno));
            return 1;
        }
    }

    int sock = socket(AF_UNIX, SOCK_DGRAM, 0);
    if (sock < 0) {
        perror("uplinkd-sim: socket");
        return 1;
    }
    sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    copy_text(addr.sun_path, sizeof addr.sun_path, path);
    // Never take the place of a live daemon; a dead one's file may go.
    if (connect(sock, (const sockaddr *)&addr, sizeof addr) == 0) {
        fprintf(stderr, "uplinkd-sim: something already listens on %s\n", path);
        close(sock);
        return 1;
    }
    close(sock);
    sock = socket(AF_UNIX, SOCK_DGRAM, 0);
    if (sock < 0) {
        perror("uplinkd-sim: socket");
        return 1;
    }
    unlink(path);

    struct sigaction sa = {};
    sa.sa_handler = remove_socket_and_exit;
    sigaction(SIGINT, &sa, NULL);
    sigaction(SIGTERM, &sa, NULL);
    signal(SIGPIPE, SIG_IGN);

    // In --no-read mode the queue is filled under a temporary name and only
    // then moved into place, so the path appears once the queue is full.
    char bind_path[sizeof socket_path + 8];
    snprintf(bind_path, sizeof bind_path, "%s%s", path, mode == MODE_NO_READ ? ".fill" : "");
    if (strlen(bind_path) >= sizeof addr.sun_path) {
        fprintf(stderr, "uplinkd-sim: path too long: %s\n", bind_path);
        return 1;
    }
    copy_text(addr.sun_path, sizeof addr.sun_path, bind_path);
    // A signal between bind and 'bound' would leave the file behind: hold
    // SIGINT and SIGTERM until the path is in place and known to be ours.
    sigset_t held, previous;
    sigemptyset(&held);
    sigaddset(&held, SIGINT);
    sigaddset(&held, SIGTERM);
    sigprocmask(SIG_BLOCK, &held, &previous);
    if (bind(sock, (const sockaddr *)&addr, sizeof addr) != 0) {
        fprintf(stderr, "uplinkd-sim: bind %s: %s\n", bind_path, strerror(errno));
        return 1;
    }
    if (mode == MODE_NO_READ) {
        if (fill_queue(bind_path) < 0 || rename(bind_path, path) != 0) {
            unlink(bind_path);
            return 1;
        }
    }
    bound = 1;
    sigprocmask(SIG_SETMASK, &previous, NULL);
    fprintf(stderr, "uplinkd-sim: listening on %s\n", path);

    if (mode == MODE_NO_READ)
        for (;;)
            pause();

    static char request[kMaxDatagram];
    for (;;) {
        sockaddr_un from = {};
        socklen_t from_len = sizeof from;
        ssize_t got = recvfrom(sock, request, sizeof request, 0, (sockaddr *)&from, &from_len);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            perror("uplinkd-sim: recvfrom");
            break;
        }
        log_datagram(log_path, request, (size_t)got);
        if (mode == MODE_SILENT)
            continue;
        // An unbound sender has no address to answer to.
        bool can_answer = from_len > sizeof(sa_family_t);
        if (mode == MODE_FIXED) {
            if (can_answer)
                sendto(sock, fixed, fixed_len, 0, (const sockaddr *)&from, from_len);
            continue;
        }
        static reply r;
        r.len = 0;
        r.text[0] = '\0';
        bool terminate = answer(request, (size_t)got, &r);
        if (can_answer)
            sendto(sock, r.text, r.len, 0, (const sockaddr *)&from, from_len);
        if (terminate)
            break;
    }
    unlink(path);
    close(sock);
    return 0;
}
