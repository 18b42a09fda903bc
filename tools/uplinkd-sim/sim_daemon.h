// The development daemon's state and its answers to command texts, apart
// from any socket: uplinkd-sim serves them, and its unit test calls them.
#ifndef UPLINKD_SIM_DAEMON_H
#define UPLINKD_SIM_DAEMON_H

#include <stddef.h>
#include <time.h>

enum { SIM_HOSTS = 4, SIM_MAX_DATAGRAM = 70000 };

struct sim_host {
    char addr[256];
    int port;
};

struct sim_state {
    char dns[256];
    char router[256];
    char ip[256];
    char mask[256];
    char airplane[16];
    char gps[16];
    int gps_interval;
    char roaming[2][16];
    char bandlock[2][2][256]; // [primary|secondary][3G|4G]
    sim_host hosts[SIM_HOSTS];
    int debug_level;
    int nw_lost;
    int sim_removed;
    unsigned long requests;
    unsigned long long tx_bytes;
    unsigned long long rx_bytes;
    time_t started;
};

// A reply under construction: text and its length (no terminator counted).
struct sim_reply {
    char text[4096];
    size_t len;
};

// Sets the state of a daemon that has just started.
void sim_init(sim_state *st);
// Answers one request of len bytes into r. Returns true when the request was
// TERMINATE, after which the daemon stops.
bool sim_answer(sim_state *st, const char *request, size_t len, sim_reply *r);

#endif
