/* A C program that links the shared modules as the daemon does: it defines
 * the log entry point and calls a helper of each family. It prints what it
 * got; the test compares that with what the modules must give. */
#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "ctrl.h"
#include "utils.h"

int log_threshold = LOG_LEVEL_ERROR;

void log_message(int level, const char *format, ...)
{
    va_list args;
    if (level < log_threshold)
        return;
    va_start(args, format);
    vfprintf(stderr, format, args);
    va_end(args);
    fputc('\n', stderr);
}

int main(void)
{
    mono_ts now;
    ctrl_channel *ch;
    int i, france = 0;

    printf("%s\n", format_bytes(1536));
    printf("%s\n", wan_conn_type_name(2));
    for (i = 0; i < MCC_COUNTRY_COUNT; i++)
        if (strcmp(mcc_country_table[i].name, "France") == 0)
            france++;
    printf("%d %s %d\n", mcc_country_table[0].mcc, mcc_country_table[0].name, france);
    printf("clock %s\n", mono_now(&now) == 0 && now.usec >= 0 && now.usec < 1000000 ? "ok" : "bad");
    /* No daemon listens there: the open fails and leaves nothing behind. */
    ch = ctrl_open("/nonexistent-dir/uplinkd_consumer", "/nonexistent-dir/global");
    printf("channel %s\n", ch == NULL ? "refused" : "open");
    ctrl_close(ch);
    return 0;
}
