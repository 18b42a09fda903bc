/* The shell lines of the ARP and bridge-table lookups, built only from input
 * that has passed its check. Internal to the utility module and its tests. */
#ifndef UPLINKD_UTILS_CMDLINE_H
#define UPLINKD_UTILS_CMDLINE_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Returns 0 with the line that prints ip's hardware address from the ARP
 * table, or -1 when ip is not a dotted IPv4 address or the line does not fit. */
int utils_arp_cmdline(const char *ip, char *cmd, size_t size);
/* Returns 0 with the line that prints the second field of the bridge's
 * forwarding-table lines holding mac, or -1 when bridge is not 1 to 15
 * letters, digits, ".", "-" or "_" (other bytes of interface names could act
 * in the shell), mac is not six hexadecimal pairs joined by colons, or the
 * line does not fit. */
int utils_fdb_cmdline(const char *bridge, const char *mac, char *cmd, size_t size);

#ifdef __cplusplus
}
#endif

#endif
