// Raw-block messages: each block type goes to its gateway service, to the
// port-mapping functions, to the WAN notices (1000, 1003, 1004, 1006), to
// the remote WAN configuration (1100, 1102, 1104, 1105) or to the WAN
// extend information (1103).
#include "msg_raw_block.h"

#include <stdio.h>
#include <string.h>

#include "device_classify.h"
#include "kv_wan.h"
#include "logger.h"
#include "msg_process.h"
#include "mib_operation.h"
#include "raw_block.h"
#include "remote_manage_portmapping.h"
#include "remote_set_wan.h"
#include "remote_set_wan_extend.h"
#include "tr069_msgServer.h"
#include "wan_name_table.h"
#include "wan_update_for_china.h"
#include "wan_update_for_private_omci.h"

// Three entry points take a message and switch on its block type. A notice goes to its handler and
// gets no answer. A set or a get first checks that the sender can be answered, then starts from a
// zeroed reply, runs its own switch and sends the reply with that switch's value as the result, so
// a refused or unknown block is still answered. The get helpers put a record into the reply only
// after their service returned 0; QoS instead writes straight into the reply's buffer.
#define MOD "tr069_msg"

namespace {

const char LAN_ACS_ENABLE[] = "InternetGatewayDevice.ManagementServer.LANACSEnable";

// The int32 at the start of a block's content. Records are copied out of
// the message, never read in place.
int first_int(const char *content)
{
    // Copying the bytes puts no demand on the alignment of content. They are read in the machine's
    // own byte order, so 01 00 00 00 gives 1 on a little-endian machine.
    int32_t v;
    memcpy(&v, content, sizeof v);
    return v;
}

// A notice's record, copied out of the message.
template <typename T> T copy_record(const char *content)
{
    // T must be a plain struct, because its bytes are filled directly. sizeof T alone decides how
    // much is read: 532 bytes for a WanServiceChangeNotice, 126 for a WanMulticastVlanNotice, 68
    // for an Ipv6EnableChangeNotice.
    T record;
    memcpy(&record, content, sizeof record);
    return record;
}

// Block 1002: the agent's modes on standard output, then the WAN manager's
// services.
void dump_wan_services(void)
{
    printf("  now omci mode =%d \n", get_omci_mode());
    printf("  final appcase =%d \n", get_application_case());
    printf("  period_query_mark =%d\n", get_period_query_mark());
    // Standard output may be buffered, so the three lines are pushed out before the next call
    // starts its own dump.
    fflush(stdout);
    dumpAllWanService(1);
}

int set_port_mapping(const char *content)
{
    // The index fills bytes 0 to 3 of the 164-byte block and the entry bytes 4 to 163.
    PortMappingSetBlock b;
    memcpy(&b, content, sizeof b);
    LOGX(MOD, LOG_DEBUG, "enter: modify_portmapping_form_tr069 \n");
    dump_portmapping_info(&b.entry);
    int rc = update_portmapping_one_entry(PORTMAPPING_MODULE_WEB, b.index, &b.entry);
    LOGX(MOD, LOG_DEBUG, "out: res=%d, modify_portmapping_form_tr069 \n", rc);
    return rc;
}

int del_port_mapping(const char *content)
{
    LOGX(MOD, LOG_DEBUG, "enter: modify_portmapping_form_tr069 \n");
    int rc = del_portmapping_one_entry(PORTMAPPING_MODULE_WEB, first_int(content));
    LOGX(MOD, LOG_DEBUG, "out: res=%d, modify_portmapping_form_tr069 \n", rc);
    return rc;
}

// Block 20160918: the switch takes 0 or 1 only; anything else is refused
// with -1 and changes nothing.
int set_lan_acs(const char *content)
{
    int flag = first_int(content);
    LOGX(MOD, LOG_DEBUG, "out: set lan_acs %d\n", flag);
    // The test stands before both writes, so a flag of 2 leaves the variable and the parameter as
    // they were and the requester gets -1 as the reply's result.
    if (flag != 0 && flag != 1) {
        LOGX(MOD, LOG_ERROR, "lan_acs %d refused: 0 or 1 only\n", flag);
        return -1;
    }
    lan_tr069_acs_flag = flag;
    LOGX(MOD, LOG_DEBUG, "out: set lan_acs %d\n", flag);
    // The data model is brought in line with the agent's variable. Nothing from this call enters
    // the result, so 0 means that the flag was accepted.
    setParamValue_i(LAN_ACS_ENABLE, &flag);
    return 0;
}

// ---- remote WAN configuration ----

int update_wan_service(const char *content)
{
    // optFlag is not looked at here: an add, a modify and a delete all take this path with the
    // same 564-byte record.
    RemoteWanUpdateRequest req;
    memcpy(&req, content, sizeof req);
    LOGX(MOD, LOG_DEBUG, "    enter :deal_remote_update_wanservice_info \n");
    int rc = deal_remote_update_wanservice_info(&req);
    LOGX(MOD, LOG_DEBUG, "   out  :res=%d,deal_remote_update_wanservice_info \n", rc);
    return rc;
}

// Blocks 1102 and 1105: the list, from the WAN middleware for sender 2 of
// block 1102, else from the data model.
int get_wan_services(const Tr069Msg *msg, Tr069Msg *reply)
{
    RemoteWanServiceList list;
    int type = msg->raw.blockType;
    // Both conditions must hold, so sender 2 can still read the data model's list by asking with
    // block 1105.
    int rc = type == RAW_BLOCK_GET_ALL_WANSERVICE && msg->mtype == 2
                 ? getAllWanServiceFromMiddleware(&list)
                 : deal_remote_get_all_wanservice_info(&list);
    // After a failure the reply keeps block type 0 and a zero block, so the requester has to go by
    // the result.
    if (rc == 0) {
        reply->raw.blockType = type;
        memcpy(reply->raw.block, &list, sizeof list);
    }
    return rc;
}

int get_wan_index(const Tr069Msg *msg, Tr069Msg *reply)
{
    // The extra byte lets a name that fills all 256 bytes keep its last character when the end is
    // added.
    char name[REMOTE_WAN_INDEX_NAME_SIZE + 1];
    memcpy(name, msg->raw.block, REMOTE_WAN_INDEX_NAME_SIZE);
    name[REMOTE_WAN_INDEX_NAME_SIZE] = '\0'; // the sender's text may lack its end
    RemoteWanIndexReply r;
    // All 260 bytes of the record are sent, so the part of the name behind its end must not carry
    // leftovers from the stack.
    memset(&r, 0, sizeof r);
    // A plain int takes the number because r is a packed struct, where the address of r.index need
    // not be aligned for an int.
    int index = 0;
    int rc = deal_remote_get_wan_index_by_wanname(name, &index, r.name);
    if (rc == 0) {
        r.index = index;
        reply->raw.blockType = RAW_BLOCK_GET_WAN_INDEX_BY_NAME;
        memcpy(reply->raw.block, &r, sizeof r);
    }
    return rc;
}

// Block 1103: the WAN's IPv6 and DS-Lite settings.
int set_wan_extend_info(const char *content)
{
    wan_extend_info info;
    memcpy(&info, content, sizeof info);
    LOGX(MOD, LOG_DEBUG, "    enter :deal_remote_set_wan_extend_info \n");
    int rc = deal_remote_set_wan_extend_info(&info);
    LOGX(MOD, LOG_DEBUG, "   out  :res=%d, deal_remote_set_wan_extend_info \n", rc);
    return rc;
}

// The value returned here becomes the result in the reply, whether it comes from a service or is
// the unknown-type code.
int set_block(int type, const char *content)
{
    int rc;
    switch (type) {
    case RAW_BLOCK_UPDATE_WANSERVICE:
        return update_wan_service(content);
    case RAW_BLOCK_LOCAL_FACTORY_RESET_ALL:
        return deal_notify_local_factory_reset_all();
    case RAW_BLOCK_SET_PORTMAPPING:
        return set_port_mapping(content);
    case RAW_BLOCK_DEL_PORTMAPPING:
        return del_port_mapping(content);
    case RAW_BLOCK_QOS:
        LOGX(MOD, LOG_DEBUG, "enter: process_qos_operation \n");
        // The same function serves set and get; a set has no data to return and passes null for
        // the output buffer.
        rc = process_qos_operation(content, nullptr);
        LOGX(MOD, LOG_DEBUG, "out: process_qos_operation \n");
        return rc;
    case RAW_BLOCK_ACL:
        LOGX(MOD, LOG_DEBUG, "enter: msg_set_acl \n");
        rc = msg_set_acl(content);
        LOGX(MOD, LOG_DEBUG, "out: msg_set_acl \n");
        return rc;
    case RAW_BLOCK_DMZ:
        LOGX(MOD, LOG_DEBUG, "enter: msg_set_dmz \n");
        // This prints the compiled size of the layout, 324, not the length of what was received.
        // The cast is needed because %d expects an int.
        LOGX(MOD, LOG_DEBUG, " ACS_DMZ_INFO is %d \n", (int)sizeof(DmzInfo));
        rc = msg_set_dmz(content);
        LOGX(MOD, LOG_DEBUG, "out: msg_set_dmz \n");
        LOGX(MOD, LOG_DEBUG, " ACS_DMZ_INFO is %d \n", (int)sizeof(DmzInfo));
        return rc;
    case RAW_BLOCK_LAN_ACS_ENABLE:
        return set_lan_acs(content);
    case RAW_BLOCK_IPV6_INFO:
        LOGX(MOD, LOG_DEBUG, "out: set Set ipv6 info %d\n", first_int(content));
        rc = set_ipv6_info(content);
        LOGX(MOD, LOG_DEBUG, "out: set  Set ipv6 info %d \n", rc);
        return rc;
    case RAW_BLOCK_SET_WAN_EXTEND_INFO:
        return set_wan_extend_info(content);
    default:
        return RAW_BLOCK_ERR_UNKNOWN_TYPE;
    }
}

// Fills the reply's block where the type returns one.
int get_block(const Tr069Msg *msg, Tr069Msg *reply)
{
    switch (msg->raw.blockType) {
    case RAW_BLOCK_GET_ALL_WANSERVICE:
    case RAW_BLOCK_GET_ALL_WANSERVICE_FROM_MIB:
        return get_wan_services(msg, reply);
    case RAW_BLOCK_GET_WAN_INDEX_BY_NAME:
        return get_wan_index(msg, reply);
    case RAW_BLOCK_GET_PORTMAPPING: {
        PortMappingEntry entry;
        memset(&entry, 0, sizeof entry);
        int rc = get_portmapping_one_entry(PORTMAPPING_MODULE_WEB, first_int(msg->raw.block),
                                           &entry);
        // Only a found entry is copied into the reply; otherwise its block stays zero.
        if (rc == 0) {
            dump_portmapping_info(&entry);
            reply->raw.blockType = RAW_BLOCK_GET_PORTMAPPING;
            memcpy(reply->raw.block, &entry, sizeof entry);
        }
        return rc;
    }
    case RAW_BLOCK_QOS:
        // The type is set before the call, so a QoS reply names block 1400 even when the operation
        // fails, unlike the other gets.
        reply->raw.blockType = RAW_BLOCK_QOS;
        LOGX(MOD, LOG_FATAL, "block type is %d\n", RAW_BLOCK_QOS);
        return process_qos_operation(msg->raw.block, reply->raw.block);
    default:
        return RAW_BLOCK_ERR_UNKNOWN_TYPE;
    }
}

// Sends the reply; logs a failed send in the handlers' words.
int send_reply(const Tr069Msg *msg, Tr069Msg *reply, int result)
{
    // Two values must be kept apart: result travels to the requester, while rc only tells whether
    // the send worked. A refused flag is answered with -1, yet the caller sees 0 once that answer
    // is sent.
    int rc = tr069_msg_reply(msg, reply, result);
    if (rc != 0)
        LOGX(MOD, LOG_FATAL, "send respone for msg_write_process failed\n");
    return rc;
}

} // namespace

