// The management WAN and the IPTV channel over the WAN middleware's list,
// the search of the management connection in the data model, and the WAN
// data-model synchronisation: a service record becomes its objects and
// values. New objects come from mid_addobj, so the device, the access tree
// and the value tree gain them together; values are written to the value
// tree by path (a path the data model lacks stores nothing).
#include "wan_update_manage.h"

#include <pthread.h>
#include <semaphore.h>
#include <stdio.h>
#include <string.h>

#include <string>

#include "TRF_param.h"
#include "boot_version_control.h"
#include "call_dev_func.h"
#include "event.h"
#include "logger.h"
#include "mib_create.h"
#include "mib_operation.h"
#include "object_instance.h"
#include "utils.h"

namespace {

const char *const LAN_ACS_ENABLE = "InternetGatewayDevice.ManagementServer.LANACSEnable";
const char *const LAN_ADDRESS_FUNC = "dev_DHCP_server_config_IPInterface_IPInterfaceIPAddress";
// Size of the text buffers lent to call_dev_func. read_dev_text accepts only arrays of this size,
// so its forced terminator lands on the last byte.
const size_t DEV_TEXT_SIZE = 512;

// The middleware's list of this agent's module; 0, or -1 when it cannot be
// read or its count is above 8.
int read_service_list(MasWanServiceList *list)
{
    int rc = MAS_GetAllWanServiceApi(MAS_MODULE_TR069, list);
    if (rc != 0) {
        LOGX("handler", LOG_ERROR, "MAS_GetAllWanServiceApi failed iRet:%d\n", rc);
        return -1;
    }
    // Callers use ucCount as the bound of their loops over astService, so a list that passes here
    // can be walked without another check. On -1 the list's contents must not be used.
    if (list->ucCount > MAS_WAN_SERVICE_MAX) {
        LOGX("handler", LOG_ERROR, "WAN service count %d above %d\n", list->ucCount,
             MAS_WAN_SERVICE_MAX);
        return -1;
    }
    return 0;
}

void set_text(char *field, size_t size, const char *text)
{
    // The whole field is cleared first, so a shorter text leaves no bytes of a longer earlier one
    // behind its terminator.
    memset(field, 0, size);
    strcpy_s(field, text, size);
}

// Describes the LAN side instead of a WAN: the LAN address serves as both address and gateway,
// with a fixed mask and bridge name. If the device call writes nothing, the address stays empty,
// which is_new_address does not count as a change.
void fill_from_lan(Tr069IpInfo *info)
{
    char lan[DEV_TEXT_SIZE] = "";
    LocateInfo loc = {{1, 0, 0, 0}};
    call_dev_func(LAN_ADDRESS_FUNC, 0, lan, &loc, 's');
    lan[sizeof lan - 1] = '\0';
    set_text(info->ip, sizeof info->ip, lan);
    set_text(info->gateway, sizeof info->gateway, lan);
    set_text(info->netmask, sizeof info->netmask, "255.255.255.0");
    set_text(info->interfaceName, sizeof info->interfaceName, "br0");
}

void fill_address(char *field, size_t size, uint32_t word)
{
    // The text starts empty, so a conversion that writes nothing clears the field instead of
    // copying stack bytes.
    char text[TR069_IP_TEXT_SIZE] = "";
    inet_ltop(&word, text, sizeof text);
    set_text(field, size, text);
}

// Takes the three addresses from the record and asks the gateway which interface belongs to the
// WAN's name. A failed lookup is not an error: the name becomes "unknown" and the record is still
// used.
void fill_from_service(Tr069IpInfo *info, const MAS_WAN_SERVICE_INFO *svc)
{
    const MAS_WAN_IPHOST_CFG &host = svc->stWanIpHostCfg;
    fill_address(info->ip, sizeof info->ip, host.uiIpAddress);
    fill_address(info->gateway, sizeof info->gateway, host.uiGateway);
    fill_address(info->netmask, sizeof info->netmask, host.uiNetMask);
    char name[MAS_WAN_NAME_SIZE + 1] = "";
    memcpy(name, svc->stWanCfg.aucName, MAS_WAN_NAME_SIZE); // the record's text may lack its end
    char ifname[TR069_CHANNEL_IFNAME_SIZE] = "";
    if (gl3_web_get_ifname_by_name(name, ifname, sizeof ifname) != 0) {
        LOGX("handler", LOG_DEBUG, " can't find TR069   interfaceName \n");
        strcpy_s(ifname, "unknown", sizeof ifname);
    }
    set_text(info->interfaceName, sizeof info->interfaceName, ifname);
}

// True when ip is a real address other than the one last used.
bool is_new_address(const char *ip)
{
    char old[TR069_IP_TEXT_SIZE] = "";
    get_old_tr069_ip(old, sizeof old);
    return strcmp(ip, "0.0.0.0") != 0 && old[0] != '\0' && strlen(ip) > 6 && strcmp(ip, old) != 0;
}

// Records the new address ip and raises "4 VALUE CHANGE".
void report_address_change(const char *ip)
{
    // The event is queued and the address recorded before the semaphore is posted, so whoever
    // wakes on it finds both. Recording the address also keeps the next check from reporting the
    // same one again.
    add_event(EVENT_VALUE_CHANGE, "");
    set_old_tr069_ip(ip);
    LOGX("event", LOG_FATAL, "post SEM_INFORM.\n");
    sem_post(&SEM_INFORM);
}

// Reads a device text of connection 1 of WCD n.
void read_dev_text(const char *func, LocateInfo *loc, char (&text)[DEV_TEXT_SIZE])
{
    // Emptied first, so a call that fails without writing leaves an empty text. The call's result
    // is not looked at, and callers judge the text alone.
    text[0] = '\0';
    call_dev_func(func, 0, text, loc, 's');
    text[DEV_TEXT_SIZE - 1] = '\0';
}

// Reads whether connection 1 (function enable_func) is enabled and, when it
// is, its service type from service_func. true when enabled; a disabled or
// unreadable connection does not carry the management channel.
bool read_enabled_type(const char *enable_func, const char *service_func, LocateInfo *loc,
                       int *serviceType)
{
    int32_t enable = 0;
    // Both a failed read and a value other than 1 leave before *serviceType is written, so the
    // caller's own value stays in it.
    if (call_dev_func(enable_func, 0, &enable, loc, 'b') != 0 || enable != 1)
        return false;
    char list[DEV_TEXT_SIZE];
    read_dev_text(service_func, loc, list);
    getServiceTypeByName(list, serviceType);
    return true;
}

// Reads one of the entry counts of device n. The count starts at 0, so a parameter that cannot be
// read and writes nothing looks like a device without connections.
unsigned connection_count(int n, const char *what)
{
    char path[WAN_PATH_BUFFER_SIZE];
    snprintf(path, sizeof path, "%s%d.%s", WCD_PREFIX, n, what);
    unsigned count = 0;
    getParamValue_u(path, &count);
    return count;
}

// These four modes are the rows of SERVICE_WORDS whose words contain "TR069". The two lists are
// kept by hand, so a new mode with the management channel has to be entered in both.
bool carries_management(int type)
{
    return type == 0 || type == 2 || type == 16 || type == 17;
}

// Writes the management connection's path followed by suffix into buf
// (WAN_PATH_BUFFER_SIZE bytes); 0 or -1 (buf untouched).
int management_path(char *buf, const char *suffix)
{
    if (!buf)
        return -1;
    // Zeroed because the loop below walks the whole array: slots that mib_getinstances leaves
    // unfilled stay 0 and are skipped by the n <= 0 test.
    int instances[MIB_MAX_INSTANCES] = {0};
    if (mib_getinstances(WCD_PREFIX, instances) < 0) {
        LOGX("config_restore", LOG_FATAL, " get instances error    \n");
        return -1;
    }
    for (int n : instances) {
        int type = 0, mode = 0; // per device: a judgement never leans on another's values
        if (n <= 0 || isTr069inWCD(n, &type, &mode) != 0)
            continue;
        // The first device that qualifies wins. Connection 1 is fixed in the path because
        // isTr069inWCD looks at that connection only. Device 2 with mode 0 and the suffix
        // "MACAddress" gives WCD_PREFIX followed by "2.WANIPConnection.1.MACAddress"; mode 2 would
        // give "2.WANPPPConnection.1.MACAddress".
        snprintf(buf, WAN_PATH_BUFFER_SIZE, "%s%d.%s.1.%s", WCD_PREFIX, n,
                 mode == 2 ? "WANPPPConnection" : "WANIPConnection", suffix);
        return 0;
    }
    return -1;
}

} // namespace

