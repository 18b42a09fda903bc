#include "cli.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>
#include <syslog.h>
#include <unistd.h>

#include "cli_args.h"
#include "utils.h"

char reply_buffer[CLI_REPLY_SIZE];
ctrl_channel *current_channel;
int log_threshold = LOG_LEVEL_ERROR;

// The utility module reports under the daemon's name, so its messages sit
// with the daemon's own in the system log.
void log_message(int level, const char *format, ...)
{
    if (level < log_threshold)
        return;
    va_list args;
    va_start(args, format);
    openlog("uplinkd", 0, LOG_DAEMON);
    vsyslog(LOG_INFO, format, args);
    closelog();
    va_end(args);
}

void print_reply(const char *reply, int len)
{
    (void)len;
    // A failed write shows in ferror(stdout) when the client finishes.
    (void)fputs(reply, stdout);
}

// The argument at index i, or NULL at or past argc, so that a handler never
// reads past the arguments it was given.
static const char *cli_arg(int argc, char **argv, int i)
{
    return i < argc ? argv[i] : NULL;
}

// Appends " arg" to text (size bytes, pos bytes used). Returns 0, or -1 once
// the text is full: it is then cut at size - 1 and nothing more may follow.
static int cli_append(char *text, size_t size, size_t *pos, const char *arg)
{
    // A negative result (a failure), cast, is past any room too.
    int n = snprintf(text + *pos, size - *pos, " %s", arg);
    if ((size_t)n >= size - *pos) {
        *pos = size - 1;
        return -1;
    }
    *pos += (size_t)n;
    return 0;
}

static int cli_send(ctrl_channel *ch, const char *text)
{
    return ctrl_command(ch, text, reply_buffer, CLI_REPLY_SIZE, print_reply);
}

const char *const cli_on_off[] = {"enable", "disable", NULL};
const char *const cli_slots[] = {"primary", "secondary", NULL};
const char *const cli_techs[] = {"3G", "4G", NULL};
const char *const cli_host_keys[] = {"addr", "portno", NULL};

static const cli_form cli_form_lte_dns_ip = {"lte-dns-ip", "LTE_DNS_IP_ADDR", 256, 1, {NULL}};
static const cli_form cli_form_lte_router_ip = {
    "lte-router-ip", "LTE_ROUTER_IP_ADDR", 256, 1, {NULL}};
static const cli_form cli_form_lte_ip = {"lte-ip", "LTE_IP_ADDR", 256, 1, {NULL}};
static const cli_form cli_form_lte_net_mask = {"lte-net-mask", "LTE_IP_NET_MASK", 256, 1, {NULL}};
static const cli_form cli_form_at_cmd = {"at-cmd", "EXE_LTE_AT_CMD", 500, 1, {NULL}};
static const cli_form cli_form_set_lte_airplane_mode = {
    "set-lte-airplane-mode", "SET_AIRPLANE_MODE", 250, 1, {cli_on_off}};
static const cli_form cli_form_set_lte_gps = {"set-lte-gps", "SET_LTE_GPS", 250, 1, {cli_on_off}};
static const cli_form cli_form_set_gps_probe_interval = {
    "set-gps-probe-interval", "SET_GPS_PROBE_INTERVAL", 250, 1, {NULL}};
static const cli_form cli_form_set_lte_roaming = {
    "set-lte-roaming", "SET_LTE_ROAMING", 250, 2, {cli_slots, cli_on_off}};
static const cli_form cli_form_set_internet_host = {
    "set-internet-host", "SET_INTERNET_HOST", 500, 3, {NULL}};
static const cli_form cli_form_lte_bandlock = {
    "lte-bandlock", "SET_LTE_BANDLOCK", 250, 3, {cli_slots, cli_techs, NULL}};
static const cli_form cli_form_set_debug_level = {
    "set-debug-level", "SET_DEBUG_LEVEL", 250, 1, {NULL}};

