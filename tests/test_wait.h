// Waiting helpers of the tests that run programs and servers: a condition
// polled until it holds, a listening loopback socket and a free loopback
// port; and the number a run's variable gives (points, seeds).
#pragma once

#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>

namespace startup_test {

// Polls cond every 20 ms until it holds (true) or ms of real time passed.
inline bool wait_until(const std::function<bool()> &cond, int ms = 20000)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        if (cond())
            return true;
        if (std::chrono::steady_clock::now() >= end)
            return false;
        usleep(20000);
    }
}

// A TCP socket listening on 127.0.0.1 at a port the system chose, which
// goes to *port.
inline int listen_loopback(int *port)
{
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    struct sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    bind(fd, (struct sockaddr *)&a, sizeof a);
    listen(fd, 8);
    getsockname(fd, (struct sockaddr *)&a, &len);
    *port = ntohs(a.sin_port);
    return fd;
}

// A TCP port that was free a moment ago on 127.0.0.1.
inline int free_port()
{
    int port = 0;
    close(listen_loopback(&port));
    return port;
}

// The decimal number in the environment variable name; fallback when it is
// unset or empty.
inline long env_number(const char *name, long fallback)
{
    const char *v = getenv(name);
    return v && *v ? strtol(v, nullptr, 10) : fallback;
}

} // namespace startup_test
