// The global mutexes of the agent and the lock order that every module
// follows (outermost first):
//
//   msgserver_tr069_mutex_lock      one local message, ACS method or Inform assembly
//     process_inform_mutex_lock     events and change notices (Inform path)
//     param_root_obj_lock           held by the dispatcher for a whole ACS method
//       tree_lock                   access tree and parameter methods
//         hgcxml_lock               flash writes and reboots
//           mib_save_mutex_lock     the reboot runner's last save, kept until the reboot
//         process_inform_mutex_lock when a handler raises an event
//           devfunc_lock2           device-library value calls
//           devfunc_lock3           device-library object calls
//           cpe_mib_tree_lock       value tree
//           event_list_lock, changed_param_name_list_lock
//   mib_save_mutex_lock             a whole data-model save; taken before
//                                   cpe_mib_tree_lock, which the snapshot needs
//   agent_conf_lock                 the agent configuration record
//
// timerList_main_mutex_lock comes before timerList_for_add_mutex_lock and
// before every lock that a timer callback takes (the ScheduleInform scan
// raises events: process_inform_mutex_lock and what follows it); log_mutex,
// Devicelog_mutex and the ScheduleInform pending list's lock are leaves, and
// so is tls_io_lock (every read, write and shutdown of the ACS's TLS
// session).
#pragma once

#include <pthread.h>

#include "cpe_api.h"

CPE_C_BEGIN

// One local message, one ACS method or one Inform assembly at a time.
CPE_API extern pthread_mutex_t msgserver_tr069_mutex_lock;
// The event list while events are added and an Inform is assembled.
CPE_API extern pthread_mutex_t process_inform_mutex_lock;
// The write and renames of the data-model file (not exported).
extern pthread_mutex_t mib_save_mutex_lock;

// Creates msgserver_tr069_mutex_lock, process_inform_mutex_lock and
// mib_save_mutex_lock in this order, before any thread uses them. Returns 0,
// or -1 at the first mutex that cannot be created (logged; the later ones
// are left as they were).
CPE_API int init_sync_and_mutex(void);
// Each creates its mutex with default attributes; 0, or -1 (logged).
CPE_API int init_msgserver_tr069_mutex_lock(void);
CPE_API int init_process_inform_mutex_lock(void);
CPE_API int init_mib_save_mutex_lock(void);

// Takes (blocking) and releases the outermost lock, for libraries loaded
// into the process. Not recursive: a holder must not call back into agent
// code that takes msgserver_tr069_mutex_lock itself.
CPE_API void lock_msgserver_tr069_mutex(void);
CPE_API void unlock_msgserver_tr069_mutex(void);

CPE_C_END