// Picks the first service in the list that carries the management channel, fills info, hands it to
// publish when one is given, and raises the event if the address is new. When the list cannot be
// read or no such service exists, the result is -1 and info is left as it was. The results of
// publish and of the event do not alter the 0.
int check_wan_ip_update(Tr069IpInfo *info, int (*publish)(const Tr069IpInfo *))
{
    MasWanServiceList list;
    if (!info || read_service_list(&list) != 0)
        return -1;
    const MAS_WAN_SERVICE_INFO *svc = nullptr;
    for (int i = 0; i < list.ucCount && !svc; i++)
        if (isWanServiceForTr069(&list.astService[i]) == 1)
            svc = &list.astService[i];
    if (!svc) {
        LOGX("handler", LOG_DEBUG, " can't find TR069 wan channel  in  all wan service \n");
        return -1;
    }
    // lan_acs stays 0 when the read writes nothing, so the WAN's own addresses are the default.
    // The LAN branch still depends on a management service having been found above, although it
    // takes nothing from that service.
    int lan_acs = 0;
    getParamValue_i(LAN_ACS_ENABLE, &lan_acs);
    if (lan_acs != 0)
        fill_from_lan(info);
    else
        fill_from_service(info, svc);
    // Judged before the record is published: a session that binds the new
    // address at once also records it as the last one used.
    bool changed = is_new_address(info->ip);
    if (publish)
        publish(info);
    if (changed)
        report_address_change(info->ip);
    return 0;
}

CPE_C_BEGIN

CPE_API int hasIPTVchannel = 0;

// The result has three values, so callers compare it with 1: a plain truth test would take the -1
// of a null record for a yes.
CPE_API int isWanServiceForTr069(const MAS_WAN_SERVICE_INFO *svc)
{
    if (!svc)
        return -1;
    return carries_management(svc->stWanCfg.ucConnectMode) ? 1 : 0;
}

CPE_API int isWAN_As_IPTV_Channel(const MAS_WAN_SERVICE_INFO *svc)
{
    if (!svc)
        return -1;
    // Mode 3 has the words "OTHER" or "IPTV" in SERVICE_WORDS. Mode 10 has no row there, so it
    // counts as an IPTV channel here although getServiceNameByType answers -1 for it.
    uint8_t mode = svc->stWanCfg.ucConnectMode;
    return (mode == 3 || mode == 10) ? 1 : 0;
}

// The check without a publishing step: info is filled and a new address is still recorded and
// reported.
CPE_API int new_gmp_check_wan_ip_update(Tr069IpInfo *info)
{
    return check_wan_ip_update(info, nullptr);
}

// Recomputes hasIPTVchannel from the current list, so the flag falls back to 0 once the last IPTV
// service is gone. When the list cannot be read, the flag keeps its previous value.
CPE_API int check_iptv_wan_update(void)
{
    MasWanServiceList list;
    if (read_service_list(&list) != 0)
        return -1;
    int found = 0;
    for (int i = 0; i < list.ucCount && !found; i++)
        found = isWAN_As_IPTV_Channel(&list.astService[i]) == 1;
    hasIPTVchannel = found;
    LOGX("tr069_devfun", LOG_DEBUG, "hasIPTVchannel = %d\n", hasIPTVchannel);
    return 0;
}

