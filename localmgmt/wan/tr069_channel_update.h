// The management channel: the address record tr069_ipaddr1, the channel
// values that the channel file and the local channel notices describe, the
// last management address seen, and the readers of the two channel files
// that other programs write ("/kvconf/tr069channelconfig" and
// "/kvconf/tr069PPPoEparamconfig").
//
// tr069_ipaddr1 is read and written by several threads (start-up, the
// WAN-address watcher, the message server, the transport, the
// connection-request server and the transfer clients), so the agent's own
// code reaches it only through the accessors below, which copy whole fields
// under tr069_ipaddr1_lock (a leaf lock). It is also exported by name for
// libraries loaded into the agent, which read it without that lock.
#pragma once

#include <stddef.h>

#include "cpe_api.h"
#include "tr069_msg_protocol.h"

#define TR069_IP_TEXT_SIZE 20
#define TR069_IFNAME_SIZE 10
#define TR069_CHANNEL_IFNAME_SIZE 200
#define TR069_IP_MODE_PPPOE 2 // Tr069IpInfo.mode of a PPPoE channel

#define TR069_CHANNEL_FILE "/kvconf/tr069channelconfig"
#define TR069_PPPOE_PARAM_FILE "/kvconf/tr069PPPoEparamconfig"

// The management channel's address record, laid out as the libraries loaded
// into the agent read it (144 bytes).
typedef struct Tr069IpInfo {
    char ip[TR069_IP_TEXT_SIZE];
    char netmask[TR069_IP_TEXT_SIZE];
    char gateway[TR069_IP_TEXT_SIZE];      // found at start or by the WAN watcher
    char interfaceName[TR069_IFNAME_SIZE];
    char route[TR069_IP_TEXT_SIZE];        // the gateway of a PPPoE address notice
    char spare[TR069_IFNAME_SIZE];         // unused; keeps mode at its offset
    int mode;                              // 2 PPPoE, 0 taken from the WAN-service list
    char dns1[TR069_IP_TEXT_SIZE];
    char dns2[TR069_IP_TEXT_SIZE];
} Tr069IpInfo;

static_assert(sizeof(Tr069IpInfo) == 144, "Tr069IpInfo layout");
static_assert(offsetof(Tr069IpInfo, netmask) == 20, "layout");
static_assert(offsetof(Tr069IpInfo, gateway) == 40, "layout");
static_assert(offsetof(Tr069IpInfo, interfaceName) == 60, "layout");
static_assert(offsetof(Tr069IpInfo, route) == 70, "layout");
static_assert(offsetof(Tr069IpInfo, spare) == 90, "layout");
static_assert(offsetof(Tr069IpInfo, mode) == 100, "layout");
static_assert(offsetof(Tr069IpInfo, dns1) == 104, "layout");
static_assert(offsetof(Tr069IpInfo, dns2) == 124, "layout");

CPE_C_BEGIN

// Management channel as the channel file and the local notices describe it.
// Written at start-up and by the message-server thread.
CPE_API extern int tr069ChannelServiceType;  // 5 at start
CPE_API extern int tr069ChannelIPMode;       // 3 means PPPoE
CPE_API extern char tr069ChannelInterfaceName[TR069_CHANNEL_IFNAME_SIZE];

// The management address last recorded ("0.0.0.0" at start); read by
// libraries loaded into the agent. The agent's own threads (the session's
// bind, the WAN watcher, the message server) read and write it only through
// the two calls below, under one leaf lock.
CPE_API extern char old_tr069_ip[TR069_IP_TEXT_SIZE];
// Clears old_tr069_ip and copies ip into it (cut to 19 characters).
CPE_API void set_old_tr069_ip(const char *ip);
// Copies old_tr069_ip into out (size bytes, cut to fit). 0, or -1.
CPE_API int get_old_tr069_ip(char *out, int size);

// The management channel's address (zero at start). Exported for libraries
// loaded into the agent; the agent's own code uses the accessors below.
CPE_API extern Tr069IpInfo tr069_ipaddr1;

// Copies the whole of tr069_ipaddr1 into *out. 0, or -1 for NULL.
CPE_API int get_tr069_ipaddr1(Tr069IpInfo *out);
// Replaces the whole of tr069_ipaddr1 with *in. 0, or -1 for NULL.
CPE_API int set_tr069_ipaddr1(const Tr069IpInfo *in);
// Replaces only ip, netmask, gateway and interfaceName of tr069_ipaddr1
// with those of *in (what new_gmp_check_wan_ip_update fills), leaving the
// route, mode and DNS fields that the local address notice writes.
// 0, or -1 for NULL.
CPE_API int set_tr069_ipaddr1_address(const Tr069IpInfo *in);
// Copies tr069_ipaddr1.ip into out (size bytes, cut to fit). 0, or -1.
CPE_API int get_tr069_ip(char *out, int size);

// Reads "/kvconf/tr069channelconfig": waits for a whole-file read lock,
// reads at most 120 bytes and scans "SERVICETYPE IPMODE IFNAME" into
// *serviceType, *ipMode and ifname (10 bytes; a longer name is cut to 9
// characters). The fields are taken in order up to the first one missing
// or, for a number, not decimal; the outputs after it are left as they were.
// 0 when at least the service type was taken; -1 when the file cannot be
// opened, locked or read, or holds nothing to take; -2 when it is empty; -3
// for a missing argument.
CPE_API int read_tr069_channel_file(int *serviceType, int *ipMode, char *ifname);

// Reads "/kvconf/tr069PPPoEparamconfig" the same way and scans
// "IFNAME IP NETMASK GATEWAY DNS1 DNS2" into ifname (10 bytes) and five
// 20-byte texts, each word cut to its output's width. The same results: a
// line with fewer words gives 0 and leaves the outputs after its last word
// as they were.
CPE_API int read_tr069_pppoe_param_file(char *ifname, char *ip, char *netmask, char *gateway,
                                        char *dns1, char *dns2);

// The route and interface name of the last accepted address notice (" " at
// start); written by the message-server thread only.
CPE_API extern char old_route[TR069_IP_TEXT_SIZE];
CPE_API extern char old_interfacename[TR069_IFNAME_SIZE];

// 1 when text is a management service type of the channel (decimal 1, 5 or
// 6), 0 for any other text, -1 for NULL.
CPE_API int is_manage_channel_service_type(const char *text);

// The channel notices (a type-4 message whose first entry names the notice;
// the values of the entries after it are read by position, entries past num
// count as empty); no reply. Both run on the message-server thread.
//
// "MANAGE_CHANNEL_NOTIFY" (operationType, serviceType, ip_mode,
// interfaceName): sets the period-query mark to 1; with a management service
// type, operation 1 sets the three tr069Channel values (the name cut to 199
// characters) and operation 0 sets them to 5, 0 and "". Nothing else changes.
CPE_API void manage_channel_notify_deal(Tr069Msg *msg);
// "IP_CHANGE_NOTIFY" (serviceType, ip_mode, interfaceName, ipAddress,
// netmask, gateway, dns1, dns2): accepted for service type 1 or 6 and ip_mode
// 3 (PPPoE) only. Writes the PPPoE channel into tr069_ipaddr1 (the gateway
// value as its route; each text cut to its field) and
// tr069ChannelInterfaceName; when old_tr069_ip held an address (not empty,
// not "0.0.0.0") and the new one (longer than 6 characters) differs, queues
// "4 VALUE CHANGE"; records the route, name and address as the old ones and
// posts SEM_INFORM.
CPE_API void ip_change_notify_deal(Tr069Msg *msg);

CPE_C_END
