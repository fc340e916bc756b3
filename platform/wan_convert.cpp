// WAN middleware stand-in, conversion calls: a WAN connection of the
// agent's data model into the middleware's service record. The values come
// from the agent's exported single-parameter read (the device getters) and
// its WAN name table; without the agent in the process the calls fail.
// sim/devret/<function> orders a failure (nothing filled). The password
// is not readable and stays empty.
#include "kv_wan.h"

#include <arpa/inet.h>
#include <stdio.h>
#include <string.h>

#include <string>

#include "agent_fn.h"
#include "sim.h"

namespace {

const int VALUE_SIZE = 512; // the agent's single-parameter buffers
const char WCD_PATH[] = "InternetGatewayDevice.WANDevice.%d.WANConnectionDevice.%d.";

struct AgentApi {
    int (*get)(const char *path, char *out);
    const char *(*wan_name)(const char *path);
};

bool agent_api(AgentApi &api)
{
    return resolve("general_get_param_operate", api.get) &&
           resolve("queryWanNameByInstancePath", api.wan_name);
}

// One connection's parameters by name.
struct Reader {
    AgentApi api;
    std::string base; // the connection's instance path, with its dot
    std::string text(const std::string &param, const std::string &under = "") const
    {
        char value[VALUE_SIZE] = "";
        std::string path = (under.empty() ? base : under) + param;
        return api.get(path.c_str(), value) == 0 ? std::string(value) : std::string();
    }
    uint8_t byte(const std::string &param) const
    {
        return (uint8_t)strtoul(text(param).c_str(), nullptr, 10);
    }
    uint32_t address(const std::string &param) const
    {
        struct in_addr a;
        return inet_pton(AF_INET, text(param).c_str(), &a) == 1 ? ntohl(a.s_addr) : 0;
    }
};

template <size_t N> void put_text(char (&field)[N], const std::string &text)
{
    snprintf(field, N, "%s", text.c_str());
}

std::string locate_of(const int32_t locate[4])
{
    return std::to_string(locate[0]) + "." + std::to_string(locate[1]) + "." +
           std::to_string(locate[2]) + "." + std::to_string(locate[3]);
}

// Fills the record at item from the connection object of locate; the
// middleware's result.
int convert(const char *function, const char *object, bool ppp, const int32_t locate[4],
            void *item)
{
    if (!locate || !item)
        return -1;
    int rc = sim_devret(function);
    Reader r;
    char wcd[128];
    snprintf(wcd, sizeof wcd, WCD_PATH, locate[0], locate[1]);
    r.base = std::string(wcd) + object + "." + std::to_string(locate[2]) + ".";
    if (rc == 0 && !agent_api(r.api))
        rc = -1;
    if (rc == 0) {
        MAS_WAN_SERVICE_INFO &s = *(MAS_WAN_SERVICE_INFO *)item;
        memset(&s, 0, sizeof s);
        const char *name = r.api.wan_name(r.base.c_str());
        put_text(s.stWanCfg.aucName, name ? name : r.text("Name"));
        int mode = 100;
        getServiceTypeByName(r.text("X_KV_ServiceList").c_str(), &mode);
        s.stWanCfg.ucConnectMode = (uint8_t)mode;
        s.stWanCfg.ucConnectType = r.text("ConnectionType").find("Routed") != std::string::npos;
        s.stWanCfg.ucNatEnable = r.byte("NATEnabled");
        s.stWanCfg.ucGetIpMode = ppp ? 2 : r.text("AddressingType") == "Static" ? 1 : 0;
        s.ucWanEnable = r.byte("Enable");
        s.stWanVlanCfg.stCvlan.usVlanId =
            (uint16_t)strtoul(r.text("X_KV_WANGponLinkConfig.VLANIDMark", wcd).c_str(), nullptr, 10);
        if (ppp) {
            put_text(s.stWanPppoeCfg.aucUserName, r.text("Username"));
        } else {
            s.stWanIpHostCfg.uiIpAddress = r.address("ExternalIPAddress");
            s.stWanIpHostCfg.uiNetMask = r.address("SubnetMask");
            s.stWanIpHostCfg.uiGateway = r.address("DefaultGateway");
        }
    }
    sim_journal("%s %s -> %d", function, locate_of(locate).c_str(), rc);
    return rc;
}

} // namespace

SIM_API int prepareWanServiceDataFromIpWanDataModel(const int32_t locate[4], void *item)
{
    return convert("prepareWanServiceDataFromIpWanDataModel", "WANIPConnection", false, locate,
                   item);
}

SIM_API int prepareWanServiceDataFromPPPWanDataModel(const int32_t locate[4], void *item)
{
    return convert("prepareWanServiceDataFromPPPWanDataModel", "WANPPPConnection", true, locate,
                   item);
}