// Gives 0 when the device's connection 1 is enabled and its service type carries the management
// channel, otherwise -1. The IP connection is tried first, and the PPP one only when the IP count
// is not 1. Either output may have been written even though the result is -1, so callers use them
// only after a 0.
CPE_API int isTr069inWCD(int n, int *serviceType, int *ipMode)
{
    if (!serviceType || !ipMode)
        return -1;
    // Slot 1 holds the WANConnectionDevice and slot 2 the connection instance, the same layout
    // that add_del_wan_instance reads.
    LocateInfo loc = {{1, n, 1, 0}};
    // The count has to be exactly 1: a device with two IP connections falls through to the PPP
    // test just like one with none.
    if (connection_count(n, "WANIPConnectionNumberOfEntries") == 1) {
        if (!read_enabled_type("dev_WANIPConnection_Enable", "dev_WANIPConnection_ServiceList",
                               &loc, serviceType))
            return -1;
        char addressing[DEV_TEXT_SIZE];
        read_dev_text("dev_WANIPConnection_AddressingType", &loc, addressing);
        // An unknown addressing text is logged but does not reject the device: *ipMode keeps the
        // caller's value. management_path starts it at 0, so it still builds an IP path.
        if (strcmp(addressing, "DHCP") == 0)
            *ipMode = 0;
        else if (strcmp(addressing, "Static") == 0)
            *ipMode = 1;
        else
            LOGX("handler", LOG_FATAL, " Undefined ip Mode! \n");
    } else if (connection_count(n, "WANPPPConnectionNumberOfEntries") == 1) {
        // A disabled PPP connection returns before *ipMode is set. The 2 written afterwards is the
        // same number that checkWanConnectType maps to the PPP class, and management_path picks
        // the object name by it.
        if (!read_enabled_type("dev_WANPPP_Enable", "dev_WANPPP_ServiceList", &loc, serviceType))
            return -1;
        *ipMode = 2;
    } else {
        LOGX("handler", LOG_DEBUG, " No instance  in this WCD  instance num=%d , \n", n);
        return -1;
    }
    return carries_management(*serviceType) ? 0 : -1;
}

// Gives the object path itself, ending in the dot after instance 1, so a parameter name can be
// appended directly. As in the two functions below, buf must really hold WAN_PATH_BUFFER_SIZE
// bytes, because the formatting relies on that size without being told the true one.
CPE_API int get_tr069WCD_instance_path(char *buf)
{
    return management_path(buf, "");
}

CPE_API int dev_get_tr069channel_ip_path_for_china(char *buf)
{
    return management_path(buf, "ExternalIPAddress");
}

CPE_API int get_tr069channel_mac_path(char *buf)
{
    return management_path(buf, "MACAddress");
}

CPE_C_END

// ---- WAN data-model synchronisation ----

