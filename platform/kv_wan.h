// WAN middleware of the gateway (host stand-in) and the two name look-ups
// of the network and gateway libraries that the management-channel
// tracking uses.
//
// The WAN manager's services live in sim/wan_list: the 2,116-byte
// MasWanServiceList exactly as the middleware hands it out (a test writes
// it, bad records included; the create and delete calls rewrite it). Without
// that file they come from the text seed sim/wan_services, one service per
// line of blank-separated key=value words ("#" starts a comment line;
// unknown keys are ignored, missing ones are 0 or empty):
//   index=N mode=N type=N nat=N ipmode=N enable=N    stWanCfg bytes and Enable
//   name=TEXT user=TEXT pass=TEXT (cut to their widths, terminated)
//   v46=N idle=N auth=N trigger=N                    PPP bytes (idle: 16 bits)
//   fe=N wlan=N vlanmode=N vlan=N cos=N              port binding and VLAN
//   ip=A mask=A gw=A dns1=A dns2=A                   dotted IPv4 addresses
//   ifname=TEXT the interface name gl3_web_get_ifname_by_name answers
// The seed's count is the number of service lines (more than 8 give a count
// above 8, which the agent treats as a failed read); at most 8 records are
// filled. Interface names of services of sim/wan_list come from
// sim/wan_ifnames, "NAME IFNAME" per line.
// Results: sim/wan_services_result (non-zero) makes MAS_GetAllWanServiceApi
// fail with that number; sim/devret/<function> makes any other call of the
// middleware fail with that number, without an effect. Every call with an
// effect is journalled; passwords never are.
// The gateway library's WAN rebuild (del_wan_config, notify_wanservice_change)
// works on the agent's data model, inside the agent's process, only when
// the services come from sim/wan_list: del_wan_config then removes every
// WANConnectionDevice (device and both trees) and empties the WAN name
// table, and notify_wanservice_change creates the service's objects. With
// the text seed (or no services at all) both only journal and answer 0,
// so the sample gateway's pre-configured WAN objects stay.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "sim.h"

#define MAS_MODULE_START 0  // the agent's start-up rebuild
#define MAS_MODULE_OMCI 2
#define MAS_MODULE_CLI 3
#define MAS_MODULE_TR069 4  // this agent
#define MAS_MODULE_WEB 5

#define MAS_WAN_NAME_SIZE 64
#define MAS_WAN_SERVICE_MAX 8

#pragma pack(push, 1)

typedef struct MAS_WAN_CFG {            // offset 0
    uint8_t ucWanIndex;                 // 0
    char aucName[MAS_WAN_NAME_SIZE];    // 1: NUL-terminated WAN name
    uint8_t ucConnectMode;              // 65: service type
    uint8_t ucConnectType;              // 66: 0 bridged, 1 routed
    uint8_t ucNatEnable;                // 67
    uint8_t ucGetIpMode;                // 68: 0 DHCP, 1 static, 2 PPPoE
} MAS_WAN_CFG;

typedef struct MAS_WAN_PPPOE_CFG {      // offset 80
    uint8_t ucProxyEnable;              // 80
    char aucUserName[32];               // 81
    char aucPasswd[58];                 // 113: ends before 171
    uint8_t ucIpv4v6Mode;               // 171
    uint8_t usIdleTime[2];              // 172: high byte, 173: low byte
    uint8_t aucReserved1;               // 174
    uint8_t ucAuthType;                 // 175: 0 PAP, 1 CHAP, 2 MS-CHAP, else auto
    uint8_t ucConnectTrigger;           // 176: 0 on demand, 2 manual, else always on
    uint8_t ucDiaPattern;               // 177
} MAS_WAN_PPPOE_CFG;

typedef struct MAS_WAN_PORT_BIND {      // offset 186
    uint8_t ucFeBind;                   // bit 0..3: LAN ports 1..4
    uint8_t ucWlanBind;                 // bit 0..7: WLAN 1..8
} MAS_WAN_PORT_BIND;

typedef struct MAS_VLAN_TAG {
    uint16_t usVlanId;
    uint8_t ucCos;
    uint8_t aucReserved[5];
} MAS_VLAN_TAG;

typedef struct MAS_WAN_VLAN_CFG {       // offset 200
    uint8_t ucVlanMode;                 // 200
    uint8_t ucTranslationEnable;        // 201
    uint8_t aucReserved[4];
    MAS_VLAN_TAG stCvlan;               // 206
    MAS_VLAN_TAG stTransCvlan;          // 214
} MAS_WAN_VLAN_CFG;

