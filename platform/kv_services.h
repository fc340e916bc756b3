// Gateway service hooks that the agent's start-up calls, and the getters of
// the gateway's configuration library that the agent links directly (they
// are needed before the device library is known).
//
// Host stand-ins: every call appends one line to sim/journal (the hook's
// name and its argument; a getter's name, never its value). A hook returns
// the number in sim/svcret/<name>, 0 when unset. A getter answers the value
// stored in sim/dev/<its parameter path> (the file the device-library
// stand-in writes when the parameter is set), cut to the caller's buffer,
// and 0; -1 (buffer left empty) when no value is stored or sim/svcret/<name>
// orders a failure (any non-zero number, which is returned).
#pragma once

#include "sim.h"

// Getter signature: op 0 reads into value; locate points to four instance
// numbers (unused here). Any other op returns -1.
typedef int (*kv_cfg_getter)(int op, void *value, int *locate);

// Buffer sizes the callers of the text getters provide.
#define KV_TR069_ENABLE_SIZE 200
#define KV_ISP_NAME_SIZE 512
#define KV_DEVICE_INFO_SIZE 512
#define KV_STB_MAC_SIZE 576

// Board ports of the data model (journal "tr098_port_init").
SIM_API int tr098_port_init(void);
// Voice configuration set-up (journal "Tr104VoiceCfgInit ARG").
SIM_API int Tr104VoiceCfgInit(int arg);
// Restores the port mappings into the gateway (journal "init_portmapping_info").
SIM_API int init_portmapping_info(void);
// Registers the configuration-change hook (journal "register_config_hook").
SIM_API int register_config_hook(void);
// Starts the operator's status timer task (journal "RegisteStatusTimerHandleTask").
SIM_API int RegisteStatusTimerHandleTask(void);
// Applies the operator's voice configuration (journal "voip_Configuration").
SIM_API int voip_Configuration(void);
// UDP-echo diagnostic data and enable set-up (journal by name).
SIM_API int tr143UDPEchoDataInit(void);
SIM_API int tr143UDPEchoEnableInit(void);

// "InternetGatewayDevice.X_KVT_AGENT.CfgSavePeriod" as an unsigned int.
SIM_API int dev_X_KVT_AGENT_CfgSavePeriod(int op, void *value, int *locate);
// "InternetGatewayDevice.X_KVT_AGENT.Tr069Enable" (KV_TR069_ENABLE_SIZE bytes).
SIM_API int dev_X_KVT_AGENT_Tr069Enable(int op, void *value, int *locate);
// "InternetGatewayDevice.X_KVT_AGENT.ISPName" (KV_ISP_NAME_SIZE bytes).
SIM_API int dev_X_KVT_AGENT_ISPName(int op, void *value, int *locate);
// "InternetGatewayDevice.DeviceInfo." ProductClass, SerialNumber,
// SoftwareVersion, HardwareVersion (KV_DEVICE_INFO_SIZE bytes each).
SIM_API int dev_ProductClass(int op, void *value, int *locate);
SIM_API int dev_SerialNumber(int op, void *value, int *locate);
SIM_API int dev_SoftwareVersion_Wrapper(int op, void *value, int *locate);
SIM_API int dev_HardwareVersion_Wrapper(int op, void *value, int *locate);
// The set-top-box MAC list (KV_STB_MAC_SIZE bytes), stored in sim/stb_mac.
SIM_API int dev_Services_TQ_IPTV_STBMAC(int op, void *value, int *locate);
