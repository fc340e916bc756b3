// Record layouts of the gateway's network services: one port-mapping entry,
// and the QoS, ACL, DMZ and IPv6 information records that local programs
// hand to those services. Plain C, so that programs built against the local
// client library see the same layouts.
#pragma once

#include <stdint.h>

#define PORTMAPPING_INDEX_MAX 12 // indexes 0 to 12
#define PORTMAPPING_MODULE_TR069 4
#define PORTMAPPING_MODULE_WEB 5
#define PORTMAPPING_WAN_PPP 1
#define PORTMAPPING_WAN_IP 2

// One entry of the gateway's port-mapping table (160 bytes, native byte
// order). Texts are NUL-terminated within their widths (a full-width text
// is cut by one byte). The WAN connection is
// InternetGatewayDevice.WANDevice.1.WANConnectionDevice.<wanConnectionDevice>.
// WAN{IP|PPP}Connection.<wanConnection>.; which of the two, the connection
// device's kind says (check_portmapping_wan_type).
typedef struct PortMappingEntry {
    uint32_t wanConnectionDevice; // 0
    uint32_t wanConnection;       // 4
    uint32_t enable;              // 8: PortMappingEnabled, 0 or 1
    uint32_t leaseDuration;       // 12: seconds, 0 static
    uint32_t externalPort;        // 16: 1 to 65535
    uint32_t internalPort;        // 20: 1 to 65535
    char protocol[8];             // 24: "TCP" or "UDP"
    char remoteHost[32];          // 32: "" for any host
    char internalClient[32];      // 64: the LAN host's address
    char description[64];         // 96
} PortMappingEntry;

#define QOS_DATA_SIZE 6212
#define ACL_INFO_SIZE 328
#define DMZ_INFO_SIZE 324
#define IPV6_TEXT_SIZE 200

// QoS operations, the first word of a QoS block: each get (even) is
// answered with the data size its set (odd, one above) takes.
enum {
    QOS_GET_QUEUE = 0,          // 76 bytes
    QOS_SET_QUEUE = 1,
    QOS_GET_APP = 2,            // 148 bytes
    QOS_SET_APP = 3,
    QOS_GET_CLASSIFICATION = 4, // 6212 bytes
    QOS_SET_CLASSIFICATION = 5,
};

typedef struct QosBlock {
    int32_t operation;
    uint8_t data[QOS_DATA_SIZE]; // zero beyond what the operation uses
} QosBlock;

typedef struct AclInfo {
    uint8_t data[ACL_INFO_SIZE];
} AclInfo;

typedef struct DmzInfo {
    int32_t DMZSum; // entries that follow
    uint8_t entries[DMZ_INFO_SIZE - 4];
} DmzInfo;

typedef struct Ipv6InfoBlock {
    int32_t mask;                  // one bit: which setting the text is for
    char text[IPV6_TEXT_SIZE];     // NUL-terminated
    char ipv6Info[IPV6_TEXT_SIZE]; // NUL-terminated
} Ipv6InfoBlock;