typedef struct MAS_WAN_IPHOST_CFG {     // offset 236; host-order IPv4 words
    uint32_t uiIpAddress;
    uint32_t uiNetMask;
    uint32_t uiGateway;
    uint32_t uiPrimaryDns;
    uint32_t uiSecondaryDns;
} MAS_WAN_IPHOST_CFG;

// The WAN manager's record of one WAN service (264 bytes, byte-packed).
typedef struct MAS_WAN_SERVICE_INFO {
    MAS_WAN_CFG stWanCfg;               // 0
    uint8_t aucReserved1[2];            // 69
    uint8_t ucWanEnable;                // 71
    uint8_t aucReserved2[8];            // 72
    MAS_WAN_PPPOE_CFG stWanPppoeCfg;    // 80
    uint8_t aucReserved3[8];            // 178
    MAS_WAN_PORT_BIND stWanPortBind;    // 186
    uint8_t aucReserved4[12];           // 188
    MAS_WAN_VLAN_CFG stWanVlanCfg;      // 200
    uint8_t aucReserved5[14];           // 222
    MAS_WAN_IPHOST_CFG stWanIpHostCfg;  // 236
    uint8_t aucReserved6[8];            // 256
} MAS_WAN_SERVICE_INFO;

// The list of MAS_GetAllWanServiceApi (2116 bytes): only the first ucCount
// records are valid; a count above 8 is an error.
typedef struct MasWanServiceList {
    uint8_t ucCount;
    uint8_t aucReserved[3];
    MAS_WAN_SERVICE_INFO astService[MAS_WAN_SERVICE_MAX];
} MasWanServiceList;

#pragma pack(pop)

#ifdef __cplusplus
static_assert(sizeof(MAS_WAN_SERVICE_INFO) == 264, "MAS_WAN_SERVICE_INFO layout");
static_assert(offsetof(MAS_WAN_SERVICE_INFO, stWanCfg.ucConnectMode) == 65, "layout");
static_assert(offsetof(MAS_WAN_SERVICE_INFO, ucWanEnable) == 71, "layout");
static_assert(offsetof(MAS_WAN_SERVICE_INFO, stWanPppoeCfg.ucIpv4v6Mode) == 171, "layout");
static_assert(offsetof(MAS_WAN_SERVICE_INFO, stWanPppoeCfg.ucDiaPattern) == 177, "layout");
static_assert(offsetof(MAS_WAN_SERVICE_INFO, stWanPortBind.ucFeBind) == 186, "layout");
static_assert(offsetof(MAS_WAN_SERVICE_INFO, stWanVlanCfg.stCvlan.usVlanId) == 206, "layout");
static_assert(offsetof(MAS_WAN_SERVICE_INFO, stWanVlanCfg.stTransCvlan.ucCos) == 216, "layout");
static_assert(offsetof(MAS_WAN_SERVICE_INFO, stWanIpHostCfg.uiIpAddress) == 236, "layout");
static_assert(offsetof(MAS_WAN_SERVICE_INFO, stWanIpHostCfg.uiSecondaryDns) == 252, "layout");
static_assert(sizeof(MasWanServiceList) == 2116, "MasWanServiceList layout");
#endif

#pragma pack(push, 1)

// One WAN service as other processes exchange it with the agent (280
// bytes): the middleware's record, then the settings the record lacks.
typedef struct RemoteWanServiceInfo {
    MAS_WAN_SERVICE_INFO stWanInfo;     // 0
    uint32_t ipMode;                    // 264: X_IPMode, 1 IPv4, 2 IPv6, 3 both
    uint32_t connectionTrigger;         // 268: 0 OnDemand, 1 AlwaysOn, 2 Manual
    uint32_t idleDisconnectTime;        // 272
    uint32_t multicastVlan;             // 276: at most 4096
} RemoteWanServiceInfo;

