// Process resources: the state-file paths, the session semaphores, the
// session retry counter, the thread signal sender and the clock.
#pragma once

#include <pthread.h>
#include <semaphore.h>

#include "cpe_api.h"

#define CONF_PATH_SIZE 100

CPE_C_BEGIN

CPE_API extern char conf_dir[CONF_PATH_SIZE]; // state-file directory, "/dir/" (option F)
CPE_API extern char log_dir[CONF_PATH_SIZE];  // second directory (option P, else conf_dir)

CPE_API extern char dl_conf_path[CONF_PATH_SIZE];
CPE_API extern char attri_conf_path[CONF_PATH_SIZE];
CPE_API extern char log_file_path[CONF_PATH_SIZE];
CPE_API extern char log_file_bak[CONF_PATH_SIZE];
CPE_API extern char param_conf_path[CONF_PATH_SIZE];
CPE_API extern char agent_conf_path[CONF_PATH_SIZE];
CPE_API extern char fr_conf_path[CONF_PATH_SIZE];
CPE_API extern char task_conf_path[CONF_PATH_SIZE];
CPE_API extern char stun_conf_path[CONF_PATH_SIZE];

// Session semaphores, re-created at the start of every session.
CPE_API extern sem_t SEM_SEND;
CPE_API extern sem_t SEM_RECV;
CPE_API extern sem_t SEM_HANDLER_ABORT;

CPE_API extern int inform_retry;              // failed sessions since the last good Inform
CPE_API extern pthread_mutex_t try_time_lock; // inform_retry

// Checks conf_dir and log_dir and builds the paths; 0 or -1.
CPE_API int init_conf_path(void);
// Drops posts left from the previous session; always 0.
CPE_API int reset_session_semaphores(void);
CPE_API int init_try_time(void);
// Sends sig to thread; 0, or -1 for a zero handle or a failed send.
CPE_API int post_signal(pthread_t thread, int sig);
CPE_API int dev_get_cur_time(void);
CPE_API int get_start_inform_status(void);
CPE_API int start_event_loop_hook(void);

CPE_C_END
