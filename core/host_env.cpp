/*
 * Maps device paths below a configurable root and shortens fixed waits, reading the environment
 * anew on each call. Sleeps pass through cpe_scaled_ms, while cpe_timespec_after_ms and cpe_now_ms
 * work in real time.
 */
#include "host_env.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

const char *cpe_root(void)
{
    const char *root = getenv("CPE_ROOT");
    return root ? root : "";
}

int cpe_dev_path(const char *abs, char *out, size_t size)
{
    if (!abs || !out || size == 0)
        return -1;
    std::string p = dev_path(abs);
    // size includes the terminator: 8 bytes hold at most 7 characters.
    if (p.size() >= size) {
        out[0] = '\0';
        return -2;
    }
    memcpy(out, p.c_str(), p.size() + 1);
    return 0;
}

std::string dev_path(const std::string &abs)
{
    if (abs.empty() || abs[0] != '/')
        return abs;
    return std::string(cpe_root()) + abs;
}

unsigned cpe_time_scale(void)
{
    const char *s = getenv("CPE_TIME_SCALE");
    if (!s || !*s)
        return 1;
    char *end = nullptr;
    unsigned long v = strtoul(s, &end, 10);
    // Trailing text also falls back to 1, so "10x" does not scale.
    if (*end || v == 0 || v > 1000000)
        return 1;
    return (unsigned)v;
}

long cpe_scaled_ms(long ms)
{
    if (ms <= 0)
        return ms;
    // 50 ms at scale 100 divides to 0 and is raised to 1.
    long v = ms / (long)cpe_time_scale();
    return v > 0 ? v : 1;
}

struct timespec cpe_timespec_after_ms(struct timespec t, long ms)
{
    t.tv_sec += ms / 1000;
    t.tv_nsec += (ms % 1000) * 1000000L;
    // One carry suffices for a normalised t: 1.9 s plus 250 ms becomes 2.15 s.
    if (t.tv_nsec >= 1000000000L) {
        t.tv_sec += 1;
        t.tv_nsec -= 1000000000L;
    }
    return t;
}

void cpe_sleep_ms(long ms)
{
    long v = cpe_scaled_ms(ms);
    if (v <= 0)
        return;
    struct timespec ts = {v / 1000, (v % 1000) * 1000000L};
    // nanosleep stores the unslept remainder in ts, so an interrupted sleep resumes rather than
    // restarts.
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

long long cpe_now_ms(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (long long)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}
