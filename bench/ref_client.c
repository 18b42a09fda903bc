/* The least a client can do for one request: the reference that uplinkd_cli
 * is measured against. Fixed paths, no argument handling, no messages.
 *
 * Built with -DREF_REQUIRED_WORK it also does what uplinkd_cli must do beyond
 * that: make sure descriptors 0 to 2 are open, take its record from the heap,
 * name its socket after its process id, hold the signals that others send to
 * end a program while it arms an action for each (keeping those the caller
 * ignores) and opens the channel, look the command word up in the table's
 * order, bind under a umask of 0177, discard what was queued before connect,
 * print the reply through stdio and check that it was written and closed.
 * That variant shows how much of the difference that work accounts for. */
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#ifdef REF_REQUIRED_WORK
static void on_signal(int sig)
{
    (void)sig;
}
#endif

int main(void)
{
    struct sockaddr_un dest;
    memset(&dest, 0, sizeof dest);
    dest.sun_family = AF_UNIX;
    strcpy(dest.sun_path, "/var/run/uplinkd/global");
#ifdef REF_REQUIRED_WORK
    for (int std_fd = 0; std_fd <= 2; std_fd++)
        if (fcntl(std_fd, F_GETFD) == -1 && open("/dev/null", O_RDWR) != std_fd)
            return 1;
    static const int signals[] = {SIGHUP,  SIGINT,  SIGQUIT, SIGPIPE,   SIGALRM, SIGTERM, SIGUSR1,
                                  SIGUSR2, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGIO,   SIGPWR};
    sigset_t held, unheld;
    sigemptyset(&held);
    for (size_t i = 0; i < sizeof signals / sizeof signals[0]; i++)
        sigaddset(&held, signals[i]);
    sigprocmask(SIG_BLOCK, &held, &unheld);
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = on_signal;
    action.sa_flags = SA_RESETHAND;
    for (size_t i = 0; i < sizeof signals / sizeof signals[0]; i++) {
        struct sigaction previous;
        if (sigaction(signals[i], &action, &previous) == 0 && previous.sa_handler == SIG_IGN)
            sigaction(signals[i], &previous, NULL);
    }
    // The command word looked up as the client does: by case-insensitive
    // prefix, in table order (stats is its twelfth row).
    static const char *const names[] = {"help", "lte-dns-ip", "lte-router-ip", "lte-ip",
                                        "lte-net-mask", "simulate-lte-nw-lose",
                                        "simulate-lte-sim-removal", "get-current-backhaul",
                                        "get-lte-config", "at-cmd", "lte-fw-version", "stats"};
    size_t row = 0;
    while (row < sizeof names / sizeof names[0] - 1 && strncasecmp(names[row], "stats", 5) != 0)
        row++;
    if (row != sizeof names / sizeof names[0] - 1)
        return 1;
    struct sockaddr_un *local = calloc(1, sizeof *local);
    if (local == NULL)
        return 1;
    local->sun_family = AF_UNIX;
    snprintf(local->sun_path, sizeof local->sun_path, "/tmp/ref_client_%d", (int)getpid());
#else
    static struct sockaddr_un local_addr;
    struct sockaddr_un *local = &local_addr;
    local->sun_family = AF_UNIX;
    strcpy(local->sun_path, "/tmp/ref_client");
#endif

    int fd = socket(AF_UNIX, SOCK_DGRAM, 0);
    if (fd < 0)
        return 1;
    int rc = 1;
#ifdef REF_REQUIRED_WORK
    mode_t umask_before = umask(0177);
    int bound = bind(fd, (struct sockaddr *)local, sizeof *local);
    umask(umask_before);
#else
    int bound = bind(fd, (struct sockaddr *)local, sizeof *local);
#endif
    if (bound == 0) {
        int connected = connect(fd, (struct sockaddr *)&dest, sizeof dest) == 0;
#ifdef REF_REQUIRED_WORK
        char byte;
        while (connected && recv(fd, &byte, 1, MSG_DONTWAIT) >= 0) {
        }
        sigprocmask(SIG_SETMASK, &unheld, NULL);
#endif
        if (connected &&
            fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK) == 0 &&
            send(fd, "GET_STATS", 9, MSG_DONTWAIT) == 9) {
            struct pollfd waiting = {fd, POLLIN, 0};
            char reply[2000];
            ssize_t n;
            if (poll(&waiting, 1, 10000) == 1 &&
                (n = recv(fd, reply, sizeof reply - 1, 0)) >= 0) {
#ifdef REF_REQUIRED_WORK
                reply[n] = '\0';
                rc = fputs(reply, stdout) < 0 || ferror(stdout) || fclose(stdout) != 0;
#else
                rc = write(1, reply, (size_t)n) != n;
#endif
            }
        }
        unlink(local->sun_path);
    }
    close(fd);
#ifdef REF_REQUIRED_WORK
    free(local);
#endif
    return rc;
}
