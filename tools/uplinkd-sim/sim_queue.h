// Filling a datagram socket's receive queue, so that a sender finds it full:
// the development daemon's --no-read mode and the channel's tests use it.
#ifndef UPLINKD_SIM_QUEUE_H
#define UPLINKD_SIM_QUEUE_H

// Sends to the socket at path from a new socket until the kernel refuses
// more. Returns that socket, which must stay open while the queue is to stay
// full, or -1 with errno set.
int sim_fill_queue(const char *path);

#endif