const cli_form *const cli_forms[] = {
    &cli_form_lte_dns_ip,
    &cli_form_lte_router_ip,
    &cli_form_lte_ip,
    &cli_form_lte_net_mask,
    &cli_form_at_cmd,
    &cli_form_set_lte_airplane_mode,
    &cli_form_set_lte_gps,
    &cli_form_set_gps_probe_interval,
    &cli_form_set_lte_roaming,
    &cli_form_set_internet_host,
    &cli_form_lte_bandlock,
    &cli_form_set_debug_level,
    NULL,
};

// Any present word when there are no choices.
static int cli_is_allowed(const char *arg, const char *const *choices)
{
    if (choices == NULL)
        return 1;
    for (; *choices != NULL; choices++)
        if (strcmp(arg, *choices) == 0)
            return 1;
    return 0;
}

// Builds "<prefix> <arg0> ..." from the first argc of argv (at most 500
// bytes) and sends it.
static int cli_send_built(ctrl_channel *ch, const cli_form *form, int argc, char **argv)
{
    char text[500];
    size_t size = form->size < sizeof text ? form->size : sizeof text;
    size_t pos = (size_t)snprintf(text, size, "%s", form->prefix);
    for (int i = 0; i < argc; i++)
        if (cli_append(text, size, &pos, argv[i]) != 0)
            break;
    return cli_send(ch, text);
}

// Checks each argument of the form in order and sends the text. A missing
// or disallowed argument shows the listing and sends nothing.
static int cli_send_form(ctrl_channel *ch, int argc, char **argv, const cli_form *form)
{
    for (int i = 0; i < form->nargs; i++) {
        const char *arg = cli_arg(argc, argv, i);
        if (arg == NULL || !cli_is_allowed(arg, form->choices[i])) {
            cli_usage(NULL);
            return 0;
        }
    }
    return cli_send_built(ch, form, form->nargs, argv);
}

static int cmd_help(ctrl_channel *ch, int argc, char **argv)
{
    (void)ch;
    cli_usage(cli_arg(argc, argv, 0));
    return 0;
}

static int cmd_lte_dns_ip(ctrl_channel *ch, int argc, char **argv)
{
    return cli_send_form(ch, argc, argv, &cli_form_lte_dns_ip);
}

static int cmd_lte_router_ip(ctrl_channel *ch, int argc, char **argv)
{
    return cli_send_form(ch, argc, argv, &cli_form_lte_router_ip);
}

static int cmd_lte_ip(ctrl_channel *ch, int argc, char **argv)
{
    return cli_send_form(ch, argc, argv, &cli_form_lte_ip);
}

static int cmd_lte_net_mask(ctrl_channel *ch, int argc, char **argv)
{
    return cli_send_form(ch, argc, argv, &cli_form_lte_net_mask);
}

static int cmd_simulate_lte_nw_lose(ctrl_channel *ch, int, char **)
{
    return cli_send(ch, "SIMULATE_LTE_NW_LOSE");
}

static int cmd_simulate_lte_sim_removal(ctrl_channel *ch, int, char **)
{
    return cli_send(ch, "SIMULATE_LTE_SIM_REMOVAL");
}

static int cmd_get_current_backhaul(ctrl_channel *ch, int, char **)
{
    return cli_send(ch, "GET_CURRENT_BACKHAUL");
}

static int cmd_get_lte_config(ctrl_channel *ch, int, char **)
{
    return cli_send(ch, "GET_LTE_CONFIG");
}

static int cmd_at_cmd(ctrl_channel *ch, int argc, char **argv)
{
    return cli_send_form(ch, argc, argv, &cli_form_at_cmd);
}

static int cmd_lte_fw_version(ctrl_channel *ch, int, char **)
{
    return cli_send(ch, "GET_LTE_FW_VER");
}

static int cmd_stats(ctrl_channel *ch, int, char **)
{
    return cli_send(ch, "GET_STATS");
}

