// WAN middleware and port-mapping stand-ins of the remote WAN
// configuration: a service record filled from the data model of its
// connection, the record dumps, and the port-mapping re-application after
// a WAN service was re-created.
//
// The record conversions live in the agent's process and read the
// connection's values from the agent's value tree (getParamValue_s, looked
// up at run time); the instance must exist in the agent's access tree.
// The dumps print on standard output and never show a password. The
// port-mapping calls journal "NAME -> RC"; sim/devret/<function> orders
// their result.
#include "kv_portmapping.h"
#include "kv_wan.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

#include "agent_fn.h"
#include "sim.h"

namespace {

const int VALUE_SIZE = 512; // the agent's value buffers

// The agent's exported functions, looked up in the process.
struct AgentApi {
    void *(*search)(const char *path);
    int (*get)(const char *path, char *value);
};

bool agent_api(AgentApi &api)
{
    return resolve("param_search", api.search) && resolve("getParamValue_s", api.get);
}

// A text field of a record, bounded by its width.
template <size_t N> std::string text_of(const char (&field)[N])
{
    return std::string(field, strnlen(field, N));
}

// Copies text into a record's field, cut to its width (a full field keeps
// no terminator, as the middleware's records do).
template <size_t N> void put_field(char (&field)[N], const std::string &text)
{
    memset(field, 0, N);
    memcpy(field, text.data(), text.size() < N ? text.size() : N);
}

// The value of the parameter path in the agent's value tree ("" when none).
std::string value_of(const AgentApi &api, const std::string &path)
{
    char buf[VALUE_SIZE] = "";
    api.get(path.c_str(), buf);
    buf[VALUE_SIZE - 1] = '\0';
    return buf;
}

uint8_t flag_of(const std::string &text) { return text == "1" || text == "true" ? 1 : 0; }

// Fills item's service record from the connection conn ("WANIPConnection"
// or "WANPPPConnection") at locate. 0, or -1 when the agent's functions or
// the instance are missing.
int prepare_from_model(const int32_t locate[4], void *item, const char *conn)
{
    AgentApi api;
    if (!locate || !item || !agent_api(api))
        return -1;
    const bool ppp = strcmp(conn, "WANPPPConnection") == 0;
    const std::string wcd = "InternetGatewayDevice.WANDevice." + std::to_string(locate[0]) +
                            ".WANConnectionDevice." + std::to_string(locate[1]) + ".";
    const std::string inst = wcd + conn + "." + std::to_string(locate[2]) + ".";
    if (!api.search(inst.c_str()))
        return -1;
    MAS_WAN_SERVICE_INFO svc;
    memset(&svc, 0, sizeof svc);
    MAS_WAN_CFG &cfg = svc.stWanCfg;
    int type = 100;
    getServiceTypeByName(value_of(api, inst + "X_KV_ServiceList").c_str(), &type);
    cfg.ucConnectMode = (uint8_t)type;
    cfg.ucConnectType = value_of(api, inst + "ConnectionType") == "IP_Routed" ? 1 : 0;
    if (ppp)
        cfg.ucGetIpMode = 2;
    else
        cfg.ucGetIpMode = value_of(api, inst + "AddressingType") == "Static" ? 1 : 0;
    cfg.ucNatEnable = flag_of(value_of(api, inst + "NATEnabled"));
    svc.ucWanEnable = flag_of(value_of(api, inst + "Enable"));
    if (ppp)
        put_field(svc.stWanPppoeCfg.aucUserName, value_of(api, inst + "Username"));
    svc.stWanVlanCfg.stCvlan.usVlanId = (uint16_t)strtoul(
        value_of(api, wcd + "X_KV_WANGponLinkConfig.VLANIDMark").c_str(), nullptr, 10);
    memcpy(item, &svc, sizeof svc);
    return 0;
}

// The journalled port-mapping call function on wanName.
int portmapping_call(const char *function, const char *wanName)
{
    if (!wanName)
        return -1;
    int rc = sim_devret(function);
    sim_journal("%s %s -> %d", function, wanName, rc);
    return rc;
}

} // namespace

SIM_API int prepareWanServiceDataFromIpWanDataModel(const int32_t locate[4], void *item)
{
    return prepare_from_model(locate, item, "WANIPConnection");
}

SIM_API int prepareWanServiceDataFromPPPWanDataModel(const int32_t locate[4], void *item)
{
    return prepare_from_model(locate, item, "WANPPPConnection");
}

SIM_API void dumpWanServiceInfo(const MAS_WAN_SERVICE_INFO *svc, int flag)
{
    if (!svc)
        return;
    const MAS_WAN_CFG &cfg = svc->stWanCfg;
    printf("wan service (%d): index=%d name=%s mode=%d type=%d ipmode=%d nat=%d enable=%d "
           "user=%s vlanmode=%d vlan=%d\n",
           flag, cfg.ucWanIndex, text_of(cfg.aucName).c_str(), cfg.ucConnectMode,
           cfg.ucConnectType, cfg.ucGetIpMode, cfg.ucNatEnable, svc->ucWanEnable,
           text_of(svc->stWanPppoeCfg.aucUserName).c_str(), svc->stWanVlanCfg.ucVlanMode,
           svc->stWanVlanCfg.stCvlan.usVlanId);
    fflush(stdout);
}

SIM_API void dumpWanExtendInfo(const RemoteWanServiceInfo *item, int flag)
{
    if (!item)
        return;
    printf("wan extend (%d): ipMode=%u connectionTrigger=%u idleDisconnectTime=%u "
           "multicastVlan=%u\n",
           flag, item->ipMode, item->connectionTrigger, item->idleDisconnectTime,
           item->multicastVlan);
    fflush(stdout);
}

SIM_API int sync_all_portmapping_by_wanname(const char *wanName)
{
    return portmapping_call("sync_all_portmapping_by_wanname", wanName);
}

SIM_API int del_all_portmapping_by_wanname(const char *wanName)
{
    return portmapping_call("del_all_portmapping_by_wanname", wanName);
}
