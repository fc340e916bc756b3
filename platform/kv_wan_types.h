// Record layouts of the WAN manager: one WAN service, the list of services,
// and the records that carry a service and its IPv6 settings between the
// gateway's processes. Plain C, so that programs built against the local
// client library see the same layouts.
#pragma once

#include <stddef.h>
#include <stdint.h>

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
