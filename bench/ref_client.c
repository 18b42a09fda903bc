/* The least a client can do for one request: the reference that uplinkd_cli
 * is measured against. Fixed paths, no argument handling, no messages.
 *
 * Built with -DREF_REQUIRED_WORK it also does what uplinkd_cli must do beyond
 * that: make sure descriptors 0 to 2 are open, take its record from the heap,
 * name its socket after its process id, arm an action for every signal that
 * ends a process (keeping those the caller ignores), look the command word up
 * in the table's order, bind under a umask of 0177, discard what was queued
 * before connect, print the reply through stdio and check that it was
 * written. That variant shows how much of the difference that work accounts
 * for. */
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/select.h>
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
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = on_signal;
    action.sa_flags = SA_RESETHAND;
    for (int sig = 1; sig < NSIG; sig++) {
        if (sig == SIGCHLD || sig == SIGCONT || sig == SIGURG || sig == SIGWINCH ||
            sig == SIGTSTP || sig == SIGTTIN || sig == SIGTTOU || sig == SIGSTOP || sig == SIGKILL)
            continue;
        struct sigaction previous;
        if (sigaction(sig, &action, &previous) == 0 && previous.sa_handler == SIG_IGN)
            sigaction(sig, &previous, NULL);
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
#endif
        if (connected &&
            fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK) == 0 &&
            send(fd, "GET_STATS", 9, 0) == 9) {
            fd_set readable;
            FD_ZERO(&readable);
            FD_SET(fd, &readable);
            struct timeval wait = {10, 0};
            char reply[2000];
            ssize_t n;
            if (select(fd + 1, &readable, NULL, NULL, &wait) == 1 &&
                (n = recv(fd, reply, sizeof reply - 1, 0)) >= 0) {
#ifdef REF_REQUIRED_WORK
                reply[n] = '\0';
                rc = fputs(reply, stdout) < 0 || fflush(stdout) != 0 || ferror(stdout);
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
