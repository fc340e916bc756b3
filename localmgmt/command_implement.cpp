// Local commands: the parameter commands of read and write requests and the
// change decisions after a write or a notice.
// Values of secret names never reach a log line.
#include "command_implement.h"

#include <semaphore.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include "agent_conf.h"
#include "boot_version_control.h"
#include "call_dev_func.h"
#include "cpe_task_runners.h"
#include "event.h"
#include "generalConfig.h"
#include "host_env.h"
#include "kv_pon.h"
#include "logger.h"
#include "mib_create.h"
#include "mib_journal.h"
#include "mib_operation.h"
#include "msg_process.h"
#include "paramvalue_check.h"
#include "remote_manage_status.h"
#include "sync_and_mutex.h"
#include "tr069_param_change.h"
#include "utils.h"

// Runs read and write requests entry by entry and decides what a changed value must trigger. Each
// handler copies the entry's name into the reply, does the work, and puts the value read or a
// decimal result beside it. Model writes pass through setRealChangedParam, which compares with the
// device, writes through the journal, mirrors the value into the value tree and only then hands
// over the follow-up: a diagnostic, a bootstrap or boot event, or a value-change notice. Events
// and notices are queued first and SEM_INFORM is posted afterwards. The value tree and the inform
// state have separate locks, taken here only around the calls that need them.
#define MOD "tr069_msg"

CPE_C_BEGIN

CPE_API int setUADFlag = 0;

CPE_C_END

