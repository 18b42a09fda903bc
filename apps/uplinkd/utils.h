/* Utilities shared by uplinkd and its client: allocation through the
 * platform's tracking allocator, monotonic timestamps, the log entry point
 * that every program linking this module defines, display names, the mobile
 * country codes, and queries of the device's network state. */
#ifndef UPLINKD_UTILS_H
#define UPLINKD_UTILS_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* A monotonic-clock timestamp; both fields zero is the cleared state. */
typedef struct mono_ts {
    int32_t sec;
    int32_t usec; /* 0 to 999999 once normalised */
} mono_ts;

/* Returns a zero-filled block of size bytes, or NULL. */
void *zalloc(size_t size);
/* Returns block resized to count * size (a block to release also for 0 bytes), or NULL with
 * block kept when that overflows 32 bits or allocation fails. */
void *realloc_array(void *block, size_t count, size_t size);

/* Sets both fields to zero. */
void mono_clear(mono_ts *ts);
/* Returns 0 with ts set from CLOCK_MONOTONIC, or the clock's failure result with ts untouched. */
int mono_now(mono_ts *ts);
/* Returns 1 when a is strictly earlier than b, else 0. */
int mono_before(const mono_ts *a, const mono_ts *b);
/* Stores later - earlier in out, borrowing a second when the microseconds go negative. */
void mono_diff(const mono_ts *later, const mono_ts *earlier, mono_ts *out);
/* Returns 1 when later - earlier is strictly more than seconds whole seconds, else 0. */
int mono_elapsed_over(const mono_ts *later, const mono_ts *earlier, int seconds);

/* Log levels of log_message. */
enum { LOG_LEVEL_DEBUG = 0, LOG_LEVEL_INFO = 1, LOG_LEVEL_WARN = 2, LOG_LEVEL_ERROR = 3 };

/* Messages below this level are dropped; defined by the linking program. */
extern int log_threshold;
/* Writes a printf-style message to the program's log; defined by the linking program. */
void log_message(int level, const char *format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;

/* Display names of the daemon's numeric states; each returns constant text. */
const char *wan_conn_type_name(int type); /* 1 STATIC, 2 DHCP, 3 PPPOE, else UNKNOWN */
const char *active_role_name(int role);   /* 0 ACTIVE_IS_PRIMARY, 1 ACTIVE_IS_STANDBY */
const char *wan_mode_name(int mode);      /* 0 DHCP mode, 1 STATIC mode, 2 PPPOE mode */
const char *log_level_name(int level);    /* 0 Debug, 1 Info, 2 Warn, 3 Error */
const char *link_state_name(int state);   /* 1 Up, anything else Down */
const char *reachability_name(int reach); /* above 0 Reachable, else Unreachable */

/* Returns "<value> <unit>" with two decimals, in one process-wide buffer that
 * the next call overwrites. */
const char *format_bytes(uint64_t bytes);

#define MCC_NAME_SIZE 40
#define MCC_COUNTRY_COUNT 234

/* One mobile country code (ITU-T E.212) and its country. */
typedef struct mcc_country {
    int mcc;
    char name[MCC_NAME_SIZE];
} mcc_country;

/* All codes in ascending order, from 1 "Test Networks" to 901 "World-wide". */
extern const mcc_country mcc_country_table[MCC_COUNTRY_COUNT];

/* Reads one file (at most size - 1 bytes) into buf, dropping a final newline.
 * Returns 0, or -1 when it cannot be opened or read. */
int read_small_file(const char *path, char *buf, size_t size);
/* Returns 1 when the interface's operational state is "up", else 0 (also for
 * an alias label such as "br-lan:1", which has no state of its own). */
int iface_is_up(const char *ifname);
/* Stores wwan0's transmitted and received byte counts (kept to their low bits
 * where they exceed unsigned long). Returns 0, or -1 when a counter cannot be read. */
int wwan_byte_counters(unsigned long *tx_bytes, unsigned long *rx_bytes);
/* Writes the IPv4 address of the interface or alias label ("br-lan:1") in
 * dotted form. Returns 0, or -1 when it has none or buf cannot hold all of it
 * (buf is then untouched). */
int iface_ipv4_addr(const char *ifname, char *buf, size_t size);
/* As iface_ipv4_addr, for the netmask. */
int iface_ipv4_netmask(const char *ifname, char *buf, size_t size);
/* Writes a dotted address as given (up to any white space), or a host name's
 * first IPv4 address. Returns 0, or -1 when the name does not resolve or buf
 * cannot hold all of the address (buf is then untouched). */
int resolve_host(const char *host, char *buf, size_t size);
/* Writes the hardware address of ip from the ARP table. Returns 0, or -1 when
 * ip is not a dotted address, the lookup fails, the entry is incomplete or
 * buf cannot hold all of it (buf is then untouched). */
int arp_lookup_mac(const char *ip, char *buf, size_t size);
/* Writes the second field of the bridge's forwarding-table line holding mac.
 * Returns 0; -1 when the inputs are invalid, the lookup cannot start, or the
 * field is too long for buf (or for a 128-byte line), buf then untouched; or
 * -2 when no line holds mac. */
int bridge_fdb_lookup(const char *bridge, const char *mac, char *buf, size_t size);
/* Copies the name of the bridge that has ifname as a port into buf (at least
 * 16 bytes). Returns 1 when found, else 0 with buf untouched. */
int find_bridge_of(const char *ifname, char *buf);

#ifdef __cplusplus
}
#endif

#endif
