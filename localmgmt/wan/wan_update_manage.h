// WAN data-model synchronisation: a WAN manager service record becomes a
// WANConnectionDevice with its IP or PPP connection, link configuration and
// name-table entry; the record's classification and service-list words.
// Also the management WAN and the IPTV channel over the WAN middleware's
// service list, and the data-model search of the management connection.
//
// Service types (ucConnectMode): 0 TR069, 2 TR069_INTERNET, 16 TR069_VOIP
// and 17 TR069_VOIP_INTERNET carry the management channel; 3 MULTICAST and
// 10 IPTV are IPTV channels.
#pragma once

#include "TRF_param.h"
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

// ---- WAN data-model synchronisation ----

#define WAN_SERVICE_LIST_SIZE 200 // the service-list words' buffer
#define WAN_LAN_LIST_SIZE 1024    // the bound-LAN list's buffer

// The IP version mode of the routed PPP connection prepared last; read by
// libraries loaded into the agent.
CPE_API extern int ipv4_v6_mode_type;

// The service-list words of mode (edition 3: its own words) into out (at
// least WAN_SERVICE_LIST_SIZE bytes). 0, or -1 for a mode without words
// (out untouched).
CPE_API int getServiceNameByType(char *out, int mode);
// Appends the LAN objects bound in portBind (ucFeBind, ucWlanBind) to out,
// comma-separated, each only when it fits size.
CPE_API void prepareLanInterfaceStrByPortBind(char *out, const uint8_t *portBind, int size);
// Logs svc's fields at log level 3 or more (never the password).
CPE_API void dumpWanService(const MAS_WAN_SERVICE_INFO *svc);
// Creates the objects of svc under a new WANConnectionDevice and its
// name-table entry. 0, or -1 (a device created before the failure stays).
CPE_API int addTr069DataModelFromNotify(const MAS_WAN_SERVICE_INFO *svc);

CPE_C_END

// addTr069DataModelFromNotify that also gives the new WANConnectionDevice's
// number (0 when none was created), so that a caller can remove a
// half-built device by its number. Exported (C++ names) for the tests.
CPE_API int add_wan_service_objects(const MAS_WAN_SERVICE_INFO *svc, int *wcd);
// Removes WANConnectionDevice n with everything under it from the device,
// the access tree and the value tree. 0, or mid_delobj's failure.
CPE_API int remove_wan_connection_device(int n);

// 1 WANIPConnection, 2 WANPPPConnection, -1 undecided.
int isWanIPorPPPConnnection(const MAS_WAN_SERVICE_INFO *svc);
// 1 for address mode 0 or 1, 2 for 2, -1 otherwise.
int checkWanConnectType(int ipMode);
// 1 for a mixed bridge-and-route service (mode 100, routed), else 0.
int isMixWanService(const MAS_WAN_SERVICE_INFO *svc);
// A new WANConnectionDevice instance into *number; 0 or -1.
int addInstanceUnderWCD(int *number);
// Connection instance 1 exists under WANConnectionDevice n afterwards; 0 or -1.
int addInstanceUnderWANIPConnection(int n);
int addInstanceUnderWANPPPConnection(int n);
// One more WANPPPConnection instance under n into *number; 0 or -1.
int addMixServiceInstanceUnderWANPPPConnection(int n, int *number);
// The two PPP connections of a mixed service under n.
int addMixBridgeAndRouteWanService(const MAS_WAN_SERVICE_INFO *svc, int n);
// The connection's parameters from svc; path is the connection's instance
// path with its trailing dot. 0 or -1.
int prepareWANIPConnectionFromWanService(const char *path, const MAS_WAN_SERVICE_INFO *svc);
int prepareWANPPPConnectionFromWanService(const char *path, const MAS_WAN_SERVICE_INFO *svc);
// The link configuration of the connection device of path. 0 or -1.
int prepareWCD_PonLinkConfig(const char *path, const MAS_WAN_SERVICE_INFO *svc);
// Adds (op 0) or deletes (other op) one connection instance of the
// connection device loc->locate[1] in the value tree only; the count
// parameter follows. 0 or -1.
int add_del_ip_wan_instance(int op, int *number, const LocateInfo *loc, int max);
int add_del_ppp_wan_instance(int op, int *number, const LocateInfo *loc, int max);

// new_gmp_check_wan_ip_update that hands the filled record to publish (when
// not NULL) before it raises the change, so that a session woken by the
// "4 VALUE CHANGE" already binds to the new address.
int check_wan_ip_update(Tr069IpInfo *info, int (*publish)(const Tr069IpInfo *));
