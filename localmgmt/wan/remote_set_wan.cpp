// Remote WAN configuration: see remote_set_wan.h.
#include "remote_set_wan.h"

#include <semaphore.h>
#include <stdio.h>
#include <string.h>

#include "boot_version_control.h"
#include "call_dev_func.h"
#include "device_classify.h"
#include "event.h"
#include "kv_portmapping.h"
#include "logger.h"
#include "mib_create.h"
#include "mib_operation.h"
#include "utils.h"
#include "wan_name_table.h"
#include "wan_update_manage.h"

namespace {

const char MSG[] = "tr069_msg";
const char DEV[] = "tr069_devfun";
const char NAME_CHANGE_EVENT[] = "X TQ-COM NAME CHANGE";
const size_t DEV_TEXT_SIZE = 512;
const uint32_t MULTICAST_VLAN_MAX = 4096;

typedef char WanName[MAS_WAN_NAME_SIZE + 1];

// The name of svc, bounded by its field: a record from another process may
// lack the terminator.
void name_of(const RemoteWanServiceInfo *svc, WanName &out)
{
    memcpy(out, svc->stWanInfo.stWanCfg.aucName, MAS_WAN_NAME_SIZE);
    out[MAS_WAN_NAME_SIZE] = '\0';
}

// The device functions of one connection kind.
struct KindFuncs {
    const char *enable, *ip_mode, *multicast, *name, *portmapping;
};
const KindFuncs IP_FUNCS = {"dev_WANIPConnection_Enable", "dev_WANIPConnection_X_IPMode",
                            "dev_WANIPConnection_MulticastVlan", "dev_WANIPConnection_Name",
                            "dev_obj_wanipconnportmapping"};
const KindFuncs PPP_FUNCS = {"dev_WANPPP_Enable", "dev_WANPPPConnection_X_IPMode",
                             "dev_WANPPP_MulticastVlan", "dev_WANPPP_Name",
                             "dev_obj_pppconnportmapping"};

const KindFuncs *funcs_of(int kind)
{
    return kind == 1 ? &IP_FUNCS : kind == 2 ? &PPP_FUNCS : nullptr;
}

// The connection of a name-table entry. Its kind comes from the path (1 IP,
// 2 PPP): the object the service really has, whatever its record says.
struct Connection {
    char path[WAN_NAME_PATH_SIZE];
    LocateInfo loc;
    int kind;
};

int path_kind(const char *path)
{
    return strstr(path, "WANIPConnection") ? 1 : strstr(path, "WANPPPConnection") ? 2 : -1;
}

// c := the connection at path; false when the path does not locate.
bool connection_at(const char *path, Connection &c)
{
    strcpy_s(c.path, path, sizeof c.path);
    c.kind = path_kind(c.path);
    return path_locate(c.path, &c.loc) == 0;
}

// c := the connection the name table holds for name; false when none.
bool find_connection(const char *name, Connection &c)
{
    const char *path = queryInstancePathByWanName(name);
    return path && connection_at(path, c);
}

// c := the connection the name table holds for svc's name; false when none.
bool connection_of(const RemoteWanServiceInfo *svc, Connection &c)
{
    WanName name;
    name_of(svc, name);
    return find_connection(name, c);
}

// Logs a name without name-table entry; -1.
int no_entry(const char *name)
{
    LOGX(DEV, LOG_FATAL, " queryInstancePathByWanName = NULL ,wanName is %s\n", name);
    return -1;
}

int32_t read_int(const char *func, LocateInfo *loc, char type)
{
    int32_t v = 0;
    call_dev_func(func, 0, &v, loc, type);
    return v;
}

void read_text(const char *func, LocateInfo *loc, char (&text)[DEV_TEXT_SIZE])
{
    memset(text, 0, sizeof text);
    call_dev_func(func, 0, text, loc, 's');
    text[DEV_TEXT_SIZE - 1] = '\0';
}

int write_int(const char *func, int32_t v, LocateInfo *loc, char type)
{
    return call_dev_func(func, 1, &v, loc, type);
}

int write_text(const char *func, const char *text, LocateInfo *loc)
{
    char buf[DEV_TEXT_SIZE];
    strcpy_s(buf, text, sizeof buf);
    return call_dev_func(func, 1, buf, loc, 's');
}

// True when the connection device of c carries the management connection
// that the data model shows; such a device is never deleted.
bool is_management(const Connection &c)
{
    char path[WAN_PATH_BUFFER_SIZE];
    LocateInfo loc;
    return get_tr069WCD_instance_path(path) == 0 && path_locate(path, &loc) == 0 &&
           loc.locate[1] == c.loc.locate[1];
}

bool deletable(const Connection &c)
{
    if (!is_management(c))
        return true;
    LOGX(DEV, LOG_FATAL, " %s is the tr069 wan, can not delete it\n", c.path);
    return false;
}

// c := the connection of svc's name, when it may be deleted. 0, or -1
// (logged) for a name without entry or the management connection.
int deletable_connection(const RemoteWanServiceInfo *svc, Connection &c)
{
    WanName name;
    name_of(svc, name);
    if (!find_connection(name, c))
        return no_entry(name);
    return deletable(c) ? 0 : -1;
}

// In the regional editions 101, 111 and 112 a deleted WAN renames the
// device's services: the event is queued and a session asked for.
void name_change_event(void)
{
    if (U_ISP_MINOR_NAME != 101 && U_ISP_MINOR_NAME != 111 && U_ISP_MINOR_NAME != 112)
        return;
    add_event(NAME_CHANGE_EVENT, "");
    LOGX("handler", LOG_INFO, "add event X TQ-COM NAME CHANGE\n");
    sem_post(&SEM_INFORM);
}

// Removes the connection device of c from the device and both trees, then
// its name-table entry.
int remove_connection(const Connection &c)
{
    int rc = remove_wan_connection_device(c.loc.locate[1]);
    if (rc != 0)
        return rc;
    deleteEntryByInstancePath(c.path);
    name_change_event();
    return 0;
}

// Removes what an add made: connection device wcd (0: none was made) and
// the entry of name, which only this add can hold (names are unique).
void undo_add(int wcd, const char *name)
{
    if (wcd > 0 && remove_wan_connection_device(wcd) != 0)
        LOGX(DEV, LOG_FATAL, " remove wan connection device %d failed\n", wcd);
    deleteEntryByWanName(name);
}

// Asks the device to delete every port mapping of the connection c (the
// data model's instances; they leave the trees with the connection device).
void delete_port_mappings(const Connection &c)
{
    char table[WAN_NAME_PATH_SIZE + 16];
    snprintf(table, sizeof table, "%sPortMapping.", c.path);
    int numbers[MIB_MAX_INSTANCES] = {0};
    int count = mib_getinstances(table, numbers);
    for (int i = 0; i < count; i++) {
        LocateInfo loc = c.loc;
        loc.locate[3] = numbers[i];
        int instance = numbers[i];
        int rc = call_obj_func(funcs_of(c.kind)->portmapping, 1, &instance, &loc, 1);
        LOGX(DEV, LOG_DEBUG, " portmapping number=%d, result  =%d \n ", numbers[i], rc);
    }
}

// The PPP trigger (and, outside editions 4, 5, 7 and 9, the idle time) of
// svc written to c; true when every write succeeded.
bool write_trigger(const RemoteWanServiceInfo *svc, Connection &c)
{
    if (U_ISP_NAME == 4 || U_ISP_NAME == 5 || U_ISP_NAME == 7 || U_ISP_NAME == 9) {
        uint8_t t = svc->stWanInfo.stWanPppoeCfg.ucConnectTrigger;
        const char *text = t == 0 ? "OnDemand" : t == 2 ? "Manual" : "AlwaysOn";
        return write_text("dev_WANPPP_ConnectionTrigger", text, &c.loc) == 0;
    }
    uint32_t t = svc->connectionTrigger;
    const char *text = t == 0 ? "OnDemand" : t == 1 ? "AlwaysOn" : "Manual";
    bool ok = write_text("dev_WANPPP_ConnectionTrigger", text, &c.loc) == 0;
    uint32_t idle = svc->idleDisconnectTime;
    return call_dev_func("dev_WANPPP_IdleDisconnectTime", 1, &idle, &c.loc, 'u') == 0 && ok;
}

struct ModeWord {
    int mode;
    const char *word;
};
const ModeWord MODE_WORDS[] = {
    {0, "TR069"},       {1, "INTERNET"},        {2, "TR069_INTERNET"}, {3, "MULTICAST"},
    {4, "VOIP"},        {5, "VOIP_INTERNET"},   {7, "RADIUS"},         {8, "RADIUS_INTERNET"},
    {10, "IPTV"},       {16, "TR069_VOIP"},     {17, "TR069_VOIP_INTERNET"}, {100, "OTHER"},
};

const char *mode_word(int mode)
{
    for (const ModeWord &w : MODE_WORDS)
        if (w.mode == mode)
            return w.word;
    return nullptr;
}

// Delete request (optFlag 2). The port mappings go first, while the
// connection and its instances still exist.
int delete_wan(RemoteWanServiceInfo *svc)
{
    LOGX(DEV, LOG_DEBUG, "   WAN_UPDATE_NOTIFY_TYPE_DELETE \n");
    if (svc->stWanInfo.stWanCfg.ucWanIndex == 1) {
        LOGX(DEV, LOG_FATAL, " WAN Instance 1 is tr069 wan, can not delete it\n");
        return -1;
    }
    dumpWanServiceInfo(&svc->stWanInfo, 0);
    WanName name;
    name_of(svc, name);
    Connection c;
    if (!find_connection(name, c))
        return no_entry(name);
    LOGX(DEV, LOG_DEBUG, " wan_path =%s\n ", c.path);
    if (checkWanConnectType(svc->stWanInfo.stWanCfg.ucGetIpMode) == -1) {
        LOGX(DEV, LOG_DEBUG, "  noitfy  info  error : ipMode invalid \n");
        return -1;
    }
    if (!deletable(c) || !funcs_of(c.kind))
        return -1;
    delete_port_mappings(c);
    return remove_connection(c);
}

// Modify (optFlag 1 and 3): the old service's objects are deleted and the
// new service added; when that fails the old service is added again.
int modify_wan(RemoteWanServiceInfo *old_svc, RemoteWanServiceInfo *new_svc)
{
    LOGX(DEV, LOG_DEBUG, "   web_ modify _wan  \n");
    if (checkWanConnectType(old_svc->stWanInfo.stWanCfg.ucGetIpMode) == -1 ||
        checkWanConnectType(new_svc->stWanInfo.stWanCfg.ucGetIpMode) == -1) {
        LOGX(DEV, LOG_FATAL, "  noitfy  info  error : ipMode invalid \n");
        return -1;
    }
    Connection c;
    if (deletable_connection(old_svc, c) != 0)
        return -1;
    WanName old_name, new_name;
    name_of(old_svc, old_name);
    char vlan_path[WAN_NAME_PATH_SIZE + 32];
    snprintf(vlan_path, sizeof vlan_path, "%sX_KV_MulticastVlan", c.path);
    int vlan = 0;
    getParamValue_i(vlan_path, &vlan);

    g_del_portmapping_flag = 2;
    int rc = web_delete_wan(old_svc);
    g_del_portmapping_flag = 1;
    if (rc != 0)
        LOGX(DEV, LOG_FATAL, " modify deletle failed result =%d\n", rc);
    int added = web_add_wan(new_svc);
    name_of(new_svc, new_name);
    if (added != 0) {
        if (web_add_wan(old_svc) != 0)
            LOGX(DEV, LOG_FATAL, " restore old wan failed \n");
    } else {
        LOGX(DEV, LOG_DEBUG, "new aucName:%s\n", new_name);
        LOGX(DEV, LOG_DEBUG, "old aucName:%s\n", old_name);
        if (strcmp(new_name, old_name) == 0)
            sync_all_portmapping_by_wanname(new_name);
        else
            del_all_portmapping_by_wanname(old_name);
    }
    Connection n;
    if (!find_connection(new_name, n))
        return no_entry(new_name);
    uint8_t mode = new_svc->stWanInfo.stWanCfg.ucConnectMode;
    if (new_svc->stWanInfo.stWanCfg.ucConnectType == 0 && (mode == 10 || mode == 3))
        write_int("dev_WANPPP_MulticastVlan", vlan, &n.loc, 'i');
    return added;
}

// One listed item from the entry e of the name table; false for a path
// that is neither an IP nor a PPP connection.
bool list_item(const WanName2InstancePathEntry &e, RemoteWanServiceInfo &item)
{
    Connection c;
    if (!connection_at(e.instancePath, c) || !funcs_of(c.kind))
        return false;
    const KindFuncs *f = funcs_of(c.kind);
    memset(&item, 0, sizeof item);
    if (c.kind == 1)
        prepareWanServiceDataFromIpWanDataModel(c.loc.locate, &item);
    else
        prepareWanServiceDataFromPPPWanDataModel(c.loc.locate, &item);
    item.stWanInfo.ucWanEnable = (uint8_t)read_int(f->enable, &c.loc, 'b');
    item.ipMode = (uint32_t)read_int(f->ip_mode, &c.loc, 'u');
    uint8_t mode = item.stWanInfo.stWanCfg.ucConnectMode;
    if (mode == 3 || mode == 10)
        item.multicastVlan = (uint32_t)read_int(f->multicast, &c.loc, 'i');
    if (c.kind == 2) {
        item.idleDisconnectTime = (uint32_t)read_int("dev_WANPPP_IdleDisconnectTime", &c.loc, 'u');
        char trigger[DEV_TEXT_SIZE];
        read_text("dev_WANPPP_ConnectionTrigger", &c.loc, trigger);
        item.connectionTrigger = strcmp(trigger, "AlwaysOn") == 0 ? 1
                                 : strcmp(trigger, "Manual") == 0 ? 2
                                                                   : 0;
    }
    char *name = item.stWanInfo.stWanCfg.aucName;
    memset(name, 0, MAS_WAN_NAME_SIZE);
    strcpy_s(name, e.wanName, MAS_WAN_NAME_SIZE);
    return true;
}

} // namespace