static int cmd_set_lte_airplane_mode(ctrl_channel *ch, int argc, char **argv)
{
    return cli_send_form(ch, argc, argv, &cli_form_set_lte_airplane_mode);
}

static int cmd_set_lte_gps(ctrl_channel *ch, int argc, char **argv)
{
    return cli_send_form(ch, argc, argv, &cli_form_set_lte_gps);
}

static int cmd_set_gps_probe_interval(ctrl_channel *ch, int argc, char **argv)
{
    return cli_send_form(ch, argc, argv, &cli_form_set_gps_probe_interval);
}

static int cmd_set_lte_roaming(ctrl_channel *ch, int argc, char **argv)
{
    return cli_send_form(ch, argc, argv, &cli_form_set_lte_roaming);
}

static int cmd_update_led_state(ctrl_channel *ch, int, char **)
{
    return cli_send(ch, "UPDATE_LED_STATE");
}

static int cmd_terminate_uplinkd(ctrl_channel *ch, int, char **)
{
    return cli_send(ch, "TERMINATE");
}

// True when word begins with one of the keys.
static int cli_begins_with_key(const char *word, const char *const *keys)
{
    for (; *keys != NULL; keys++)
        if (strncmp(word, *keys, strlen(*keys)) == 0)
            return 1;
    return 0;
}

// idx=<index> then addr=<url> or portno=<portno>, and an optional third
// word; only the second word's shape is checked.
static int cmd_set_internet_host(ctrl_channel *ch, int argc, char **argv)
{
    if ((argc != 2 && argc != 3) || !cli_begins_with_key(argv[1], cli_host_keys)) {
        cli_usage(NULL);
        return 0;
    }
    return cli_send_built(ch, &cli_form_set_internet_host, argc, argv);
}

static int cmd_get_internet_host(ctrl_channel *ch, int, char **)
{
    return cli_send(ch, "GET_INTERNET_HOST");
}

static int cmd_lte_bandlock(ctrl_channel *ch, int argc, char **argv)
{
    return cli_send_form(ch, argc, argv, &cli_form_lte_bandlock);
}

static int cmd_reset_lte_statistic(ctrl_channel *ch, int, char **)
{
    return cli_send(ch, "RESET_LTE_STATISTIC");
}

static int cmd_set_debug_level(ctrl_channel *ch, int argc, char **argv)
{
    return cli_send_form(ch, argc, argv, &cli_form_set_debug_level);
}

