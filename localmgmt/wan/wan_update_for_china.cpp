// WAN-service, multicast-VLAN and IPv6 notices, and the standard-OMCI
// update of the management WAN. Log records use the module "tr069_msg".
#include "wan_update_for_china.h"

#include <stdio.h>
#include <string.h>

#include "device_classify.h"
#include "logger.h"
#include "mib_create.h"
#include "mib_operation.h"
#include "mib_save.h"
#include "object_instance.h"
#include "utils.h"
#include "wan_name_table.h"
#include "wan_update_manage.h"

// Takes in notices about WAN services, multicast VLANs and IPv6, and carries them into the device,
// the value tree or the IPv6 configuration file. The service and VLAN handlers drop notices that
// come from the TR-069 module itself, then go through an "AndSave" wrapper that applies the change
// and saves the value tree whatever the result. A service notice from OMCI can go on to rebuild
// the connection under WANConnectionDevice 1. That step records the new name and path in the WAN
// name table, which the VLAN and IPv6 handlers search to turn a WAN name into an instance path.
#define MOD "tr069_msg"

namespace {

void dump_service(const char *title, const MAS_WAN_SERVICE_INFO *svc)
{
    if (!svc)
        return;
    LOGX(MOD, LOG_DEBUG, "%s", title);
    dumpWanServiceInfo(svc, 0);
}

// The array's size is deduced from the field, so the copy is bounded by the field's width as well
// as by the destination size.
template <size_t N> void copy_field(char *dst, size_t size, const char (&field)[N])
{
    copy_field_text(dst, size, field, N);
}

// A service counts as absent only when all its bytes are zero; a single non-zero byte anywhere
// makes it present.
bool is_absent(const MAS_WAN_SERVICE_INFO &svc)
{
    static const MAS_WAN_SERVICE_INFO zero = {};
    return memcmp(&svc, &zero, sizeof svc) == 0;
}

// Returns true to refuse. The tests run in order and only the first failing one is logged; the
// NULL test has to stand before isWanServiceForTr069, which is handed the service.
bool refused_by_mode(int moduleId, const MAS_WAN_SERVICE_INFO *newSvc)
{
    const char *why = nullptr;
    if (moduleId != MAS_MODULE_OMCI)
        why = "  notifyer source  is not OMCI \n";
    else if (get_omci_mode() != OMCI_MODE_STD)
        why = "   OMCI MODE is not  OMCI_MODE_STD \n";
    else if (get_application_case() != CASE_STD_OMCI_CONFIG_TR069_CHANNEL)
        why = "  get_application_case()  != CASE_STD_OMCI_CONFIG_TR069_CHANNEL  \n";
    else if (!newSvc)
        why = " NULL == pstNewWanService  \n";
    else if (isWanServiceForTr069(newSvc) != 1)
        why = "   FALSE == isWan_as_tr069    \n";
    if (why)
        LOGX(MOD, LOG_DEBUG, "%s", why);
    return why != nullptr;
}

// One connection instance of WANConnectionDevice loc's device added (add)
// or removed in the device, the access tree and the value tree alike, and
// the device's count of that kind written (the management-connection search
// reads it from the value tree); a removed connection loses its name-table
// entry. kind: 1 IP, 2 PPP. 0 or -1; *number the instance added.
int change_connection(int kind, bool add, const LocateInfo *loc, int *number)
{
    const char *object = kind == 1 ? "WANIPConnection" : "WANPPPConnection";
    char table[WAN_PATH_BUFFER_SIZE], path[WAN_PATH_BUFFER_SIZE];
    // locate[1] is the WANConnectionDevice and locate[2] the connection instance. For kind 1 with
    // locate 1 and 2, table is WCD_PREFIX followed by "1.WANIPConnection." and path adds "2.".
    // Adding uses the table, because the instance number is not known yet; deleting uses the full
    // path.
    snprintf(table, sizeof table, "%s%d.%s.", WCD_PREFIX, loc->locate[1], object);
    snprintf(path, sizeof path, "%s%d.", table, loc->locate[2]);
    int rc = add ? mid_addobj(table, number) : mid_delobj(path, number);
    if (rc != 0) {
        LOGX(MOD, LOG_ERROR, "  %s  obj instances error :%s\n", add ? "add" : "del",
             add ? table : path);
        return -1;
    }
    // Done only after the delete succeeded, so a connection that could not be removed keeps its
    // name.
    if (!add)
        deleteEntryByInstancePath(path);
    int slots[MIB_MAX_INSTANCES];
    // The instances are counted afresh instead of adding or subtracting one, so the stored count
    // follows the tree; a negative result is written as 0.
    int count = mib_getinstances(table, slots);
    unsigned int entries = count < 0 ? 0 : (unsigned int)count;
    // path is reused here, so the instance path must not be needed after this point. For kind 2
    // under device 1 the text ends in "1.WANPPPConnectionNumberOfEntries".
    snprintf(path, sizeof path, "%s%d.%sNumberOfEntries", WCD_PREFIX, loc->locate[1], object);
    return setParamValue_u(path, &entries);
}

// Steps 8 to 12 of the update: WANConnectionDevice 1's connection becomes
// newSvc's.
int reshape_management_wan(MAS_WAN_SERVICE_INFO *newSvc)
{
    int type = -1, oldMode = -1;
    // Also yields the old connection's mode, from which checkWanConnectType below derives the kind
    // to delete.
    if (isTr069inWCD(1, &type, &oldMode) != 0) {
        LOGX(MOD, LOG_DEBUG, "  We need  cpe_mib.xml pre-config ip tr069 wan as the first wan but "
                             "can't find  \n");
        return -1;
    }
    char instancePath[WAN_PATH_BUFFER_SIZE] = "";
    get_tr069WCD_instance_path(instancePath);
    LOGX(MOD, LOG_DEBUG, "  instancePath =%s \n", instancePath);
    LocateInfo loc = {{0, 0, 0, 0}};
    path_locate(instancePath, &loc);
    // The management connection must be located under device 1 as well, because the delete and add
    // below work on the device held in loc.
    if (loc.locate[1] != 1) {
        LOGX(MOD, LOG_DEBUG, "locate[1]=%d,  We need  cpe_mib.xml pre-config tr069 wan as the "
                             "first wan \n", loc.locate[1]);
        return -1;
    }
    int oldKind = checkWanConnectType(oldMode);
    LOGX(MOD, LOG_DEBUG, "old_wan_connect_type  =%d\n ", oldKind);
    // Deleting leaves number untouched, so it is still 0 when the add starts and the later test
    // for a value above 0 shows that an instance was really reported.
    int number = 0;
    // The old connection goes before the new one is added, and the outcome of this delete does not
    // stop the add.
    if (oldKind == 1 || oldKind == 2)
        change_connection(oldKind, false, &loc, &number);
    // Stays empty unless a new connection is added; newWanName2InstancePathEntry refuses an empty
    // path, so nothing is then recorded in the name table.
    char path[WAN_PATH_BUFFER_SIZE] = "";
    int newKind = isWanIPorPPPConnnection(newSvc);
    if ((newKind == 1 || newKind == 2) && change_connection(newKind, true, &loc, &number) == 0 &&
        number > 0) {
        // With newKind 2 and number 1 this gives WCD_PREFIX followed by "1.WANPPPConnection.1.",
        // the trailing dot included, which is the form the name table holds.
        snprintf(path, sizeof path, "%s%d.%s.%d.", WCD_PREFIX, loc.locate[1],
                 newKind == 1 ? "WANIPConnection" : "WANPPPConnection", number);
        if (newKind == 1)
            prepareWANIPConnectionFromWanService(path, newSvc);
        else
            prepareWANPPPConnectionFromWanService(path, newSvc);
    }
    // This step's result is the one returned to the caller; the name-table result is not looked
    // at.
    int rc = prepareWCD_PonLinkConfig(path, newSvc);
    char name[WAN_NOTICE_NAME_SIZE + 1];
    copy_field(name, sizeof name, newSvc->stWanCfg.aucName);
    newWanName2InstancePathEntry(path, name);
    return rc;
}

void save_value_tree(void)
{
    save_cpe_mib_xml();
    tr069mib_saved();
}

} // namespace