CPE_C_BEGIN

CPE_API int g_del_portmapping_flag = 0;

CPE_API int deal_remote_update_wanservice_info(RemoteWanUpdateRequest *req)
{
    if (!req)
        return -1;
    if (is_init_complete() != 1)
        return 0;
    if (req->ucModuleId == MAS_MODULE_CLI && req->optFlag != REMOTE_WAN_MODIFY_BY_AGENT) {
        int rc = deal_update_wanservice_info_by_cli(&req->stNewService, req->optFlag);
        LOGX(MSG, LOG_DEBUG, " deal_update_wanservice_info_by_cli rev=%d \n", rc);
        return rc;
    }
    switch (req->optFlag) {
    case REMOTE_WAN_ADD:
        return web_add_wan(&req->stNewService);
    case REMOTE_WAN_MODIFY:
    case REMOTE_WAN_MODIFY_BY_AGENT:
        return modify_wan(&req->stOldService, &req->stNewService);
    case REMOTE_WAN_DELETE:
        return delete_wan(&req->stNewService);
    default:
        return -1;
    }
}

CPE_API int deal_update_wanservice_info_by_cli(RemoteWanServiceInfo *svc, int optFlag)
{
    if (!svc)
        return -1;
    if (optFlag == REMOTE_WAN_ADD)
        return MAS_CreateSingleWanServiceApi(MAS_MODULE_TR069, &svc->stWanInfo);
    if (optFlag == REMOTE_WAN_DELETE)
        return MAS_DelSingleWanServiceApi(MAS_MODULE_TR069, &svc->stWanInfo);
    return 0;
}

