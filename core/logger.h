// Diagnostic log ("/var/cpe.log", standard error) and device log
// ("/var/devicelog.log").
//
// Callers test the level before calling: LOGX(module, level, fmt, ...) does
// the test and passes the caller's file, line and function. Records are
// written whole under one mutex per log and the file is opened and closed for
// every record, so each log is complete up to its last record.
// Credentials never go to either log.
#pragma once

#include <pthread.h>

#include "cpe_api.h"

#define LOG_FATAL 0
#define LOG_ERROR 1
#define LOG_INFO 3
#define LOG_DEBUG 4

#define LOG_MODULE_SIZE 256

CPE_C_BEGIN

CPE_API extern int def_level;                   // highest level written (0..4)
CPE_API extern int log_out_mode;                // 0 stderr, 1 file, 2 both
CPE_API extern int log_size;                    // limit of /var/cpe.log, KiB
CPE_API extern char log_module[LOG_MODULE_SIZE]; // "all" or "a,b,c"
CPE_API extern pthread_mutex_t log_mutex;       // every write to the diagnostic log
CPE_API extern pthread_mutex_t Devicelog_mutex; // every write to the device log

// One diagnostic record "<module>time,file[line](func): message".
// 0 written (or nothing to write in an unknown mode); -1 for a missing
// argument, an empty or filtered-out module, or a file that cannot be used.
CPE_API int logger(const char *module, int level, const char *file, int line,
                   const char *func, const char *fmt, ...)
    __attribute__((format(printf, 6, 7)));

// 1 when a record of module at level would pass the level and module
// filters, else 0: for work done only to decide whether to log.
CPE_API int log_enabled(const char *module, int level);

// One device-log record; 0, or -1 for a missing format or an unusable file.
CPE_API int device_logger(int level, const char *fmt, ...)
    __attribute__((format(printf, 2, 3)));

// Defaults the module list, creates the log file in file modes and
// re-initialises both mutexes; 0, or -1 when log_mutex cannot be set up.
CPE_API int init_logger(void);

// Replaces the settings after checking them all: level 0..4, mode 0..2,
// modules 1..255 characters; size_kb 0 keeps log_size. 0, or -1 and no change.
// Safe while other threads log (takes log_mutex).
CPE_API int set_logger(int level, int mode, int size_kb, const char *modules);

CPE_C_END

#define LOGX(module, level, ...)                                                     \
    do {                                                                             \
        if (__atomic_load_n(&def_level, __ATOMIC_RELAXED) >= (level))                \
            logger((module), (level), __FILE_NAME__, __LINE__, __func__, __VA_ARGS__); \
    } while (0)
