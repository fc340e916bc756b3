// Local commands of the message server: the parameter commands of read and
// write requests (by name, and the agent's private settings) and the change
// decisions that follow a write or a notice (registration:
// command_implement_register.h).
// All run on the message-server thread under msgserver_tr069_mutex_lock.
#pragma once

#include "TRF_param.h"
#include "cpe_api.h"
#include "tr069_msg_protocol.h"

CPE_C_BEGIN

// While 1, a changed-value notice does not store names that contain
// "SIP.RegistrarServer"; every such notice sets it back to 0. 0 at start;
// nothing in the agent sets it. Plain int.
CPE_API extern int setUADFlag;

// Commands of read and write requests, each (request, reply being built):
// the reply entries i carry the request's names and, as values, what was
// read or the entry's result as decimal text. The value is the reply's
// result: 0, or -1 when an entry failed (or a null argument).
// Read and write by name are exported for the round-trip benchmark, which
// calls them in its own process.
CPE_API int __cmd_opt_cpeset(Tr069Msg *request, Tr069Msg *reply);     // 10
int __cmd_opt_private_param_set(Tr069Msg *request, Tr069Msg *reply); // 23
CPE_API int __cmd_opt_cpeget(Tr069Msg *request, Tr069Msg *reply);     // 24
int __cmd_opt_private_param_get(Tr069Msg *request, Tr069Msg *reply); // 25

// Writes one parameter of the access tree (node) through the device when
// its value differs from the value tree's (a voice server parameter or one
// the value tree lacks always), mirrors it into the value tree, and raises
// what the change calls for: "0 BOOTSTRAP" for a new ACS URL (or a setter
// that asks for it), "1 BOOT" when Tr069Enable is written while management
// is off, else the parameter's value-change notice. Inside a local write
// whose change is recorded (mib_journal.h) these are raised once it is
// kept, and a write taken back has the device's earlier value written
// back. The entry's result.
int setRealChangedParam(TrfParam *node, const char *name, const char *value);

// 1 for the seven ManagementServer settings of the ACS connection, 0 for
// other names, -1 for none.
int is_acs_basic_param(const char *name);
// 1 for the sixteen SIP server and account parameters of voice profile 1.
int is_voice_server_param(const char *name);
// 1 for the eight voice-address parameters a changed-value notice never
// stores.
int is_voice_ip_param(const char *name);
// The operator's names of the standby proxy are stored under the agent's
// ("X_TQ-COM_Standby-ProxyServer[Port]" -> "X_KV_..."); name is changed in
// place, other names stay.
void map_standby_proxy_param_name(char *name);

// Raises "0 BOOTSTRAP" and starts a session. 0 or -1. Takes
// process_inform_mutex_lock itself: the caller must not hold it.
CPE_API int do_ACL_changed(void);
// Raises "1 BOOT" and starts a session. 0 or -1; locks as do_ACL_changed.
int do_tr069Enable_changed(void);
// The value-change notice of count names that already changed: names the
// access tree does not know are skipped (logged), the others queued by
// their notification level, a session started at once for an active one.
// 0, or -1 for a missing list or a failed notice. Takes
// process_inform_mutex_lock.
int do_value_changed(const char *const *names, int count);

CPE_C_END

#ifdef __cplusplus
#include <pthread.h>

#include "logger.h"
#include "sync_and_mutex.h"

// fn's result, run under process_inform_mutex_lock with the lock steps
// logged.
template <class F> int under_inform_lock(F fn)
{
    LOGX("handler", LOG_DEBUG, "  pthread_mutex_lock(&  process_inform_mutex_lock)  \n");
    pthread_mutex_lock(&process_inform_mutex_lock);
    int rc = fn();
    pthread_mutex_unlock(&process_inform_mutex_lock);
    LOGX("handler", LOG_DEBUG, "  pthread_mutex_unlock(&  process_inform_mutex_lock)  \n");
    return rc;
}
#endif