// A WAN connection's IP version mode and IPv6 settings (1724 bytes).
typedef struct wan_extend_info {
    char wanName[64];                   // 0: the name-table key
    int32_t ipv4_v6_mode;               // 64: 1 IPv4 only, 2 IPv6 only, 3 both
    uint8_t aucReserved1[12];           // 68
    int32_t dslite;                     // 80: 0 or 1
    int32_t aftrMode;                   // 84: 0 or 1
    char aftr[65];                      // 88
    char iPv6IPAddressOrigin[33];       // 153: "DHCPv6", "AutoConfigured", "Static"
    char iPv6IPAddress[60];             // 186: address, optionally "/" length
    char defaultIPv6Gateway[60];        // 246
    char iPv6DNSServer1[60];            // 306
    char iPv6DNSServer2[60];            // 366
    char IPv6PrefixOrigin[33];          // 426: "PrefixDelegation", "PPPoE", "Static"
    char iPv6Prefix[61];                // 459
    uint32_t prefixVltime;              // 520
    uint32_t prefixPltime;              // 524
    char iPv6DomainName[65];            // 528
    char prefixAlias[43];               // 593
    int32_t prefixDelegationEnabled;    // 636
    char iPv6IPAddressAlias[41];        // 640
    char addressType[1043];             // 681: IPv4 AddressingType text
} wan_extend_info;

// Static IPv6 settings of MAS_SetWanStaticIPv6InfoApi (644 bytes).
typedef struct StaticIpv6Info {
    char acIpv6Addr[128];               // 0: without the prefix length
    int32_t iPreLength;                 // 128
    char acIpv6Gw[128];                 // 132
    char acIpv6PriDns[128];             // 260
    char acIpv6SecDns[128];             // 388
    char acIpv6prefix[128];             // 516
} StaticIpv6Info;

// DS-Lite settings of MAS_SetIpv6DsliteCfgApi (136 bytes).
typedef struct Ipv6DsliteCfg {
    int32_t dslite;
    int32_t aftrMode;
    char aftr[128];
} Ipv6DsliteCfg;

#pragma pack(pop)

#ifdef __cplusplus
static_assert(sizeof(RemoteWanServiceInfo) == 280, "RemoteWanServiceInfo layout");
static_assert(offsetof(RemoteWanServiceInfo, multicastVlan) == 276, "layout");
static_assert(sizeof(wan_extend_info) == 1724, "wan_extend_info layout");
static_assert(offsetof(wan_extend_info, dslite) == 80, "layout");
static_assert(offsetof(wan_extend_info, aftr) == 88, "layout");
static_assert(offsetof(wan_extend_info, iPv6IPAddressOrigin) == 153, "layout");
static_assert(offsetof(wan_extend_info, iPv6IPAddress) == 186, "layout");
static_assert(offsetof(wan_extend_info, iPv6DNSServer2) == 366, "layout");
static_assert(offsetof(wan_extend_info, IPv6PrefixOrigin) == 426, "layout");
static_assert(offsetof(wan_extend_info, iPv6Prefix) == 459, "layout");
static_assert(offsetof(wan_extend_info, prefixVltime) == 520, "layout");
static_assert(offsetof(wan_extend_info, iPv6DomainName) == 528, "layout");
static_assert(offsetof(wan_extend_info, prefixAlias) == 593, "layout");
static_assert(offsetof(wan_extend_info, prefixDelegationEnabled) == 636, "layout");
static_assert(offsetof(wan_extend_info, iPv6IPAddressAlias) == 640, "layout");
static_assert(offsetof(wan_extend_info, addressType) == 681, "layout");
static_assert(sizeof(StaticIpv6Info) == 644, "StaticIpv6Info layout");
static_assert(offsetof(StaticIpv6Info, acIpv6prefix) == 516, "layout");
static_assert(sizeof(Ipv6DsliteCfg) == 136, "Ipv6DsliteCfg layout");
#endif

// ---- WAN middleware: services ----
// (state, results and journal of the calls below: see the note at the top)

// Starts the middleware client of module moduleId (journal "MAS_Init ID"); 0.
SIM_API int MAS_Init(int moduleId);

// Sets up the WAN-change record table (journal "initWanConnChangeRecordTbl"); 0.
SIM_API int initWanConnChangeRecordTbl(void);

// Fills list (zeroed first) with the services of sim/wan_services. 0, or
// the number in sim/wan_services_result (list then zeroed); -1 for a
// missing list.
SIM_API int MAS_GetAllWanServiceApi(int moduleId, MasWanServiceList *list);

// Network library: the interface name of the WAN service wanName (its
// ifname= word in sim/wan_services) into ifname (size bytes, cut to fit).
// 0, or -1 when the service or its interface name is unknown or an
// argument is missing.
SIM_API int gl3_web_get_ifname_by_name(const char *wanName, char *ifname, size_t size);