CPE_C_BEGIN

void deal_notify_wanservice_change(WanServiceChangeNotice *notice)
{
    if (!notice)
        return;
    LOGX(MOD, LOG_DEBUG, "  ucModuleId =%d  ....\n", notice->ucModuleId);
    LOGX(MOD, LOG_DEBUG, "  optFlag =%d  ....\n", notice->optFlag);
    if (notice->ucModuleId == MAS_MODULE_TR069)
        return;
    // An all-zero record becomes NULL here, which is how the later checks recognise a missing
    // service. Otherwise the pointer leads into the notice itself, so changes made further down
    // alter the caller's notice.
    MAS_WAN_SERVICE_INFO *oldSvc = is_absent(notice->stOldWanService) ? nullptr
                                                                      : &notice->stOldWanService;
    MAS_WAN_SERVICE_INFO *newSvc = is_absent(notice->stNewWanService) ? nullptr
                                                                      : &notice->stNewWanService;
    notifyWanServiceChangeAndSave(notice->ucModuleId, notice->optFlag, oldSvc, newSvc);
}

int notifyWanServiceChangeAndSave(int moduleId, int optFlag, MAS_WAN_SERVICE_INFO *oldSvc,
                                  MAS_WAN_SERVICE_INFO *newSvc)
{
    int rc = notifyWanServiceChangeApiForChina(moduleId, optFlag, oldSvc, newSvc);
    // Runs even when the notice was refused with -1; the return value is still that of the update.
    save_value_tree();
    return rc;
}

