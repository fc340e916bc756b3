// Waiting helpers of the tests that run programs and servers: the run's
// slowdown, a condition polled until it holds and a listening loopback
// socket; and the number a run's variable gives (points, seeds).
#pragma once

#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>

#ifndef CPE_BUILD_SLOWDOWN
#define CPE_BUILD_SLOWDOWN 1 // how much slower this build runs the agent (sanitizers)
#endif

namespace startup_test {

// The decimal number in the environment variable name; fallback when it is
// unset or empty.
inline long env_number(const char *name, long fallback)
{
    const char *v = getenv(name);
    return v && *v ? strtol(v, nullptr, 10) : fallback;
}

// How many times longer than on a quiet machine the agent and its peers may
// take here: CPE_TEST_SLOWDOWN (a whole factor, unset or below 1: 1) times
// what this build needs. Every wait and deadline of the tests grows by it.
inline int test_slowdown()
{
    static const int factor = [] {
        long v = env_number("CPE_TEST_SLOWDOWN", 1);
        return (int)(v < 1 ? 1 : v > 100 ? 100 : v) * CPE_BUILD_SLOWDOWN;
    }();
    return factor;
}

// ms of a quiet machine, stretched by the slowdown.
inline int slow_ms(int ms)
{
    return ms * test_slowdown();
}

// The CPE_TIME_SCALE to give an agent whose scaled waits race work that no
// scale shortens (the test ACS's schema check, a sanitizer's cost): scale
// divided by the slowdown, at least 1.
inline std::string slowed_scale(int scale)
{
    return std::to_string(std::max(1, scale / test_slowdown()));
}

// Polls cond every 20 ms until it holds (true) or ms of a quiet machine
// passed (stretched by the slowdown).
inline bool wait_until(const std::function<bool()> &cond, int ms = 20000)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(slow_ms(ms));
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


} // namespace startup_test
