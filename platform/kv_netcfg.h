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

#include "kv_net_types.h"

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
