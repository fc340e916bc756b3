// The forced Inform, the local factory resets, the re-applied multicast
// VLANs and the diagnostics notices.
#include "command_implement_for_china.h"

#include <errno.h>
#include <semaphore.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "cfg_file_util.h"
#include "device_classify.h"
#include "dev_config_reserve.h"
#include "event.h"
#include "host_env.h"
#include "kv_cfg.h"
#include "kv_diag.h"
#include "logger.h"
#include "msg_process.h"
#include "mib_create.h"
#include "mib_operation.h"
#include "mib_save.h"
#include "remote_manage_status.h"
#include "sync_and_mutex.h"
#include "tr069_msgServer.h"
#include "wan_update_manage.h"

namespace {

const char DEVFUN[] = "tr069_devfun";
const char MSG[] = "tr069_msg";
const int FORCE_INFORM_WAITS = 10; // one-second waits for the session's status
const int INFORM_STATUS_TEXT_SIZE = 5;
const int RESET_KIND_LOCAL = 0;  // recorded by SaveFactoryResetType
const int RESET_KIND_REMOTE = 1; // the operator platform's reset
const char MULTICAST_VLAN_PATH[] = "InternetGatewayDevice.LANDevice.1.LANEthernetInterfaceConfig.";

// Waits up to ms for SEM_INFORM_STATUS; true when it was posted.
bool inform_status_posted_within(long ms)
{
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    struct timespec until = cpe_timespec_after_ms(now, ms);
    int rc;
    while ((rc = sem_timedwait(&SEM_INFORM_STATUS, &until)) != 0 && errno == EINTR) {
    }
    return rc == 0;
}

// Asks for a session and waits until it publishes its status, at most
// FORCE_INFORM_WAITS one-second waits; a status still missing then becomes
// 6. The number of waits that passed without it.
int force_inform_and_wait(void)
{
    while (sem_trywait(&SEM_INFORM_STATUS) == 0) {
        // a status of an earlier session: not the answer to this request
    }
    if (add_event(EVENT_CONNECTION_REQUEST, "") != 0)
        LOGX(MSG, LOG_FATAL, "Add 6 CONNECTION REQUEST node in event_list failed\n");
    sem_post(&SEM_INFORM);
    int waits = 0;
    while (waits < FORCE_INFORM_WAITS) {
        if (inform_status_posted_within(cpe_scaled_ms(1000))) {
            LOGX(MSG, LOG_INFO, "sem_trywait rev = %d break\n", 0);
            break;
        }
        waits++;
        LOGX(MSG, LOG_DEBUG, "informTime = %d\n", waits);
    }
    if (waits == FORCE_INFORM_WAITS && publish_inform_timeout("6") < 0)
        LOGX(MSG, LOG_ERROR, "Write informstatus 6 failed\n");
    return waits;
}

// The decimal value of "informstatus" in the status file: its leading
// digits, 0 when it holds none or cannot be read.
int read_inform_status(void)
{
    char text[INFORM_STATUS_TEXT_SIZE] = "";
    if (getcfgx(HGSTATUS_FILE, "informstatus", text, sizeof text) != 0)
        text[0] = '\0';
    return atoi(text);
}

// What a local reset does before the reset kind decides the rest: unsaved
// changes are saved, the saved file becomes the last good copy (crash-safe),
// the kind is recorded and the gateway's reset runs. 0, or the result of the
// step that failed (nothing after it is done). The caller holds
// mib_save_mutex_lock, so no save of the save thread runs in between.
int local_reset(int type)
{
    if (isTr069mib_need_save() == 1) {
        LOGX("tr069_mib", LOG_FATAL, "before  factory reset   ,save   mib...\n");
        int rc = save_cpe_mib_xml_held();
        if (rc != 0)
            return rc;
    }
    tr069mib_saved();
    if (cfg_file_copy(CPE_MIB_FILE, CPE_MIB_LASTOK_FILE, 0600) != 0) {
        LOGX(DEVFUN, LOG_FATAL, "Copy %s to %s failed: %s\n", CPE_MIB_FILE, CPE_MIB_LASTOK_FILE,
             strerror(errno));
        return -1;
    }
    SaveFactoryResetType(type);
    factory_reset();
    return 0;
}

// Logs the start, lets the test library write its results and raises
// "8 DIAGNOSTICS COMPLETE".
void diagnostics_test_ended(const char *what, int (*write_results)(void))
{
    LOGX(DEVFUN, LOG_FATAL, "begin update %s test result to tr069\n", what);
    write_results();
    int rc = add_event(EVENT_DIAGNOSTICS_COMPLETE, "");
    LOGX(DEVFUN, LOG_DEBUG, "Add 8 DIAGNOSTICS COMPLETE node in event_list begin\n");
    if (rc == 0)
        sem_post(&SEM_INFORM);
    else
        LOGX(DEVFUN, LOG_FATAL, "Add 8 DIAGNOSTICS COMPLETE node in event_list failed\n");
}

} // namespace