namespace {

#define SYNC_MOD "tr069_devfun"
#define TEXT_FIELD_SIZE 200 // the copies of the record's user name and password
// One byte more than the record's field, so a name that fills the field completely still gets its
// terminator.
#define WAN_NAME_TEXT_SIZE (MAS_WAN_NAME_SIZE + 1)
#define WAN_INSTANCE_MAX 8 // connection instances of one device (value tree)
#define EVENT_NAME_CHANGE "X TQ-COM NAME CHANGE"

// One row of the translation from ucConnectMode to the text stored in "X_KV_ServiceList".
struct ServiceWords {
    int mode;
    const char *words;
    const char *edition3; // the words of national edition 3, or NULL for the same
};

// A mode without a row, such as 6 or 10, has no words. The mixed mode 100 has none either, which
// is why addMixBridgeAndRouteWanService sets its copy to mode 1 before the words are looked up.
const ServiceWords SERVICE_WORDS[] = {
    {0, "TR069", nullptr},
    {1, "INTERNET", nullptr},
    {2, "TR069,INTERNET", nullptr},
    {3, "OTHER", "IPTV"},
    {4, "VOIP", "VOICE"},
    {5, "VOIP,INTERNET", "VOICE,INTERNET"},
    {7, "RADIUS", nullptr},
    {8, "RADIUS,INTERNET", nullptr},
    {16, "TR069,VOIP", "TR069,VOICE"},
    {17, "TR069,VOIP,INTERNET", "TR069,VOICE,INTERNET"},
};

const char *const LAN_ETHERNET = "InternetGatewayDevice.LANDevice.1.LANEthernetInterfaceConfig.";
const char *const LAN_WLAN = "InternetGatewayDevice.LANDevice.1.WLANConfiguration.";

// base followed by name: a parameter path of the connection or object base,
// cut to fit out.
void param_path(char (&out)[WAN_PATH_BUFFER_SIZE], const char *base, const char *name)
{
    // base may take all but one byte and name only what is left, so the terminator has room even
    // when both are too long. If base alone fills the buffer, n becomes 0 and the name is dropped.
    size_t b = strnlen(base, sizeof out - 1);
    size_t n = strnlen(name, sizeof out - 1 - b);
    memcpy(out, base, b);
    memcpy(out + b, name, n);
    out[b + n] = '\0';
}

// Shares its name with the record-field helper above. The argument types choose between them:
// three strings write a parameter to the value tree, a buffer with a size fills a field.
void set_text(const char *base, const char *name, const char *value)
{
    char path[WAN_PATH_BUFFER_SIZE];
    param_path(path, base, name);
    setParamValue_s(path, value);
}

void set_unsigned(const char *base, const char *name, unsigned value)
{
    char path[WAN_PATH_BUFFER_SIZE];
    param_path(path, base, name);
    setParamValue_u(path, &value);
}

// "X_KV_ServiceList" and "X_KV_LanInterface" of a connection. The words'
// result: 0, or -1 for a mode without words (with write_empty the empty
// text is written then; else nothing is written at all).
int set_service_and_lan(const char *path, const MAS_WAN_SERVICE_INFO *svc, bool write_empty)
{
    // Starts empty because this is the text that gets stored for a mode without words when
    // write_empty is set.
    char words[WAN_SERVICE_LIST_SIZE] = "";
    int rc = getServiceNameByType(words, svc->stWanCfg.ucConnectMode);
    LOGX(SYNC_MOD, LOG_FATAL, " getServiceNameByType  =%d ,serviceList=%s,result =%d\n",
         svc->stWanCfg.ucConnectMode, words, rc);
    if (rc != 0 && !write_empty)
        return -1;
    set_text(path, "X_KV_ServiceList", words);
    char lan[WAN_LAN_LIST_SIZE] = "";
    // The callee reads two bytes from this address, so the WLAN bind mask has to follow ucFeBind
    // directly in the packed record.
    prepareLanInterfaceStrByPortBind(lan, &svc->stWanPortBind.ucFeBind, sizeof lan);
    set_text(path, "X_KV_LanInterface", lan);
    return rc;
}

// The dotted text of a host-order address word.
std::string dotted(uint32_t word)
{
    char text[TR069_IP_TEXT_SIZE] = "";
    inet_ltop(&word, text, sizeof text);
    return text;
}

// The static addresses of a routed IP connection.
void set_static_addresses(const char *path, const MAS_WAN_IPHOST_CFG &host)
{
    set_text(path, "ExternalIPAddress", dotted(host.uiIpAddress).c_str());
    set_text(path, "SubnetMask", dotted(host.uiNetMask).c_str());
    set_text(path, "DefaultGateway", dotted(host.uiGateway).c_str());
    std::string servers = dotted(host.uiPrimaryDns) + "," + dotted(host.uiSecondaryDns);
    set_text(path, "DNSServers", servers.c_str());
}

const char *auth_word(uint8_t type)
{
    // Any type above 2 becomes "AUTO".
    return type == 0 ? "PAP" : type == 1 ? "CHAP" : type == 2 ? "MS-CHAP" : "AUTO";
}

const char *trigger_word(uint8_t trigger)
{
    // Trigger 1 and any value above 2 become "AlwaysOn".
    return trigger == 0 ? "OnDemand" : trigger == 2 ? "Manual" : "AlwaysOn";
}

// The credentials, protocol, trigger and idle time of a routed PPP
// connection. The password is stored, never logged.
void set_ppp_routed(const char *path, const MAS_WAN_SERVICE_INFO *svc)
{
    const MAS_WAN_PPPOE_CFG &ppp = svc->stWanPppoeCfg;
    set_text(path, "ConnectionType", "IP_Routed");
    set_unsigned(path, "NATEnabled", svc->stWanCfg.ucNatEnable);
    char text[TEXT_FIELD_SIZE];
    // The field's width is passed along because the record's text may fill it without a
    // terminator.
    copy_field_text(text, sizeof text, ppp.aucUserName, sizeof ppp.aucUserName);
    set_text(path, "Username", text);
    copy_field_text(text, sizeof text, ppp.aucPasswd, sizeof ppp.aucPasswd);
    set_text(path, "Password", text);
    // The password's copy is wiped from the stack as soon as it is stored. explicit_bzero is used
    // because a plain memset on a buffer that is not read again may be optimised away.
    explicit_bzero(text, sizeof text);
    set_text(path, "PPPAuthenticationProtocol", auth_word(ppp.ucAuthType));
    set_text(path, "ConnectionTrigger", trigger_word(ppp.ucConnectTrigger));
    // The idle time is stored as two bytes, high byte first, so it is put together by hand rather
    // than read as a native 16-bit number: bytes 0x02 and 0x58 give 2 * 256 + 88 = 600.
    unsigned idle = (unsigned)ppp.usIdleTime[0] << 8 | ppp.usIdleTime[1];
    LOGX(SYNC_MOD, LOG_DEBUG, " idle_time = %x  high =%x low=%x\n", idle, ppp.usIdleTime[0],
         ppp.usIdleTime[1]);
    set_unsigned(path, "IdleDisconnectTime", idle);
    // One global for the whole process: each routed PPP connection overwrites it, so it holds the
    // mode of the last one prepared. Bridged and IP connections leave it alone.
    ipv4_v6_mode_type = ppp.ucIpv4v6Mode;
    if (U_ISP_MINOR_NAME != 101)
        return;
    char name[WAN_NAME_TEXT_SIZE];
    copy_field_text(name, sizeof name, svc->stWanCfg.aucName, MAS_WAN_NAME_SIZE);
    // Runs after the values above are in the tree and receives the connection's path as well as
    // the name. A failure is logged and does not undo those values.
    int rc = setPPPDial2CfgFile(name, path);
    if (rc != 0)
        LOGX(SYNC_MOD, LOG_FATAL, " set PPPOEInfo to cfgFile  result = %d \n", rc);
}

// Connection instance 1 of object what ("WANIPConnection" or
// "WANPPPConnection") under WANConnectionDevice n; fail_fmt logs a failed add.
int ensure_connection(int n, const char *what, const char *fail_fmt)
{
    char table[WAN_PATH_BUFFER_SIZE];
    snprintf(table, sizeof table, "%s%d.%s.", WCD_PREFIX, n, what);
    int instances[MIB_MAX_INSTANCES] = {0};
    int count = mib_getinstances(table, instances);
    if (count < 0)
        return 0;
    int number = 0;
    // Adds only to an empty table, so a repeated call reuses the existing connection. The new
    // number is not handed back, and build_connection counts on it being 1.
    if (count == 0 && mid_addobj(table, &number) != 0) {
        LOGX(SYNC_MOD, LOG_FATAL, fail_fmt, table);
        return -1;
    }
    // The count follows the new instance too: the management-connection
    // search judges a device by it.
    char name[WAN_PATH_BUFFER_SIZE];
    snprintf(name, sizeof name, "%d.%sNumberOfEntries", n, what);
    set_unsigned(WCD_PREFIX, name, 1);
    return 0;
}

// Adds (op 0) or deletes one connection instance of object what in the
// value tree and writes the count; add_fail_fmt logs a failed add.
int add_del_wan_instance(int op, int *number, const LocateInfo *loc, int max, const char *what,
                         const char *add_fail_fmt)
{
    // number is required for a deletion too, although only an addition passes it on to be filled.
    if (!number || !loc)
        return -1;
    int n = loc->locate[1];
    char table[WAN_PATH_BUFFER_SIZE], inst[WAN_PATH_BUFFER_SIZE], count_name[WAN_PATH_BUFFER_SIZE];
    snprintf(table, sizeof table, "%s%d.%s.", WCD_PREFIX, n, what);
    // Slot 2 of loc matters only for a deletion. An addition gets its instance number from
    // addObjectInstance, which is also given the upper limit max.
    snprintf(inst, sizeof inst, "%s%d.", table, loc->locate[2]);
    snprintf(count_name, sizeof count_name, "%d.%sNumberOfEntries", n, what);
    // The change and the recount share one hold of the lock, so no other thread can alter the
    // table between them. It is released before setParamValue_u, which locks for itself.
    pthread_mutex_lock(&cpe_mib_tree_lock);
    ObjNode *node = nullptr;
    if (op == 0)
        node = addObjectInstance(table, number, max);
    else
        delObjectInstance(inst);
    // Reads as (op != 0 || node) ? count : -1. A failed addition skips the count and takes the
    // error path below, while a deletion is judged by the count alone, whatever delObjectInstance
    // did.
    int count = op != 0 || node ? get_obj_instances_number_under_parentObj_path(table) : -1;
    pthread_mutex_unlock(&cpe_mib_tree_lock);
    if (count < 0) {
        if (op == 0)
            LOGX(SYNC_MOD, LOG_ERROR, add_fail_fmt, table);
        else
            LOGX(SYNC_MOD, LOG_ERROR, "  del  obj instances error :%s.\n", inst);
        return -1;
    }
    char path[WAN_PATH_BUFFER_SIZE];
    param_path(path, WCD_PREFIX, count_name);
    unsigned value = (unsigned)count;
    int rc = setParamValue_u(path, &value);
    // An addition fails when its count cannot be written; a deletion reports 0 regardless of that
    // write.
    return op == 0 ? rc : 0;
}

// The regional edition 101 renames the device's services after a failed
// mixed service: the event is queued and a session asked for.
void name_change_event()
{
    if (U_ISP_MINOR_NAME != 101)
        return;
    add_event(EVENT_NAME_CHANGE, "");
    LOGX("handler", LOG_INFO, "add event X TQ-COM NAME CHANGE\n");
    sem_post(&SEM_INFORM);
}

// Takes back PPP instance i of WANConnectionDevice n after the second
// instance of a mixed service failed: the device and both trees lose it,
// then the count follows. When the device refuses, the instance stays in
// both trees, as it stays on the device.
void undo_mixed_instance(int n, int i)
{
    char inst[WAN_PATH_BUFFER_SIZE];
    snprintf(inst, sizeof inst, "%s%d.WANPPPConnection.%d.", WCD_PREFIX, n, i);
    int number = 0;
    // The device is asked first. Returning on its refusal keeps the stored count in line with an
    // instance that still exists.
    if (mid_delobj(inst, &number) != 0) {
        LOGX(SYNC_MOD, LOG_ERROR, "cannot take back %s\n", inst);
        return;
    }
    LocateInfo loc = {{1, n, i, 0}};
    // Needed here for its recount: operation 1 ends by writing the number of PPP instances that
    // remain.
    add_del_ppp_wan_instance(1, &number, &loc, WAN_INSTANCE_MAX);
}

// The connection path of class cls under WANConnectionDevice n, its
// objects and values; the preparations' results are only logged. 0, or -1
// when the connection instances could not be made.
int build_connection(const MAS_WAN_SERVICE_INFO *svc, int n, int cls,
                     char (&path)[WAN_PATH_BUFFER_SIZE])
{
    // Only class 1 is treated as IP and everything else as PPP, so the caller has to turn away a
    // negative class beforehand.
    bool is_ip = cls == 1;
    const char *what = is_ip ? "WANIPConnection" : "WANPPPConnection";
    // The path names instance 1 for mixed services too. The caller ties the service's name to it,
    // and prepareWCD_PonLinkConfig takes only the device number from it.
    snprintf(path, sizeof path, "%s%d.%s.1.", WCD_PREFIX, n, what);
    int rc = 0;
    // The mixed form exists only in the PPP class. A service with mode 100 that gets its address
    // by DHCP is class 1 and takes the ordinary branch.
    if (!is_ip && isMixWanService(svc) == 1) {
        // Without its two connections the service has no object to name.
        if (addMixBridgeAndRouteWanService(svc, n) != 0)
            return -1;
    } else {
        rc = is_ip ? addInstanceUnderWANIPConnection(n) : addInstanceUnderWANPPPConnection(n);
        if (rc != 0) {
            LOGX(SYNC_MOD, LOG_FATAL, " addInstanceUnder%s wcd_instance_num =%d ,  result =%d\n",
                 what, n, rc);
            return -1;
        }
        // Values can be prepared only once the instance exists, because writing to a path the data
        // model lacks stores nothing. A failure here, such as a mode without words, does not fail
        // the service.
        rc = is_ip ? prepareWANIPConnectionFromWanService(path, svc)
                   : prepareWANPPPConnectionFromWanService(path, svc);
    }
    LOGX(SYNC_MOD, LOG_DEBUG, " prepare %s result =%d\n", path, rc);
    rc = prepareWCD_PonLinkConfig(path, svc);
    LOGX(SYNC_MOD, LOG_DEBUG, " prepareWCD_PonLinkConfig result =%d\n", rc);
    return 0;
}

bool vlan_id_edition()
{
    return U_ISP_NAME == 4 || U_ISP_NAME == 5 || U_ISP_NAME == 6 || U_ISP_NAME == 7 ||
           U_ISP_NAME == 888;
}

} // namespace

