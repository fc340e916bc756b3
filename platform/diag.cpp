#include "kv_diag.h"

#include <stdio.h>

// Journals name and answers sim/<name>_result.
static int call(const char *name)
{
    sim_journal("%s", name);
    char result[96];
    snprintf(result, sizeof result, "%s_result", name);
    return (int)sim_read_int(result, 0);
}

int factory_reset(void)
{
    return call("factory_reset");
}

int update_TraceRoute_RouteHops_Instance(void)
{
    return call("update_TraceRoute_RouteHops_Instance");
}

int download_diagnostic_end_notify_deal(void)
{
    return call("download_diagnostic_end_notify_deal");
}

int upload_diagnostic_end_notify_deal(void)
{
    return call("upload_diagnostic_end_notify_deal");
}

int lan_ethernetconfig_multicastvlan(int operation, int port, const char *vlan)
{
    sim_journal("lan_ethernetconfig_multicastvlan %d %d %s", operation, port, vlan ? vlan : "");
    return (int)sim_read_int("lan_ethernetconfig_multicastvlan_result", 0);
}