namespace {

const char URL_NAME[] = "InternetGatewayDevice.ManagementServer.URL";
const char TR069_ENABLE_NAME[] = "InternetGatewayDevice.X_KVT_AGENT.Tr069Enable";
const char REQ_PATH_NAME[] = "InternetGatewayDevice.X_KVT_AGENT.X_KVT_COM_connect_req_path";
const char REQ_PORT_NAME[] = "InternetGatewayDevice.X_KVT_AGENT.X_KVT_COM_connect_req_port";
const char INFORM_STATUS_NAME[] = "InternetGatewayDevice.X_KVT_AGENT.X_KVT_COM_inform_status";
const char CONNREQ_STATUS_NAME[] = "InternetGatewayDevice.X_KVT_AGENT.X_KVT_COM_conn_req_status";
const char ACS_IP_NAME[] = "InternetGatewayDevice.X_KVT_AGENT.X_KVT_COM_acs_ip";
const char PRECONF_NAME[] = "get_preconf_path";
const char PRECONF_BASE[] = "/kvrom/kvconf/tr069/kvconf";
const char VOICE_PROFILE[] = "InternetGatewayDevice.Services.VoiceService.1.VoiceProfile.1.";
const int EDITION_TEQUOR = 1;

// __cmd_opt_cpeset uses this list to leave these settings alone when a write comes from OMCI in
// one edition.
const char *const acs_basic_params[] = {
    "InternetGatewayDevice.ManagementServer.URL",
    "InternetGatewayDevice.ManagementServer.Username",
    "InternetGatewayDevice.ManagementServer.Password",
    "InternetGatewayDevice.ManagementServer.ConnectionRequestUsername",
    "InternetGatewayDevice.ManagementServer.ConnectionRequestPassword",
    "InternetGatewayDevice.ManagementServer.PeriodicInformEnable",
    "InternetGatewayDevice.ManagementServer.PeriodicInformInterval",
};

// Below VOICE_PROFILE.
const char *const voice_server_params[] = {
    "Line.1.SIP.AuthUserName", "Line.1.SIP.AuthPassword",
    "Line.2.SIP.AuthUserName", "Line.2.SIP.AuthPassword",
    "SIP.ProxyServer", "SIP.ProxyServerPort",
    "SIP.X_KV_Standby-ProxyServer", "SIP.X_KV_Standby-ProxyServerPort",
    "SIP.RegistrarServer", "SIP.RegistrarServerPort",
    "SIP.X_KV_Standby-RegistrarServer", "SIP.X_KV_Standby-RegistrarServerPort",
    "SIP.OutboundProxy", "SIP.OutboundProxyPort",
    "SIP.X_KV_Standby-OutboundProxy", "SIP.X_KV_Standby-OutboundProxyPort",
};

// Full paths, unlike the voice server list: they lie under two different objects, so no common
// prefix can be cut off.
const char *const voice_ip_params[] = {
    "InternetGatewayDevice.X_KVT_VOIP_IPPARAMS.AddressingType",
    "InternetGatewayDevice.X_KVT_VOIP_IPPARAMS.ExternalIPAddress",
    "InternetGatewayDevice.X_KVT_VOIP_IPPARAMS.SubnetMask",
    "InternetGatewayDevice.X_KVT_VOIP_IPPARAMS.DefaultGateway",
    "InternetGatewayDevice.Services.VoiceService.1.VoiceProfile.1.SIP.VLANIDMark",
    "InternetGatewayDevice.Services.VoiceService.1.VoiceProfile.1.SIP.EthernetPriorityMark",
    "InternetGatewayDevice.Services.VoiceService.1.VoiceProfile.1.RTP.VLANIDMark",
    "InternetGatewayDevice.Services.VoiceService.1.VoiceProfile.1.RTP.EthernetPriorityMark",
};

struct NameMap {
    const char *from, *to;
};
// Each replacement is four characters shorter than its source ("X_TQ-COM_" against "X_KV_"), which
// is what allows the rename in place. A longer replacement could overrun the caller's buffer.
const NameMap standby_proxy_names[] = {
    {"InternetGatewayDevice.Services.VoiceService.1.VoiceProfile.1.SIP.X_TQ-COM_Standby-ProxyServer",
     "InternetGatewayDevice.Services.VoiceService.1.VoiceProfile.1.SIP.X_KV_Standby-ProxyServer"},
    {"InternetGatewayDevice.Services.VoiceService.1.VoiceProfile.1.SIP.X_TQ-COM_Standby-ProxyServerPort",
     "InternetGatewayDevice.Services.VoiceService.1.VoiceProfile.1.SIP.X_KV_Standby-ProxyServerPort"},
};

// Compares whole names, with case, so "SIP.ProxyServerPort" does not match "SIP.ProxyServer". The
// array is taken by reference to keep its length N.
template <size_t N> bool listed(const char *const (&list)[N], const char *name)
{
    for (const char *item : list)
        if (strcmp(item, name) == 0)
            return true;
    return false;
}

// Overwrites whatever value the entry held, so call it only once that value is no longer needed.
void put_result(Tr069MsgParam &entry, int rc)
{
    snprintf(entry.paramValue, sizeof entry.paramValue, "%d", rc);
}

void copy_name(const Tr069Msg *request, Tr069Msg *reply, int i)
{
    // Copies the whole field rather than the text, so the terminator comes along and nothing of an
    // earlier name remains.
    memcpy(reply->param[i].paramName, request->param[i].paramName,
           sizeof reply->param[i].paramName);
}

// The access-tree parameter of name, or NULL (also for an object path).
TrfParam *find_param(const char *name)
{
    size_t len = strlen(name);
    // A path ending in '.' names an object, which has no value to read or write. Testing len first
    // keeps an empty name from being indexed at -1.
    return len && name[len - 1] != '.' ? (TrfParam *)param_search(name) : NULL;
}

// The answer holds only for the moment of the search, since the tree lock is released before
// returning; no node pointer leaves the lock.
bool in_value_tree(const char *name)
{
    pthread_mutex_lock(&cpe_mib_tree_lock);
    bool found = paramNode_search(name) != NULL;
    pthread_mutex_unlock(&cpe_mib_tree_lock);
    return found;
}

// Mirrors a value the device took into the value tree, in the form the
// tree keeps for the type (booleans and numbers as decimal text). The
// device library has checked the text already.
void store_in_mib(const TrfParam *node, const char *name, const char *value)
{
    // For type 'b', "true", "1" and "enable" become "1" and any other text "0". An empty text of
    // type 'u' or 'i' becomes "0"; other types are stored unchanged.
    const char *text = value;
    if (node->type == 'b')
        text = strcmp(value, "true") == 0 || strcmp(value, "1") == 0 ||
                       strcmp(value, "enable") == 0
                   ? "1"
                   : "0";
    else if ((node->type == 'u' || node->type == 'i') && !value[0])
        text = "0";
    // A failure is only logged: the device already has the value, so the write itself still counts
    // as done.
    if (setParamValue_s(name, text) != 0)
        LOGX(MOD, LOG_ERROR, "save %s into the value tree failed\n", name);
}

// The connection-request port at the start of text: 1 to 65535, else 0
// (also for a text that does not start with a digit). *seen gets what was
// read, for the log.
unsigned leading_port(const char *text, long *seen)
{
    *seen = 0;
    // strtol would accept leading blanks and a sign; this test refuses them, so " 80" and "+80"
    // give 0.
    if (text[0] < '0' || text[0] > '9')
        return 0;
    char *end = nullptr;
    long v = strtol(text, &end, 10);
    *seen = v;
    // Text after the digits is ignored: "8080abc" gives 8080. "70000" gives 0 with 70000 in *seen,
    // and a number too large for long is clamped by strtol and also falls outside the range.
    return v >= 1 && v <= 65535 ? (unsigned)v : 0;
}

// The private connection-request port (1 to 65535): stored, then the
// firewall rule and the DMZ settings follow it. The store's result.
int set_request_port(unsigned port)
{
    // The firewall and DMZ steps below run whatever the store returned, and a DMZ failure is only
    // logged, so the result tells about the stored value alone.
    int rc = setParamValue_u(REQ_PORT_NAME, &port);
    LOGX(MOD, LOG_DEBUG, "enter gl3_firewall_set_tr069_rule,portValue=%d\n", (int)port);
    gl3_firewall_set_tr069_rule(port);
    LOGX(MOD, LOG_DEBUG, "out gl3_firewall_set_tr069_rule!!\n");
    char text[8];
    snprintf(text, sizeof text, "%u", port);
    int dmz = dmz_change_port_by_tr069(text);
    if (dmz != 0)
        LOGX(MOD, LOG_FATAL, "dmz_change_port_by_tr069 failed : result =%d\n", dmz);
    return rc;
}

// One private read into value (PARAM_VALUE_SIZE bytes or more); its result.
int get_private(const char *name, char *value)
{
    // These names are answered one by one from the value tree, the agent's status or a built path,
    // without a search of the access tree. A name not handled here gives -1.
    if (strcmp(name, REQ_PATH_NAME) == 0)
        return getParamValue_s(name, value);
    if (strcmp(name, REQ_PORT_NAME) == 0) {
        unsigned port = 0;
        int rc = getParamValue_u(name, &port);
        // Written even if the read failed, as "0"; finish_get then replaces it with the error
        // code.
        snprintf(value, TR069_MSG_PARAM_VALUE_SIZE, "%d", (int)port);
        return rc;
    }
    if (strcmp(name, INFORM_STATUS_NAME) == 0) {
        snprintf(value, TR069_MSG_PARAM_VALUE_SIZE, "%d", get_inform_status());
        return 0;
    }
    if (strcmp(name, CONNREQ_STATUS_NAME) == 0) {
        snprintf(value, TR069_MSG_PARAM_VALUE_SIZE, "%d", get_connreq_status());
        return 0;
    }
    if (strcmp(name, ACS_IP_NAME) == 0) {
        // Starts empty, so an address that is not filled in reads as an empty value with result 0.
        char ip[ACS_IP_TEXT_SIZE] = "";
        getFarAcsIp(ip);
        strcpy_s(value, ip, TR069_MSG_PARAM_VALUE_SIZE);
        return 0;
    }
    if (strcmp(name, PRECONF_NAME) == 0) {
        snprintf(value, TR069_MSG_PARAM_VALUE_SIZE, "%s/%s/%s", dev_path(PRECONF_BASE).c_str(),
                 get_version_device_name(), get_ISP_USER());
        return 0;
    }
    return -1;
}

// The end of a get entry: traced, and a failure written over its value.
// true when the entry failed.
bool finish_get(Tr069MsgParam &out, int rc)
{
    // Logged before the value is overwritten, so the trace shows what was read, passed through
    // msg_shown_value to keep secrets out.
    LOGX("config_restore", LOG_DEBUG, " get  operation, result =%d,  param path=%s, param value=%s\n",
         rc, out.paramName, msg_shown_value(out.paramName, out.paramValue));
    if (rc == 0)
        return false;
    LOGX("config_restore", LOG_FATAL, "  get operation, result =%d,  param path=%s, \n", rc,
         out.paramName);
    put_result(out, rc);
    return true;
}

// A data-model parameter through the device getters; MSG_ERR_PARAM_NOT_EXIST
// for a name the access tree lacks.
int get_model_param(const char *name, char *value)
{
    // find_param also refuses object paths, so a name ending in '.' gets the same "not exist"
    // result as an unknown one.
    if (!find_param(name)) {
        LOGX(MOD, LOG_ERROR, "param %s not exist \n", name);
        return MSG_ERR_PARAM_NOT_EXIST;
    }
    return general_get_param_operate(name, value);
}

// Every entry of a get request read with get into the reply. 0, or -1 when
// an entry failed (its value then holds the result).
int get_entries(Tr069Msg *request, Tr069Msg *reply, int (*get)(const char *name, char *value))
{
    if (!request || !reply)
        return -1;
    bool failed = false;
    for (int i = 0; i < msg_entry_count(request); i++) {
        // The name must be in the reply before finish_get runs, which logs it and uses it to
        // decide how the value may be shown.
        copy_name(request, reply, i);
        int rc = get(request->param[i].paramName, reply->param[i].paramValue);
        // A failed entry does not stop the loop: later entries are still read, and each failure
        // leaves its own code in the reply.
        failed |= finish_get(reply->param[i], rc);
    }
    return failed ? -1 : 0;
}

} // namespace

