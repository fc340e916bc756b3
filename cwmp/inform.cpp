// Inform builder, first half: gathering the record (device identity,
// events, fixed, forced and changed parameters) and init_inform. The SOAP
// writing and the InformResponse are in inform_gen.cpp. Error policy: 0 or
// -1 (1001 in edition 5 as inform.h says), logged under "handler"; values
// are never logged.
#include "inform.h"

#include <pthread.h>
#include <stdlib.h>
#include <string.h>

#include "TRF_param.h"
#include "boot_version_control.h"
#include "call_dev_func.h"
#include "command_implement_register.h"
#include "cpe_req_list.h"
#include "event.h"
#include "global_res.h"
#include "logger.h"
#include "soapgen.h"
#include "soaparser.h"
#include "sync_and_mutex.h"
#include "tr069_param_change.h"
#include "transfercomplete.h"
#include "utils.h"
#include "wan_update_manage.h"

#define MOD "handler"
#define EDITION_NO_RETRY 5    // U_ISP_NAME of "X_MERAVIN"
#define PPP_SLOTS 8
#define PPP_SLOT_SIZE 256
#define FIXED_MAX (9 + PPP_SLOTS) // fixed entries: nine names and the PPP user names
#define PPP_USERNAMES_FUNC "dev_get_wan_pppUsernames"

static const char *const FIXED_NAMES[] = {
    "InternetGatewayDevice.DeviceSummary",
    "InternetGatewayDevice.DeviceInfo.SpecVersion",
    "InternetGatewayDevice.DeviceInfo.HardwareVersion",
    "InternetGatewayDevice.DeviceInfo.SoftwareVersion",
    "InternetGatewayDevice.DeviceInfo.ProvisioningCode",
    "InternetGatewayDevice.ManagementServer.ConnectionRequestURL",
    "InternetGatewayDevice.ManagementServer.ParameterKey",
};

// The names of the fixed entries of one build, in ParameterList order.
struct FixedNames {
    char wan[DEV_TEXT_SIZE];
    char mac[WAN_PATH_BUFFER_SIZE];
    char ppp[PPP_SLOTS * PPP_SLOT_SIZE];
    const char *names[FIXED_MAX];
    int count;
};

static bool edition_no_retry(void)
{
    return U_ISP_NAME == EDITION_NO_RETRY;
}

// The four DeviceId texts through the getters "param.xml" names. 0 or -1.
static int get_deviceid_struct(InformInfo *info)
{
    struct {
        const char *func;
        char *field;
        size_t size;
    } rows[] = {
        {manu_dev_func, info->Manufacturer, sizeof info->Manufacturer},
        {oui_dev_func, info->OUI, sizeof info->OUI},
        {class_dev_func, info->ProductClass, sizeof info->ProductClass},
        {serial_dev_func, info->SerialNumber, sizeof info->SerialNumber},
    };
    for (auto &row : rows) {
        char buf[DEV_TEXT_SIZE] = "";
        if (call_dev_func(row.func, 0, buf, NULL, 's') != 0) {
            LOGX(MOD, LOG_ERROR, "Invoke dev_func failed.%s\n", row.func);
            return -1;
        }
        buf[sizeof buf - 1] = '\0';
        strcpy_s(row.field, buf, row.size);
    }
    return 0;
}

// With "0 BOOTSTRAP" queued, two editions drop an event that would go with it.
static void drop_events_beside_bootstrap(void)
{
    const char *user = get_ISP_USER();
    const char *drop = strcmp(user, "X_JN_GARVEN") == 0 ? EVENT_BOOT
                       : strcmp(user, "X_MERAVIN") == 0 ? EVENT_VALUE_CHANGE
                                                        : NULL;
    if (!drop)
        return;
    bool bootstrap = false;
    pthread_mutex_lock(&event_list_lock);
    for (event_list_node *n = event_list_head.next; n != &event_list_head; n = n->next)
        bootstrap = bootstrap || strcmp(n->event_code, EVENT_BOOTSTRAP) == 0;
    pthread_mutex_unlock(&event_list_lock);
    if (bootstrap)
        del_event(drop);
}