// The order is the listing's, and decides which command a shortened word
// selects: the first row whose name begins with the word wins.
//
// Names, usage texts and daemon command texts are the system's own, kept
// verbatim for the scripts and the daemon that rely on them, the usage typo
// "set-interner-host" included; the end-to-end listing and command-text
// tables hold them.
//
// Adding a command: a row here (the tests take the command words from this
// table, and check the README's count), and its form in cli_forms if it
// takes arguments (the fuzz harness and the completion check take the forms
// from there; the bash completion reads the listing); then its entry in the
// man page (the Docs tests compare it with this table), its text in the
// development daemon (tools/uplinkd-sim/sim_daemon.cpp) and, for a command
// the benchmark runs, in bench/ref_client.c, and its row in the listing and
// command-text tables that cli_test.cpp expects.
//
// Adding an allowed word: its list above, and its place in the usage text,
// from which the bash completion takes it (the Docs tests check both).
const cli_command cli_commands[] = {
    {"help", cmd_help, "= show command usage"},
    {"lte-dns-ip", cmd_lte_dns_ip, "= pass lte dns ip addresses"},
    {"lte-router-ip", cmd_lte_router_ip, "= pass lte router ip addresses"},
    {"lte-ip", cmd_lte_ip, "= pass lte ip addresses"},
    {"lte-net-mask", cmd_lte_net_mask, "= pass lte ip net mask addresses"},
    {"simulate-lte-nw-lose", cmd_simulate_lte_nw_lose, "= simulate lte network lose"},
    {"simulate-lte-sim-removal", cmd_simulate_lte_sim_removal, "= simulate lte sim card removal"},
    {"get-current-backhaul", cmd_get_current_backhaul, "= get current active backhaul"},
    {"get-lte-config", cmd_get_lte_config, "= get lte config"},
    {"at-cmd", cmd_at_cmd, "= execute lte AT cmd (warning: debug purpose only)"},
    {"lte-fw-version", cmd_lte_fw_version, "= get lte firmware version"},
    {"stats", cmd_stats, "= get uplinkd statistic"},
    {"set-lte-airplane-mode", cmd_set_lte_airplane_mode, "= {enable|disable}"},
    {"set-lte-gps", cmd_set_lte_gps, "= {enable|disable}"},
    {"set-gps-probe-interval", cmd_set_gps_probe_interval,
     "= set gps coordinate probe interval (in sec)"},
    {"set-lte-roaming", cmd_set_lte_roaming, "= {primary|secondary} {enable|disable}"},
    {"update-led-state", cmd_update_led_state,
     "= update lte CEL led state based on current LTE NW mode"},
    {"terminate-uplinkd", cmd_terminate_uplinkd, "= terminates uplinkd"},
    {"set-internet-host", cmd_set_internet_host,
     "set-interner-host <idx=<index>> {addr=<url>} {portno=<portno>}"},
    {"get-internet-host", cmd_get_internet_host, "= get internet host details"},
    {"lte-bandlock", cmd_lte_bandlock, "= {primary|secondary} {3G|4G} {band list}"},
    {"reset-lte-statistic", cmd_reset_lte_statistic, "= reset uplinkd statistic"},
    {"set-debug-level", cmd_set_debug_level, "= set the debug log level"},
    {NULL, NULL, NULL},
};

void cli_usage(const char *filter)
{
    puts("commands:");
    for (const cli_command *cmd = cli_commands; cmd->name != NULL; cmd++)
        if (filter == NULL || strncasecmp(cmd->name, filter, strlen(cmd->name)) == 0)
            printf("  %s %s\n", cmd->name, cmd->usage);
}

int cli_dispatch(ctrl_channel *ch, int argc, char **argv)
{
    const char *word = cli_arg(argc, argv, 0);
    if (word == NULL)
        return -1;
    size_t len = strlen(word);
    for (const cli_command *cmd = cli_commands; cmd->name != NULL; cmd++)
        if (strncasecmp(cmd->name, word, len) == 0)
            return cmd->handler(ch, argc - 1, argv + 1);
    printf("Unknown command '%s'\n", word);
    return -1;
}

// The socket file of this run, for the signal handler, which removes it only
// while the file there is the one this run bound.
static char cli_local_path[300];
static volatile sig_atomic_t cli_local_path_is_ours;

static void cli_remove_socket_and_die(int sig)
{
    if (cli_local_path_is_ours)
        unlink(cli_local_path);
    // SA_RESETHAND has restored the default action: once the handler
    // returns, the re-raised signal ends the process, and its status still
    // tells which signal it was.
    (void)raise(sig);
}

// The signals that others send to end a command-line tool: a terminal, a
// supervisor, a reader gone, timers and resource limits. Each action set
// costs a system call (bench/RESULTS.md), so the client's own faults and the
// real-time signals keep their default action; the next client with the same
// pid removes a file that one of those leaves.
static const int cli_cleanup_signals[] = {SIGHUP,    SIGINT,  SIGQUIT, SIGPIPE, SIGALRM,
                                          SIGTERM,   SIGUSR1, SIGUSR2, SIGXCPU, SIGXFSZ,
                                          SIGVTALRM, SIGPROF, SIGIO,   SIGPWR};