// Gateway library: the service type of a ServiceList text ("TR069",
// "INTERNET", "TR069,INTERNET", "OTHER"/"IPTV", "VOIP"/"VOICE", ...,
// "TR069,VOIP,INTERNET") into *type. 0, or -1 for an unknown text (*type
// then 100, OTHER) or a missing argument.
SIM_API int getServiceTypeByName(const char *serviceList, int *type);

// ---- debug dump of the WAN manager (raw-block notice 1002) ----

// Prints every service of sim/wan_services on standard output (name, mode,
// address) when flag is non-zero; journal "dumpAllWanService FLAG COUNT".
SIM_API void dumpAllWanService(int flag);

// Adds svc to the WAN manager's services; the middleware's result (0 done).
SIM_API int MAS_CreateSingleWanServiceApi(int moduleId, MAS_WAN_SERVICE_INFO *svc);
// Removes the service named like svc; the middleware's result (0 done).
SIM_API int MAS_DelSingleWanServiceApi(int moduleId, MAS_WAN_SERVICE_INFO *svc);

// Fill the leading MAS_WAN_SERVICE_INFO of item (a RemoteWanServiceInfo)
// from the data model of the IP or PPP connection at locate {WANDevice,
// WANConnectionDevice, connection, 0}. 0, non-zero on failure.
SIM_API int prepareWanServiceDataFromIpWanDataModel(const int32_t locate[4], void *item);
SIM_API int prepareWanServiceDataFromPPPWanDataModel(const int32_t locate[4], void *item);

// Diagnostic prints of a service record and of a RemoteWanServiceInfo's
// extra fields (never a password).
SIM_API void dumpWanServiceInfo(const MAS_WAN_SERVICE_INFO *svc, int flag);
SIM_API void dumpWanExtendInfo(const RemoteWanServiceInfo *item, int flag);

// ---- WAN middleware: IPv6 ----
// wanType: 0 IP connection with DHCP, 1 IP connection with static
// addressing, 2 PPP connection. Each answers the middleware's result.
SIM_API int MAS_SetIPv6EnableApi(int moduleId, int wanType, int value, wan_extend_info *info);
SIM_API int MAS_SetWanStaticIPv6InfoApi(int moduleId, int wanType, StaticIpv6Info *cfg,
                                        wan_extend_info *info);
SIM_API int MAS_SetWanIPv6IAModeApi(int moduleId, int wanType, int value, wan_extend_info *info);
SIM_API int MAS_SetIpv6DsliteCfgApi(int moduleId, Ipv6DsliteCfg *cfg);

// ---- gateway library: WAN configuration ----

// Drop the gateway's WAN configuration and its layer-2 bridging, and
// re-create the bridging; 0 done. Journal "del_wan_config removed N -> RC"
// (or "kept" without sim/wan_list), "del_layer2bridging_config FLAG -> RC",
// "add_layer2bridging_ai_config FLAG -> RC".
SIM_API int del_wan_config(void);
SIM_API int del_layer2bridging_config(int flag);
SIM_API int add_layer2bridging_ai_config(int flag);
// Re-creates the configuration of one WAN service (module 0, optFlag 0 at
// the rebuild): the agent's addTr069DataModelFromNotify(newSvc) and its
// result. Journal "notify_wanservice_change MODULE OPT NAME created -> RC"
// (or "kept" without sim/wan_list).
SIM_API int notify_wanservice_change(int moduleId, int optFlag, MAS_WAN_SERVICE_INFO *oldSvc,
                                     MAS_WAN_SERVICE_INFO *newSvc);
// Stores the IPv6 switch of the WAN wanName (path empty when unknown).
// Journal "setIpv6Info2CfgFile name=NAME enable=N path=PATH -> RC".
SIM_API int setIpv6Info2CfgFile(const char *wanName, int enable, const char *path);
// Writes the PPP dial file of the WAN wanName (regional edition 101).
SIM_API int setPPPDial2CfgFile(const char *wanName, const char *path);
// Rewrites the PPP dial configuration of the WAN wanName at locate.
SIM_API int modifyPPPDialCfg(const char *wanName, const int32_t locate[4]);
// Hands the multicast VLAN of the IPTV WAN svc at locate to the gateway.
SIM_API int setWanMulticastVlanData(const MAS_WAN_SERVICE_INFO *svc, int vlan,
                                    const int32_t locate[4]);
// Diagnostic print of a locator.
SIM_API void debug_locate(const int32_t locate[4]);