// Chooses the connection object for a service: 1 for IP, 2 for PPP, -1 when undecided or null. A
// bridged service (ucConnectType 0) is PPP whatever its ucGetIpMode says, since its type is stored
// as "PPPoE_Bridged" on a PPP connection. A routed one follows ucGetIpMode: 1 (static) gives 1, 2
// gives 2, and 3 is logged and gives -1.
int isWanIPorPPPConnnection(const MAS_WAN_SERVICE_INFO *svc)
{
    if (svc && svc->stWanCfg.ucConnectType == 0)
        return 2;
    int cls = svc ? checkWanConnectType(svc->stWanCfg.ucGetIpMode) : -1;
    if (cls < 0)
        LOGX(SYNC_MOD, LOG_FATAL,
             "failed  : can't  not  sure  the  ip connection  or ppp connection\n");
    return cls;
}

int checkWanConnectType(int ipMode)
{
    return ipMode == 0 || ipMode == 1 ? 1 : ipMode == 2 ? 2 : -1;
}

// Both conditions are needed: mode 100 with ucConnectType 0 is a plain bridged service with a
// single connection. A null record gives 0.
int isMixWanService(const MAS_WAN_SERVICE_INFO *svc)
{
    return svc && svc->stWanCfg.ucConnectMode == 100 && svc->stWanCfg.ucConnectType == 1 ? 1 : 0;
}

