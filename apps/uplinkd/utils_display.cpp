#include "utils.h"

#include <stdio.h>

// The name of value in a table of count names starting at value first, or
// "UNKNOWN" outside it.
static const char *utils_name_of(int value, int first, const char *const *names, int count)
{
    return value >= first && value - first < count ? names[value - first] : "UNKNOWN";
}

const char *wan_conn_type_name(int type)
{
    static const char *const names[] = {"STATIC", "DHCP", "PPPOE"};
    return utils_name_of(type, 1, names, 3);
}

const char *active_role_name(int role)
{
    static const char *const names[] = {"ACTIVE_IS_PRIMARY", "ACTIVE_IS_STANDBY"};
    return utils_name_of(role, 0, names, 2);
}

// Not the numbering of wan_conn_type_name: here DHCP is 0.
const char *wan_mode_name(int mode)
{
    static const char *const names[] = {"DHCP mode", "STATIC mode", "PPPOE mode"};
    return utils_name_of(mode, 0, names, 3);
}

const char *log_level_name(int level)
{
    static const char *const names[] = {"Debug", "Info", "Warn", "Error"}; // LOG_LEVEL_*
    return utils_name_of(level, LOG_LEVEL_DEBUG, names, 4);
}

const char *link_state_name(int state)
{
    return state == 1 ? "Up" : "Down";
}

const char *reachability_name(int reach)
{
    return reach > 0 ? "Reachable" : "Unreachable";
}

const char *format_bytes(uint64_t bytes)
{
    static const char *const units[] = {"bytes", "KB", "MB", "GB"};
    static char text[50];
    int unit = 0;
    uint64_t remainder = 0;
    while (bytes > 1023 && unit < 3) {
        remainder = bytes & 1023;
        bytes >>= 10;
        unit++;
    }
    // The unit is chosen from the whole count before rounding, so 1023 KB and
    // 1023 bytes print as "1024.00 KB"; the daemon's figures depend on
    // exactly these single-precision steps.
    double value = (double)(float)bytes + (double)(float)remainder / 1024.0;
    (void)snprintf(text, sizeof text, "%.2f %s", value, units[unit]);
    return text;
}
