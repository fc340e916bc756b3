// The client's named notices (management channel, channel address, gateway,
// voice object, finished diagnostics) and its WAN raw-block notices.
#include <stdio.h>
#include <string.h>

#include "kv_channel_file.h"
#include "tr069_msgClient_wrappers.h"

namespace {

// Checks the arguments of the client's notices, packs them and sends each as one message. Named
// notices go into a ClientList whose first entry is the keyword, then through send_named to
// notifyChangedValues_toTr069; WAN notices go out through notify_RawBlock_toTr09 as a block type
// with the raw bytes of a structure, or with no content. Where a notice also has a record on file,
// the list is checked first, the file is written next and the message goes last, so the file is in
// place before the notice is sent.
const int NOTICE_MODULE_MAX = 7; // highest middleware module id of a WAN notice
const int VOICE_NOTICE_ENTRIES = 5;

// The keyword entry of a named notice (its value empty).
void add_keyword(ClientList &list, const char *keyword)
{
    list.add(keyword, "");
}

// The buffer holds the longest int, -2147483648 with its terminator (12 bytes). It may go out of
// scope on return because the list keeps the text in buffers of its own.
void add_int(ClientList &list, const char *name, int value)
{
    char text[16];
    snprintf(text, sizeof text, "%d", value);
    list.add(name, text);
}

// The notice of list from sender; its result.
int send_named(int sender, ClientList &list)
{
    // An entry that did not fit stops the notice here: the list is sent whole or not at all, and
    // the caller gets MSG_ERR_PARAM_NUM.
    return list.rc != 0 ? list.rc
                        : notifyChangedValues_toTr069(sender, list.names, list.values, list.count);
}

// A notice of the keyword alone from the notifier.
int notify_keyword(const char *keyword)
{
    ClientList list;
    add_keyword(list, keyword);
    return send_named(MSG_SENDER_NOTIFIER, list);
}

// A raw-block notice of blockType with len bytes of content.
int notify_block(int sender, int blockType, const void *content, uint32_t len)
{
    // The block only points at content, so the caller's bytes must stay valid during the send. The
    // cast is needed because the block's pointer is not const.
    RawBlock block = {blockType, const_cast<void *>(content), len};
    printf("   notify_RawBlock_toTr09  begin ");
    return notify_RawBlock_toTr09(sender, &block);
}

// Copies the text name into field (size bytes, zeroed before), cut to
// size - 1 characters.
void put_name(char *field, size_t size, const char *name)
{
    client_copy_text(field, size, name, size - 1);
}

// The checks of a WAN notice's module id and its operation (from first to
// last); false, printed, when one fails.
bool valid_wan_notice(unsigned char moduleId, signed char optFlag, int first, int last)
{
    printf("  notifyWanServiceChangeApi   begin ");
    // The id is unsigned, so only the upper end needs a test: 0 to 7 pass.
    if (moduleId > NOTICE_MODULE_MAX) {
        printf(" input error :moduleid=%d \n", moduleId);
        return false;
    }
    // optFlag is signed, so a negative value fails against first. With the range 1 to 2, both 0
    // and 3 are refused.
    if (optFlag < first || optFlag > last) {
        printf(" input error :optFlag=%d \n", optFlag);
        return false;
    }
    return true;
}

} // namespace

CPE_C_BEGIN

