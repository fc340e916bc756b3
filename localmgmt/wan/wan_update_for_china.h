// WAN notices of the OMCI stack, the web interface and the command line
// (raw-block notices 1000, 1003 and 1004): a WAN service created, changed or
// deleted, a WAN's multicast VLAN, a WAN's IPv6 switch. In standard OMCI
// mode a creation from the OMCI stack re-shapes the pre-configured
// management WAN (WANConnectionDevice 1) to the new service.
//
// The records are byte-packed in native byte order. A notice's record is
// copied out of the message before a handler sees it, and every name is
// read bounded by its field's width (a sender may leave out the
// terminator). The handlers run on the message-server thread under
// msgserver_tr069_mutex_lock; the value-tree functions lock for themselves.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "cpe_api.h"
#include "kv_wan.h"
#include "tr069_msg_blocks.h"

#define WAN_IPV6_NAME_SIZE 50 // the IPv6 notice keeps at most 49 characters

CPE_C_BEGIN

// Block 1000. A notice from this agent (module 4) is ignored; any other
// goes to notifyWanServiceChangeAndSave with its all-zero records taken as
// absent.
CPE_API void deal_notify_wanservice_change(WanServiceChangeNotice *notice);

// notifyWanServiceChangeApiForChina, then the value tree is saved whatever
// its result; that result.
CPE_API int notifyWanServiceChangeAndSave(int moduleId, int optFlag, MAS_WAN_SERVICE_INFO *oldSvc,
                                          MAS_WAN_SERVICE_INFO *newSvc);

// 0 at once for the OMCI stack in application case 4. -1 for an optFlag
// other than 0, 1, 2, a change without both records, a creation or
// deletion without the new record. The OMCI stack's notices then go to
// std_omci_modify_tr069_wan_datamodel (its result); the other modules'
// change nothing (0).
CPE_API int notifyWanServiceChangeApiForChina(int moduleId, int optFlag,
                                              MAS_WAN_SERVICE_INFO *oldSvc,
                                              MAS_WAN_SERVICE_INFO *newSvc);

// Standard OMCI mode, application case 2: a creation of a service that
// carries the management channel replaces the single connection of
// WANConnectionDevice 1 (which must carry it already) by one built from
// newSvc, its link configuration in VLAN mode 1 (newSvc's ucVlanMode is
// set to 1), and ties newSvc's name to it. A change or a deletion is
// answered 0 and changes nothing. -1 for every refusal (nothing changed);
// else the link configuration's result.
CPE_API int std_omci_modify_tr069_wan_datamodel(int moduleId, int optFlag,
                                                MAS_WAN_SERVICE_INFO *oldSvc,
                                                MAS_WAN_SERVICE_INFO *newSvc);

// Block 1003. Module 4 is ignored; otherwise
// notifyWanMutiVlanChangeAndSave.
CPE_API void deal_notify_wanmutivlan_change(WanMulticastVlanNotice *notice);

// notifyWanMutiVlanChangeApiForChina, then the value tree is saved; its
// result. wanName is read up to WAN_NOTICE_NAME_SIZE bytes.
CPE_API int notifyWanMutiVlanChangeAndSave(int moduleId, int optFlag, const char *wanName,
                                           const WanMulticastVlanRecord *record);

// The web interface's change (optFlag 1): the record's VLAN goes to
// "X_KV_MulticastVlan" of the connection that the name table ties wanName
// to. 0 when written; -1 otherwise.
CPE_API int notifyWanMutiVlanChangeApiForChina(int moduleId, int optFlag, const char *wanName,
                                               const WanMulticastVlanRecord *record);

// Block 1004: hands the WAN's name (at most 49 characters), the switch and
// its connection path (empty when the name table does not know it) to the
// gateway's setIpv6Info2CfgFile. The value tree is not touched.
CPE_API void deal_notify_ipv6enable_change(const Ipv6EnableChangeNotice *notice);

CPE_C_END
