// WAN middleware stand-in, IPv6 calls, and the gateway library's WAN-up
// calls (multicast VLAN, PPP dial configuration): each journals what it was
// handed and answers what sim/devret/<function> orders (0 by default).
#include "kv_wan.h"

#include <string.h>

#include <string>

#include "sim.h"

namespace {

// A record's text, bounded by its field's width.
template <size_t N> std::string text_of(const char (&field)[N])
{
    // A field filled to its last byte has no terminator; strnlen then gives N, so the copy stops
    // at the field's end instead of running into the next member.
    return std::string(field, strnlen(field, N));
}

std::string wan_of(const wan_extend_info *info)
{
    // A null info gives empty text, so the journal line still carries a bare "wan=".
    return info ? text_of(info->wanName) : "";
}

std::string locate_of(const int32_t locate[4])
{
    if (!locate)
        return "-";
    return std::to_string(locate[0]) + "." + std::to_string(locate[1]) + "." +
           std::to_string(locate[2]) + "." + std::to_string(locate[3]);
}

// Journals "function ARGS -> result" and gives the ordered result.
int answer(const char *function, const std::string &args)
{
    // The order is read once, so the journalled result and the returned one cannot differ.
    int rc = sim_devret(function);
    // args goes in through %s, not as the format, so a percent sign in a name or address is
    // printed as it stands.
    sim_journal("%s %s -> %d", function, args.c_str(), rc);
    return rc;
}

} // namespace

SIM_API int MAS_SetIPv6EnableApi(int moduleId, int wanType, int value, wan_extend_info *info)
{
    // With module 5, wanType 1, value 0, a null info and no ordered result, the line is
    // "MAS_SetIPv6EnableApi 5 wanType=1 value=0 wan= -> 0".
    return answer("MAS_SetIPv6EnableApi", std::to_string(moduleId) + " wanType=" +
                                              std::to_string(wanType) + " value=" +
                                              std::to_string(value) + " wan=" + wan_of(info));
}

SIM_API int MAS_SetWanStaticIPv6InfoApi(int moduleId, int wanType, StaticIpv6Info *cfg,
                                        wan_extend_info *info)
{
    std::string args = std::to_string(moduleId) + " wanType=" + std::to_string(wanType) +
                       " wan=" + wan_of(info);
    // A null cfg drops the whole group from addr to prefix, but the call is still journalled and
    // answered.
    if (cfg)
        args += " addr=" + text_of(cfg->acIpv6Addr) + " len=" + std::to_string(cfg->iPreLength) +
                " gw=" + text_of(cfg->acIpv6Gw) + " dns1=" + text_of(cfg->acIpv6PriDns) +
                " dns2=" + text_of(cfg->acIpv6SecDns) + " prefix=" + text_of(cfg->acIpv6prefix);
    return answer("MAS_SetWanStaticIPv6InfoApi", args);
}

SIM_API int MAS_SetWanIPv6IAModeApi(int moduleId, int wanType, int value, wan_extend_info *info)
{
    // The arguments are laid out as for MAS_SetIPv6EnableApi; only the leading function name tells
    // the two lines apart.
    return answer("MAS_SetWanIPv6IAModeApi", std::to_string(moduleId) + " wanType=" +
                                                 std::to_string(wanType) + " value=" +
                                                 std::to_string(value) + " wan=" + wan_of(info));
}

SIM_API int MAS_SetIpv6DsliteCfgApi(int moduleId, Ipv6DsliteCfg *cfg)
{
    std::string args = std::to_string(moduleId);
    // Without cfg the line holds the module number alone.
    if (cfg)
        args += " dslite=" + std::to_string(cfg->dslite) + " aftrMode=" +
                std::to_string(cfg->aftrMode) + " aftr=" + text_of(cfg->aftr);
    return answer("MAS_SetIpv6DsliteCfgApi", args);
}

SIM_API int setWanMulticastVlanData(const MAS_WAN_SERVICE_INFO *svc, int vlan,
                                    const int32_t locate[4])
{
    std::string name = svc ? text_of(svc->stWanCfg.aucName) : "";
    return answer("setWanMulticastVlanData",
                  name + " vlan=" + std::to_string(vlan) + " locate=" + locate_of(locate));
}

SIM_API int modifyPPPDialCfg(const char *wanName, const int32_t locate[4])
{
    // A bare pointer has no array width for text_of to deduce, so the bound is given here. Unlike
    // in setPPPDial2CfgFile, a null name is journalled as empty text and does not fail the call.
    std::string name = wanName ? std::string(wanName, strnlen(wanName, MAS_WAN_NAME_SIZE)) : "";
    return answer("modifyPPPDialCfg", name + " locate=" + locate_of(locate));
}