int addInstanceUnderWCD(int *number)
{
    int rc = mid_addobj(WCD_PREFIX, number);
    if (rc != 0)
        LOGX(SYNC_MOD, LOG_FATAL, "  add a instance under %s failed ,result =%d\n", WCD_PREFIX,
             rc);
    // The different failure codes of mid_addobj are folded into -1 after the original one has been
    // logged.
    return rc != 0 ? -1 : 0;
}

int addInstanceUnderWANIPConnection(int n)
{
    return ensure_connection(n, "WANIPConnection", "failed: add obj %s\n");
}

int addInstanceUnderWANPPPConnection(int n)
{
    return ensure_connection(n, "WANPPPConnection", "failed: add obj %s \n");
}

// Unlike ensure_connection, this adds a new instance on every call and reports its number, since a
// mixed service needs two in the same table. It does not write the entry count itself.
int addMixServiceInstanceUnderWANPPPConnection(int n, int *number)
{
    char table[WAN_PATH_BUFFER_SIZE];
    snprintf(table, sizeof table, "%s%d.WANPPPConnection.", WCD_PREFIX, n);
    int rc = mid_addobj(table, number);
    if (rc != 0) {
        LOGX(SYNC_MOD, LOG_FATAL, "failed: add obj %s \n", table);
        LOGX(SYNC_MOD, LOG_FATAL,
             " addInstanceUnderWANIPConnection wcd_instance_num =%d ,  result =%d\n", n, rc);
        return -1;
    }
    return 0;
}

// Builds the two PPP connections of a mixed service from one record, first the routed and then the
// bridged one. Both get the same LAN ports and enable flag. If the second cannot be added, the
// first is taken back, so that a half-built pair does not remain unless the device refuses the
// deletion.
int addMixBridgeAndRouteWanService(const MAS_WAN_SERVICE_INFO *svc, int n)
{
    if (!svc)
        return 0;
    // The edits below are made on a copy, so the caller's record keeps mode 100 and its routed
    // type.
    MAS_WAN_SERVICE_INFO copy = *svc;
    char path[WAN_PATH_BUFFER_SIZE];
    int routed = 0, bridged = 0;
    if (addMixServiceInstanceUnderWANPPPConnection(n, &routed) != 0)
        return -1;
    // Mode 1 gives both connections the words "INTERNET"; mode 100 would give them an empty
    // service list.
    copy.stWanCfg.ucConnectMode = 1;
    snprintf(path, sizeof path, "%s%d.WANPPPConnection.%d.", WCD_PREFIX, n, routed);
    prepareWANPPPConnectionFromWanService(path, &copy);
    if (addMixServiceInstanceUnderWANPPPConnection(n, &bridged) != 0) {
        // The instance is taken back before the event asks for a session, so that session does not
        // meet a connection about to disappear.
        undo_mixed_instance(n, routed);
        name_change_event();
        return -1;
    }
    // Only the type changes for the second connection: with 0 the preparation stores
    // "PPPoE_Bridged" and writes no credentials, trigger or idle time.
    copy.stWanCfg.ucConnectType = 0;
    snprintf(path, sizeof path, "%s%d.WANPPPConnection.%d.", WCD_PREFIX, n, bridged);
    return prepareWANPPPConnectionFromWanService(path, &copy);
}

int prepareWANIPConnectionFromWanService(const char *path, const MAS_WAN_SERVICE_INFO *svc)
{
    // With write_empty false, a mode without words ends the preparation before a single value is
    // written.
    if (!path || !svc || set_service_and_lan(path, svc, false) != 0)
        return -1;
    // A connection that is not routed keeps just its service and LAN lists; its addressing and
    // "Enable" are not written here.
    if (svc->stWanCfg.ucConnectType != 1)
        return 0;
    set_text(path, "ConnectionType", "IP_Routed");
    set_unsigned(path, "NATEnabled", svc->stWanCfg.ucNatEnable);
    uint8_t mode = svc->stWanCfg.ucGetIpMode;
    if (mode == 0 || mode == 1)
        set_text(path, "AddressingType", mode == 0 ? "DHCP" : "Static");
    if (mode == 1)
        set_static_addresses(path, svc->stWanIpHostCfg);
    // Written last, so the connection is not marked enabled before its addressing values are in
    // the tree.
    set_unsigned(path, "Enable", svc->ucWanEnable);
    return 0;
}