int notify_tr069_manage_channel(int operationType, int serviceType, int ip_mode,
                                const char *interfaceName)
{
    if (!interfaceName)
        return -1;
    if (operationType != 0 && operationType != 1) {
        printf(" Input parameter ---operationType--- ERROR ");
        return -1;
    }
    if (serviceType < 1 || serviceType > 8) {
        printf(" Input parameter ---serviceType--- ERROR ");
        return -1;
    }
    if (ip_mode < 1 || ip_mode > 3) {
        printf(" Input parameter ---ip_mode--- ERROR ");
        return -1;
    }
    ClientList list;
    add_keyword(list, "MANAGE_CHANNEL_NOTIFY");
    add_int(list, "operationType", operationType);
    add_int(list, "serviceType", serviceType);
    add_int(list, "ip_mode", ip_mode);
    list.add("interfaceName", interfaceName);
    // Checked before the file is touched: an interface name too long for its field leaves the
    // stored channel as it was.
    if (list.rc != 0)
        return list.rc;
    // Service types 1, 5 and 6 are also written to the channel file; 2, 3, 4, 7 and 8 are only
    // sent. A failed write ends the call with no notice sent, while a failed send leaves the file
    // already written.
    if ((serviceType == 1 || serviceType == 5 || serviceType == 6) &&
        writeTr069ChannelFile(operationType, serviceType, ip_mode, interfaceName) != 0) {
        printf("write Tr069 Channel File failed...");
        return -1;
    }
    if (send_named(MSG_SENDER_NOTIFIER, list) != 0) {
        printf("Notify tr069 manage channel failed...");
        return -1;
    }
    return 0;
}

// The same notice as notify_tr069_manage_channel; the last argument is accepted and ignored.
int notify_tr069_wan_info(int operationType, int serviceType, int ip_mode,
                          const char *interfaceName, const char *)
{
    return notify_tr069_manage_channel(operationType, serviceType, ip_mode, interfaceName);
}

int notify_tr069_ip_param_change(int serviceType, int ip_mode, const char *interfaceName,
                                 const char *ipAddress, const char *netmask, const char *gateway,
                                 const char *dns1, const char *dns2)
{
    // names and texts run in parallel, so their order must match. With the keyword and the two
    // numbers they make nine entries, which fits in CLIENT_LIST_MAX (10).
    const char *const names[] = {"interfaceName", "ipAddress", "netmask",
                                 "gateway",       "dns1",      "dns2"};
    const char *const texts[] = {interfaceName, ipAddress, netmask, gateway, dns1, dns2};
    ClientList list;
    add_keyword(list, "IP_CHANGE_NOTIFY");
    add_int(list, "serviceType", serviceType);
    add_int(list, "ip_mode", ip_mode);
    for (int i = 0; i < 6; i++) {
        // add would take NULL as an empty value, so a missing text is refused here, before the
        // file is written or anything is sent. An empty string passes.
        if (!texts[i])
            return -1;
        list.add(names[i], texts[i]);
    }
    if (list.rc != 0)
        return list.rc;
    if (writeTr069PPPoEParam(interfaceName, ipAddress, netmask, gateway, dns1, dns2) != 0)
        return -1;
    return send_named(MSG_SENDER_NOTIFIER, list);
}

// The gateway travels as the value of the keyword entry itself, so the list has a single entry,
// and the sender is MSG_SENDER_OMCI rather than the notifier. The second argument is ignored.
int set_tr069_channel_gateway(const char *gateway, int)
{
    if (!gateway)
        return -1;
    ClientList list;
    list.add("GATEWAY_NOTIFY", gateway);
    if (list.rc != 0)
        return list.rc;
    printf("get gateway from omci =%s \n", gateway);
    return send_named(MSG_SENDER_OMCI, list);
}

int notify_tr069_Voice_Object_add(void)
{
    ClientList list;
    add_keyword(list, "VOICE_SERVICE_CHANNEL_NOTIFY");
    // Pads the keyword with four empty entries to a count of five. The loop ends because empty
    // texts fit and five is below CLIENT_LIST_MAX.
    while (list.count < VOICE_NOTICE_ENTRIES)
        list.add("", "");
    if (send_named(MSG_SENDER_NOTIFIER, list) != 0) {
        printf("Notify VOICE_SERVICE Object create failed...");
        return -1;
    }
    return 0;
}

int notify_tcp_diagnostic_complete(void)
{
    return notify_keyword("TR143_DIAGNOSTIC_COMPLETE_NOTIFY");
}

int notify_traceroute_diagnostic_complete(void)
{
    return notify_keyword("TRACEROUTE_DIAGNOSTIC_COMPLETE_NOTIFY");
}

