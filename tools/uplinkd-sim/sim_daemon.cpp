/*
 * Plays the daemon's side of the control protocol, one text request at a time. sim_answer copies
 * the request, splits it at the first space into command and argument, finds the command in a
 * table, checks that an argument is there or absent as the table says, and runs the handler.
 * Handlers read or change the shared sim_state and append their answer to the sim_reply through
 * say; a refused setting gets a FAIL line and keeps its old value. sim_init must fill the state
 * first. Sending the reply, and stopping when sim_answer returns true, are left to the caller.
 */
#include "sim_daemon.h"

#include <arpa/inet.h>
#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <time.h>

namespace
{

// The attribute lets the compiler check the arguments of each call against its format.
void say(sim_reply *r, const char *format, ...) __attribute__((format(printf, 2, 3)));
void say(sim_reply *r, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    // vsnprintf returns the length the whole text would need, not what it wrote. When that does
    // not fit, len moves to the terminating NUL in the last byte: with 10 bytes left and 12 needed
    // it grows by 9. Later calls then find one byte of room and add nothing, so len stays below
    // the size of text.
    int n = vsnprintf(r->text + r->len, sizeof r->text - r->len, format, args);
    va_end(args);
    if (n > 0)
        r->len += (size_t)n < sizeof r->text - r->len ? (size_t)n : sizeof r->text - r->len - 1;
}

// Cuts src to size - 1 characters and always terminates dst; size must not be 0, and the two must
// not overlap.
void copy_text(char *dst, size_t size, const char *src)
{
    (void)snprintf(dst, size, "%s", src);
}

// "a.b.c.d", or several joined by commas.
bool valid_address_list(const char *text)
{
    char copy[256];
    // The length is checked before copying, so that a cut-off list is never judged in place of the
    // real one. The copy is needed because strtok_r writes into its text, while the caller still
    // quotes the original in its reply.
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
    // strtol would turn an empty text into 0 with end at the NUL, which would pass wherever 0 is
    // in range.
    if (*text == '\0')
        return false;
    char *end = NULL;
    // strtol sets errno on overflow but does not clear it on success, so an old error would look
    // like a new one. The test of *end refuses trailing characters, as in "60s". On failure out is
    // not written.
    errno = 0;
    long value = strtol(text, &end, 10);
    if (errno != 0 || *end != '\0' || value < lo || value > hi)
        return false;
    *out = value;
    return true;
}

// "all", or band numbers joined by commas, each item a band: strtok_r would
// pass over the empty items of "1,", ",1" and "1,,2".
bool valid_band_list(const char *text)
{
    if (strcmp(text, "all") == 0)
        return true;
    char copy[256];
    if (strlen(text) >= sizeof copy)
        return false;
    copy_text(copy, sizeof copy, text);
    for (char *item = copy, *next; item != NULL; item = next) {
        // Finds the rest of the list before the item is cut off at its comma. For "1," the rest is
        // an empty text, not NULL, so the loop goes round once more and parse_int refuses it.
        next = strchr(item, ',');
        if (next != NULL)
            *next++ = '\0';
        long band;
        if (!parse_int(item, 1, 71, &band))
            return false;
    }
    return true;
}

// The result is the first index of roaming and bandlock in the state; -1 means neither word.
int slot_index(const char *word)
{
    return strcmp(word, "primary") == 0 ? 0 : strcmp(word, "secondary") == 0 ? 1 : -1;
}

bool is_on_off(const char *word)
{
    return strcmp(word, "enable") == 0 || strcmp(word, "disable") == 0;
}

// One simulated loss or removal is enough to move the backhaul to WAN, and it stays there until
// cmd_reset_stats clears both counters.
const char *backhaul(const sim_state *st)
{
    return st->nw_lost || st->sim_removed ? "WAN" : "LTE";
}

// Splits args (modified in place) at single spaces into at most max words.
int split_words(char *args, char **words, int max)
{
    int n = 0;
    char *save = NULL;
    // The words point into args and live no longer than it does. strtok_r passes over repeated
    // spaces, so no word is empty.
    for (char *tok = strtok_r(args, " ", &save); tok != NULL && n < max;
         tok = strtok_r(NULL, " ", &save))
        words[n++] = tok;
    return n;
}

enum address_kind { ADDRESS_LIST, NET_MASK };

// Checks before it stores, so a refused address leaves field as it was.
void set_address(sim_reply *r, char *args, char *field, size_t size, const char *what,
                 address_kind kind)
{
    bool ok = kind == NET_MASK ? valid_netmask(args) : valid_address_list(args);
    if (!ok) {
        say(r, "FAIL invalid %s '%s'\n", what, args);
        return;
    }
    copy_text(field, size, args);
    say(r, "OK\n");
}

void cmd_lte_dns(sim_state *st, sim_reply *r, char *args)
{
    set_address(r, args, st->dns, sizeof st->dns, "dns ip address", ADDRESS_LIST);
}
void cmd_lte_router(sim_state *st, sim_reply *r, char *args)
{
    set_address(r, args, st->router, sizeof st->router, "router ip address", ADDRESS_LIST);
}
void cmd_lte_ip(sim_state *st, sim_reply *r, char *args)
{
    set_address(r, args, st->ip, sizeof st->ip, "ip address", ADDRESS_LIST);
}
void cmd_lte_mask(sim_state *st, sim_reply *r, char *args)
{
    set_address(r, args, st->mask, sizeof st->mask, "net mask", NET_MASK);
}

void cmd_nw_lose(sim_state *st, sim_reply *r, char *)
{
    // Counted first, so that the backhaul named in the reply is already WAN.
    st->nw_lost++;
    say(r, "OK: LTE network loss simulated, backhaul now %s\n", backhaul(st));
}

void cmd_sim_removal(sim_state *st, sim_reply *r, char *)
{
    st->sim_removed++;
    say(r, "OK: SIM card removal simulated, backhaul now %s\n", backhaul(st));
}

void cmd_backhaul(sim_state *st, sim_reply *r, char *)
{
    say(r, "%s\n", backhaul(st));
}

void cmd_lte_config(sim_state *st, sim_reply *r, char *)
{
    say(r, "lte ip: %s\nlte net mask: %s\nlte router ip: %s\nlte dns ip: %s\n", st->ip, st->mask,
        st->router, st->dns);
    say(r, "airplane mode: %s\ngps: %s\ngps probe interval: %d\n", st->airplane, st->gps,
        st->gps_interval);
    say(r, "roaming primary: %s\nroaming secondary: %s\n", st->roaming[0], st->roaming[1]);
    // The order of both lists must match the indices that slot_index and cmd_bandlock use to store
    // the bands.
    static const char *const slots[] = {"primary", "secondary"};
    static const char *const techs[] = {"3G", "4G"};
    for (int s = 0; s < 2; s++)
        for (int t = 0; t < 2; t++)
            say(r, "bandlock %s %s: %s\n", slots[s], techs[t], st->bandlock[s][t]);
    say(r, "debug level: %d\n", st->debug_level);
}

void cmd_at(sim_state *, sim_reply *r, char *args)
{
    if (strncasecmp(args, "AT", 2) != 0) {
        say(r, "FAIL not an AT command '%s'\n", args);
        return;
    }
    // Known commands are compared whole, in either case: "ati" gets the model text, while "ATI1"
    // is echoed.
    if (strcasecmp(args, "ATI") == 0)
        say(r, "Manufacturer: Sierra Wireless, Incorporated\nModel: EM7455\n"
               "Revision: SWI9X30C_02.33.03.00\n\nOK\n");
    else if (strcasecmp(args, "AT+CSQ") == 0)
        say(r, "+CSQ: 21,99\n\nOK\n");
    else
        say(r, "%s\nOK\n", args); // echoed, as a modem with ATE1 does
}

void cmd_fw_version(sim_state *, sim_reply *r, char *)
{
    say(r, "SWI9X30C_02.33.03.00\n");
}

void cmd_stats(sim_state *st, sim_reply *r, char *)
{
    // Traffic grows by a fixed step per request, before printing: the first GET_STATS after a
    // start or reset shows 1536 and 9728, the second 3072 and 19456. The request count already
    // includes this request, as sim_answer adds it before the handler runs.
    st->tx_bytes += 1536;
    st->rx_bytes += 9728;
    say(r, "uplinkd statistic:\n  uptime: %ld s\n  requests: %lu\n  active backhaul: %s\n",
        (long)(time(NULL) - st->started), st->requests, backhaul(st));
    say(r, "  lte tx bytes: %llu\n  lte rx bytes: %llu\n", st->tx_bytes, st->rx_bytes);
    say(r, "  lte network loss: %d\n  lte sim removal: %d\n", st->nw_lost, st->sim_removed);
}

// Keeps the word itself, not a flag, so GET_LTE_CONFIG can print it back as it came.
void set_on_off(sim_reply *r, char *args, char *field, size_t size)
{
    if (!is_on_off(args)) {
        say(r, "FAIL expected enable or disable, got '%s'\n", args);
        return;
    }
    copy_text(field, size, args);
    say(r, "OK\n");
}

void cmd_airplane(sim_state *st, sim_reply *r, char *args)
{
    set_on_off(r, args, st->airplane, sizeof st->airplane);
}
void cmd_gps(sim_state *st, sim_reply *r, char *args)
{
    set_on_off(r, args, st->gps, sizeof st->gps);
}

// Stores args in field when it is a whole number from lo to hi; otherwise
// answers "FAIL invalid <what> '<args>'" and the rest of the line.
void set_number(sim_reply *r, char *args, long lo, long hi, int *field, const char *what,
                const char *rest)
{
    long value;
    // value is set only when parse_int succeeds, hence the return before it is used.
    // "SET_DEBUG_LEVEL 4" ends here with "FAIL invalid debug level '4' (0-3)".
    if (!parse_int(args, lo, hi, &value)) {
        say(r, "FAIL invalid %s '%s'%s\n", what, args, rest);
        return;
    }
    *field = (int)value;
    say(r, "OK\n");
}

void cmd_gps_interval(sim_state *st, sim_reply *r, char *args)
{
    set_number(r, args, 1, 86400, &st->gps_interval, "gps probe interval", "");
}

void cmd_roaming(sim_state *st, sim_reply *r, char *args)
{
    // One place more than the command takes, so that a third word shows as n == 3 and is refused
    // instead of silently dropped.
    char *words[3];
    int n = split_words(args, words, 3);
    // With a wrong number of words slot is -1, and the test below stops before it reads a words
    // entry that was never set.
    int slot = n == 2 ? slot_index(words[0]) : -1;
    if (slot < 0 || !is_on_off(words[1])) {
        say(r, "FAIL usage: SET_LTE_ROAMING {primary|secondary} {enable|disable}\n");
        return;
    }
    copy_text(st->roaming[slot], sizeof st->roaming[slot], words[1]);
    say(r, "OK\n");
}

void cmd_led(sim_state *, sim_reply *r, char *)
{
    say(r, "OK\n");
}

// Only writes the answer; sim_answer recognises this handler by its address and tells the caller
// to stop.
void cmd_terminate(sim_state *, sim_reply *r, char *)
{
    say(r, "OK: uplinkd terminating\n");
}

void cmd_set_host(sim_state *st, sim_reply *r, char *args)
{
    char *words[4];
    int n = split_words(args, words, 4);
    long idx = -1;
    // n is tested first because words[0] is set only when there is a word. The limit of 3 allows
    // the index and two settings; a fourth word makes n 4 and is refused.
    if (n < 2 || n > 3 || strncmp(words[0], "idx=", 4) != 0 ||
        !parse_int(words[0] + 4, 0, SIM_HOSTS - 1, &idx)) {
        say(r, "FAIL usage: SET_INTERNET_HOST idx=<0-%d> {addr=<url>} {portno=<portno>}\n",
            SIM_HOSTS - 1);
        return;
    }
    // The settings are applied to a copy that is stored only once all of them are valid. "idx=0
    // portno=8080 addr=" fails at the empty address and leaves the port unchanged too, while
    // "idx=0 portno=8080" alone keeps the old address.
    sim_host next = st->hosts[idx];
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
    st->hosts[idx] = next;
    say(r, "OK\n");
}

void cmd_get_host(sim_state *st, sim_reply *r, char *)
{
    for (int i = 0; i < SIM_HOSTS; i++)
        say(r, "idx=%d addr=%s portno=%d\n", i, st->hosts[i].addr, st->hosts[i].port);
}

void cmd_bandlock(sim_state *st, sim_reply *r, char *args)
{
    char *words[4];
    int n = split_words(args, words, 4);
    int slot = n == 3 ? slot_index(words[0]) : -1;
    // Second index of bandlock: 0 for 3G, 1 for 4G. Unless there are exactly three words it is -1,
    // and the unset entries are not read.
    int tech = n == 3 ? (strcmp(words[1], "3G") == 0   ? 0
                         : strcmp(words[1], "4G") == 0 ? 1
                                                       : -1)
                      : -1;
    if (slot < 0 || tech < 0 || !valid_band_list(words[2])) {
        say(r, "FAIL usage: SET_LTE_BANDLOCK {primary|secondary} {3G|4G} {all|band,...}\n");
        return;
    }
    copy_text(st->bandlock[slot][tech], sizeof st->bandlock[slot][tech], words[2]);
    say(r, "OK\n");
}

void cmd_reset_stats(sim_state *st, sim_reply *r, char *)
{
    st->tx_bytes = 0;
    st->rx_bytes = 0;
    // Clearing these two also brings the backhaul back to LTE. The request count and the start
    // time are kept.
    st->nw_lost = 0;
    st->sim_removed = 0;
    say(r, "OK\n");
}

void cmd_debug_level(sim_state *st, sim_reply *r, char *args)
{
    set_number(r, args, 0, 3, &st->debug_level, "debug level", " (0-3)");
}

enum sim_args { NO_ARGS, TAKES_ARGS };

// One row of the command table. run gets a writable argument inside sim_answer's local buffer, so
// a handler may cut it up but must copy what it keeps; for a NO_ARGS command it may be NULL.
struct sim_command {
    const char *text;
    sim_args args;
    void (*run)(sim_state *st, sim_reply *r, char *args);
};

// Searched from the top for an exact match of the name, up to the row whose text is NULL, which
// must stay last.
const sim_command commands[] = {
    {"LTE_DNS_IP_ADDR", TAKES_ARGS, cmd_lte_dns},
    {"LTE_ROUTER_IP_ADDR", TAKES_ARGS, cmd_lte_router},
    {"LTE_IP_ADDR", TAKES_ARGS, cmd_lte_ip},
    {"LTE_IP_NET_MASK", TAKES_ARGS, cmd_lte_mask},
    {"SIMULATE_LTE_NW_LOSE", NO_ARGS, cmd_nw_lose},
    {"SIMULATE_LTE_SIM_REMOVAL", NO_ARGS, cmd_sim_removal},
    {"GET_CURRENT_BACKHAUL", NO_ARGS, cmd_backhaul},
    {"GET_LTE_CONFIG", NO_ARGS, cmd_lte_config},
    {"EXE_LTE_AT_CMD", TAKES_ARGS, cmd_at},
    {"GET_LTE_FW_VER", NO_ARGS, cmd_fw_version},
    {"GET_STATS", NO_ARGS, cmd_stats},
    {"SET_AIRPLANE_MODE", TAKES_ARGS, cmd_airplane},
    {"SET_LTE_GPS", TAKES_ARGS, cmd_gps},
    {"SET_GPS_PROBE_INTERVAL", TAKES_ARGS, cmd_gps_interval},
    {"SET_LTE_ROAMING", TAKES_ARGS, cmd_roaming},
    {"UPDATE_LED_STATE", NO_ARGS, cmd_led},
    {"TERMINATE", NO_ARGS, cmd_terminate},
    {"SET_INTERNET_HOST", TAKES_ARGS, cmd_set_host},
    {"GET_INTERNET_HOST", NO_ARGS, cmd_get_host},
    {"SET_LTE_BANDLOCK", TAKES_ARGS, cmd_bandlock},
    {"RESET_LTE_STATISTIC", NO_ARGS, cmd_reset_stats},
    {"SET_DEBUG_LEVEL", TAKES_ARGS, cmd_debug_level},
    {NULL, NO_ARGS, NULL},
};

} // namespace