// The per-event extras (eventCallback) for every queued node, sent or not,
// in list order. event_list_lock is held only to step the cursor, as the
// extras take locks of their own. No node leaves the list meanwhile: nodes
// are removed only on the Inform and InformResponse paths, which run under
// msgserver_tr069_mutex_lock like this one, and producers wait for
// process_inform_mutex_lock, which the caller holds.
static void run_event_callbacks(void)
{
    pthread_mutex_lock(&event_list_lock);
    event_list_node *n = event_list_head.next;
    pthread_mutex_unlock(&event_list_lock);
    while (n != &event_list_head) {
        eventCallback(n);
        pthread_mutex_lock(&event_list_lock);
        n = n->next;
        pthread_mutex_unlock(&event_list_lock);
    }
}

// Whether the last Inform built left queued events out (session handler
// thread only).
static bool events_left_out = false;

// The place of an event when an Inform cannot carry them all: the single
// events first, then "M Download" and "M Upload" (each goes with the "7
// TRANSFER COMPLETE" of its transfer), then "M ScheduleInform".
enum EventRank { RANK_SINGLE, RANK_TRANSFER, RANK_SCHEDULE, RANKS };

static EventRank rank_of(const event_list_node *n)
{
    if (strcmp(n->event_code, EVENT_M_SCHEDULE_INFORM) == 0)
        return RANK_SCHEDULE;
    if (strcmp(n->event_code, EVENT_M_DOWNLOAD) == 0 || strcmp(n->event_code, EVENT_M_UPLOAD) == 0)
        return RANK_TRANSFER;
    return RANK_SINGLE;
}

// How many events of each rank the Inform carries (at most
// INFORM_EVENTS_MAX, by rank, each rank in the order the events came); the
// total. Caller holds event_list_lock.
static int events_that_fit(int taken[RANKS])
{
    int queued[RANKS] = {0, 0, 0};
    for (event_list_node *n = event_list_head.next; n != &event_list_head; n = n->next)
        if (strcmp(n->event_code, EVENT_M_RETRY_CONNECT) != 0)
            queued[rank_of(n)]++;
    int room = INFORM_EVENTS_MAX;
    for (int r = 0; r < RANKS; r++) {
        taken[r] = queued[r] < room ? queued[r] : room;
        room -= taken[r];
    }
    return INFORM_EVENTS_MAX - room;
}

// Copies the queued events that fit (events_that_fit; "M RETRY CONNECT" is
// never reported) into info, in list order, and marks them sent; the others
// are marked unsent, so that they stay queued for the next session. "M
// RETRY CONNECT" is marked sent. 0 or -1 (no memory).
static int copy_events(InformInfo *info)
{
    int rc = 0;
    pthread_mutex_lock(&event_list_lock);
    int taken[RANKS];
    int count = events_that_fit(taken);
    info->event._ptr = count ? (InformEvent *)calloc(count, sizeof(InformEvent)) : NULL;
    events_left_out = false;
    if (count && !info->event._ptr) {
        rc = -1;
    } else {
        for (event_list_node *n = event_list_head.next; n != &event_list_head; n = n->next) {
            bool retry = strcmp(n->event_code, EVENT_M_RETRY_CONNECT) == 0;
            n->sent_flag = retry || taken[rank_of(n)] > 0;
            if (retry)
                continue;
            if (!n->sent_flag) {
                events_left_out = true;
                continue;
            }
            taken[rank_of(n)]--;
            InformEvent *e = &info->event._ptr[info->event._size++];
            strcpy_s(e->EventCode, n->event_code, sizeof e->EventCode);
            strcpy_s(e->CommandKey, n->command_key, sizeof e->CommandKey);
        }
    }
    pthread_mutex_unlock(&event_list_lock);
    if (events_left_out)
        LOGX(MOD, LOG_INFO, "%d events reported, the others wait for the next session\n", count);
    if (rc != 0)
        LOGX(MOD, LOG_ERROR, "Malloc memory for info.event._ptr failed!\n");
    for (int i = 0; i < info->event._size; i++)
        device_logger(LOG_INFO, "Send event %s \n", info->event._ptr[i].EventCode);
    return rc;
}

