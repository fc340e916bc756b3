// Handler of the ACS method Reboot. It touches no device: it records the
// CommandKey and the reboot flag in the value tree (the parameters
// X_KVT_COM_command_key and X_KVT_COM_flag_reboot of
// InternetGatewayDevice.X_KVT_AGENT.), queues the "dev_reboot" task and
// answers. The task's runner (handle_reboot, cpe_task_runners.h) saves the
// value tree and reboots when the session ends; the next start raises
// "M Reboot" with the saved key and clears both parameters.
//
// Runs in the session's handler thread under the dispatcher's locks
// (msgserver_tr069_mutex_lock, param_root_obj_lock); the value-tree writes
// take cpe_mib_tree_lock, the queue its own lock.
#pragma once

#include <mxml.h>

#include "cpe_api.h"

#define REBOOT_KEY_MAX 32 // CommandKey, at most 32 characters
#define REBOOT_KEY_SIZE (REBOOT_KEY_MAX + 1)

#define REBOOT_KEY_PARAM "InternetGatewayDevice.X_KVT_AGENT.X_KVT_COM_command_key"
#define REBOOT_FLAG_PARAM "InternetGatewayDevice.X_KVT_AGENT.X_KVT_COM_flag_reboot"

CPE_C_BEGIN

// method: the request's method element. Builds RebootResponse under xmlroot
// (made fresh by the caller); for a request without a CommandKey child, or
// a reboot that cannot be recorded or queued, fault 9002; for a CommandKey
// over 32 characters fault 9003 (nothing recorded: the ACS could not match
// a cut key). 0 when the response or fault stands, -1 when neither could be
// built.
CPE_API int process_reboot(mxml_node_t *method);

// Records the request's CommandKey and the flag 1 in the value tree, waits
// one second (time-scaled) and queues "dev_reboot". 0, or the fault code
// that answers the request (9002, or 9003 for an over-long key).
CPE_API int process_reboot_info(mxml_node_t *method);

// The text of the method's first element child "CommandKey" (the empty text
// when it has none) into key (REBOOT_KEY_SIZE bytes). 0; -1 when there is
// no such child; -2 when its text is over 32 characters (key then empty).
CPE_API int get_reboot_cmdkey(mxml_node_t *method, char *key);

// RebootResponse (no arguments) under xmlroot. 0, or -1.
CPE_API int gen_reboot_resp(void);

CPE_C_END
