// Gateway library (host stand-in): the PPP dial file of a WAN service and
// the diagnostic print of a locator. The dial file's content (which holds
// the password) stays with the gateway: only the call is journalled, and
// sim/devret/setPPPDial2CfgFile steers the result.
#include <string.h>

#include <string>

#include "kv_wan.h"

namespace {

// The WAN name as the caller passed it, bounded by the middleware's width.
std::string wan_name(const char *name)
{
    return name ? std::string(name, strnlen(name, MAS_WAN_NAME_SIZE)) : std::string();
}

} // namespace

SIM_API int setPPPDial2CfgFile(const char *wanName, const char *path)
{
    if (!wanName || !path)
        return -1;
    int rc = sim_devret("setPPPDial2CfgFile");
    sim_journal("setPPPDial2CfgFile %s %s -> %d", wan_name(wanName).c_str(), path, rc);
    return rc;
}

SIM_API void debug_locate(const int32_t locate[4])
{
    if (locate)
        sim_journal("debug_locate %d %d %d %d", locate[0], locate[1], locate[2], locate[3]);
}
