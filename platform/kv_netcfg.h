// Network-settings services of the gateway (host stand-in): QoS, ACL, DMZ
// and IPv6 information records as the local clients send them, and the
// local factory reset of all modules.
//
// Every call appends one line to sim/journal (lengths and a few header
// words, never the records' contents). A non-zero number in
// sim/devret/<function> makes that function fail with it, without an
// effect. The QoS service keeps what a set wrote in sim/qos_<operation of
// the set> (hex) and answers the matching get from it (zeros when unset).
#pragma once

#include <stdint.h>

#include "sim.h"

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

// Carries out the QoS block's operation; a get copies its data size into
// reply (QOS_DATA_SIZE bytes of room). 0; -1 for a missing block, an
// unknown operation or a get without reply.
SIM_API int process_qos_operation(const void *block, void *reply);

// ACL, DMZ and IPv6 settings from their records (journal only). 0, or -1
// for a missing record.
SIM_API int msg_set_acl(const void *acl);
SIM_API int msg_set_dmz(const void *dmz);
SIM_API int set_ipv6_info(const void *info);

// The local factory reset of all modules (journal only). 0, or the
// ordered code.
SIM_API int deal_notify_local_factory_reset_all(void);
