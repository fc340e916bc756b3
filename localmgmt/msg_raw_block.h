// Raw-block messages: the notice (type 7), the set (type 9) and the get
// (type 10) of fixed-layout records, handed on by block type.
#pragma once

#include "cpe_api.h"
#include "tr069_msg.h"

CPE_C_BEGIN

// Type 7: no reply; -1 for a null message, else 0.
int __msg_notify_raw_block_process(Tr069Msg *msg);
// Types 9 and 10: the reply send's result, or -1 without a reply.
int _msg_set_raw_block(Tr069Msg *msg);
int _msg_get_raw_block(Tr069Msg *msg);

CPE_C_END