// The request needs no terminating NUL, but len must not exceed SIM_MAX_DATAGRAM, the room in the
// local copy.
bool sim_answer(sim_state *st, const char *request, size_t len, sim_reply *r)
{
    r->len = 0;
    r->text[0] = '\0';
    char text[SIM_MAX_DATAGRAM + 1];
    memcpy(text, request, len);
    text[len] = '\0';
    // Counted before any check, so refused and unknown requests are in the total as well.
    st->requests++;
    // strlen stops at the first NUL, so a shorter result means one lies inside the request, and
    // the bytes after it would otherwise be ignored.
    if (strlen(text) != len) {
        say(r, "FAIL command text holds a NUL byte\n");
        return false;
    }
    // Only the first space splits, so an argument may hold spaces of its own, as the AT command
    // and the multi-word settings need.
    char *args = strchr(text, ' ');
    if (args != NULL)
        *args++ = '\0';
    for (const sim_command *cmd = commands; cmd->text != NULL; cmd++) {
        if (strcmp(cmd->text, text) != 0)
            continue;
        // A name followed by just a space counts as having no argument: "TERMINATE " runs,
        // "SET_LTE_GPS " is refused.
        if ((cmd->args == TAKES_ARGS) != (args != NULL && *args != '\0')) {
            say(r, "FAIL %s %s\n", cmd->text,
                cmd->args == TAKES_ARGS ? "needs an argument" : "takes no argument");
            return false;
        }
        cmd->run(st, r, args);
        return cmd->run == cmd_terminate;
    }
    say(r, "FAIL unknown command '%s'\n", text);
    return false;
}