// Whether info carries the event code (with key, for a code queued per key).
static bool carries(const InformInfo *info, const char *code, const char *key)
{
    bool keyed = event_keyed(code);
    for (int i = 0; i < info->event._size; i++) {
        const InformEvent &e = info->event._ptr[i];
        if (strcmp(e.EventCode, code) == 0 && (!keyed || strcmp(e.CommandKey, key) == 0))
            return true;
    }
    return false;
}

// The owed requests whose event info does not carry are held for a later
// session; the others may go in this one.
static void hold_back_requests(const InformInfo *info)
{
    for_each_owed_req(
        [info](ReqNode *n) { n->held = n->event[0] && !carries(info, n->event, n->event_key); });
    line_up_reqs();
}

// Queues a forced name: prefix followed by leaf (leaf may be NULL).
static void force_param(const char *prefix, const char *leaf)
{
    char name[CHANGED_NAME_SIZE];
    strcpy_s(name, prefix, sizeof name);
    if (leaf && strcat_s(name, leaf, sizeof name) != 0)
        return; // a cut name would name another parameter
    add_changed_param(name);
}

// The per-edition parameters that every Inform of the edition carries.
static void add_isp_forced_params(void)
{
    const char *user = get_ISP_USER();
    char ppp[WAN_PATH_BUFFER_SIZE] = "";
    bool need_ppp = strcmp(user, "X_TQ_PENRICKAL") == 0 || strcmp(user, "X_TORNAVE") == 0;
    bool have_ppp = need_ppp && findInternetPPPInstancePath(ppp, sizeof ppp) == 0;
    if (strcmp(user, "X_TQ_ELSWICK") == 0) {
        force_param("InternetGatewayDevice.DeviceInfo.DeviceType", NULL);
        force_param("InternetGatewayDevice.DeviceInfo.AccessType", NULL);
    } else if (strcmp(user, "X_JN_YARMIC") == 0) {
        force_param("InternetGatewayDevice.DeviceInfo.DeviceType", NULL);
        force_param("InternetGatewayDevice.WANDevice.1.WANCommonInterfaceConfig.WANAccessType", NULL);
    } else if (strcmp(user, "X_TQ_PENRICKAL") == 0) {
        force_param("InternetGatewayDevice.DeviceInfo.X_TQ-COM_MonitorCollector.", "Enable");
        if (have_ppp) {
            force_param(ppp, "X_TQ-COM_IPMode");
            force_param(ppp, "ConnectionType");
        }
    } else if (strcmp(user, "X_TORNAVE") == 0 && have_ppp) {
        static const char *const leaves[] = {"Stats.EthernetBytesSent",
                                             "Stats.EthernetBytesReceived", "Uptime"};
        for (const char *leaf : leaves)
            force_param(ppp, leaf);
    }
}

// The fixed entries' names: seven fixed texts, the WAN parameter path, the
// management connection's MAC path, the PPP user-name paths. 0, or -1 when
// the WAN path cannot be read.
static int get_fixed_names(FixedNames *f)
{
    memset(f, 0, sizeof *f);
    if (dev_dll_func(f->wan, wan_dev_func) != 0) {
        LOGX(MOD, LOG_ERROR, "Invoke del_dll_func failed.\n");
        return -1;
    }
    f->wan[sizeof f->wan - 1] = '\0';
    if (get_tr069channel_mac_path(f->mac) != 0)
        f->mac[0] = '\0';
    f->mac[sizeof f->mac - 1] = '\0';
    dev_dll_func(f->ppp, PPP_USERNAMES_FUNC); // its answer is not used: the slots say it
    for (const char *name : FIXED_NAMES)
        f->names[f->count++] = name;
    f->names[f->count++] = f->wan;
    f->names[f->count++] = f->mac;
    for (int i = 0; i < PPP_SLOTS; i++) {
        char *slot = f->ppp + i * PPP_SLOT_SIZE;
        slot[PPP_SLOT_SIZE - 1] = '\0';
        if (slot[0])
            f->names[f->count++] = slot;
    }
    return 0;
}

