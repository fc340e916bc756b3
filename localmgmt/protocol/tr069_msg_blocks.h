// The raw blocks of the local message protocol: the block types that
// travel in messages 7 (notice), 9 (set) and 10 (get) and the fixed layouts
// of their contents, as the agent and libtr069_msgClient.so both read and
// write them. Layouts only: no functions.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "kv_net_types.h"
#include "kv_wan_types.h"
#include "tr069_msg_protocol.h"

// Block types.
enum {
    RAW_BLOCK_WANSERVICE_CHANGE = 1000,              // notice
    RAW_BLOCK_DUMP_WAN_MAP = 1001,                   // notice
    RAW_BLOCK_DUMP_WANSERVICE = 1002,                // notice
    RAW_BLOCK_WAN_MULTICAST_VLAN_CHANGE = 1003,      // notice
    RAW_BLOCK_IPV6_ENABLE_CHANGE = 1004,             // notice
    RAW_BLOCK_WANSERVICE_CHANGE_PRIVATE_OMCI = 1006, // notice
    RAW_BLOCK_UPDATE_WANSERVICE = 1100,              // set
    RAW_BLOCK_GET_ALL_WANSERVICE = 1102,             // get
    RAW_BLOCK_SET_WAN_EXTEND_INFO = 1103,            // set
    RAW_BLOCK_GET_WAN_INDEX_BY_NAME = 1104,          // get
    RAW_BLOCK_GET_ALL_WANSERVICE_FROM_MIB = 1105,    // get
    RAW_BLOCK_LOCAL_FACTORY_RESET_ALL = 1201,        // set, no content
    RAW_BLOCK_GET_PORTMAPPING = 1300,                // get: index; reply: entry
    RAW_BLOCK_SET_PORTMAPPING = 1301,                // set: PortMappingSetBlock
    RAW_BLOCK_DEL_PORTMAPPING = 1302,                // set: index
    RAW_BLOCK_QOS = 1400,                            // set and get: QosBlock; reply: data
    RAW_BLOCK_ACL = 1500,                            // set: AclInfo
    RAW_BLOCK_DMZ = 1501,                            // set: DmzInfo
    RAW_BLOCK_LAN_ACS_ENABLE = 20160918,             // set: int32 flag, 0 or 1
    RAW_BLOCK_IPV6_INFO = 20161027,                  // set: Ipv6InfoBlock
};

// Content of a port-mapping set: the index (0 to 12), then the entry.
typedef struct PortMappingSetBlock {
    int32_t index;
    PortMappingEntry entry;
} PortMappingSetBlock;

#define RAW_BLOCK_QOS_REPLY_SIZE QOS_DATA_SIZE

#ifdef __cplusplus
static_assert(sizeof(PortMappingEntry) == 160, "PortMappingEntry is 160 bytes");
static_assert(sizeof(PortMappingSetBlock) == 164, "port-mapping set is 164 bytes");
static_assert(sizeof(QosBlock) == 6216, "QoS block is 6216 bytes");
static_assert(RAW_BLOCK_QOS_REPLY_SIZE == 6212, "QoS reply is 6212 bytes");
static_assert(sizeof(AclInfo) == 328, "ACL block is 328 bytes");
static_assert(sizeof(DmzInfo) == 324, "DMZ block is 324 bytes");
static_assert(sizeof(Ipv6InfoBlock) == 404, "IPv6 block is 404 bytes");
static_assert(__builtin_offsetof(Tr069Msg, raw.block) - sizeof(long) == 28,
              "content at body offset 28");
static_assert(sizeof(QosBlock) <= TR069_MSG_RAW_BLOCK_MAX, "every block fits the record");
#endif

#define REMOTE_WAN_LIST_MAX 8
#define REMOTE_WAN_INDEX_NAME_SIZE 256

// optFlag of an update request.
enum {
    REMOTE_WAN_ADD = 0,
    REMOTE_WAN_MODIFY = 1,
    REMOTE_WAN_DELETE = 2,
    REMOTE_WAN_MODIFY_BY_AGENT = 3, // a modify the agent handles for the command line too
};

#pragma pack(push, 1)

// Content of block 1100 (564 bytes).
typedef struct RemoteWanUpdateRequest {
    uint8_t ucModuleId;                // 0: the requester's middleware module id
    int8_t optFlag;                    // 1: REMOTE_WAN_*
    uint8_t aucReserved[2];            // 2
    RemoteWanServiceInfo stOldService; // 4: the service before a modify
    RemoteWanServiceInfo stNewService; // 284: the service to add or delete, or after a modify
} RemoteWanUpdateRequest;

// Reply content of blocks 1102 and 1105 (2244 bytes); items past the count
// are zero.
typedef struct RemoteWanServiceList {
    uint8_t ucCount;
    uint8_t aucReserved[3];
    RemoteWanServiceInfo astService[REMOTE_WAN_LIST_MAX];
} RemoteWanServiceList;