CPE_C_BEGIN

int is_acs_basic_param(const char *name)
{
    // A missing name gives -1, which is true in a plain condition, so callers compare the result
    // with 1.
    if (!name)
        return -1;
    return listed(acs_basic_params, name) ? 1 : 0;
}

int is_voice_server_param(const char *name)
{
    // The size less the terminator is the prefix length, so name + base is the part below the
    // profile: "...VoiceProfile.1.SIP.ProxyServer" leaves "SIP.ProxyServer". A name under profile
    // 2 already fails the prefix test. The list has the "X_KV_" spellings, so an "X_TQ-COM_" name
    // matches only after map_standby_proxy_param_name.
    size_t base = sizeof VOICE_PROFILE - 1;
    if (!name || strncmp(name, VOICE_PROFILE, base) != 0)
        return 0;
    return listed(voice_server_params, name + base) ? 1 : 0;
}

int is_voice_ip_param(const char *name)
{
    return name && listed(voice_ip_params, name) ? 1 : 0;
}

void map_standby_proxy_param_name(char *name)
{
    if (!name)
        return;
    for (const NameMap &m : standby_proxy_names)
        if (strcmp(name, m.from) == 0) {
            // The extra byte is the terminator; without it the end of the longer old name would
            // remain.
            memcpy(name, m.to, strlen(m.to) + 1);
            return;
        }
}