int prepareWANPPPConnectionFromWanService(const char *path, const MAS_WAN_SERVICE_INFO *svc)
{
    if (!path || !svc)
        return -1;
    // The result is ignored on purpose of the true argument: a mode without words stores an empty
    // list and the rest is still prepared, in contrast to the IP variant.
    set_service_and_lan(path, svc, true);
    if (svc->stWanCfg.ucConnectType == 1)
        set_ppp_routed(path, svc);
    else if (svc->stWanCfg.ucConnectType == 0)
        set_text(path, "ConnectionType", "PPPoE_Bridged");
    // Written for every ucConnectType, even one that is neither 0 nor 1 and therefore leaves
    // "ConnectionType" as it was.
    set_unsigned(path, "Enable", svc->ucWanEnable);
    return 0;
}

int prepareWCD_PonLinkConfig(const char *path, const MAS_WAN_SERVICE_INFO *svc)
{
    LocateInfo loc;
    // loc has no initial value and is usable only after path_locate has returned 0.
    if (!path || !svc || path_locate(path, &loc) != 0)
        return -1;
    debug_locate(loc.locate);
    char link[WAN_PATH_BUFFER_SIZE];
    // The link configuration belongs to the device, not to one connection, so the two connections
    // of a mixed service share it.
    snprintf(link, sizeof link, "%s%d.X_KV_WANGponLinkConfig.", WCD_PREFIX, loc.locate[1]);
    const MAS_WAN_VLAN_CFG &vlan = svc->stWanVlanCfg;
    bool jn = U_ISP_NAME == 3;
    // Only VLAN modes 1 and 3 carry a tag to store; for others just "Enable" is written. The
    // numbers differ between record and data model: record mode 3 becomes "Mode" 1 and record mode
    // 1 becomes "Mode" 2. With mode 3, VLAN 46 and priority 5, the stored values are Mode 1,
    // VLANIDMark 46 and 802-1pMark 5. Edition 3 has parameter names of its own and stores 1 for
    // both modes.
    if (vlan.ucVlanMode == 1 || vlan.ucVlanMode == 3) {
        if (jn)
            set_unsigned(link, "X_JN_VLANEnabled", 1);
        else
            set_unsigned(link, "Mode", vlan.ucVlanMode == 3 ? 1 : 2);
        unsigned id = vlan.stCvlan.usVlanId;
        set_unsigned(link, jn ? "X_JN_VLAN" : "VLANIDMark", id);
        // These editions hold the VLAN number twice, under "VLANID" as well as "VLANIDMark".
        if (vlan_id_edition())
            set_unsigned(link, "VLANID", id);
        set_unsigned(link, jn ? "X_JN_802_1p" : "802-1pMark", vlan.stCvlan.ucCos);
    }
    set_unsigned(link, "Enable", 1);
    return 0;
}

int add_del_ip_wan_instance(int op, int *number, const LocateInfo *loc, int max)
{
    return add_del_wan_instance(op, number, loc, max, "WANIPConnection",
                                "  add  obj instances error :%s.\n");
}

int add_del_ppp_wan_instance(int op, int *number, const LocateInfo *loc, int max)
{
    return add_del_wan_instance(op, number, loc, max, "WANPPPConnection",
                                "  add  obj instances error :%s\n");
}

// Turns one service record into objects: a new device, then its connection with values, then the
// entry that ties the service's name to the connection's path. The order is fixed, since each step
// needs the number or path made by the one before. A failure after the first step leaves the new
// device in place.
int add_wan_service_objects(const MAS_WAN_SERVICE_INFO *svc, int *wcd)
{
    int n = 0;
    if (wcd)
        *wcd = 0;
    if (!svc) {
        LOGX(SYNC_MOD, LOG_FATAL, "pstWanService is NULL\n");
        return -1;
    }
    int rc = addInstanceUnderWCD(&n);
    // Handed out before the result is checked, so that after a later failure the caller still
    // knows which device to pass to remove_wan_connection_device.
    if (wcd)
        *wcd = n;
    if (rc != 0) {
        LOGX(SYNC_MOD, LOG_FATAL, " AddInstanceUnderWCD  Fail :result=%d\n", rc);
        return -1;
    }
    int cls = isWanIPorPPPConnnection(svc);
    if (cls < 0) {
        LOGX(SYNC_MOD, LOG_FATAL, " isWanIPorPPPConnnection  Fail :result=%d\n", cls);
        return -1;
    }
    char path[WAN_PATH_BUFFER_SIZE];
    if (build_connection(svc, n, cls, path) != 0)
        return -1;
    char name[WAN_NAME_TEXT_SIZE];
    copy_field_text(name, sizeof name, svc->stWanCfg.aucName, MAS_WAN_NAME_SIZE);
    // The name entry's result is the result of the whole call, so -1 is not the only sign of
    // failure to expect if that function has other codes.
    return newWanName2InstancePathEntry(path, name);
}

int remove_wan_connection_device(int n)
{
    char inst[WAN_PATH_BUFFER_SIZE];
    snprintf(inst, sizeof inst, "%s%d.", WCD_PREFIX, n);
    int number = 0;
    return mid_delobj(inst, &number);
}

CPE_C_BEGIN

CPE_API int ipv4_v6_mode_type = 0;

// out must hold WAN_SERVICE_LIST_SIZE bytes and is left untouched when the mode has no row. Mode 4
// gives "VOICE" when U_ISP_NAME is 3 and "VOIP" otherwise; mode 1 gives "INTERNET" in both cases
// because its row has no separate edition text.
CPE_API int getServiceNameByType(char *out, int mode)
{
    if (!out)
        return -1;
    for (const ServiceWords &w : SERVICE_WORDS)
        if (w.mode == mode) {
            strcpy_s(out, U_ISP_NAME == 3 && w.edition3 ? w.edition3 : w.words,
                     WAN_SERVICE_LIST_SIZE);
            return 0;
        }
    return -1;
}