static bool is_fixed(const FixedNames *f, const char *name)
{
    for (int i = 0; i < f->count; i++)
        if (strcmp(f->names[i], name) == 0)
            return true;
    return false;
}

// Changed-list nodes whose name is none of the fixed names. Takes the list lock.
static int count_changed(const FixedNames *f)
{
    int n = 0;
    pthread_mutex_lock(&changed_param_name_list_lock);
    for (param_list_node *p = changed_param_name_list.next; p != &changed_param_name_list;
         p = p->next)
        n += !is_fixed(f, p->name);
    pthread_mutex_unlock(&changed_param_name_list_lock);
    return n;
}

// Copies at most room changed names (none of the fixed ones) into entries
// from first on and marks them reported; the number copied. A name queued
// after the count waits for the next Inform. Takes the list lock.
static int copy_changed(const FixedNames *f, InformParam *first, int room)
{
    int n = 0;
    pthread_mutex_lock(&changed_param_name_list_lock);
    for (param_list_node *p = changed_param_name_list.next;
         p != &changed_param_name_list && n < room; p = p->next) {
        if (is_fixed(f, p->name))
            continue;
        strcpy_s(first[n++].Name, p->name, INFORM_NAME_SIZE);
        p->reported = 1;
    }
    pthread_mutex_unlock(&changed_param_name_list_lock);
    return n;
}

// Reads param through its getter into entry e and records its type letter.
// 0, or -1 for an unsupported letter or a getter answering -1 (any other
// answer counts as read). Caller holds tree_lock.
static int read_entry(const TrfParam *param, InformParam *e)
{
    LocateInfo loc = param->owner ? param->owner->locate : LocateInfo{};
    char buf[DEV_TEXT_SIZE] = "";
    int rc;
    switch (param->type) {
    case 'u':
        rc = call_dev_func(param->dev_func, 0, &e->Value.u, &loc, 'u');
        break;
    case 'i':
    case 'b':
        rc = call_dev_func(param->dev_func, 0, &e->Value.i, &loc, param->type);
        break;
    case 's':
    case 'd':
        rc = call_dev_func(param->dev_func, 0, buf, &loc, param->type);
        buf[sizeof buf - 1] = '\0';
        strcpy_s(e->Value.text, buf, sizeof e->Value.text);
        break;
    default:
        LOGX(MOD, LOG_ERROR, "Don't support this Data type: %c\n", param->type);
        return -1;
    }
    if (rc == -1) {
        LOGX(MOD, LOG_ERROR, "Get parameter value from dev_func failed.  dev_func=%s\n",
             param->dev_func);
        return -1;
    }
    e->type = param->type;
    return 0;
}

int get_para_val(int i, InformInfo *info)
{
    if (!info || !info->para_list._ptr || i < 0 || i >= info->para_list._size)
        return -1;
    InformParam *e = &info->para_list._ptr[i];
    e->type = 0;
    memset(&e->Value, 0, sizeof e->Value);
    size_t len = strnlen(e->Name, sizeof e->Name);
    pthread_mutex_lock(&tree_lock);
    // A path ending in "." names an object, which has no value.
    const TrfParam *param =
        len && e->Name[len - 1] != '.' ? (const TrfParam *)param_search(e->Name) : NULL;
    int rc = param ? read_entry(param, e) : -1;
    pthread_mutex_unlock(&tree_lock);
    if (!param)
        LOGX(MOD, LOG_ERROR, "Do not find match parameter\n");
    return rc;
}

// Reads the values of entries from..to-1; a failure is logged and the entry
// is left out.
static void read_values(InformInfo *info, int from, int to)
{
    for (int i = from; i < to; i++)
        if (get_para_val(i, info) != 0)
            LOGX(MOD, LOG_ERROR, "Get_parameter's type and value failed! i=%d\n", i);
}