int do_ACL_changed(void)
{
    if (ACL_changed() != 0) {
        LOGX(MOD, LOG_ERROR, "call ACL_changed() failed.\n");
        return -1;
    }
    LOGX(MOD, LOG_DEBUG, "call ACL_changed() success.\n");
    // Posted only after the change was recorded, so the session it wakes finds something to
    // report.
    sem_post(&SEM_INFORM);
    return 0;
}

int do_tr069Enable_changed(void)
{
    if (add_event(EVENT_BOOT, "") != 0) {
        LOGX(MOD, LOG_FATAL, "Add BOOT node in event_list failed\n");
        return -1;
    }
    LOGX(MOD, LOG_FATAL, "Add BOOT node in event_list success\n");
    sem_post(&SEM_INFORM);
    return 0;
}

int do_value_changed(const char *const *names, int count)
{
    if (!names)
        return -1;
    // Holds the caller's pointers, not copies, so the names must stay valid until val_changed
    // returns.
    std::vector<const char *> known;
    for (int i = 0; i < count; i++) {
        if (names[i] && find_param(names[i]))
            known.push_back(names[i]);
        else
            LOGX(MOD, LOG_ERROR, "Not find %s: skipped\n", names[i] ? names[i] : "");
    }
    // Runs even when no name was known, then with a count of 0. The lock is released before the
    // semaphore is posted below.
    int rc = under_inform_lock([&] { return val_changed(known.data(), (int)known.size()); });
    if (rc == -1) {
        LOGX(MOD, LOG_ERROR, "call val_changed() failed.\n");
        return -1;
    }
    // Only result 2 starts a session at once. Any other result except -1 still returns 0, with no
    // session started from here.
    if (rc == 2)
        sem_post(&SEM_INFORM);
    else
        LOGX(MOD, LOG_DEBUG, "Notificaion is not 2, do nothing.\n");
    return 0;
}

