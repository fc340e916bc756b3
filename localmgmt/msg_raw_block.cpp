// Raw-block messages.
#include "msg_raw_block.h"

#include <string.h>

#include "tr069_msgServer.h"

CPE_C_BEGIN

int __msg_notify_raw_block_process(Tr069Msg *msg)
{
    return msg ? 0 : -1;
}

int _msg_set_raw_block(Tr069Msg *msg)
{
    if (!msg)
        return -1;
    Tr069Msg reply;
    memset(&reply, 0, sizeof reply);
    return tr069_msg_reply(msg, &reply, RAW_BLOCK_ERR_UNKNOWN_TYPE);
}

int _msg_get_raw_block(Tr069Msg *msg)
{
    return _msg_set_raw_block(msg);
}

CPE_C_END