// The ParameterList: fixed entries, then the changed ones. 0 or -1.
static int fill_param_list(InformInfo *info)
{
    FixedNames fixed;
    if (get_fixed_names(&fixed) != 0)
        return -1;
    int b = fixed.count;
    int c = count_changed(&fixed);
    info->para_list._ptr = (InformParam *)calloc(b + c, sizeof(InformParam));
    if (!info->para_list._ptr) {
        LOGX(MOD, LOG_ERROR, "Malloc memory for info.para_list._ptr failed!\n");
        return -1;
    }
    for (int i = 0; i < b; i++)
        strcpy_s(info->para_list._ptr[i].Name, fixed.names[i], INFORM_NAME_SIZE);
    info->para_list._size = b;
    read_values(info, 0, b);
    info->para_list._size += c ? copy_changed(&fixed, info->para_list._ptr + b, c) : 0;
    read_values(info, b, info->para_list._size);
    return 0;
}

// The body of process_inform, with param_root_obj_lock held.
static int gather(InformInfo *info)
{
    if (get_deviceid_struct(info) != 0) {
        LOGX(MOD, LOG_ERROR, "Invoke get_deviceid_struct failed.\n");
        return -1;
    }
    info->MaxEnvelopes = 1;
    pthread_mutex_lock(&try_time_lock);
    info->RetryCount = inform_retry;
    pthread_mutex_unlock(&try_time_lock);
    drop_events_beside_bootstrap();
    requeue_transfer_events();
    run_event_callbacks();
    if (copy_events(info) != 0)
        return edition_no_retry() ? INFORM_NO_MORE_EVENT : -1;
    hold_back_requests(info);
    add_isp_forced_params();
    if (fill_param_list(info) != 0)
        return -1;
    __atomic_store_n(&register_flag, 0, __ATOMIC_SEQ_CST);
    return 0;
}

int process_inform(InformInfo *info)
{
    if (!info)
        return -1;
    bool take = !param_root_obj_held_by_caller();
    if (take)
        lock_param_root_obj();
    int rc = gather(info);
    if (take)
        unlock_param_root_obj();
    return rc;
}

void free_inform_info(InformInfo *info)
{
    if (!info)
        return;
    free(info->event._ptr);
    free(info->para_list._ptr);
    info->event._ptr = NULL;
    info->para_list._ptr = NULL;
    info->event._size = info->para_list._size = 0;
}

// A build that fails sends none of its changed names: they go back to
// unreported, so that neither the failure path nor a later InformResponse
// frees them.
static void unmark_changed(const InformInfo *info)
{
    pthread_mutex_lock(&changed_param_name_list_lock);
    for (int i = 0; i < info->para_list._size; i++)
        for (param_list_node *p = changed_param_name_list.next; p != &changed_param_name_list;
             p = p->next)
            if (p->reported && strcmp(p->name, info->para_list._ptr[i].Name) == 0) {
                p->reported = 0;
                break;
            }
    pthread_mutex_unlock(&changed_param_name_list_lock);
}

// The data could not be gathered: the result of init_inform for rc.
static int gather_failed(int rc)
{
    if (edition_no_retry()) {
        if (rc == INFORM_NO_MORE_EVENT)
            LOGX(MOD, LOG_ERROR, "NO_MORE_EVENT now!\n");
        return rc == INFORM_NO_MORE_EVENT ? rc : -1;
    }
    return gen_soap_fault(xmlroot, "Inform", 9002) ? 0 : -1;
}

int init_inform(void)
{
    DevLibHold hold; // one mapping of the device library for the whole build
    InformInfo info;
    memset(&info, 0, sizeof info);
    pthread_mutex_lock(&process_inform_mutex_lock);
    int rc = process_inform(&info);
    pthread_mutex_unlock(&process_inform_mutex_lock);
    bool sent = false;
    if (rc != 0) {
        rc = gather_failed(rc);
    } else if (gen_inform_method(&info, xmlroot) != 0) {
        LOGX(MOD, LOG_ERROR, "Generate inform method failed\n");
        rc = -1;
    } else {
        sent = true;
    }
    if (!sent)
        unmark_changed(&info);
    free_inform_info(&info);
    return rc;
}

bool inform_left_events(void)
{
    return events_left_out;
}
