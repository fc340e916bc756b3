/*
 * Stands in for the reset and diagnostics calls: each is journalled before its ordered code is
 * looked up, so a call told to fail still leaves its line.
 */
#include "kv_diag.h"

// Journals name and answers its ordered code.
static int call(const char *name)
{
    sim_journal("%s", name);
    return sim_devret(name);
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
    // Does not go through call(), whose journal line has no room for arguments.
    sim_journal("lan_ethernetconfig_multicastvlan %d %d %s", operation, port, vlan ? vlan : "");
    return sim_devret("lan_ethernetconfig_multicastvlan");
}
