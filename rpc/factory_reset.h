// The factory-reset flag file "fr.conf" (fr_conf_path): one native 32-bit
// int, 1 after a factory reset ordered by the ACS, 0 once the engine has
// raised "0 BOOTSTRAP" for it. An empty file carries no flag. The file is
// replaced crash-safely (temporary file, fsync, rename).
#pragma once

#include "cpe_api.h"

CPE_C_BEGIN

// Replaces the file at the device path path with the 4-byte flag.
// 0, or -1 (logged) when it cannot be written (the old file stays whole).
CPE_API int write_fr_conf(const char *path, int flag);

// The stored flag. A missing file is created empty and answers 0; an empty
// file -2; a file that cannot be read (or is shorter than 4 bytes) or
// created -1.
CPE_API int read_fr_conf(const char *path);

CPE_C_END
