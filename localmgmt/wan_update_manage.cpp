// The management WAN and the IPTV channel over the WAN middleware's list,
// and the search of the management connection in the data model.
#include "wan_update_manage.h"

#include <semaphore.h>
#include <stdio.h>
#include <string.h>

#include "TRF_param.h"
#include "call_dev_func.h"
#include "event.h"
#include "logger.h"
#include "mib_create.h"
#include "mib_operation.h"
#include "utils.h"

namespace {

const char *const LAN_ACS_ENABLE = "InternetGatewayDevice.ManagementServer.LANACSEnable";
const char *const LAN_ADDRESS_FUNC = "dev_DHCP_server_config_IPInterface_IPInterfaceIPAddress";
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
    if (list->ucCount > MAS_WAN_SERVICE_MAX) {
        LOGX("handler", LOG_ERROR, "WAN service count %d above %d\n", list->ucCount,
             MAS_WAN_SERVICE_MAX);
        return -1;
    }
    return 0;
}

void set_text(char *field, size_t size, const char *text)
{
    memset(field, 0, size);
    strcpy_s(field, text, size);
}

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
    char text[TR069_IP_TEXT_SIZE] = "";
    inet_ltop(&word, text, sizeof text);
    set_text(field, size, text);
}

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
    add_event(EVENT_VALUE_CHANGE, "");
    set_old_tr069_ip(ip);
    LOGX("event", LOG_FATAL, "post SEM_INFORM.\n");
    sem_post(&SEM_INFORM);
}

// Reads a device text of connection 1 of WCD n.
void read_dev_text(const char *func, LocateInfo *loc, char (&text)[DEV_TEXT_SIZE])
{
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
    if (call_dev_func(enable_func, 0, &enable, loc, 'b') != 0 || enable != 1)
        return false;
    char list[DEV_TEXT_SIZE];
    read_dev_text(service_func, loc, list);
    getServiceTypeByName(list, serviceType);
    return true;
}

unsigned connection_count(int n, const char *what)
{
    char path[WAN_PATH_BUFFER_SIZE];
    snprintf(path, sizeof path, "%s%d.%s", WCD_PREFIX, n, what);
    unsigned count = 0;
    getParamValue_u(path, &count);
    return count;
}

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
    int instances[MIB_MAX_INSTANCES] = {0};
    if (mib_getinstances(WCD_PREFIX, instances) < 0) {
        LOGX("config_restore", LOG_FATAL, " get instances error    \n");
        return -1;
    }
    for (int n : instances) {
        int type = 0, mode = 0; // per device: a judgement never leans on another's values
        if (n <= 0 || isTr069inWCD(n, &type, &mode) != 0)
            continue;
        snprintf(buf, WAN_PATH_BUFFER_SIZE, "%s%d.%s.1.%s", WCD_PREFIX, n,
                 mode == 2 ? "WANPPPConnection" : "WANIPConnection", suffix);
        return 0;
    }
    return -1;
}

} // namespace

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
    uint8_t mode = svc->stWanCfg.ucConnectMode;
    return (mode == 3 || mode == 10) ? 1 : 0;
}

CPE_API int new_gmp_check_wan_ip_update(Tr069IpInfo *info)
{
    return check_wan_ip_update(info, nullptr);
}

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

CPE_API int isTr069inWCD(int n, int *serviceType, int *ipMode)
{
    if (!serviceType || !ipMode)
        return -1;
    LocateInfo loc = {{1, n, 1, 0}};
    if (connection_count(n, "WANIPConnectionNumberOfEntries") == 1) {
        if (!read_enabled_type("dev_WANIPConnection_Enable", "dev_WANIPConnection_ServiceList",
                               &loc, serviceType))
            return -1;
        char addressing[DEV_TEXT_SIZE];
        read_dev_text("dev_WANIPConnection_AddressingType", &loc, addressing);
        if (strcmp(addressing, "DHCP") == 0)
            *ipMode = 0;
        else if (strcmp(addressing, "Static") == 0)
            *ipMode = 1;
        else
            LOGX("handler", LOG_FATAL, " Undefined ip Mode! \n");
    } else if (connection_count(n, "WANPPPConnectionNumberOfEntries") == 1) {
        if (!read_enabled_type("dev_WANPPP_Enable", "dev_WANPPP_ServiceList", &loc, serviceType))
            return -1;
        *ipMode = 2;
    } else {
        LOGX("handler", LOG_DEBUG, " No instance  in this WCD  instance num=%d , \n", n);
        return -1;
    }
    return carries_management(*serviceType) ? 0 : -1;
}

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
