// State and journal of the host stand-ins.
//
// Each stand-in keeps its state in a file under $CPE_ROOT/sim/ (a test sets
// the board, a device value or a failure by writing that file) and appends
// one line per call with an effect to $CPE_ROOT/sim/journal (a test reads what
// the agent did). Nothing lives in the stand-ins' statics: the device library
// is unmapped whenever the agent holds no reference to it. With CPE_SIM_QUIET
// set (benchmarks) no journal is kept and no ordered result is read.
#pragma once

#include <stddef.h>

#define SIM_API extern "C" __attribute__((visibility("default")))

// $CPE_ROOT/sim/<name> into out; 0, or -1 when it does not fit.
SIM_API int sim_path(const char *name, char *out, size_t size);

// The host path of the device path file ($CPE_ROOT prefixed) into out; 0,
// or -1 when it does not fit.
SIM_API int sim_host_path(const char *file, char *out, size_t size);

// Whole content of sim/<name> (cut to size - 1 bytes, terminated, one final
// line end removed); the length, or -1 when the file is missing.
SIM_API int sim_read(const char *name, char *out, size_t size);

// sim/<name> as an integer (decimal, or hexadecimal with 0x); def when the
// file is missing or holds no number.
SIM_API long sim_read_int(const char *name, long def);

// Replaces sim/<name> with the len bytes at data, power-cut safely: a
// temporary file of the calling thread (mode) is written and renamed over
// it, so the file holds the old bytes or the new ones, never a part. The
// folder of sim/<name> must exist. 0 or -1 (the old file is kept).
SIM_API int sim_replace(const char *name, const void *data, size_t len, unsigned mode);

// Replaces sim/<name> with text as sim_replace does (mode 0644, creating
// sim/ when needed); 0 or -1.
SIM_API int sim_write(const char *name, const char *text);

// 1 when sim/<name> exists.
SIM_API int sim_exists(const char *name);

// Appends one formatted line (a line end is added) to sim/journal.
SIM_API void sim_journal(const char *fmt, ...) __attribute__((format(printf, 1, 2)));

// The code a test orders function to return: the number in
// sim/devret/<function>, 0 when the file is missing or holds none.
SIM_API int sim_devret(const char *function);
