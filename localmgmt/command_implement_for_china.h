// The forced Inform, the local factory resets, the re-applied multicast
// VLANs and the end-of-test notices of the diagnostics tools.
#pragma once

#include "cpe_api.h"
#include "tr069_msg.h"

CPE_C_BEGIN

// Type 8: asks for a session at once and answers with its status. Runs
// without msgserver_tr069_mutex_lock. The reply send's result, or -1.
int __msg_tr069_force_inform_process(Tr069Msg *msg);

// Commands 22, 26 and 29 of a write request: the reply's result.
int __cmd_opt_device_local_factory_reset(Tr069Msg *request, Tr069Msg *reply);
int __cmd_opt_device_local_zpms_factory_reset(Tr069Msg *request, Tr069Msg *reply);
int __cmd_opt_device_omci_notify_tr069_config(Tr069Msg *request, Tr069Msg *reply);

// End of a traceroute or PPPoE-emulator test: "8 DIAGNOSTICS COMPLETE".
// 0 or -1.
int diagnostic_complete_notify_deal(void);

CPE_C_END
