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

#include "kv_wan_types.h"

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

