/*
 * Copies chosen stored parameters from the value tree to the device, picking the steps by edition
 * number. Each restore group pairs a fixed object path with a name table; the object is looked up,
 * its direct parameters are filtered by the table, and each match goes by its full path to
 * general_set_param_operate. Nothing is rolled back: a failed set is logged and the loop moves on.
 * The entry point holds tree_lock across all steps, waits included, and returns 0 whatever the
 * steps gave.
 */
#include "dev_config_restore.h"

#include <pthread.h>
#include <string.h>

#include "boot_version_control.h"
#include "call_dev_func.h"
#include "configFileInitCheck.h"
#include "generalConfig.h"
#include "host_env.h"
#include "kv_pon.h"
#include "logger.h"
#include "mib_operation.h"
#include "utils.h"

#define CONN_REQ_PORT "InternetGatewayDevice.X_KVT_AGENT.X_KVT_COM_connect_req_port"

static const char *const ppp_account_table[] = {"Username", "Password", ""};
static const char *const ssid_table[] = {"SSID", ""};
static const char *const isolation_table[] = {"PortIsolation", ""};

int compare_values(const char *name, const char *const *table)
{
    if (!name || !*name || !table)
        return -1;
    // The empty string ends the table, so a table without a final "" would be read past its end.
    // With ssid_table, "SSID" matches at the first entry, while "Enable" reaches "" and gives -1.
    for (; **table; table++)
        if (strcmp(name, *table) == 0)
            return 0;
    return -1;
}

void config_params_operation(ParamNode *first, const char *const *table)
{
    for (ParamNode *p = first; p; p = p->next) {
        if (compare_values(p->name, table) != 0)
            continue;
        char path[MIB_PATH_SIZE];
        // The setter takes a full path, which is rebuilt from the owner chain: object
        // "...WLANConfiguration.1." and name "SSID" give "...WLANConfiguration.1.SSID".
        if (getParamPath(p, path) != 0)
            continue;
        int rc = general_set_param_operate(path, p->value);
        // Path and code are logged but not the value, since ppp_account_table includes the
        // password. A read-only parameter, for example, shows up here as 1015.
        if (rc != 0)
            LOGX("config_restore", LOG_FATAL, "config restore operation %d result %d path %s\n",
                 1, rc, path);
    }
}

void config_objOnly_operation(const char *objPath, const char *const *table)
{
    if (!objPath || !*objPath)
        return;
    // Searches without creating: getObject would add a missing object to the value tree.
    ObjNode *obj = objNode_search(objPath);
    if (!obj) {
        LOGX("config_restore", LOG_FATAL, " can't find  obj =%s  in objtree \n", objPath);
        return;
    }
    if (!obj->first_param) {
        LOGX("config_restore", LOG_DEBUG, " can't find any param under obj =%s \n", objPath);
        return;
    }
    config_params_operation(obj->first_param, table);
}

void wan_config_restore_private_mode(void)
{
    LOGX("config_restore", LOG_FATAL, "Config restore pppoe wan\n");
    config_objOnly_operation(
        "InternetGatewayDevice.WANDevice.1.WANConnectionDevice.1.WANPPPConnection.1.",
        ppp_account_table);
}

void wlan_config_restore(void)
{
    LOGX("config_restore", LOG_FATAL, "Config wlan params\n");
    config_objOnly_operation("InternetGatewayDevice.LANDevice.1.WLANConfiguration.1.", ssid_table);
}

void single_wifi_isolation_restore(void)
{
    LOGX("config_restore", LOG_FATAL, "Config single_wifi_isolation_restore params.......\n");
    config_objOnly_operation("InternetGatewayDevice.WiFi.X_KV_WLANForGuest.1.", isolation_table);
}

void double_wifi_isolation_restore(void)
{
    LOGX("config_restore", LOG_FATAL, "Config  double_wifi_isolation_restore.......\n");
    config_objOnly_operation("InternetGatewayDevice.WiFi.X_KV_WLANForGuest.2.", isolation_table);
}

// The TR-069 steps of the restore.
static void restore_tr069_settings(int configType)
{
    LOGX("config_restore", LOG_DEBUG, "Begin to restore config params! configType = %d \n",
         configType);
    if (U_ISP_NAME == 10 && update_mib_applied == 1) {
        LOGX("config_restore", LOG_FATAL, "restore pppoe account and ssid after update\n");
        wan_config_restore_private_mode();
        wlan_config_restore();
        // Cleared so that a later call does not write the account and SSID again.
        update_mib_applied = 0;
    }
    unsigned int port = 0;
    // When the read fails, the firewall call below still runs, with port 0.
    if (getParamValue_u(CONN_REQ_PORT, &port) != 0)
        port = 0;
    LOGX("tr069_devfun", LOG_FATAL, "port_value = %d\n", (int)port);
    gl3_firewall_set_tr069_rule(port);
    if (U_ISP_NAME == 904) {
        LOGX("config_restore", LOG_FATAL, "restore guest wifi port isolation\n");
        cpe_sleep_ms(6000);
        single_wifi_isolation_restore();
        cpe_sleep_ms(10000);
        double_wifi_isolation_restore();
    }
}

int dev_config_restore(int configType)
{
    pthread_mutex_lock(&tree_lock);
    restore_tr069_settings(configType);
    if (U_ISP_NAME == 902)
        sync_all_dmz_to_tr069();
    pthread_mutex_unlock(&tree_lock);
    return 0;
}