CPE_API int web_add_wan(RemoteWanServiceInfo *svc)
{
    if (!svc || tr069_use_gl3_generate_wan_name(svc) != 0)
        return -1;
    WanName name;
    name_of(svc, name);
    if (queryInstancePathByWanName(name)) {
        LOGX(DEV, LOG_FATAL, " wan name %s is in use, not added\n", name);
        return -1;
    }
    dumpWanServiceInfo(&svc->stWanInfo, 0);
    dumpWanExtendInfo(svc, 0);
    int wcd = 0;
    if (add_wan_service_objects(&svc->stWanInfo, &wcd) != 0) {
        undo_add(wcd, name);
        return -1;
    }
    more_set_wan(svc);
    int rc = setWanEnable(svc);
    if (rc != 0) {
        undo_add(wcd, name);
        LOGX(DEV, LOG_DEBUG, " delete aucName:%s\n", name);
    }
    return rc;
}

CPE_API int web_delete_wan(const RemoteWanServiceInfo *svc)
{
    if (!svc) {
        LOGX(DEV, LOG_FATAL, " pstNewWanService == NULL\n");
        return -1;
    }
    Connection c;
    if (deletable_connection(svc, c) != 0)
        return -1;
    return remove_connection(c);
}

CPE_API int tr069_use_gl3_generate_wan_name(RemoteWanServiceInfo *svc)
{
    if (!svc)
        return -1;
    MAS_WAN_CFG &cfg = svc->stWanInfo.stWanCfg;
    const char *word = mode_word(cfg.ucConnectMode);
    if (!word) {
        LOGX(DEV, LOG_FATAL, "gl3_generate_wan_name:conn mode=%u . err!\n", cfg.ucConnectMode);
        return -1;
    }
    if (cfg.ucConnectType != 0 && cfg.ucConnectType != 1) {
        LOGX(DEV, LOG_FATAL, "gl3_generate_wan_name:conn type=%u . err!\n", cfg.ucConnectType);
        return -1;
    }
    char text[MAS_WAN_NAME_SIZE + 1] = "";
    snprintf(text, sizeof text, "%s%s_VID_%-d", word, cfg.ucConnectType ? "_R" : "_B",
             svc->stWanInfo.stWanVlanCfg.stCvlan.usVlanId);
    memcpy(cfg.aucName, text, MAS_WAN_NAME_SIZE);
    return 0;
}