// Appends to out rather than replacing it, so out must hold a terminated string on entry, normally
// an empty one. Bits 0 to 3 of the first byte stand for Ethernet ports 1 to 4, and the eight bits
// of the second for WLAN 1 to 8. Bytes 0x05 and 0x01 list Ethernet 1, Ethernet 3 and WLAN 1,
// separated by commas.
CPE_API void prepareLanInterfaceStrByPortBind(char *out, const uint8_t *portBind, int size)
{
    if (!out) {
        LOGX(SYNC_MOD, LOG_DEBUG, "lanInterfaceStr is null\n");
        return;
    }
    if (!portBind) {
        LOGX(SYNC_MOD, LOG_DEBUG, "stWanPortBind is null\n");
        return;
    }
    LOGX(SYNC_MOD, LOG_DEBUG, "lanInterfaceStr = %s, ucFeBind = %d\n", out, portBind[0]);
    char item[WAN_PATH_BUFFER_SIZE];
    for (int bit = 0; bit < 4; bit++)
        if (portBind[0] & (1u << bit)) {
            snprintf(item, sizeof item, "%s%d", LAN_ETHERNET, bit + 1);
            paramCat(out, item, ",", size);
        }
    for (int bit = 0; bit < 8; bit++)
        if (portBind[1] & (1u << bit)) {
            snprintf(item, sizeof item, "%s%d", LAN_WLAN, bit + 1);
            paramCat(out, item, ",", size);
        }
    LOGX(SYNC_MOD, LOG_DEBUG, "#########lanInterfaceStr = %s\n", out);
}

CPE_API void dumpWanService(const MAS_WAN_SERVICE_INFO *svc)
{
    // Leaves early when the log level would suppress the lines anyway, which saves the copies and
    // the many log calls. The level is read atomically because another thread may change it.
    if (!svc || __atomic_load_n(&def_level, __ATOMIC_RELAXED) < LOG_INFO)
        return;
    const MAS_WAN_CFG &c = svc->stWanCfg;
    const MAS_WAN_IPHOST_CFG &h = svc->stWanIpHostCfg;
    const MAS_WAN_PPPOE_CFG &p = svc->stWanPppoeCfg;
    const MAS_WAN_VLAN_CFG &v = svc->stWanVlanCfg;
    char name[WAN_NAME_TEXT_SIZE], user[sizeof p.aucUserName + 1];
    copy_field_text(name, sizeof name, c.aucName, MAS_WAN_NAME_SIZE);
    // The user name is copied for the log, but the password is left out of the dump altogether.
    copy_field_text(user, sizeof user, p.aucUserName, sizeof p.aucUserName);
#define DUMP(fmt, ...) LOGX("tr069_mib", LOG_INFO, "pstSrv->" fmt, __VA_ARGS__)
    LOGX("tr069_mib", LOG_INFO, "input MAS_WAN_SRVICE_INFO............\n");
    DUMP("stWanCfg.ucWanIndex:%d\n", c.ucWanIndex);
    DUMP("stWanCfg.aucName:%s\n", name);
    DUMP("stWanCfg.ucConnectMode:%d\n", c.ucConnectMode);
    DUMP("stWanCfg.ucConnectType:%d\n", c.ucConnectType);
    DUMP("stWanCfg.ucGetIpMode:%d\n", c.ucGetIpMode);
    DUMP("stWanCfg.ucNatEnable:%d\n", c.ucNatEnable);
    DUMP("stWanIpHostCfg.uiIpAddress:%d\n", (int)h.uiIpAddress);
    DUMP("stWanIpHostCfg.uiNetMask:%d\n", (int)h.uiNetMask);
    DUMP("stWanIpHostCfg.uiGateway:%d\n", (int)h.uiGateway);
    DUMP("stWanIpHostCfg.uiPrimaryDns:%d\n", (int)h.uiPrimaryDns);
    DUMP("stWanIpHostCfg.uiSecondaryDns:%d\n", (int)h.uiSecondaryDns);
    DUMP("stWanPppoeCfg.aucUserName:%s\n", user);
    DUMP("stWanPppoeCfg.ucDiaPattern:%d\n", p.ucDiaPattern);
    DUMP("stWanPppoeCfg.ucProxyEnable:%d\n", p.ucProxyEnable);
    DUMP("stWanVlanCfg.ucVlanMode:%d\n", v.ucVlanMode);
    DUMP("stWanVlanCfg.stCvlan.usVlanId:%d\n", v.stCvlan.usVlanId);
    DUMP("stWanVlanCfg.stCvlan.ucCos:%d\n", v.stCvlan.ucCos);
    DUMP("stWanVlanCfg.ucTranslationEnable:%d\n", v.ucTranslationEnable);
    DUMP("stWanVlanCfg.stTransCvlan.usVlanId:%d\n", v.stTransCvlan.usVlanId);
    DUMP("stWanVlanCfg.stTransCvlan.ucCos:%d\n", v.stTransCvlan.ucCos);
    DUMP("stWanPortBind.ucFeBind:%d\n", svc->stWanPortBind.ucFeBind);
    DUMP("stWanPortBind.ucWlanBind:%d\n", svc->stWanPortBind.ucWlanBind);
#undef DUMP
    LOGX("tr069_mib", LOG_INFO, "input MAS_WAN_SERVICE_INFO END........\n");
}

// Drops the new device's number, so this entry suits callers that need only the result.
CPE_API int addTr069DataModelFromNotify(const MAS_WAN_SERVICE_INFO *svc)
{
    return add_wan_service_objects(svc, nullptr);
}

CPE_C_END