// Blocks the cleanup signals, saving the mask before in previous, and sets
// their handler, except where the caller ignores one (nohup): that one goes
// back to being ignored, which also discards it if it came in the meantime.
// The caller unblocks them once the handler can tell whether the file is ours.
static void cli_hold_cleanup_signals(sigset_t *previous)
{
    sigset_t held;
    sigemptyset(&held);
    for (int sig : cli_cleanup_signals)
        sigaddset(&held, sig);
    sigprocmask(SIG_BLOCK, &held, previous);
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = cli_remove_socket_and_die;
    action.sa_flags = SA_RESETHAND; // the zeroed sa_mask blocks nothing more
    for (int sig : cli_cleanup_signals) {
        struct sigaction before;
        if (sigaction(sig, &action, &before) == 0 && before.sa_handler == SIG_IGN)
            sigaction(sig, &before, NULL);
    }
}

// Descriptors 0, 1 and 2 are made open before anything else is: a socket
// that became descriptor 1 would carry the client's own printing to the
// daemon as commands. Returns 0, or -1 when /dev/null cannot be opened, after
// saying so on stderr if that is open.
static int cli_open_standard_descriptors(void)
{
    for (int fd = 0; fd <= 2; fd++) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF)
            continue;
        // The lower ones are open by now, so open() returns fd itself.
        if (open("/dev/null", O_RDWR) == fd)
            continue;
        int cause = errno;
        if (fcntl(2, F_GETFD) != -1)
            (void)fprintf(stderr, "uplinkd_cli: /dev/null: %s\n", strerror(cause));
        return -1;
    }
    return 0;
}

// The cause of a failed write to stdout, taken as soon as the output is
// done: the C library's own flush fails in the middle of a printf(), and
// what runs later may change errno. Returns 0 when nothing failed.
static int cli_output_error(void)
{
    return ferror(stdout) ? errno : 0;
}

// A reply lost to a full disk or a closed pipe is a failure that a script
// must see. stdout is closed, not only flushed: some file systems report a
// failed write only then. The first failure is the one told: earlier is
// cli_output_error()'s cause, then the flush's; fclose() alone would leave
// errno to its close() when both its write and its close fail. Returns 0,
// or 1 after saying on stderr why.
static int cli_finish_output(int earlier)
{
    int cause = earlier;
    int flush_failed = fflush(stdout) != 0;
    if (cause == 0 && flush_failed)
        cause = errno;
    int failed = ferror(stdout);
    if (fclose(stdout) != 0) {
        failed = 1;
        if (cause == 0)
            cause = errno;
    }
    if (!failed)
        return 0;
    if (cause != 0) // GCOVR_EXCL_BR_LINE: a failed write or close sets errno
        (void)fprintf(stderr, "uplinkd_cli: write error: %s\n", strerror(cause));
    else
        (void)fputs("uplinkd_cli: write error\n", stderr); // GCOVR_EXCL_LINE: failures set errno
    return 1;
}

int cli_main(int argc, char **argv)
{
    if (cli_open_standard_descriptors() != 0)
        return -1;
    if (argc <= 1) {
        cli_usage(NULL);
        return cli_finish_output(cli_output_error());
    }
    // The prefix and any pid fit.
    (void)snprintf(cli_local_path, sizeof cli_local_path, "%s%d", CLI_LOCAL_PATH_PREFIX,
                   (int)getpid());
    // Held while the channel opens: a signal then waits until the handler
    // knows whether the path holds this run's file or someone else's entry.
    sigset_t unheld;
    cli_hold_cleanup_signals(&unheld);
    current_channel = ctrl_open(cli_local_path, CLI_DAEMON_PATH);
    cli_local_path_is_ours = current_channel != NULL && current_channel->local.sun_path[0] != '\0';
    sigprocmask(SIG_SETMASK, &unheld, NULL);
    if (current_channel == NULL) {
        (void)fputs("Is uplinkd running ?\n", stderr);
        return -1;
    }
    // No options are parsed, so optind still points at the command word.
    cli_dispatch(current_channel, argc - optind, argv + optind);
    int output_error = cli_output_error();
    cli_local_path_is_ours = 0; // from here on the path may be anyone's again
    ctrl_close(current_channel);
    current_channel = NULL;
    return cli_finish_output(output_error);
}
