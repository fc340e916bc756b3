// The device-library call in progress, and the crash handler that logs it.
#pragma once

#include "cpe_api.h"

#define FUNC_NAME_SIZE 100
#define FUNC_VALUE_SIZE 512

struct FuncCallRecord {
    char func_name[FUNC_NAME_SIZE]; // empty when no call is in progress
    int opt_flag;                   // 0 get, 1 set
    char value[FUNC_VALUE_SIZE];    // setter's value; never logged
    int locate[4];                  // instance numbers of the path
};

CPE_C_BEGIN

CPE_API extern struct FuncCallRecord func_call_record;

// Installs the crash handler for SIGSEGV, SIGFPE, SIGBUS, SIGSYS and SIGILL
// and clears the record.
CPE_API void init_dev_func_record(void);
// Written under the device-library value lock, just before the call.
CPE_API void set_dev_func_record(const char *func_name, int opt_flag, const char *value,
                                 const int *locate);
CPE_API void clear_dev_func_record(void);
// Crash handler: logs the record, releases and removes "/kvconf/tr069.lock",
// ends the process with status 255. Async-signal-safe.
CPE_API void dev_func_record_dump(int sig);

// The descriptor that holds the single-instance lock, once taken (-1 before):
// the crash and stop paths release the lock through it.
CPE_API extern int agent_lock_fd;

CPE_C_END