CPE_C_BEGIN

CPE_API int hasManualInform = 0;

int __msg_tr069_force_inform_process(Tr069Msg *msg)
{
    if (!msg)
        return -1;
    if (!msg_has_receiver(msg, "  can't  find receiver by sender  %d  \n"))
        return -1;
    Tr069Msg reply;
    memset(&reply, 0, sizeof reply);
    LOGX(MSG, LOG_DEBUG, "Web trigger inform ,post SEM_INFORM.\n");
    hasManualInform = 1;
    int waits = -1;
    Tr069IpInfo wan = {};
    if (new_gmp_check_wan_ip_update(&wan) != 0)
        setcfgx(HGSTATUS_FILE, "informstatus", "1");
    else if (wan.ip[0] == '\0' || strcmp(wan.ip, "0.0.0.0") == 0)
        setcfgx(HGSTATUS_FILE, "informstatus", "5");
    else
        waits = force_inform_and_wait();
    LOGX(MSG, LOG_DEBUG, "hasManualInform = %d\n", hasManualInform);
    if (hasManualInform == 1) {
        hasManualInform = 0;
        LOGX(MSG, LOG_DEBUG, "reset hasManualInform\n");
    }
    int status = read_inform_status();
    if (status == INFORM_STATUS_INFORM_OK && waits >= 0) {
        snprintf(reply.mtext, sizeof reply.mtext, "%d", waits);
        LOGX(MSG, LOG_DEBUG, "temp_msg.mtext = %s\n", reply.mtext);
    }
    int rc = tr069_msg_reply(msg, &reply, status);
    if (rc != 0)
        LOGX(MSG, LOG_FATAL, "  send respone for  msg_write_process   failed  \n");
    LOGX(MSG, LOG_DEBUG, "rev = %d temp_msg.result = %d\n", rc, status);
    return rc;
}

int __cmd_opt_device_local_factory_reset(Tr069Msg *, Tr069Msg *)
{
    pthread_mutex_lock(&mib_save_mutex_lock);
    int rc = local_reset(RESET_KIND_LOCAL);
    pthread_mutex_unlock(&mib_save_mutex_lock);
    if (rc == 0)
        LOGX(DEVFUN, LOG_FATAL, "Tr069   LOCAL   FACTORY RESET  successful.....\n");
    return rc;
}

int __cmd_opt_device_local_zpms_factory_reset(Tr069Msg *, Tr069Msg *)
{
    // The save lock is kept until the reboot: no save writes the tree over
    // what the gateway's reset left.
    pthread_mutex_lock(&mib_save_mutex_lock);
    int rc = local_reset(RESET_KIND_REMOTE);
    if (rc == 0) {
        LOGX(DEVFUN, LOG_FATAL,
             "button reset >20s :Tr069   LOCAL   ZPMS  FACTORY RESET  successful.....\n");
        tr069_reboot();
    }
    pthread_mutex_unlock(&mib_save_mutex_lock);
    return rc;
}

int __cmd_opt_device_omci_notify_tr069_config(Tr069Msg *, Tr069Msg *)
{
    int result = 0;
    for (int port = 1; port <= 4; port++) {
        char path[200], vlan[PARAM_VALUE_SIZE];
        snprintf(path, sizeof path, "%s%d.%s", MULTICAST_VLAN_PATH, port, "X_KV_MulticastVlan");
        if (getParamValue_s(path, vlan) != 0)
            return -1;
        LOGX(DEVFUN, LOG_DEBUG, "current multicast vlan is %s\n", vlan);
        if (vlan[0] == '\0')
            continue;
        result = lan_ethernetconfig_multicastvlan(1, port, vlan);
        result = lan_ethernetconfig_multicastvlan(2, port, vlan);
    }
    LOGX(DEVFUN, LOG_DEBUG, "result = %d\n", result);
    return result;
}

int diagnostic_complete_notify_deal(void)
{
    if (add_event(EVENT_DIAGNOSTICS_COMPLETE, "") != 0) {
        LOGX(DEVFUN, LOG_FATAL, "Add 8 DIAGNOSTICS COMPLETE node in event_list failed\n");
        return -1;
    }
    int rc = update_TraceRoute_RouteHops_Instance();
    if (rc != 0)
        LOGX(DEVFUN, LOG_FATAL, "update_TraceRoute_RouteHops_Instance failed! iRst = %d\n", rc);
    LOGX(DEVFUN, LOG_FATAL, "Add 8 DIAGNOSTICS COMPLETE node in event_list success\n");
    sem_post(&SEM_INFORM);
    return 0;
}

CPE_API void download_diagnostic_complete_notify_deal(void)
{
    diagnostics_test_ended("download", download_diagnostic_end_notify_deal);
}

CPE_API void upload_diagnostic_complete_notify_deal(void)
{
    diagnostics_test_ended("upload", upload_diagnostic_end_notify_deal);
}

CPE_C_END
