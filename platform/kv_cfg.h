// Configuration library of the gateway: KEY=VALUE key files such as the
// status file "/var/hgstatus". Paths are device paths; the stand-in keeps
// the file under $CPE_ROOT. One "KEY=VALUE" line per key.
#pragma once

#include <stddef.h>

#include "sim.h"

// Sets key to value in file: the key's line is replaced (the first one; the
// other lines keep their order) or appended, and the file, created with mode
// 0644 when missing, is replaced whole (written aside, then renamed), so a
// reader sees the old or the new file. Writers of one process are
// serialised. 0; -1 for a missing argument, an empty key, a key holding '='
// or a line end, a value holding a line end, or a failed write (the file is
// then as it was).
SIM_API int setcfgx(const char *file, const char *key, const char *value);

// The value of key in file into value (size bytes, always terminated; a
// longer value is cut). 0; -1 (value empty when given) for a missing
// argument, a size of 0, a missing file or a key that is not there.
SIM_API int getcfgx(const char *file, const char *key, char *value, size_t size);