int notify_pppoe_emulator_complete(void)
{
    return notify_keyword("PPPOE_EMULATOR_COMPLETE_NOTIFY");
}

int notify_ipoe_emulator_complete(void)
{
    return notify_keyword("IPOE_EMULATOR_COMPLETE_NOTIFY");
}

// The block type is the whole message: no content, length 0.
int notify_tr069_dump_wan_map(int sender)
{
    return notify_block(sender, RAW_BLOCK_DUMP_WAN_MAP, nullptr, 0);
}

int notify_tr069_dump_wanservice(int sender)
{
    return notify_block(sender, RAW_BLOCK_DUMP_WANSERVICE, nullptr, 0);
}

int notifyIpv6EnableChange_toTr069(int sender, const char *wanName, int enable)
{
    if (!wanName) {
        printf(" input error :pucWanName == NULL");
        return -1;
    }
    if (enable != 0 && enable != 1) {
        printf(" ipv6Enalbe error  ");
        return -1;
    }
    Ipv6EnableChangeNotice notice;
    // The structure is sent as raw bytes, padding included, so it is zeroed first; otherwise stack
    // contents would go out with it. put_name relies on the zeros too.
    memset(&notice, 0, sizeof notice);
    put_name(notice.aucWanName, sizeof notice.aucWanName, wanName);
    notice.enable = enable;
    RawBlock block = {RAW_BLOCK_IPV6_ENABLE_CHANGE, &notice, sizeof notice};
    return notify_RawBlock_toTr09(sender, &block);
}

int notifyWanMulticastVlanChangeApi(int sender, unsigned char ucModuleId, signed char optFlag,
                                    const char *wanName, const void *multicastVlan)
{
    if (!valid_wan_notice(ucModuleId, optFlag, 1, 2))
        return -1;
    if (!wanName) {
        printf(" input error :pucWanName == NULL");
        return -1;
    }
    if (!multicastVlan) {
        printf(" input error : (  pstMulticastVlan == NULL )  ");
        return -1;
    }
    WanMulticastVlanNotice notice;
    memset(&notice, 0, sizeof notice);
    notice.ucModuleId = ucModuleId;
    notice.optFlag = optFlag;
    put_name(notice.aucWanName, sizeof notice.aucWanName, wanName);
    // multicastVlan is untyped: the caller must supply at least sizeof stMultiVlan readable bytes
    // in that member's layout.
    memcpy(&notice.stMultiVlan, multicastVlan, sizeof notice.stMultiVlan);
    return notify_block(sender, RAW_BLOCK_WAN_MULTICAST_VLAN_CHANGE, &notice, sizeof notice);
}

int notifyWanServiceChangeApi(int sender, unsigned char ucModuleId, signed char optFlag,
                              const MAS_WAN_SERVICE_INFO *oldService,
                              const MAS_WAN_SERVICE_INFO *newService)
{
    if (!valid_wan_notice(ucModuleId, optFlag, WAN_UPDATE_NOTIFY_TYPE_CREATE,
                          WAN_UPDATE_NOTIFY_TYPE_DELETE))
        return -1;
    // The new service is required for every operation, deletion included; the old one is required
    // only for a modification.
    if (!newService) {
        printf(" input error :pstNewWanService == NULL");
        return -1;
    }
    if (optFlag == WAN_UPDATE_NOTIFY_TYPE_MODIFY && !oldService) {
        printf(" input error : (  optFlag == 1 )  &&  (pstOldWanService == NULL )  ");
        return -1;
    }
    WanServiceChangeNotice notice;
    memset(&notice, 0, sizeof notice);
    notice.ucModuleId = ucModuleId;
    notice.optFlag = optFlag;
    // An old service given with a create or delete is sent along as well; without one, its part of
    // the notice stays zero.
    if (oldService)
        notice.stOldWanService = *oldService;
    notice.stNewWanService = *newService;
    return notify_block(sender, RAW_BLOCK_WANSERVICE_CHANGE, &notice, sizeof notice);
}

CPE_C_END
