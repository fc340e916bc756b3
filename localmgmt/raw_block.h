// Raw blocks of the local message protocol: the block types that travel in
// messages 7 (notice), 9 (set) and 10 (get) and the fixed layouts of their
// contents are the protocol's (tr069_msg_blocks.h); the agent's handlers
// also see the gateway libraries' own calls on those records.
#pragma once

#include "kv_netcfg.h"
#include "kv_portmapping.h"
#include "tr069_msg_blocks.h"
