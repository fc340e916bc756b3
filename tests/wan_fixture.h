// WAN manager services for tests: records in the middleware's layout,
// written to the stand-in's sim/wan_list, the remote services other
// programs add, and hex texts of records for the local test client's
// --bytes.
#pragma once

#include <stdio.h>
#include <string.h>

#include <fstream>
#include <string>
#include <vector>

#include "kv_wan.h"

namespace wan_test {

const std::string WCD = "InternetGatewayDevice.WANDevice.1.WANConnectionDevice.";

// A service record: name, mode (ucConnectMode), type (0 bridged, 1 routed)
// and address mode (0 DHCP, 1 static, 2 PPPoE); every other byte 0.
inline MAS_WAN_SERVICE_INFO service(const std::string &name, int mode, int type, int ipMode)
{
    MAS_WAN_SERVICE_INFO s;
    memset(&s, 0, sizeof s);
    snprintf(s.stWanCfg.aucName, sizeof s.stWanCfg.aucName, "%s", name.c_str());
    s.stWanCfg.ucConnectMode = (uint8_t)mode;
    s.stWanCfg.ucConnectType = (uint8_t)type;
    s.stWanCfg.ucGetIpMode = (uint8_t)ipMode;
    s.ucWanEnable = 1;
    return s;
}

// A remote service to add: mode, connect type (0 bridged, 1 routed),
// address mode (0 DHCP, 1 static, 2 PPPoE) and VLAN; enabled, IPv4 only,
// unnamed (the agent names it).
inline RemoteWanServiceInfo remote_service(int mode, int type, int ipMode, int vlan)
{
    RemoteWanServiceInfo s;
    memset(&s, 0, sizeof s);
    s.stWanInfo = service("", mode, type, ipMode);
    s.stWanInfo.stWanCfg.ucWanIndex = 2;
    s.stWanInfo.stWanVlanCfg.ucVlanMode = 3;
    s.stWanInfo.stWanVlanCfg.stCvlan.usVlanId = (uint16_t)vlan;
    s.ipMode = 1;
    return s;
}

// s as a request names it (delete, modify, command line).
inline RemoteWanServiceInfo named(RemoteWanServiceInfo s, const std::string &name)
{
    snprintf(s.stWanInfo.stWanCfg.aucName, sizeof s.stWanInfo.stWanCfg.aucName, "%s", name.c_str());
    return s;
}

// The name of a listed remote service.
inline std::string name_of(const RemoteWanServiceInfo &s)
{
    const char *n = s.stWanInfo.stWanCfg.aucName;
    return std::string(n, strnlen(n, sizeof s.stWanInfo.stWanCfg.aucName));
}

// The listed item named name, or NULL.
inline const RemoteWanServiceInfo *item(const RemoteWanServiceList &list, const std::string &name)
{
    for (int i = 0; i < list.ucCount && i < REMOTE_WAN_LIST_MAX; i++)
        if (name_of(list.astService[i]) == name)
            return &list.astService[i];
    return nullptr;
}

// A host-order IPv4 word of a dotted address.
inline uint32_t address(unsigned a, unsigned b, unsigned c, unsigned d)
{
    return (a << 24) | (b << 16) | (c << 8) | d;
}

// Writes the WAN manager's list to root/sim/wan_list; count (default: the
// number of services) is written as it stands, so a test can give more
// than 8.
inline void write_list(const std::string &root, const std::vector<MAS_WAN_SERVICE_INFO> &services,
                       int count = -1)
{
    MasWanServiceList list;
    memset(&list, 0, sizeof list);
    list.ucCount = (uint8_t)(count < 0 ? (int)services.size() : count);
    for (size_t i = 0; i < services.size() && i < MAS_WAN_SERVICE_MAX; i++)
        list.astService[i] = services[i];
    std::ofstream(root + "/sim/wan_list", std::ios::binary)
        .write((const char *)&list, sizeof list);
}

// The WAN manager's list as the stand-in holds it.
inline MasWanServiceList read_list(const std::string &root)
{
    MasWanServiceList list;
    memset(&list, 0, sizeof list);
    std::ifstream(root + "/sim/wan_list", std::ios::binary).read((char *)&list, sizeof list);
    return list;
}

// Lower-case hex of size bytes at data.
inline std::string hex(const void *data, size_t size)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < size; i++) {
        unsigned char c = ((const unsigned char *)data)[i];
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

} // namespace wan_test
