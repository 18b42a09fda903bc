#include "utils.h"

#include <arpa/inet.h>
#include <ctype.h>
#include <dirent.h>
#include <fcntl.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "utils_cmdline.h"
#include "zeb_platform.h"

// The result of an snprintf() into size bytes: 0, or -1 when the text was
// cut (or failed: a negative result, cast, is past any size), so that a cut
// command line is never used.
static int utils_fitted(int n, size_t size)
{
    return (size_t)n >= size ? -1 : 0;
}

// Room for "/sys/class/net/<name>/<leaf>" with any interface name (shorter
// than IFNAMSIZ) and the literal leaf: such a path is never cut.
#define UTILS_SYSFS_PATH_SIZE(leaf) (sizeof "/sys/class/net//" leaf + IFNAMSIZ - 1)

// An interface's file in sysfs, in a buffer of UTILS_SYSFS_PATH_SIZE(leaf).
// The callers have checked the name's length; the precision tells the
// compiler so.
static void utils_sysfs_path(char *buf, size_t size, const char *ifname, const char *leaf)
{
    (void)snprintf(buf, size, "/sys/class/net/%.*s/%s", IFNAMSIZ - 1, ifname, leaf);
}

// "." or "..": a directory's entries for itself and its parent.
static int utils_is_dots(const char *name)
{
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

// White space as the kernel's name check sees it: its Latin-1 ctype table
// counts 0xA0 too, which isspace() in the C locale does not.
static int utils_is_kernel_space(unsigned char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r') || c == 0xA0;
}

// A name the kernel would give an interface (its dev_valid_name), and only
// such text: it goes into sysfs paths and the 16-byte ioctl field, where "."
// or ".." would walk out of /sys/class/net and a longer name would be cut to
// another interface's. with_label admits the ":" of an alias label
// ("br-lan:1"), which the address ioctls answer and sysfs has no folder for.
static int utils_is_ifname(const char *name, int with_label)
{
    size_t len = strnlen(name, IFNAMSIZ);
    if (len == 0 || len >= IFNAMSIZ || utils_is_dots(name))
        return 0;
    for (const unsigned char *p = (const unsigned char *)name; *p != '\0'; p++)
        if (*p == '/' || (*p == ':' && !with_label) || utils_is_kernel_space(*p))
            return 0;
    return 1;
}

// A name that may stand as a word of a shell line: the kernel allows bytes
// such as "#", "@" or ";" that the shell would act on, so only these pass.
// "." and ".." are harmless words there; a leading "-" is not, as the tool
// reads it as an option ("brctl showmacs -h").
static int utils_is_shell_ifname(const char *name)
{
    size_t len = strnlen(name, IFNAMSIZ);
    if (len == 0 || len >= IFNAMSIZ || name[0] == '-')
        return 0;
    for (const char *p = name; *p != '\0'; p++)
        if (!isalnum((unsigned char)*p) && *p != '.' && *p != '-' && *p != '_')
            return 0;
    return 1;
}

// Copies len bytes of text and a terminator into buf, or returns -1 with buf
// untouched when they do not fit: a cut answer reads as another one
// ("192.168" is 192.0.0.168).
static int utils_give(const char *text, size_t len, char *buf, size_t size)
{
    if (len >= size)
        return -1;
    memcpy(buf, text, len);
    buf[len] = '\0';
    return 0;
}

int read_small_file(const char *path, char *buf, size_t size)
{
    if (size == 0)
        return -1;
    int fd = open(path, O_RDONLY);
    if (fd < 0)
        return -1;
    ssize_t got = read(fd, buf, size - 1);
    close(fd);
    if (got < 0)
        return -1;
    // sysfs values end in a newline; a value without one keeps its last byte.
    if (got > 0 && buf[got - 1] == '\n')
        got--;
    buf[got] = '\0';
    return 0;
}

int iface_is_up(const char *ifname)
{
    char path[UTILS_SYSFS_PATH_SIZE("operstate")];
    char state[150];
    if (!utils_is_ifname(ifname, 0))
        return 0;
    utils_sysfs_path(path, sizeof path, ifname, "operstate");
    return read_small_file(path, state, sizeof state) == 0 && strcmp(state, "up") == 0;
}

// Parses a decimal count as %lu would, but without undefined behaviour on
// overflow: the count wraps and keeps its low bits, as a 32-bit interface
// counter does, so differences between two readings stay right.
static int utils_parse_count(const char *text, unsigned long *count)
{
    while (isspace((unsigned char)*text))
        text++;
    if (!isdigit((unsigned char)*text))
        return -1;
    unsigned long value = 0;
    for (; isdigit((unsigned char)*text); text++)
        value = value * 10u + (unsigned long)(*text - '0');
    *count = value;
    return 0;
}

static int utils_read_counter(const char *path, unsigned long *count)
{
    char text[150];
    if (read_small_file(path, text, sizeof text) != 0)
        return -1;
    utils_parse_count(text, count); // an unparsable text leaves the count as it was
    return 0;
}

int wwan_byte_counters(unsigned long *tx_bytes, unsigned long *rx_bytes)
{
    if (utils_read_counter("/sys/class/net/wwan0/statistics/tx_bytes", tx_bytes) != 0)
        return -1;
    return utils_read_counter("/sys/class/net/wwan0/statistics/rx_bytes", rx_bytes);
}

static int utils_iface_ioctl(const char *ifname, unsigned long request, char *buf, size_t size)
{
    if (size == 0 || !utils_is_ifname(ifname, 1))
        return -1;
    int sock = socket(AF_INET, SOCK_DGRAM, 0);
    if (sock < 0)
        return -1;
    struct ifreq ifr;
    memset(&ifr, 0, sizeof ifr);
    ifr.ifr_addr.sa_family = AF_INET;
    (void)snprintf(ifr.ifr_name, sizeof ifr.ifr_name, "%s", ifname);
    int rc = ioctl(sock, request, &ifr);
    close(sock);
    if (rc < 0)
        return -1;
    // SIOCGIFNETMASK answers in the same union member as SIOCGIFADDR.
    struct sockaddr_in addr;
    memcpy(&addr, &ifr.ifr_addr, sizeof addr);
    const char *text = inet_ntoa(addr.sin_addr);
    return utils_give(text, strlen(text), buf, size);
}

int iface_ipv4_addr(const char *ifname, char *buf, size_t size)
{
    return utils_iface_ioctl(ifname, SIOCGIFADDR, buf, size);
}

int iface_ipv4_netmask(const char *ifname, char *buf, size_t size)
{
    return utils_iface_ioctl(ifname, SIOCGIFNETMASK, buf, size);
}

int resolve_host(const char *host, char *buf, size_t size)
{
    if (size == 0)
        return -1;
    // A dotted address is given back as written (010.0.0.1 stays so), not
    // rewritten from its parsed value. 255.255.255.255 parses to INADDR_NONE
    // and therefore goes to the resolver. inet_addr() stops at white space
    // and ignores what follows it ("1.2.3.4 ; reboot"): only the part it
    // parsed is given back.
    if (inet_addr(host) != INADDR_NONE)
        return utils_give(host, strcspn(host, " \t\n\v\f\r"), buf, size);
    struct hostent *he = gethostbyname(host);
    if (he == NULL)
        return -1;
    // GCOVR_EXCL_START: gethostbyname() gives IPv4 entries with an address alone (glibc, musl)
    if (he->h_addrtype != AF_INET || he->h_addr_list[0] == NULL)
        return -1;
    // GCOVR_EXCL_STOP
    struct in_addr addr;
    memcpy(&addr, he->h_addr_list[0], sizeof addr);
    const char *text = inet_ntoa(addr);
    return utils_give(text, strlen(text), buf, size);
}

// Keeps the first whitespace-separated word of line (which is in buf).
static void utils_keep_first_word(char *buf)
{
    char *start = buf;
    while (isspace((unsigned char)*start))
        start++;
    size_t len = strcspn(start, " \t\r\n\v\f");
    memmove(buf, start, len);
    buf[len] = '\0';
}

// The first line of a lookup's output, whole: the kernel's widest hardware
// address (32 bytes) prints as 95 characters.
enum { UTILS_LINE_SIZE = 128 };

// Runs a shell line and reads the first line of its output, without its
// newline, into buf (UTILS_LINE_SIZE bytes; empty when there was none).
// Returns 0, 1 when the line was longer than buf holds (buf then has its
// start only), or -1 when the line could not start.
static int utils_first_line(const char *command, char *buf)
{
    log_message(LOG_LEVEL_DEBUG, "%s", command);
    FILE *pipe = zeb_popen(command, "r");
    if (pipe == NULL)
        return -1;
    int cut = 0;
    if (fgets(buf, UTILS_LINE_SIZE, pipe) == NULL) {
        buf[0] = '\0';
    } else if (strlen(buf) + 1 == UTILS_LINE_SIZE && buf[UTILS_LINE_SIZE - 2] != '\n') {
        // A full buffer without the newline (fgets() stops after the
        // first): the line is whole only when the output ends or the
        // newline comes next.
        int next = fgetc(pipe);
        cut = next != EOF && next != '\n'; // GCOVR_EXCL_BR_LINE: awk ends its output in a newline
    }
    zeb_pclose(pipe);
    buf[strcspn(buf, "\n")] = '\0';
    return cut;
}

// Four dot-separated groups of one to three digits, each at most 255: only
// such text may reach the shell line.
static int utils_is_dotted_ipv4(const char *ip)
{
    for (int group = 0; group < 4; group++) {
        int digits = 0, value = 0;
        while (isdigit((unsigned char)*ip) && digits < 4) {
            value = value * 10 + (*ip - '0');
            digits++;
            ip++;
        }
        if (digits == 0 || digits > 3 || value > 255)
            return 0;
        if (group < 3 && *ip++ != '.')
            return 0;
    }
    return *ip == '\0';
}

int utils_arp_cmdline(const char *ip, char *cmd, size_t size)
{
    if (!utils_is_dotted_ipv4(ip))
        return -1;
    // Match the address column exactly: anchored, each dot literal, then the
    // padding blank, so 10.0.0.1 never selects 10.0.0.10 or 110.0.0.1.
    char pattern[40];
    size_t pos = 0;
    for (const char *p = ip; *p != '\0'; p++) {
        if (*p == '.')
            pattern[pos++] = '\\';
        pattern[pos++] = *p;
    }
    pattern[pos] = '\0';
    return utils_fitted(
        snprintf(cmd, size, "cat /proc/net/arp | grep '^%s ' | awk '{print $4}'", pattern), size);
}

int arp_lookup_mac(const char *ip, char *buf, size_t size)
{
    char command[100];
    if (size < 2 || utils_arp_cmdline(ip, command, sizeof command) != 0)
        return -1;
    // The entry is judged whole before anything reaches the caller's buffer:
    // cut to a small buffer, an incomplete entry's zeros would pass as found.
    char line[UTILS_LINE_SIZE];
    int got = utils_first_line(command, line);
    if (got < 0) {
        log_message(LOG_LEVEL_ERROR, "Failed to get MAC addr for %s", ip);
        return -1;
    }
    if (got > 0)
        return -1; // wider than any hardware address: not one
    if (line[0] == '\0' || strcmp(line, "00:00:00:00:00:00") == 0) {
        log_message(LOG_LEVEL_ERROR, "MAC addr for %s is not found in ARP cache", ip);
        return -1;
    }
    utils_keep_first_word(line);
    return utils_give(line, strlen(line), buf, size);
}

static int utils_is_mac(const char *mac)
{
    for (int i = 0; i < 17; i++) {
        int ok = i % 3 == 2 ? mac[i] == ':' : isxdigit((unsigned char)mac[i]);
        if (!ok)
            return 0;
    }
    return mac[17] == '\0';
}

int utils_fdb_cmdline(const char *bridge, const char *mac, char *cmd, size_t size)
{
    if (!utils_is_shell_ifname(bridge) || !utils_is_mac(mac))
        return -1;
    return utils_fitted(
        snprintf(cmd, size, "brctl showmacs %s | grep -i '%s' | awk '{print $2}'", bridge, mac),
        size);
}

int bridge_fdb_lookup(const char *bridge, const char *mac, char *buf, size_t size)
{
    char command[100];
    if (size < 2 || utils_fdb_cmdline(bridge, mac, command, sizeof command) != 0)
        return -1;
    // Judged whole before anything reaches the caller's buffer, as in
    // arp_lookup_mac. The field is an interface name or, in Debian's
    // listing, a hardware address: a line longer than this is neither.
    char line[UTILS_LINE_SIZE];
    int got = utils_first_line(command, line);
    if (got < 0) {
        log_message(LOG_LEVEL_ERROR, "Failed to get eth iface on which WAN GW operating");
        return -1;
    }
    if (got > 0)
        return -1;
    utils_keep_first_word(line);
    if (line[0] == '\0') {
        log_message(LOG_LEVEL_ERROR, "Active eth is not found in bridge fdb");
        return -2;
    }
    return utils_give(line, strlen(line), buf, size);
}

int find_bridge_of(const char *ifname, char *buf)
{
    DIR *net = opendir("/sys/class/net");
    if (net == NULL)
        return 0;
    int found = 0;
    struct dirent *entry;
    while (!found && (entry = readdir(net)) != NULL) {
        // Only interface names fit the caller's 16 bytes; nothing else is a bridge.
        size_t name_len = strlen(entry->d_name);
        if (utils_is_dots(entry->d_name) || name_len >= IFNAMSIZ)
            continue;
        char path[UTILS_SYSFS_PATH_SIZE("bridge")];
        struct stat st;
        utils_sysfs_path(path, sizeof path, entry->d_name, "bridge");
        if (stat(path, &st) != 0 || !S_ISDIR(st.st_mode))
            continue;
        utils_sysfs_path(path, sizeof path, entry->d_name, "brif");
        DIR *ports = opendir(path);
        if (ports == NULL)
            continue;
        struct dirent *port;
        while ((port = readdir(ports)) != NULL) {
            // "." and ".." are in every port folder, even a bridge's without ports.
            if (!utils_is_dots(port->d_name) && strcmp(port->d_name, ifname) == 0) {
                memcpy(buf, entry->d_name, name_len + 1);
                found = 1;
                break;
            }
        }
        closedir(ports);
    }
    closedir(net);
    return found;
}