// Reply content of block 1104 (260 bytes).
typedef struct RemoteWanIndexReply {
    int32_t index;                          // the connection device's number
    char name[REMOTE_WAN_INDEX_NAME_SIZE];  // the connection's Name
} RemoteWanIndexReply;

#pragma pack(pop)

#ifdef __cplusplus
static_assert(sizeof(RemoteWanUpdateRequest) == 564, "RemoteWanUpdateRequest layout");
static_assert(offsetof(RemoteWanUpdateRequest, optFlag) == 1, "layout");
static_assert(offsetof(RemoteWanUpdateRequest, stOldService) == 4, "layout");
static_assert(offsetof(RemoteWanUpdateRequest, stNewService) == 284, "layout");
static_assert(sizeof(RemoteWanServiceList) == 2244, "RemoteWanServiceList layout");
static_assert(offsetof(RemoteWanServiceList, astService) == 4, "layout");
static_assert(sizeof(RemoteWanIndexReply) == 260, "RemoteWanIndexReply layout");
static_assert(offsetof(RemoteWanIndexReply, name) == 4, "layout");
#endif

#define WAN_UPDATE_NOTIFY_TYPE_CREATE 0
#define WAN_UPDATE_NOTIFY_TYPE_MODIFY 1
#define WAN_UPDATE_NOTIFY_TYPE_DELETE 2

#define WAN_NOTICE_NAME_SIZE 64

#pragma pack(push, 1)

// A WAN service created (optFlag 0), changed (1) or deleted (2); a record
// whose 264 bytes are all zero is absent (532 bytes). Block 1006 carries the
// same record and reads only ucModuleId.
typedef struct WanServiceChangeNotice {
    uint8_t ucModuleId;                   // 0: the sender's MAS_MODULE_*
    int8_t optFlag;                       // 1
    uint8_t aucReserved[2];               // 2
    MAS_WAN_SERVICE_INFO stOldWanService; // 4: before the change
    MAS_WAN_SERVICE_INFO stNewWanService; // 268: after it (deleted: the one removed)
} WanServiceChangeNotice;

// The sender's multicast-VLAN record: only the VLAN at offset 38 is read.
typedef struct WanMulticastVlanRecord {
    uint8_t aucHead[38];
    uint16_t usMultiVlan;                 // 38
    uint8_t aucTail[20];
} WanMulticastVlanRecord;

// A WAN's multicast VLAN changed (126 bytes); only optFlag 1 from the web
// interface is acted on.
typedef struct WanMulticastVlanNotice {
    uint8_t ucModuleId;                   // 0
    int8_t optFlag;                       // 1
    char aucWanName[WAN_NOTICE_NAME_SIZE];// 2
    WanMulticastVlanRecord stMultiVlan;   // 66
} WanMulticastVlanNotice;

// A WAN's IPv6 switch changed (68 bytes).
typedef struct Ipv6EnableChangeNotice {
    char aucWanName[WAN_NOTICE_NAME_SIZE];// 0
    int32_t enable;                       // 64: 0 or 1
} Ipv6EnableChangeNotice;

#pragma pack(pop)

#ifdef __cplusplus
static_assert(sizeof(WanServiceChangeNotice) == 532, "WanServiceChangeNotice layout");
static_assert(offsetof(WanServiceChangeNotice, ucModuleId) == 0, "layout");
static_assert(offsetof(WanServiceChangeNotice, optFlag) == 1, "layout");
static_assert(offsetof(WanServiceChangeNotice, aucReserved) == 2, "layout");
static_assert(offsetof(WanServiceChangeNotice, stOldWanService) == 4, "layout");
static_assert(offsetof(WanServiceChangeNotice, stNewWanService) == 268, "layout");
static_assert(sizeof(WanMulticastVlanRecord) == 60, "WanMulticastVlanRecord layout");
static_assert(offsetof(WanMulticastVlanRecord, usMultiVlan) == 38, "layout");
static_assert(sizeof(WanMulticastVlanNotice) == 126, "WanMulticastVlanNotice layout");
static_assert(offsetof(WanMulticastVlanNotice, ucModuleId) == 0, "layout");
static_assert(offsetof(WanMulticastVlanNotice, optFlag) == 1, "layout");
static_assert(offsetof(WanMulticastVlanNotice, aucWanName) == 2, "layout");
static_assert(offsetof(WanMulticastVlanNotice, stMultiVlan) == 66, "layout");
static_assert(offsetof(WanMulticastVlanNotice, stMultiVlan.usMultiVlan) == 104, "layout");
static_assert(sizeof(Ipv6EnableChangeNotice) == 68, "Ipv6EnableChangeNotice layout");
static_assert(offsetof(Ipv6EnableChangeNotice, aucWanName) == 0, "layout");
static_assert(offsetof(Ipv6EnableChangeNotice, enable) == 64, "layout");
#endif
