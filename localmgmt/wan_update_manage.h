// The management WAN and the IPTV channel over the WAN middleware's service
// list, the data-model search of the management connection, and the WAN
// name-table look-ups the engine needs.
//
// Service types (ucConnectMode): 0 TR069, 2 TR069_INTERNET, 16 TR069_VOIP
// and 17 TR069_VOIP_INTERNET carry the management channel; 3 MULTICAST and
// 10 IPTV are IPTV channels.
#pragma once

#include "cpe_api.h"
#include "kv_wan.h"
#include "tr069_channel_update.h"
#include "wan_name_table.h"

#define WAN_PATH_BUFFER_SIZE 200 // the path buffers of the search functions
#define WCD_PREFIX "InternetGatewayDevice.WANDevice.1.WANConnectionDevice."

CPE_C_BEGIN

// 1 when an IPTV WAN service exists; written only by check_iptv_wan_update.
CPE_API extern int hasIPTVchannel;

// 1 when svc carries the management channel (mode 0, 2, 16, 17), 0 for
// another mode, -1 for NULL.
CPE_API int isWanServiceForTr069(const MAS_WAN_SERVICE_INFO *svc);
// 1 when svc is an IPTV channel (mode 3 or 10), 0 otherwise, -1 for NULL.
CPE_API int isWAN_As_IPTV_Channel(const MAS_WAN_SERVICE_INFO *svc);

// Finds the management WAN (the first service of module 4's list that
// carries TR-069) and fills ip, netmask, gateway and interfaceName of
// *info (nothing else). With "InternetGatewayDevice.ManagementServer.
// LANACSEnable" non-zero the LAN address is used (gateway = address,
// netmask "255.255.255.0", interface "br0"). When the new address is not
// "0.0.0.0", has more than 6 characters and differs from a non-empty
// old_tr069_ip, adds "4 VALUE CHANGE" (empty command key), records the
// address in old_tr069_ip and posts SEM_INFORM. 0 when the management WAN
// was found; -1 when the list cannot be read, its count is above 8 or it
// holds no management service, or info is NULL (info untouched). Takes
// cpe_mib_tree_lock, devfunc_lock2 and process_inform_mutex_lock inside;
// the caller holds none of them.
CPE_API int new_gmp_check_wan_ip_update(Tr069IpInfo *info);

// Sets hasIPTVchannel to 1 when the middleware lists an IPTV service, else
// 0. 0, or -1 when the list cannot be read (hasIPTVchannel unchanged).
CPE_API int check_iptv_wan_update(void);

// Judges connection 1 of WANConnectionDevice n from the data model: writes
// *serviceType and *ipMode (0 DHCP, 1 static, 2 PPP) for an enabled
// connection. 0 when the type carries the management channel, -1 otherwise
// (also for a disabled or unreadable connection, a device with neither
// exactly one IP nor exactly one PPP connection, or a missing argument).
// Takes cpe_mib_tree_lock and devfunc_lock2 inside.
CPE_API int isTr069inWCD(int n, int *serviceType, int *ipMode);

// Instance path of the management connection ("<WCD prefix>N.WANIPConnection.1."
// or "...WANPPPConnection.1.") into buf (WAN_PATH_BUFFER_SIZE bytes).
// 0, or -1 when there is none or buf is NULL (buf then untouched).
CPE_API int get_tr069WCD_instance_path(char *buf);
// The same path followed by "ExternalIPAddress"; 0 or -1 as above.
CPE_API int dev_get_tr069channel_ip_path_for_china(char *buf);
// The same path followed by "MACAddress"; 0 or -1 as above.
CPE_API int get_tr069channel_mac_path(char *buf);

CPE_C_END

// new_gmp_check_wan_ip_update that hands the filled record to publish (when
// not NULL) before it raises the change, so that a session woken by the
// "4 VALUE CHANGE" already binds to the new address.
int check_wan_ip_update(Tr069IpInfo *info, int (*publish)(const Tr069IpInfo *));
