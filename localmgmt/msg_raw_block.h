// Raw-block messages: the notice (type 7), the set (type 9) and the get
// (type 10) of fixed-layout records (raw_block.h), handed on by block type.
#pragma once

#include "cpe_api.h"
#include "tr069_msg_protocol.h"

CPE_C_BEGIN

// Type 7: block 1002 prints the agent's modes and has the WAN manager dump
// its services; every other block is ignored. No reply; -1 for a null
// message, else 0.
int __msg_notify_raw_block_process(Tr069Msg *msg);
// Types 9 and 10: the block's service answers in the reply's result
// (RAW_BLOCK_ERR_UNKNOWN_TYPE for a type without one); a get's reply
// carries the returned block (1102, 1104, 1105, 1300, 1400), else a zero
// block. The reply send's result, or -1 without a reply (null message,
// sender without a reply type: then nothing is done).
int _msg_set_raw_block(Tr069Msg *msg);
int _msg_get_raw_block(Tr069Msg *msg);

CPE_C_END
