// The global mutexes of the agent and the lock order that every module
// follows (outermost first):
//
//   msgserver_tr069_mutex_lock      one local message, ACS method or Inform assembly
//     process_inform_mutex_lock     events and change notices (Inform path)
//     param_root_obj_lock           held by the dispatcher for a whole ACS method
//       tree_lock                   access tree and parameter methods
//         hgcxml_lock               flash writes and reboots
//         process_inform_mutex_lock when a handler raises an event
//           devfunc_lock2           device-library value calls
//           devfunc_lock3           device-library object calls
//           cpe_mib_tree_lock       value tree
//           event_list_lock, changed_param_name_list_lock
//   mib_save_mutex_lock             the data-model file write
//   agent_conf_lock                 the agent configuration record
//
// timerList_main_mutex_lock comes before timerList_for_add_mutex_lock; log_mutex
// and Devicelog_mutex are leaves.
#pragma once

#include <pthread.h>

#include "cpe_api.h"

CPE_C_BEGIN

CPE_API extern pthread_mutex_t msgserver_tr069_mutex_lock;
CPE_API extern pthread_mutex_t process_inform_mutex_lock;
extern pthread_mutex_t mib_save_mutex_lock;

// Creates the three mutexes in this order; 0, or -1 at the first failure.
CPE_API int init_sync_and_mutex(void);
CPE_API int init_msgserver_tr069_mutex_lock(void);
CPE_API int init_process_inform_mutex_lock(void);
CPE_API int init_mib_save_mutex_lock(void);

// The outermost lock, for libraries loaded into the process. Not recursive.
CPE_API void lock_msgserver_tr069_mutex(void);
CPE_API void unlock_msgserver_tr069_mutex(void);

CPE_C_END
