// Stand-ins of the gateway's service hooks and directly linked
// configuration getters (behaviour in kv_services.h).
#include "kv_services.h"

#include <stdlib.h>
#include <string.h>

#include <string>

namespace {

// Both prefixes end in a dot, so dev_state can append a leaf name as it is.
const char *const AGENT = "InternetGatewayDevice.X_KVT_AGENT.";
const char *const DEVINFO = "InternetGatewayDevice.DeviceInfo.";

// The code sim/svcret/<name> orders, 0 when unset.
int ordered(const char *name)
{
    // For example, sim/svcret/voip_Configuration holds the result of voip_Configuration.
    std::string key = std::string("svcret/") + name;
    return (int)sim_read_int(key.c_str(), 0);
}

int hook(const char *name)
{
    // Journalled before the code is read, so a hook ordered to fail still leaves its line.
    sim_journal("%s", name);
    return ordered(name);
}

// A text getter: sim file state into value (size bytes).
int text_getter(const char *name, int op, void *value, const std::string &state, size_t size)
{
    sim_journal("%s %d", name, op);
    // Op 0 is the read; any other operation is refused, and so is a null buffer.
    if (op != 0 || !value)
        return -1;
    char *out = static_cast<char *>(value);
    // Emptied before anything can fail, so an ordered error or a missing state file leaves the
    // caller with terminated, empty text.
    out[0] = '\0';
    // An ordered code wins over the state file and is passed on unchanged.
    int rc = ordered(name);
    if (rc != 0)
        return rc;
    // sim_read gives a length, which becomes 0 here; an empty file is thus a success with empty
    // text.
    return sim_read(state.c_str(), out, size) < 0 ? -1 : 0;
}

std::string dev_state(const char *prefix, const char *leaf)
{
    // AGENT with "ISPName" gives "dev/InternetGatewayDevice.X_KVT_AGENT.ISPName", a path below
    // sim/.
    return std::string("dev/") + prefix + leaf;
}

} // namespace

int tr098_port_init(void) { return hook("tr098_port_init"); }

int Tr104VoiceCfgInit(int arg)
{
    // The argument belongs in the journal line, so this hook does not go through hook().
    sim_journal("Tr104VoiceCfgInit %d", arg);
    return ordered("Tr104VoiceCfgInit");
}

int init_portmapping_info(void) { return hook("init_portmapping_info"); }
int register_config_hook(void) { return hook("register_config_hook"); }
int RegisteStatusTimerHandleTask(void) { return hook("RegisteStatusTimerHandleTask"); }
int voip_Configuration(void) { return hook("voip_Configuration"); }
int tr143UDPEchoDataInit(void) { return hook("tr143UDPEchoDataInit"); }
int tr143UDPEchoEnableInit(void) { return hook("tr143UDPEchoEnableInit"); }

int dev_X_KVT_AGENT_CfgSavePeriod(int op, void *value, int *)
{
    // The number is read as text into a local buffer, so the null check in text_getter does not
    // see the caller's value; it is made below.
    char text[32];
    int rc = text_getter("dev_X_KVT_AGENT_CfgSavePeriod", op, text,
                         dev_state(AGENT, "CfgSavePeriod"), sizeof text);
    // The caller's number changes only on success. A null value still returns 0, and text without
    // digits stores 0.
    if (rc == 0 && value)
        *static_cast<unsigned int *>(value) = (unsigned int)strtoul(text, nullptr, 10);
    return rc;
}

int dev_X_KVT_AGENT_Tr069Enable(int op, void *value, int *)
{
    // The size constant is the room the caller must provide, since text_getter cannot see the real
    // buffer; the getters below work the same way.
    return text_getter("dev_X_KVT_AGENT_Tr069Enable", op, value,
                       dev_state(AGENT, "Tr069Enable"), KV_TR069_ENABLE_SIZE);
}

int dev_X_KVT_AGENT_ISPName(int op, void *value, int *)
{
    return text_getter("dev_X_KVT_AGENT_ISPName", op, value, dev_state(AGENT, "ISPName"),
                       KV_ISP_NAME_SIZE);
}

int dev_ProductClass(int op, void *value, int *)
{
    return text_getter("dev_ProductClass", op, value, dev_state(DEVINFO, "ProductClass"),
                       KV_DEVICE_INFO_SIZE);
}

int dev_SerialNumber(int op, void *value, int *)
{
    return text_getter("dev_SerialNumber", op, value, dev_state(DEVINFO, "SerialNumber"),
                       KV_DEVICE_INFO_SIZE);
}

int dev_SoftwareVersion_Wrapper(int op, void *value, int *)
{
    return text_getter("dev_SoftwareVersion_Wrapper", op, value,
                       dev_state(DEVINFO, "SoftwareVersion"), KV_DEVICE_INFO_SIZE);
}

int dev_HardwareVersion_Wrapper(int op, void *value, int *)
{
    return text_getter("dev_HardwareVersion_Wrapper", op, value,
                       dev_state(DEVINFO, "HardwareVersion"), KV_DEVICE_INFO_SIZE);
}

int dev_Services_TQ_IPTV_STBMAC(int op, void *value, int *)
{
    // This state lies directly in sim/stb_mac, not below dev/.
    return text_getter("dev_Services_TQ_IPTV_STBMAC", op, value, "stb_mac", KV_STB_MAC_SIZE);
}
