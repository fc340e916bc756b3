// Running off the device: the sandbox root and the time scale.
//
// CPE_ROOT (unset or empty on the device) is prefixed to every absolute device
// path ("/kvconf/...", "/var/...", "/kvrom/...", "/etc" of ftok, "/proc/sys/...")
// at the moment the file is used; the paths the agent keeps and exports stay
// device paths. CPE_TIME_SCALE (a positive integer, unset: 1) divides every
// fixed wait of the agent, never the intervals that come from the data model.
#pragma once

#include <stddef.h>
#include <time.h>
#include <string>

#include "cpe_api.h"

CPE_C_BEGIN

// The sandbox root ("" on the device).
CPE_API const char *cpe_root(void);

// Writes root + abs into out (size bytes). 0, -1 for a missing argument,
// -2 when the result did not fit (out is then empty).
CPE_API int cpe_dev_path(const char *abs, char *out, size_t size);

// The divisor of fixed waits (>= 1).
CPE_API unsigned cpe_time_scale(void);

// ms divided by the time scale; a positive wait never becomes 0.
CPE_API long cpe_scaled_ms(long ms);

// Sleeps ms milliseconds divided by the time scale.
CPE_API void cpe_sleep_ms(long ms);

// t moved on by ms milliseconds (not scaled): the deadline of a timed wait.
CPE_API struct timespec cpe_timespec_after_ms(struct timespec t, long ms);

CPE_C_END

// The host path of the device path abs.
std::string dev_path(const std::string &abs);

// Milliseconds of the monotonic clock: the base of the agent's deadlines.
long long cpe_now_ms(void);
