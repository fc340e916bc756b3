// The forced Inform, the local factory resets, the re-applied multicast
// VLANs and the end-of-test notices of the diagnostics tools.
#pragma once

#include "cpe_api.h"
#include "tr069_msg_protocol.h"

CPE_C_BEGIN

// 1 while a forced Inform waits for its session, else 0.
CPE_API extern int hasManualInform;

// Type 8: with a management address, queues "6 CONNECTION REQUEST", wakes
// the session loop and waits (at most ten scaled seconds) until the session
// publishes its status; without one writes "informstatus" 1 (no management
// WAN) or 5 (address 0.0.0.0) at once. Answers with the status read back
// from "/var/hgstatus" as result and, for 10, the number of one-second waits
// as text in mtext. Runs without msgserver_tr069_mutex_lock. The reply
// send's result, or -1.
int __msg_tr069_force_inform_process(Tr069Msg *msg);

// Commands 22 and 26 of a write request: unsaved changes of the value tree
// are saved (a failed save is the result, and nothing is reset),
// "cpe_mib.xml" is copied over "cpe_mib.xml_lastok" (crash-safe; -1 when
// that fails), the reset kind is recorded (22: 0, 26: 1) and the gateway's
// factory_reset runs. Command 26 then reboots the device. 0 when done.
int __cmd_opt_device_local_factory_reset(Tr069Msg *request, Tr069Msg *reply);
int __cmd_opt_device_local_zpms_factory_reset(Tr069Msg *request, Tr069Msg *reply);
// Command 29: hands each LAN port's non-empty X_KV_MulticastVlan to the
// gateway (operations 1 and 2). The last call's result, 0 when no port has
// one, -1 when a value cannot be read.
int __cmd_opt_device_omci_notify_tr069_config(Tr069Msg *request, Tr069Msg *reply);

// End of a traceroute or PPPoE-emulator test: queues "8 DIAGNOSTICS
// COMPLETE", renews the traceroute hops and wakes the session loop. 0, or
// -1 when the event cannot be queued.
int diagnostic_complete_notify_deal(void);

// End of a download or upload test, called by the gateway's test code in
// this process: the test library writes its results, then "8 DIAGNOSTICS
// COMPLETE" is queued and the session loop woken.
CPE_API void download_diagnostic_complete_notify_deal(void);
CPE_API void upload_diagnostic_complete_notify_deal(void);

CPE_C_END
