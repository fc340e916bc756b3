// Raw blocks of the local message protocol: the block types that travel in
// messages 7 (notice), 9 (set) and 10 (get), and the fixed layouts of their
// contents. The block type sits at body offset 24 and the content follows
// it (Tr069Msg::raw). The port-mapping entry and the QoS, ACL, DMZ and
// IPv6 records are the gateway libraries' (kv_portmapping.h, kv_netcfg.h);
// only their sizes are fixed here.
#pragma once

#include <stdint.h>

#include "kv_netcfg.h"
#include "kv_portmapping.h"
#include "tr069_msg.h"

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
