// Port-mapping library of the gateway (host stand-in): the gateway's
// port-mapping table of 13 entries (indexes 0 to 12) and their instances in
// the agent's data model.
//
// The stand-in lives in the agent's process and reaches the data model
// through the agent's exported functions (mid_addobj, param_search,
// general_set_param_operate, general_get_param_operate), looked up at run
// time: the data model is the gateway's configuration here, so "from mib"
// reads an instance's values through the device getters. State under sim/:
//   sim/portmapping_paths   one line "INDEX PATH" per entry that has a
//                           data-model instance (PATH ends in '.'); written
//                           by add_portmapping_one_entry_to_tr069
//   sim/devret/<function>   a non-zero number makes that function fail with
//                           it, without an effect (check_portmapping_wan_type:
//                           the kind it answers)
// Every call appends one line to sim/journal.
#pragma once

#include <stdint.h>

#include "sim.h"

#include "kv_net_types.h"

// The data-model instance path of the entry of index ("...PortMapping.N."),
// or NULL when the entry has none (no line in sim/portmapping_paths, or the
// instance is no longer in the access tree). The text stays valid until the
// next call on the same thread.
SIM_API const char *query_portmapping_path_by_index(int index);

// The kind of the WAN connection device's connection: 1 PPP, 2 IP, 0
// neither (from the access tree; sim/devret/check_portmapping_wan_type
// overrides it).
SIM_API int check_portmapping_wan_type(int wanConnectionDevice);

// Fill entry from the data-model instance at the four instance numbers
// {WANDevice, WANConnectionDevice, connection, port mapping} of a PPP or an
// IP connection. 0, -1 for a missing argument, or the first failing read's
// code (the entry then partly filled).
SIM_API int get_ppp_portmapping_from_mib(const int *inst, PortMappingEntry *entry);
SIM_API int get_ip_portmapping_from_mib(const int *inst, PortMappingEntry *entry);

// Creates a data-model instance for the entry under its WAN connection
// (mid_addobj), writes its eight values and records index -> path (an older
// line naming the same path is dropped). 0; -1 for a missing entry, a bad
// index, a WAN connection device of neither kind or an agent without the
// functions; -2 for a port outside 1 to 65535; else the failing call's code
// (an instance already made stays).
SIM_API int add_portmapping_one_entry_to_tr069(int index, const PortMappingEntry *entry);

// Writes the entry into the gateway's port-mapping table for the calling
// module (4: the agent). 0; -1 for a missing entry or a bad index; -2 for a
// port outside 1 to 65535.
SIM_API int mas_set_port_mapping_api(int moduleId, int index, const PortMappingEntry *entry);

// Debug print of an entry (journal only).
SIM_API void dump_portmapping_info(const PortMappingEntry *entry);

// Re-applies (sync) or removes (del) the gateway's port-mapping entries of
// the WAN wanName after a WAN service was re-created; 0 done.
SIM_API int sync_all_portmapping_by_wanname(const char *wanName);
SIM_API int del_all_portmapping_by_wanname(const char *wanName);