CPE_C_BEGIN

int __msg_notify_raw_block_process(Tr069Msg *msg)
{
    if (!msg)
        return -1;
    switch (msg->raw.blockType) {
    case RAW_BLOCK_DUMP_WAN_MAP:
        dumpWanName2InstancePathTable();
        break;
    case RAW_BLOCK_DUMP_WANSERVICE:
        dump_wan_services();
        break;
    // The braces are required: without them, a jump to a later case would cross the initialisation
    // of n, which C++ forbids.
    case RAW_BLOCK_WANSERVICE_CHANGE: {
        WanServiceChangeNotice n = copy_record<WanServiceChangeNotice>(msg->raw.block);
        deal_notify_wanservice_change(&n);
        break;
    }
    case RAW_BLOCK_WAN_MULTICAST_VLAN_CHANGE: {
        WanMulticastVlanNotice n = copy_record<WanMulticastVlanNotice>(msg->raw.block);
        deal_notify_wanmutivlan_change(&n);
        break;
    }
    case RAW_BLOCK_IPV6_ENABLE_CHANGE: {
        Ipv6EnableChangeNotice n = copy_record<Ipv6EnableChangeNotice>(msg->raw.block);
        deal_notify_ipv6enable_change(&n);
        break;
    }
    case RAW_BLOCK_WANSERVICE_CHANGE_PRIVATE_OMCI: {
        // The record has the same layout as that of block 1000, but goes to a different handler.
        WanServiceChangeNotice n = copy_record<WanServiceChangeNotice>(msg->raw.block);
        deal_notify_wanservice_change_for_private(&n);
        break;
    }
    default:
        break;
    }
    // Handler outcomes are not passed on, and an unknown block type also ends here with 0.
    return 0;
}

