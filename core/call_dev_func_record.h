// The device-library call in progress, and the crash handler that logs it,
// releases the single-instance lock and ends the process.
#pragma once

#include "cpe_api.h"

#define FUNC_NAME_SIZE 100
#define FUNC_VALUE_SIZE 512

struct FuncCallRecord {
    char func_name[FUNC_NAME_SIZE]; // empty when no call is in progress
    int opt_flag;                   // 0 get, 1 set
    char value[FUNC_VALUE_SIZE];    // setter's value; never logged
    int locate[4];                  // instance numbers of the path, 0 where absent
};

CPE_C_BEGIN

// Written only under the device-library value lock, so one call at a time.
CPE_API extern struct FuncCallRecord func_call_record;

// The descriptor that holds the single-instance flock lock on
// "/kvconf/tr069.lock", set by the process entry once taken (-1 before):
// the crash path releases the lock through it.
CPE_API extern int agent_lock_fd;

// Installs dev_func_record_dump for SIGSEGV, SIGFPE, SIGBUS, SIGSYS and
// SIGILL and clears the record. Also fixes what the handler needs and may
// not compute itself: the host paths of "/var/cpe.log" and
// "/kvconf/tr069.lock" (under the sandbox root of this moment) and the local
// time's offset from UTC. Called once at start-up, before other threads run.
CPE_API void init_dev_func_record(void);

// Records the call about to run: func_name (copied, cut at 99 characters),
// opt_flag, value (copied, 511 characters, only when opt_flag is not 0) and
// locate (four ints, copied when given). Caller holds the device-library
// value lock.
CPE_API void set_dev_func_record(const char *func_name, int opt_flag, const char *value,
                                 const int *locate);
// Empties the record after the call returned; same lock.
CPE_API void clear_dev_func_record(void);

// Crash handler, async-signal-safe (plain write(2), no stdio, heap or lock):
// logs the record without its value in the diagnostic record format
// (module "init", honouring log_out_mode, log_module and def_level), releases
// and removes "/kvconf/tr069.lock", and ends the process with _exit(255).
// Runs in the faulting thread; does not return.
CPE_API void dev_func_record_dump(int sig);

CPE_C_END
