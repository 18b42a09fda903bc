/*
 * Stands in for the system's log socket: the constructor binds it, Take drains it and the
 * destructor removes its path.
 */
#include "syslog_capture.h"

#include <errno.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

SyslogCapture::SyslogCapture()
{
    sock_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    struct sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    strcpy(addr.sun_path, "/dev/log");
    // bind() refuses a path that already exists.
    unlink(addr.sun_path);
    if (sock_ < 0 || bind(sock_, (struct sockaddr *)&addr, sizeof addr) != 0)
        ADD_FAILURE() << "cannot bind /dev/log: " << strerror(errno);
}

SyslogCapture::~SyslogCapture()
{
    close(sock_);
    unlink("/dev/log");
}

std::vector<std::string> SyslogCapture::Take()
{
    std::vector<std::string> messages;
    char buf[8192];
    ssize_t n;
    // The socket is non-blocking, so recv() fails once the queue is empty, which ends the loop; an
    // empty datagram returns 0 and is kept.
    while ((n = recv(sock_, buf, sizeof buf, 0)) >= 0)
        messages.emplace_back(buf, (size_t)n);
    return messages;
}
