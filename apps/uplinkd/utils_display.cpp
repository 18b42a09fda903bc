#include "utils.h"

#include <stdio.h>

const char *wan_conn_type_name(int type)
{
    switch (type) {
    case 1:
        return "STATIC";
    case 2:
        return "DHCP";
    case 3:
        return "PPPOE";
    default:
        return "UNKNOWN";
    }
}

const char *active_role_name(int role)
{
    switch (role) {
    case 0:
        return "ACTIVE_IS_PRIMARY";
    case 1:
        return "ACTIVE_IS_STANDBY";
    default:
        return "UNKNOWN";
    }
}

// Not the numbering of wan_conn_type_name: here DHCP is 0.
const char *wan_mode_name(int mode)
{
    switch (mode) {
    case 0:
        return "DHCP mode";
    case 1:
        return "STATIC mode";
    case 2:
        return "PPPOE mode";
    default:
        return "UNKNOWN";
    }
}

const char *log_level_name(int level)
{
    switch (level) {
    case LOG_LEVEL_DEBUG:
        return "Debug";
    case LOG_LEVEL_INFO:
        return "Info";
    case LOG_LEVEL_WARN:
        return "Warn";
    case LOG_LEVEL_ERROR:
        return "Error";
    default:
        return "UNKNOWN";
    }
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
    snprintf(text, sizeof text, "%.2f %s", value, units[unit]);
    return text;
}