int _msg_set_raw_block(Tr069Msg *msg)
{
    if (!msg)
        return -1;
    LOGX(MOD, LOG_INFO, " msg write process   begin  \n");
    // This comes before the block is run, so no setting changes when the sender could not be told
    // the outcome. For instance, getRecvmsgTypeBySender gives sender 2 type 10 and sender 40 type
    // 41, but gives sender 10 only -1.
    if (!msg_has_receiver(msg, "  can't  find receiver by sender %d  \n"))
        return -1;
    Tr069Msg reply;
    // A set never fills the block, so its reply carries these zeros beside the result.
    memset(&reply, 0, sizeof reply);
    int result = set_block(msg->raw.blockType, msg->raw.block);
    return send_reply(msg, &reply, result);
}

int _msg_get_raw_block(Tr069Msg *msg)
{
    if (!msg)
        return -1;
    LOGX(MOD, LOG_INFO, "msg write process begin\n");
    if (!msg_has_receiver(msg, "can't find receiver by sender %d\n"))
        return -1;
    Tr069Msg reply;
    memset(&reply, 0, sizeof reply);
    // The call both fills the reply and yields its result, so it has to finish before the reply is
    // sent.
    int result = get_block(msg, &reply);
    return send_reply(msg, &reply, result);
}

CPE_C_END
