// The gateway's port-mapping table and the data model's port-mapping
// instances kept in step, for the raw-block requests of the web interface.
// Indexes are 0 to 12; the module id must be 5 (the web interface in the
// WAN manager's numbering), and towards the gateway's table the agent names
// itself 4. Callers run on the message-server thread under
// msgserver_tr069_mutex_lock.
#pragma once

#include "cpe_api.h"
#include "kv_portmapping.h"

CPE_C_BEGIN

// The LAN-side ACS switch, last set by raw block 20160918 (0 at start).
CPE_API extern int lan_tr069_acs_flag;

// The entry of index from its data-model instance, read by the connection's
// kind (PPP or IP; any other kind leaves entry as given). 0, or -1 (a
// module other than 5, no entry, a bad index, no instance, an unlocatable
// path), or the gateway's read code.
CPE_API int get_portmapping_one_entry(int module_id, int index, PortMappingEntry *entry);

// Writes the entry into the gateway's table, then brings the data model in
// step. 0, or -1 (bad module, index or entry; the table write failed), or
// the failing step's code.
CPE_API int update_portmapping_one_entry(int module_id, int index, const PortMappingEntry *entry);

// Deletes the data-model instance of index (mid_delobj). 0, -1 for a bad
// module or index or no instance, or mid_delobj's failure.
CPE_API int del_portmapping_one_entry(int module_id, int index);

// Makes the data-model instance of index match the entry: an existing
// instance is deleted and added anew, and then the gateway's table written
// once more; otherwise the instance is only added. 0, -1 for no entry or a
// bad index, or the failing step's code.
CPE_API int sync_portmapping_one_entry_to_tr069(int index, const PortMappingEntry *entry);

CPE_C_END