int notifyWanServiceChangeApiForChina(int moduleId, int optFlag, MAS_WAN_SERVICE_INFO *oldSvc,
                                      MAS_WAN_SERVICE_INFO *newSvc)
{
    int appCase = get_application_case();
    LOGX(MOD, LOG_DEBUG, " appcase=%d,  optFlag =%d   ,oldWanService =%x , newWanService=%x\n",
         appCase, optFlag, oldSvc ? 1u : 0u, newSvc ? 1u : 0u);
    // In application case 4 an OMCI notice is answered with 0 before its arguments are checked or
    // dumped.
    if (appCase == 4 && moduleId == MAS_MODULE_OMCI)
        return 0;
    dump_service("   dump  oldWanService \n", oldSvc);
    dump_service("   dump  newWanService \n", newSvc);
    // The range test relies on CREATE being the lowest and DELETE the highest of the notify types.
    if (optFlag < WAN_UPDATE_NOTIFY_TYPE_CREATE || optFlag > WAN_UPDATE_NOTIFY_TYPE_DELETE)
        return -1;
    if (optFlag == WAN_UPDATE_NOTIFY_TYPE_MODIFY && (!oldSvc || !newSvc)) {
        LOGX(MOD, LOG_FATAL, "  noitfy modify but one of two param is NULL \n");
        return -1;
    }
    // Create and delete both carry their service in newSvc, so a delete that fills only oldSvc is
    // rejected.
    if (optFlag != WAN_UPDATE_NOTIFY_TYPE_MODIFY && !newSvc) {
        LOGX(MOD, LOG_FATAL, "  noitfy add/delete  but param is NULL \n");
        return -1;
    }
    // Notices from other modules that pass the checks are accepted without a change to the data
    // model.
    if (moduleId != MAS_MODULE_OMCI)
        return 0;
    return std_omci_modify_tr069_wan_datamodel(moduleId, optFlag, oldSvc, newSvc);
}

int std_omci_modify_tr069_wan_datamodel(int moduleId, int optFlag, MAS_WAN_SERVICE_INFO *oldSvc,
                                        MAS_WAN_SERVICE_INFO *newSvc)
{
    (void)oldSvc; // the old connection is the one WANConnectionDevice 1 holds
    if (refused_by_mode(moduleId, newSvc))
        return -1;
    // Written into the caller's structure before the prepare functions receive it, and before the
    // type is examined, so it is set for delete and modify too.
    newSvc->stWanVlanCfg.ucVlanMode = 1;
    if (optFlag == WAN_UPDATE_NOTIFY_TYPE_DELETE) {
        LOGX(MOD, LOG_DEBUG, "  OMCI  WAN_UPDATE_NOTIFY_TYPE_DELETE   do nothing \n");
        return 0;
    }
    // A modify ends here with 0 and the connection is left as it is; only a create reshapes it.
    if (optFlag != WAN_UPDATE_NOTIFY_TYPE_CREATE)
        return 0;
    LOGX(MOD, LOG_DEBUG, "  OMCI  WAN_UPDATE_NOTIFY_TYPE_CREATE \n");
    return reshape_management_wan(newSvc);
}

