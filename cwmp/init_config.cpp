// Start-up values taken from the gateway: the global switches and the
// device identity from the configuration library (linked directly: the
// device library is not known yet when they are read), and the management
// channel's address.
#include "init.h"

#include <string.h>

#include "event.h"
#include "kv_services.h"
#include "logger.h"
#include "mib_create.h"
#include "mib_operation.h"
#include "mib_save.h"
#include "tr069_channel_update.h"
#include "utils.h"
#include "wan_update_manage.h"

namespace {

// Copies gateway settings into the agent's globals and its value tree. initGlobeParam tolerates a
// failed read of the save period, enable switch or ISP name, and itself fails only when the UDP
// echo set-up returns a negative result. confirmDeviceInfoInMib carries the identity strings from
// their getters to the tree through a local array. tr069IPInit chooses the management address: the
// channel file decides whether the PPPoE parameter file is tried, and the WAN check is the
// fallback. Whichever route succeeds hands its address to set_tr069_ipaddr1.
const int IP_MODE_PPPOE = 3;
// Goes into Tr069IpInfo.mode, which is numbered differently from the channel file's ip_mode: a
// channel read as 3 is stored as 2.
const int PPPOE_MODE = 2;
const char *const DEFAULT_CHANNEL_IFNAME = "voip0";

// One identity value: its getter, the value-tree path and the log label.
struct IdentityRow {
    kv_cfg_getter getter;
    const char *getter_name;
    const char *path;
    const char *label;
};

// Row order is both the reading and the writing order, and values[i] belongs to row i.
const IdentityRow IDENTITY[] = {
    {dev_ProductClass, "dev_ProductClass", "InternetGatewayDevice.DeviceInfo.ProductClass",
     "productClass"},
    {dev_SerialNumber, "dev_SerialNumber", "InternetGatewayDevice.DeviceInfo.SerialNumber",
     "serialNumber"},
    {dev_SoftwareVersion_Wrapper, "dev_SoftwareVersion_Wrapper",
     "InternetGatewayDevice.DeviceInfo.SoftwareVersion", "softwareVersion"},
    {dev_HardwareVersion_Wrapper, "dev_HardwareVersion_Wrapper",
     "InternetGatewayDevice.DeviceInfo.HardwareVersion", "hardwareVersion"},
};
// Derived from the table, so an added row also enlarges the value array and both loops of
// confirmDeviceInfoInMib.
const int IDENTITY_COUNT = sizeof IDENTITY / sizeof IDENTITY[0];

// The period is applied only when the getter returns 0; after a failure the earlier setting stays,
// although the log line still prints the local value.
void read_save_period(void)
{
    unsigned int period = 0;
    int locate[4] = {0};
    int rc = dev_X_KVT_AGENT_CfgSavePeriod(0, &period, locate);
    LOGX("init", LOG_FATAL, "  X_KVT_AGENT_CfgSavePeriod =%d \n", (int)period);
    if (rc == 0)
        setCfgSavePeriodNew(period);
}

// Only the exact, case-sensitive words "enable" and "disable" change tr069enable_flag. A failed
// read or another text, such as "Enable", leaves it as it was.
void read_tr069_enable(void)
{
    char text[KV_TR069_ENABLE_SIZE] = "";
    int locate[4] = {0};
    int rc = dev_X_KVT_AGENT_Tr069Enable(0, text, locate);
    // Must come before the text is logged and compared, since a value that fills the whole buffer
    // could otherwise lack its NUL.
    text[sizeof text - 1] = '\0';
    LOGX("init", LOG_FATAL, " Tr069Enable =%s \n", text);
    if (rc != 0)
        return;
    if (strcmp(text, "enable") == 0)
        tr069enable_flag = 1;
    else if (strcmp(text, "disable") == 0)
        tr069enable_flag = 0;
}

void read_isp_name(void)
{
    char text[KV_ISP_NAME_SIZE] = "";
    int locate[4] = {0};
    // Cleared before the read, so a failed getter leaves an empty name rather than an old one.
    memset(ISPName, 0, sizeof ISPName);
    if (dev_X_KVT_AGENT_ISPName(0, text, locate) == 0) {
        text[sizeof text - 1] = '\0';
        strcpy_s(ISPName, text, sizeof ISPName);
    }
}

// The address of a PPPoE channel from its parameter file into *info. 0, or
// the reader's failure (info untouched).
int pppoe_address(Tr069IpInfo *info)
{
    char ifname[TR069_IFNAME_SIZE] = "", ip[TR069_IP_TEXT_SIZE] = "",
         mask[TR069_IP_TEXT_SIZE] = "", gw[TR069_IP_TEXT_SIZE] = "",
         dns1[TR069_IP_TEXT_SIZE] = "", dns2[TR069_IP_TEXT_SIZE] = "";
    int rc = read_tr069_pppoe_param_file(ifname, ip, mask, gw, dns1, dns2);
    LOGX("init", LOG_INFO, "Read Tr069PPPoEParam ,res = %d\n", rc);
    if (rc != 0) {
        LOGX("init", LOG_FATAL, "Read Tr069PPPoEParam error ,res = %d\n", rc);
        return rc;
    }
    LOGX("init", LOG_INFO,
         "Read Tr069PPPoEParam file OK ,wan ip = %s\n wan netmask = %s\n wan gateway = %s\n", ip,
         mask, gw);
    // Done only after a successful read, which keeps the caller's *info unchanged on failure;
    // fields not set below end up zero.
    memset(info, 0, sizeof *info);
    strcpy_s(info->ip, ip, sizeof info->ip);
    strcpy_s(info->netmask, mask, sizeof info->netmask);
    strcpy_s(info->gateway, gw, sizeof info->gateway);
    strcpy_s(info->interfaceName, ifname, sizeof info->interfaceName);
    info->mode = PPPOE_MODE;
    return 0;
}

// Reads the channel file into the channel values; true for a PPPoE channel.
bool read_channel(void)
{
    int type = 0, mode = 0;
    char ifname[TR069_IFNAME_SIZE] = "";
    int rc = read_tr069_channel_file(&type, &mode, ifname);
    if (rc != 0) {
        LOGX("all", LOG_DEBUG, "Read Tr069 Channel File error ,res = %d\n", rc);
        // Only the interface name gets a default here. Service type and IP mode keep their earlier
        // values, and the false result sends tr069IPInit to the WAN check.
        strcpy_s(tr069ChannelInterfaceName, DEFAULT_CHANNEL_IFNAME,
                 sizeof tr069ChannelInterfaceName);
        return false;
    }
    LOGX("all", LOG_DEBUG, "serviceType = %d , ip_mode = %d , interfaceName = %s\n", type, mode,
         ifname);
    tr069ChannelServiceType = type;
    tr069ChannelIPMode = mode;
    strcpy_s(tr069ChannelInterfaceName, ifname, TR069_IFNAME_SIZE);
    return mode == IP_MODE_PPPOE;
}

// The first check of the WAN middleware's list; its result.
int first_wan_check(void)
{
    Tr069IpInfo found;
    memset(&found, 0, sizeof found);
    LOGX("init", LOG_DEBUG, "Check TR069 wan ip first time \n");
    int rc = new_gmp_check_wan_ip_update(&found);
    LOGX("init", LOG_DEBUG, "Check TR069 wan ip first time  end res =%d\n", rc);
    if (rc != 0) {
        LOGX("init", LOG_FATAL, "Check TR069 wan ip first time return result=%d\n", rc);
        return rc;
    }
    LOGX("all", LOG_INFO,
         "Check wan ip when boot ,wan mode = %d\n wan ip = %s\n wan netmask = %s\n wan gateway = "
         "%s\n",
         found.mode, found.ip, found.netmask, found.gateway);
    set_tr069_ipaddr1(&found); // mode stays 0: the check sets only the address fields
    return 0;
}

} // namespace

