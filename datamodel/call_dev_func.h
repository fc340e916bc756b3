// The device-library call path: the library named by dev_lib_path is opened,
// the entry point looked up by name, called and the library closed again on
// every call. Failures are logged and returned as -1; never fatal.
//
// A DevLibHold keeps one reference to the library for a unit of work (an
// ACS method, an Inform build, the start-up tree build): inside it each
// call's open and close only count references instead of mapping and
// unmapping the library. A library replaced on disk therefore takes effect
// at the next unit of work, not at the next call.
//
// Locks (statically initialised, default non-recursive; innermost in the
// agent's lock order, see sync_and_mutex.h):
//   tree_lock      the access tree during ACS parameter and object methods
//   devfunc_lock2  accessor, plain and buffer calls: one at a time in the library
//   devfunc_lock3  object-function calls among themselves
#pragma once

#include <pthread.h>

#include "cpe_api.h"
#include "TRF_param.h"

// What accessors and object functions return.
typedef enum DevCallResult {
    DEV_CALL_DONE = 0,       // done
    DEV_CALL_REBOOT = 1,     // done; takes effect after a reboot
    DEV_CALL_DIAGNOSTIC = 2, // done; a diagnostic is to be queued
    DEV_CALL_BOOTSTRAP = 3,  // done; "0 BOOTSTRAP" is to be raised
    DEV_CALL_FAILED = -1,    // library or entry point unusable (also the routines' own)
    DEV_CALL_INVALID = -2,   // the value is not valid (fault 9007)
    // any other value: internal error of the device (fault 9002)
} DevCallResult;

// Entry-point signatures of the device library (all integers 32-bit).
typedef int (*dev_accessor_fn)(int op, void *value, LocateInfo *locate);
typedef int (*dev_obj_fn)(int op, int *instance, LocateInfo *locate, int max);
typedef int (*dev_instance_fn)(int *slots, LocateInfo *locate, int max);
typedef int (*dev_plain_fn)(void);
typedef int (*dev_buffer_fn)(void *buf);

CPE_C_BEGIN

CPE_API extern pthread_mutex_t tree_lock;
CPE_API extern pthread_mutex_t devfunc_lock2;
CPE_API extern pthread_mutex_t devfunc_lock3;

// Calls the parameter accessor name with (op, value, locate).
// op: 0 read, 1 write. value: by the type letter type ('s', 'B', 'd': a
// NUL-terminated text, on a read the caller's buffer; 'u' uint32_t; 'i',
// 'b' int32_t). locate: the path's instance numbers, NULL for none (an
// all-zero LocateInfo is then passed). The call is recorded in
// func_call_record (a written value as text, integers in decimal) and the
// record cleared after it returns. Result: the accessor's DevCallResult, or
// -1 when the library cannot be opened, the name is not found or closing
// fails. Takes devfunc_lock2; the caller keeps ownership of value.
CPE_API int call_dev_func(const char *name, int op, void *value, LocateInfo *locate, char type);

// Calls the object function name with (op, instance, locate, max).
// op 0 adds (the function writes the new number into *instance; locate is
// the table's), op 1 deletes instance *instance (locate is the instance's).
// Result: the function's DevCallResult, or -1 as call_dev_func. Takes
// devfunc_lock3.
CPE_API int call_obj_func(const char *name, int op, int *instance, LocateInfo *locate, int max);

// Calls the instance-list function name with (slots, locate, max); slots
// holds max zeroed ints that receive the device's instance numbers. 0 when
// the function returned 0; -1 for any failure. Takes no lock.
CPE_API int dev_object_func(int *slots, const char *name, LocateInfo *locate, int max);

// Calls the argument-less function name. Its own result, or -1 when the
// library or the name cannot be used. Takes devfunc_lock2.
CPE_API int dev_func(const char *name);

// Calls the buffer function name with buf (sized as the entry point
// expects). 0 when it returned 0; -1 otherwise. Takes devfunc_lock2.
CPE_API int dev_dll_func(void *buf, const char *name);

// Opens the device library by dev_lib_path (a device path) for a caller
// that looks up entry points of its own (the transfer runners); the handle
// for dlsym and dlclose, or NULL (dlerror() tells why; an empty
// dev_lib_path also gives NULL). Takes no lock.
CPE_API void *dev_lib_open(void);

// dev_lib_open for a runner or transfer client: a failure is logged
// ("%s\n" with the loader's text, module "handler"). The handle or NULL.
CPE_API void *dev_lib_open_logged(void);

// The entry name of the library handle lib, or NULL (logged "%s\n" with the
// loader's text, module "handler").
CPE_API void *dev_lib_entry(void *lib, const char *name);

// dev_lib_open_logged and dev_lib_entry logging at level instead of 1 (the
// download runner's failures are level 0).
CPE_API void *dev_lib_open_logged_at(int level);
CPE_API void *dev_lib_entry_at(void *lib, const char *name, int level);

CPE_C_END

#ifdef __cplusplus
// One reference to the device library for the object's lifetime: the
// constructor opens it (as every call does), the destructor closes it.
// Holds may nest and may be taken on several threads at once. When the
// library cannot be opened the hold holds nothing and the calls fail as
// they would without it.
class CPE_API DevLibHold {
public:
    DevLibHold();
    ~DevLibHold();
    DevLibHold(const DevLibHold &) = delete;
    DevLibHold &operator=(const DevLibHold &) = delete;

private:
    void *handle_;
};
#endif