int setRealChangedParam(TrfParam *node, const char *name, const char *value)
{
    if (!node || !name || !value)
        return -1;
    struct agent_conf conf;
    get_agent_conf(&conf);
    // Taken before the write, as is enable_before: both compare with the earlier state, which the
    // write itself may change.
    bool url_changed = strcmp(name, URL_NAME) == 0 && strcmp(value, conf.URL) != 0;
    bool voice = is_voice_server_param(name) == 1;
    int enable_before = tr069enable_flag;
    bool stored = in_value_tree(name);
    char current[GENERAL_VALUE_SIZE] = "";
    // The value is compared with what the device holds now: the value tree
    // does not follow what the ACS or the gateway's own programs wrote to the
    // device. A value that cannot be read (a write-only parameter) counts as
    // changed.
    if (!voice && stored && general_get_param_operate(name, current) == 0 &&
        strcmp(current, value) == 0) {
        LOGX(MOD, LOG_DEBUG, "Parameter not changed ,do not need save to mib\n");
        return 0;
    }
    // Should the write be taken back (its change not on storage), the device
    // gets its earlier value again and nothing below is raised.
    int rc = mib_journal_param_write(name, [&] { return general_set_param_operate(name, value); });
    LOGX(MOD, LOG_DEBUG, "set operate result=%d, param name=%s, value=%s\n", rc, name,
         msg_shown_value(name, value));
    // Results from DEV_CALL_DONE to DEV_CALL_BOOTSTRAP are kinds of success that tell what must
    // follow. Anything outside that range is an error, returned before the value tree or any
    // notice is touched.
    if (rc < DEV_CALL_DONE || rc > DEV_CALL_BOOTSTRAP) {
        LOGX(MOD, LOG_FATAL, "set operate result =%d,param name=%s,value=%s\n", rc, name,
             msg_shown_value(name, value));
        return rc;
    }
    store_in_mib(node, name, value);
    // The follow-up may run after this function has returned, when name and value could be gone,
    // so it captures copies by value. node is captured as a pointer and must still be valid then.
    std::string path = name, text = value;
    int notice = mib_journal_when_kept([=] {
        // The order matters, as the first match decides: a diagnostic raises no value change, and
        // a new URL leads to a bootstrap rather than an ordinary notice. The two event helpers are
        // called without under_inform_lock, which is used here only around val_change_notify.
        if (rc == DEV_CALL_DIAGNOSTIC)
            return exec_diagnostic();
        if (url_changed || rc == DEV_CALL_BOOTSTRAP) {
            LOGX(MOD, LOG_DEBUG, "URL changed !\n");
            return do_ACL_changed();
        }
        if (path == TR069_ENABLE_NAME && enable_before == 0) {
            LOGX(MOD, LOG_FATAL, "tr069Enable status changed !\n");
            return do_tr069Enable_changed();
        }
        return under_inform_lock([&] { return val_change_notify(node, path.c_str(), text.c_str()); });
    });
    // A failed follow-up hides the reboot result. Otherwise only DEV_CALL_REBOOT is passed on; the
    // other kinds of success become 0.
    return notice != 0 ? notice : rc == DEV_CALL_REBOOT ? DEV_CALL_REBOOT : 0;
}