int initGlobeParam(void)
{
    read_save_period();
    read_tr069_enable();
    read_isp_name();
    tr143UDPEchoDataInit();
    int rc = tr143UDPEchoEnableInit();
    // A positive result is not an error and is returned to the caller as 0.
    if (rc < 0) {
        LOGX("tr069_devfun", LOG_FATAL, "tr143UDPEchoEnableInit error! result = %d\n", rc);
        return rc;
    }
    return 0;
}

// Reads every value before writing one, so a failed getter leaves the tree untouched. The writes
// are not undone: if row 2 fails, rows 0 and 1 already hold their new values.
int confirmDeviceInfoInMib(void)
{
    char values[IDENTITY_COUNT][PARAM_VALUE_SIZE];
    memset(values, 0, sizeof values);
    for (int i = 0; i < IDENTITY_COUNT; i++) {
        // Zeroed anew for each getter, so nothing left from one call reaches the next.
        int locate[4] = {0};
        int rc = IDENTITY[i].getter(0, values[i], locate);
        values[i][PARAM_VALUE_SIZE - 1] = '\0';
        if (rc != 0) {
            LOGX("tr069_devfun", LOG_FATAL, " %s failed res=%d\n", IDENTITY[i].getter_name, rc);
            return -1;
        }
    }
    for (int i = 0; i < IDENTITY_COUNT; i++) {
        int rc = setParamValue_s(IDENTITY[i].path, values[i]);
        if (rc != 0) {
            LOGX("tr069_devfun", LOG_FATAL, " setParamValue_s failed res=%d\n", rc);
            LOGX("tr069_devfun", LOG_FATAL, " %s=%s\n", IDENTITY[i].label, values[i]);
            return -1;
        }
    }
    return 0;
}

// A PPPoE channel whose parameter file cannot be read falls through to the WAN check. The PPPoE
// error is then only logged, and the caller sees the WAN check's result.
int tr069IPInit(void)
{
    if (read_channel()) {
        Tr069IpInfo info;
        if (pppoe_address(&info) == 0) {
            set_tr069_ipaddr1(&info);
            return 0;
        }
    }
    return first_wan_check();
}
