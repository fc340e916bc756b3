// Subscriber registration: the register command of write requests, the
// registrations themselves (user name and id, or password), their BIND
// event and the clear-times thread that forces Inform sessions and resets
// the registration counter. Credentials never reach a log line.
//
// The three flags are exported C ints, read by libraries loaded into the
// agent; the agent reads and writes them only with __atomic_load_n and
// __atomic_store_n.
#pragma once

#include "cpe_api.h"
#include "tr069_msg_protocol.h"

CPE_C_BEGIN

// 1 once a registration went ahead; the Inform builder sets it back to 0
// after every successful build. The clear-times thread forces sessions
// while it is 1.
CPE_API extern int register_flag;
// 1 once a registration went ahead; the agent never reads or clears it.
CPE_API extern int register_reboot_flag;
// 1 while a clear-times thread runs (0 at start).
CPE_API extern int times_flag;

// Command 14 (request, reply being built): num 1 is the password form
// (entry 0 "InternetGatewayDevice.X_RVMB_UserInfo.Password"), num 2 the
// user form (entry 0 the edition's user-name parameter, entry 1 its user-id
// parameter; editions 1 to 3 only). The reply's result: 0 when the request
// was taken, whether or not the registration went ahead; MSG_ERR_REPLY_NUM
// for another num; MSG_ERR_BAD_PARAM_ID for a name not expected. The
// reply's entries stay empty.
int __cmd_opt_device_register(Tr069Msg *request, Tr069Msg *reply);
// The password form of command 14: 0, or MSG_ERR_BAD_PARAM_ID.
int __cmd_opt_device_register_password(Tr069Msg *request, Tr069Msg *reply);

// The user-form registration: stores the credentials (edition 2: the user
// name as the password), checks the counter against its limit, marks the
// registration under way (UserInfo Status and Result 99), queues the BIND
// event, sets the flags and starts the clear-times thread unless one runs.
// 0 went ahead; 2 limit reached (nothing after the credentials changed);
// -1 null argument; else the failing device function's or the status
// write's code (earlier steps stay).
CPE_API int new_Add_BIND(const char *userName, const char *userId);
// The password registration: the same, with the RVMB Status and the
// password parameter on the changed-parameter list, so that the next
// Inform reports it; also -1 when it cannot join that list (no event, no
// flag). Takes process_inform_mutex_lock: the caller must not hold it.
CPE_API int new_Add_BIND_Passowrd(const char *password);

// Re-run the stored registration at start-up after a factory reset (user
// name and id; the password).
CPE_API void raiseXJNBindEvent(void);
CPE_API void raiseXRVMBBindEvent(void);

// Starts the detached clear-times thread: 0, or -1 (logged).
CPE_API int pthread_new_clear_times(void);
// The thread's body: posts SEM_INFORM every 3 s while register_flag is 1,
// polls the counter every 5 s, and once it reaches its limit resets it to
// 0 after 180 s, clears times_flag and ends. Waits go through the time
// scale.
CPE_API void *new_clear_times(void *arg);

CPE_C_END