CPE_API int more_set_wan(const RemoteWanServiceInfo *svc)
{
    if (checkMoreWanInfo(svc) != 0) {
        LOGX(DEV, LOG_FATAL, " more wan infomation checked failed !\n");
        return -1;
    }
    Connection c;
    if (!connection_of(svc, c) || !funcs_of(c.kind))
        return -1;
    bool ok = c.kind != 2 || write_trigger(svc, c);
    ok = write_int(funcs_of(c.kind)->multicast, (int32_t)svc->multicastVlan, &c.loc, 'i') == 0 &&
         ok;
    uint32_t ip_mode = svc->ipMode;
    ok = setWanIPMode(&ip_mode, &c.loc, c.kind) == 0 && ok;
    return ok ? 0 : -1;
}

CPE_API int checkMoreWanInfo(const RemoteWanServiceInfo *svc)
{
    if (!svc)
        return -1;
    int kind = isWanIPorPPPConnnection(&svc->stWanInfo);
    bool ok = (kind == 1 || kind == 2) && svc->ipMode >= 1 && svc->ipMode <= 3 &&
              (kind != 2 || svc->connectionTrigger <= 2) &&
              svc->multicastVlan <= MULTICAST_VLAN_MAX;
    return ok ? 0 : -1;
}

CPE_API int getWanLocatorByName(const RemoteWanServiceInfo *svc, LocateInfo *loc)
{
    if (!svc || !loc)
        return -1;
    Connection c;
    if (!connection_of(svc, c))
        return -1;
    *loc = c.loc;
    return 0;
}