void deal_notify_wanmutivlan_change(WanMulticastVlanNotice *notice)
{
    if (!notice)
        return;
    LOGX(MOD, LOG_DEBUG, "  deal_notify_wanservice_change   ....\n");
    LOGX(MOD, LOG_DEBUG, "  ucModuleId =%d  ....\n", notice->ucModuleId);
    LOGX(MOD, LOG_DEBUG, "  optFlag =%d  ....\n", notice->optFlag);
    if (notice->ucModuleId == MAS_MODULE_TR069)
        return;
    // One byte longer than the notice's field, which leaves room for a terminator when the name
    // fills the whole field.
    char name[WAN_NOTICE_NAME_SIZE + 1];
    copy_field(name, sizeof name, notice->aucWanName);
    notifyWanMutiVlanChangeAndSave(notice->ucModuleId, notice->optFlag, name,
                                   &notice->stMultiVlan);
}

int notifyWanMutiVlanChangeAndSave(int moduleId, int optFlag, const char *wanName,
                                   const WanMulticastVlanRecord *record)
{
    int rc = notifyWanMutiVlanChangeApiForChina(moduleId, optFlag, wanName, record);
    save_value_tree();
    return rc;
}

int notifyWanMutiVlanChangeApiForChina(int moduleId, int optFlag, const char *wanName,
                                       const WanMulticastVlanRecord *record)
{
    if (!wanName || !record) {
        LOGX(MOD, LOG_FATAL, "   input para error \n");
        return -1;
    }
    // Only a modify from the web module is applied; other combinations return -1 before any
    // look-up.
    if (moduleId != MAS_MODULE_WEB || optFlag != WAN_UPDATE_NOTIFY_TYPE_MODIFY)
        return -1;
    char name[WAN_NOTICE_NAME_SIZE + 1];
    copy_field_text(name, sizeof name, wanName, WAN_NOTICE_NAME_SIZE);
    const char *found = queryInstancePathByWanName(name);
    if (!found) {
        LOGX(MOD, LOG_FATAL, "  queryInstancePathByWanName :%s failed\n", name);
        return -1;
    }
    // The 32 extra bytes hold the parameter name: a path of at most 511 characters plus the 18 of
    // "X_KV_MulticastVlan" and the terminator needs 530 of the buffer's bytes.
    char path[WAN_NAME_PATH_SIZE + 32];
    snprintf(path, sizeof path, "%sX_KV_MulticastVlan", found);
    uint16_t word;
    // Copied bytewise so that the field's alignment in the record does not matter, then widened
    // because setParamValue_u is given the address of an unsigned int.
    memcpy(&word, &record->usMultiVlan, sizeof word);
    unsigned int vlan = word;
    if (setParamValue_u(path, &vlan) != 0)
        return -1;
    LOGX(MOD, LOG_INFO, "  update path:%s :mutivlan:%d \n", path, (int)vlan);
    return 0;
}

// Unlike the two handlers above, this one does not look at a source module and does not save the
// value tree; the setting goes to setIpv6Info2CfgFile.
void deal_notify_ipv6enable_change(const Ipv6EnableChangeNotice *notice)
{
    if (!notice) {
        LOGX(MOD, LOG_FATAL, "input  pstIpv6EnableChange = NULL \n");
        return;
    }
    char name[WAN_IPV6_NAME_SIZE];
    copy_field(name, sizeof name, notice->aucWanName);
    int enable;
    memcpy(&enable, &notice->enable, sizeof enable);
    LOGX(MOD, LOG_DEBUG, " WAN name =%s\n", name);
    LOGX(MOD, LOG_DEBUG, " IPV6 enalbe =%d\n", enable);
    char path[WAN_NAME_PATH_SIZE];
    // An unknown name leaves path empty, and the setting is still passed on below with that empty
    // path.
    memset(path, 0, sizeof path);
    const char *found = queryInstancePathByWanName(name);
    // Copied out at once because the result is the thread's look-up buffer, which the next search
    // by name on this thread would overwrite.
    if (found)
        strcpy_s(path, found, sizeof path);
    else
        LOGX(MOD, LOG_FATAL, "queryInstancePathByWanName :%s failed\n", name);
    setIpv6Info2CfgFile(name, enable, path);
}

CPE_C_END