void sim_init(sim_state *st)
{
    // Zeroes the counters that backhaul and GET_STATS read, so the simulation starts on LTE.
    memset(st, 0, sizeof *st);
    copy_text(st->dns, sizeof st->dns, "0.0.0.0");
    copy_text(st->router, sizeof st->router, "0.0.0.0");
    copy_text(st->ip, sizeof st->ip, "0.0.0.0");
    copy_text(st->mask, sizeof st->mask, "0.0.0.0");
    copy_text(st->airplane, sizeof st->airplane, "disable");
    copy_text(st->gps, sizeof st->gps, "disable");
    st->gps_interval = 60;
    copy_text(st->roaming[0], sizeof st->roaming[0], "disable");
    copy_text(st->roaming[1], sizeof st->roaming[1], "disable");
    for (int s = 0; s < 2; s++)
        for (int t = 0; t < 2; t++)
            copy_text(st->bandlock[s][t], sizeof st->bandlock[s][t], "all");
    // Each entry gets a host, so that GET_INTERNET_HOST prints full lines before one is set.
    for (int i = 0; i < SIM_HOSTS; i++) {
        copy_text(st->hosts[i].addr, sizeof st->hosts[i].addr, "www.example.com");
        st->hosts[i].port = 80;
    }
    st->debug_level = 3;
    st->started = time(NULL);
}
