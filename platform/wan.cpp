// WAN middleware stand-in: the WAN manager's services from sim/wan_services
// (format in kv_wan.h), plus the interface-name and service-type look-ups.
#include "kv_wan.h"

#include <arpa/inet.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <fstream>
#include <sstream>
#include <string>

#include "sim.h"

namespace {

struct ServiceLine {
    MAS_WAN_SERVICE_INFO info;
    std::string ifname;
};

uint32_t host_order_address(const std::string &text)
{
    struct in_addr a;
    return inet_pton(AF_INET, text.c_str(), &a) == 1 ? ntohl(a.s_addr) : 0;
}

void copy_text(char *dst, size_t size, const std::string &src)
{
    snprintf(dst, size, "%s", src.c_str());
}

void apply_word(ServiceLine &s, const std::string &key, const std::string &value)
{
    MAS_WAN_IPHOST_CFG &ip = s.info.stWanIpHostCfg;
    if (key == "mode")
        s.info.stWanCfg.ucConnectMode = (uint8_t)strtoul(value.c_str(), nullptr, 0);
    else if (key == "name")
        copy_text(s.info.stWanCfg.aucName, sizeof s.info.stWanCfg.aucName, value);
    else if (key == "ip")
        ip.uiIpAddress = host_order_address(value);
    else if (key == "mask")
        ip.uiNetMask = host_order_address(value);
    else if (key == "gw")
        ip.uiGateway = host_order_address(value);
    else if (key == "dns1")
        ip.uiPrimaryDns = host_order_address(value);
    else if (key == "dns2")
        ip.uiSecondaryDns = host_order_address(value);
    else if (key == "ifname")
        s.ifname = value;
}

ServiceLine parse_line(const std::string &line)
{
    ServiceLine s;
    memset(&s.info, 0, sizeof s.info);
    std::istringstream words(line);
    std::string w;
    while (words >> w) {
        size_t eq = w.find('=');
        if (eq != std::string::npos)
            apply_word(s, w.substr(0, eq), w.substr(eq + 1));
    }
    return s;
}

// Calls visit(service, index) for each service line; the number of lines.
template <typename F> int for_each_service(F visit)
{
    char file[512];
    if (sim_path("wan_services", file, sizeof file) != 0)
        return 0;
    std::ifstream in(file);
    std::string line;
    int count = 0;
    while (std::getline(in, line)) {
        size_t start = line.find_first_not_of(" \t\r");
        if (start == std::string::npos || line[start] == '#')
            continue;
        visit(parse_line(line), count++);
    }
    return count;
}

struct TypeWord {
    const char *words;
    int type;
};

const TypeWord TYPE_WORDS[] = {
    {"TR069", 0},          {"INTERNET", 1},        {"TR069,INTERNET", 2},
    {"OTHER", 3},          {"IPTV", 3},            {"VOIP", 4},
    {"VOICE", 4},          {"VOIP,INTERNET", 5},   {"VOICE,INTERNET", 5},
    {"RADIUS", 7},         {"RADIUS,INTERNET", 8}, {"TR069,VOIP", 16},
    {"TR069,VOICE", 16},   {"TR069,VOIP,INTERNET", 17}, {"TR069,VOICE,INTERNET", 17},
};

} // namespace

SIM_API int MAS_Init(int moduleId)
{
    sim_journal("MAS_Init %d", moduleId);
    return 0;
}

SIM_API int initWanConnChangeRecordTbl(void)
{
    sim_journal("initWanConnChangeRecordTbl");
    return 0;
}

SIM_API int MAS_GetAllWanServiceApi(int moduleId, MasWanServiceList *list)
{
    (void)moduleId;
    if (!list)
        return -1;
    memset(list, 0, sizeof *list);
    long forced = sim_read_int("wan_services_result", 0);
    if (forced != 0)
        return (int)forced;
    int count = for_each_service([list](const ServiceLine &s, int i) {
        if (i < MAS_WAN_SERVICE_MAX)
            list->astService[i] = s.info;
    });
    list->ucCount = (uint8_t)(count > 255 ? 255 : count);
    return 0;
}

SIM_API int gl3_web_get_ifname_by_name(const char *wanName, char *ifname, size_t size)
{
    if (!wanName || !ifname || size == 0)
        return -1;
    std::string found;
    for_each_service([&](const ServiceLine &s, int) {
        if (found.empty() && strcmp(s.info.stWanCfg.aucName, wanName) == 0)
            found = s.ifname;
    });
    if (found.empty())
        return -1;
    copy_text(ifname, size, found);
    return 0;
}

SIM_API int getServiceTypeByName(const char *serviceList, int *type)
{
    if (!serviceList || !type)
        return -1;
    for (const TypeWord &w : TYPE_WORDS) {
        if (strcmp(w.words, serviceList) == 0) {
            *type = w.type;
            return 0;
        }
    }
    *type = 100;
    return -1;
}

// ---- debug dump of the WAN manager (raw-block notice 1002) ----

SIM_API void dumpAllWanService(int flag)
{
    int count = for_each_service([flag](const ServiceLine &s, int i) {
        if (!flag)
            return;
        struct in_addr a;
        char ip[INET_ADDRSTRLEN];
        a.s_addr = htonl(s.info.stWanIpHostCfg.uiIpAddress);
        inet_ntop(AF_INET, &a, ip, sizeof ip);
        printf("  wan service %d: name=%s mode=%d ip=%s\n", i, s.info.stWanCfg.aucName,
               s.info.stWanCfg.ucConnectMode, ip);
    });
    fflush(stdout);
    sim_journal("dumpAllWanService %d %d", flag, count);
}