int __cmd_opt_cpeset(Tr069Msg *request, Tr069Msg *reply)
{
    if (!request || !reply)
        return -1;
    bool failed = false;
    for (int i = 0; i < msg_entry_count(request); i++) {
        const char *name = request->param[i].paramName;
        const char *value = request->param[i].paramValue;
        copy_name(request, reply, i);
        LOGX(MOD, LOG_DEBUG, " paramName=%s ,paramValue=%s\n", name, msg_shown_value(name, value));
        TrfParam *node = find_param(name);
        int rc;
        if (!node) {
            LOGX(MOD, LOG_ERROR, "param %s not exist \n", name);
            rc = MSG_ERR_PARAM_NOT_EXIST;
        } else if (U_ISP_NAME == EDITION_TEQUOR && request->mtype == MSG_SENDER_OMCI &&
                   is_acs_basic_param(name) == 1) {
            LOGX(MOD, LOG_DEBUG, " Tequor do not need omci set tr069 basic parameters\n");
            continue;
        } else {
            rc = setRealChangedParam(node, name, value);
        }
        put_result(reply->param[i], rc);
        // DEV_CALL_REBOOT is a successful write that needs a restart. It shows in the entry's
        // value but does not make the reply fail.
        if (rc != 0 && rc != DEV_CALL_REBOOT)
            failed = true;
    }
    return failed ? -1 : 0;
}

int __cmd_opt_cpeget(Tr069Msg *request, Tr069Msg *reply)
{
    return get_entries(request, reply, get_model_param);
}

int __cmd_opt_private_param_get(Tr069Msg *request, Tr069Msg *reply)
{
    return get_entries(request, reply, get_private);
}

int __cmd_opt_private_param_set(Tr069Msg *request, Tr069Msg *reply)
{
    if (!request || !reply)
        return -1;
    bool failed = false;
    for (int i = 0; i < msg_entry_count(request); i++) {
        const char *name = request->param[i].paramName;
        const char *value = request->param[i].paramValue;
        copy_name(request, reply, i);
        LOGX(MOD, LOG_DEBUG, " paramName=%s ,paramValue=%s\n", name, msg_shown_value(name, value));
        // The result for a name that is neither the path nor the port: it is reported as failed
        // and the loop goes on.
        int rc = -1;
        if (strcmp(name, REQ_PATH_NAME) == 0) {
            // The path goes back to the ACS in the Inform: no control XML cannot carry.
            rc = valid_param_xml_str(value) == 1 ? setParamValue_s(name, value) : -1;
        } else if (strcmp(name, REQ_PORT_NAME) == 0) {
            long seen;
            unsigned port = leading_port(value, &seen);
            // A bad port ends the whole request at once: entries already handled stay applied,
            // this one gets no result, and later ones are not looked at. Other failures are
            // recorded per entry.
            if (port == 0) {
                LOGX(MOD, LOG_FATAL, " set X_KVT_COM_connect_req_port error: value= %ld\n", seen);
                return -1;
            }
            rc = set_request_port(port);
        }
        put_result(reply->param[i], rc);
        failed |= rc != 0;
    }
    return failed ? -1 : 0;
}

CPE_C_END
