// Process resources: the state-file paths, the session semaphores, the
// session retry counter, the thread signal sender and the clock.
//
// The directories and paths are device paths ("/kvconf/..."); whoever opens
// one passes it through dev_path at that moment.
#pragma once

#include <pthread.h>
#include <semaphore.h>

#include "cpe_api.h"

#define CONF_PATH_SIZE 100

CPE_C_BEGIN

CPE_API extern char conf_dir[CONF_PATH_SIZE]; // state-file directory, "/dir/" (option F)
CPE_API extern char log_dir[CONF_PATH_SIZE];  // second directory (option P, else conf_dir)

// Built by init_conf_path; empty before it succeeded.
CPE_API extern char dl_conf_path[CONF_PATH_SIZE];    // conf_dir + "dl.conf"
CPE_API extern char attri_conf_path[CONF_PATH_SIZE]; // conf_dir + "attri.conf"
CPE_API extern char log_file_path[CONF_PATH_SIZE];   // "cpe.log", no directory
CPE_API extern char log_file_bak[CONF_PATH_SIZE];    // log_dir + "cpe.log.bak"
CPE_API extern char param_conf_path[CONF_PATH_SIZE]; // conf_dir + "param.xml"
CPE_API extern char agent_conf_path[CONF_PATH_SIZE]; // conf_dir + "agent.conf"
CPE_API extern char fr_conf_path[CONF_PATH_SIZE];    // conf_dir + "fr.conf"
CPE_API extern char task_conf_path[CONF_PATH_SIZE];  // conf_dir + "tasklist_conf.conf"
CPE_API extern char stun_conf_path[CONF_PATH_SIZE];  // conf_dir + "stun.conf"

// Session semaphores (process-private), re-created at the start of every
// session by reset_session_semaphores.
CPE_API extern sem_t SEM_SEND;
CPE_API extern sem_t SEM_RECV;
CPE_API extern sem_t SEM_HANDLER_ABORT;

CPE_API extern int inform_retry;              // failed sessions since one last ended well
CPE_API extern pthread_mutex_t try_time_lock; // created beside inform_retry

// Checks conf_dir and log_dir and builds the nine paths above. An empty
// log_dir (no option P) is first made a copy of conf_dir. Each directory
// must begin and end with "/", be short enough for its longest path (81
// characters for conf_dir, 88 for log_dir) and open as a directory.
// Returns 0, or -1 when a directory is refused (logged in module "3"; the
// paths are then left as they were). Called once by the shared-state set-up,
// before any thread reads the paths.
CPE_API int init_conf_path(void);

// Destroys SEM_SEND, SEM_RECV and SEM_HANDLER_ABORT and creates them again
// at 0, dropping posts left from the previous session. Always 0. Only while
// no thread waits on them (at the start of a session).
CPE_API int reset_session_semaphores(void);

// Sets inform_retry to 0 and creates try_time_lock; 0, or -1 when the mutex
// cannot be created (logged).
CPE_API int init_try_time(void);

// Sends sig to thread. Returns 0, or -1 for a zero handle (nothing sent) or
// a failed send (logged).
CPE_API int post_signal(pthread_t thread, int sig);

// The current time in seconds since 1970, as a signed 32-bit value.
CPE_API int dev_get_cur_time(void);

// Start-up hooks of the session loop's set-up; both always 0.
CPE_API int get_start_inform_status(void);
CPE_API int start_event_loop_hook(void);

CPE_C_END
