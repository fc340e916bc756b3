// A WAN connection's IP version mode, IPv6 address and prefix settings and
// DS-Lite: the vendor parameters of its WANIPConnection or WANPPPConnection
// object (reached through their device functions) and the WAN middleware's
// IPv6 calls.
//
// The record (wan_extend_info, kv_wan.h) comes from another process with
// raw block 1103, or is read back from the data model before the settings
// are pushed to the middleware. A record from another process may lack the
// terminators of its texts: every function here works on a copy whose texts
// are cut to their fields' widths.
//
// Block 1103 and the notice "LOWLAYER_WAN_ACTIVE" run on the message-server
// thread under msgserver_tr069_mutex_lock; Ipv6WanServiceHandle_new is also
// called by libraries loaded into the agent, on their own threads without
// that lock (it takes only the device-call and name-table locks inside).
#pragma once

#include "TRF_param.h"
#include "cpe_api.h"
#include "kv_wan.h"

#define WAN_KIND_IP 1  // a WANIPConnection
#define WAN_KIND_PPP 2 // a WANPPPConnection

#define WAN_DNS_PART_SIZE 60   // each output of splitDnses_dns1_dns2
#define WAN_IPV6_ADDR_SIZE 128 // the address output of splitIPv6Adddress_adr_len

CPE_C_BEGIN

// Block 1103: checks info, writes it into the connection object of its WAN
// (found by wanName in the name table) and, for an IP version mode other
// than 1, pushes the connection's settings to the middleware. 0 when the
// record was valid and its WAN found, -1 otherwise.
CPE_API int deal_remote_set_wan_extend_info(const wan_extend_info *info);

// 0 when info is valid: a WAN name, mode 1, 2 or 3, in mode 2 DS-Lite 0 or 1
// (when 1, an AFTR mode of 0 or 1; when the AFTR mode is 1, an AFTR text),
// an address origin "DHCPv6", "AutoConfigured" or "Static" and a prefix
// origin "PrefixDelegation", "PPPoE" or "Static". -1 otherwise (logged).
CPE_API int check_wan_extend_info(const wan_extend_info *info);

// Logs info's fields (module "tr069_devfun", debug level).
CPE_API void dump_wan_extend_info(const wan_extend_info *info);

// Write info into the IP or PPP connection at loc: the IP version mode, in
// mode 2 DS-Lite (PPP: editions 1, 4, 5, 6 and 7 only), the address origin
// with, for "Static", the address, gateway and both DNS servers, and the
// prefix origin with, for "Static", the prefix. 0; -1 for a missing
// argument. The device's results are not examined.
CPE_API int perpareIPV6InfoForIPConnection(const wan_extend_info *info, LocateInfo *loc);
CPE_API int perpareIPV6InfoForPPPConnection(const wan_extend_info *info, LocateInfo *loc);

// Read the IP or PPP connection at loc into *out (the WAN name from the
// name table, every IPv6 field; the IP form also the IPv4 addressing type).
// 0; -1 for a missing argument or a connection without a WAN name.
CPE_API int perpareIPV6InfoFrom_IPWanDataModel(LocateInfo *loc, wan_extend_info *out);
CPE_API int perpareIPV6InfoFrom_PPPWanDataModel(LocateInfo *loc, wan_extend_info *out);

// Pushes the IPv6 settings of the connection at loc (kind WAN_KIND_IP or
// WAN_KIND_PPP) to the WAN middleware: the IPv6 switch, then the static
// settings (an IP connection with static IPv4 addressing) or the address
// mode, then DS-Lite in mode 2. A bridged connection gets no call (0). The
// result of the last middleware call (mode 1: 0); -1 when the connection
// cannot be read or its mode is not 1, 2 or 3.
CPE_API int Ipv6WanServiceHandle_new(LocateInfo *loc, int kind);

// Notice "LOWLAYER_WAN_ACTIVE": the WAN wanName came up. An enabled IPTV
// connection's multicast VLAN goes to the gateway library, the PPP dial
// configuration is refreshed (regional edition 101), an Internet service's
// IPv6 settings go to the middleware, and a time switch at 1 is written 1
// again. 0; -1 for a missing or unknown WAN or a failed step, or the
// failing VLAN read's result.
CPE_API int deal_wan_active_set_wan_extend_params(const char *wanName);

// Splits "DNS1,DNS2" into dns1 and dns2 (each WAN_DNS_PART_SIZE bytes; an
// absent part gives an empty text). An empty text leaves both as they are.
// 0; -1 for a missing argument.
CPE_API int splitDnses_dns1_dns2(const char *dns, char *dns1, char *dns2);

// Splits "ADDRESS/LENGTH" into addr (WAN_IPV6_ADDR_SIZE bytes) and *len; a
// text without "/" is all address, with length 64. An empty text leaves
// both as they are. 0; -1 for a missing argument, a length that is not a
// decimal number or an address part of 60 characters or more (*len is then
// already stored).
CPE_API int splitIPv6Adddress_adr_len(const char *text, char *addr, int *len);

CPE_C_END
