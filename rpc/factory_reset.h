// The ACS method FactoryReset and the factory-reset flag file "fr.conf".
//
// FactoryReset touches no device: it queues the "factory_reset" task, saves
// it to the task file (so that a power cut before the session's end does
// not lose it: the next start runs it) and answers; the task's runner
// (handle_factoryreset, cpe_task_runners.h) resets the device, writes 1
// into "fr.conf" and reboots when the session ends, and the next start
// raises "0 BOOTSTRAP" and writes 0 once the ACS has acknowledged it.
//
// "fr.conf" (fr_conf_path) holds exactly one native 32-bit int (offset 0,
// 4 bytes): 1 after a factory reset ordered by the ACS, 0 once the engine
// has delivered "0 BOOTSTRAP" for it. An empty file carries no flag. The file
// is replaced crash-safely (temporary file, fsync, rename).
#pragma once

#include "cpe_api.h"

#define FR_CONF_SIZE 4 // the flag, the file's only content

CPE_C_BEGIN

// Queues "factory_reset", saves the queue to the task file (save_task_list,
// after the method: after_method.h; a failure is only logged) and builds
// FactoryResetResponse under xmlroot (made fresh by the caller). 0 when the
// response stands; -1 when the task cannot be queued (no reply: the session
// ends) or the response not built.
// Runs in the session's handler thread under the dispatcher's locks.
CPE_API int process_factoryreset(void);

// FactoryResetResponse (no arguments) under xmlroot. 0, or -1.
CPE_API int gen_factoryreset_resp(void);

// Replaces the file at the device path path with the 4-byte flag.
// 0, or -1 (logged) when it cannot be written (the old file stays whole).
CPE_API int write_fr_conf(const char *path, int flag);

// The stored flag. A missing file is created empty and answers 0; an empty
// file -2; a file that cannot be read (or is shorter than 4 bytes) or
// created -1.
CPE_API int read_fr_conf(const char *path);

CPE_C_END