CPE_API int setWanIPMode(uint32_t *ipMode, LocateInfo *loc, int kind)
{
    const KindFuncs *f = funcs_of(kind);
    if (!ipMode || !f)
        return -1;
    return call_dev_func(f->ip_mode, 1, ipMode, loc, 'u');
}

CPE_API int setWanEnable(const RemoteWanServiceInfo *svc)
{
    if (!svc)
        return -1;
    Connection c;
    if (!connection_of(svc, c))
        return -1;
    const KindFuncs *f = funcs_of(c.kind);
    return f ? write_int(f->enable, svc->stWanInfo.ucWanEnable, &c.loc, 'b') : 0;
}

CPE_API int deal_remote_get_all_wanservice_info(RemoteWanServiceList *list)
{
    if (!list)
        return -1;
    memset(list, 0, sizeof *list);
    for (int i = 0; i < WAN_NAME_TABLE_SIZE && list->ucCount < REMOTE_WAN_LIST_MAX; i++) {
        WanName2InstancePathEntry e;
        if (getWanName2InstancePathEntry(i, &e) != 0)
            continue;
        LOGX(MSG, LOG_FATAL, " scan wannamemap i=%d\n", i);
        if (list_item(e, list->astService[list->ucCount]))
            list->ucCount++;
    }
    return 0;
}

CPE_API int getAllWanServiceFromMiddleware(RemoteWanServiceList *list)
{
    if (!list)
        return -1;
    MasWanServiceList services;
    if (MAS_GetAllWanServiceApi(MAS_MODULE_TR069, &services) != 0 ||
        services.ucCount > MAS_WAN_SERVICE_MAX)
        return -1;
    memset(list, 0, sizeof *list);
    list->ucCount = services.ucCount;
    for (int i = 0; i < services.ucCount; i++)
        list->astService[i].stWanInfo = services.astService[i];
    return 0;
}

CPE_API int deal_remote_get_wan_index_by_wanname(const char *name, int *index, char *name_out)
{
    if (!name || !index || !name_out)
        return -1;
    Connection c;
    const KindFuncs *f = find_connection(name, c) ? funcs_of(c.kind) : nullptr;
    if (!f) {
        strcpy_s(name_out, name, REMOTE_WAN_INDEX_NAME_SIZE);
        return 0;
    }
    LOGX(MSG, LOG_FATAL, " scan wannamei=%s\n", name);
    *index = c.loc.locate[1];
    char text[DEV_TEXT_SIZE];
    read_text(f->name, &c.loc, text);
    strcpy_s(name_out, text, REMOTE_WAN_INDEX_NAME_SIZE);
    return 0;
}

CPE_C_END
