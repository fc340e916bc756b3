// The forced Inform, the local factory resets and the diagnostics notices.
#include "command_implement_for_china.h"

#include <string.h>

#include "tr069_msgServer.h"

CPE_C_BEGIN

int __msg_tr069_force_inform_process(Tr069Msg *msg)
{
    if (!msg)
        return -1;
    Tr069Msg reply;
    memset(&reply, 0, sizeof reply);
    return tr069_msg_reply(msg, &reply, MSG_ERR_UNKNOWN_COMMAND);
}

int __cmd_opt_device_local_factory_reset(Tr069Msg *, Tr069Msg *)
{
    return MSG_ERR_UNKNOWN_COMMAND;
}

int __cmd_opt_device_local_zpms_factory_reset(Tr069Msg *, Tr069Msg *)
{
    return MSG_ERR_UNKNOWN_COMMAND;
}

int __cmd_opt_device_omci_notify_tr069_config(Tr069Msg *, Tr069Msg *)
{
    return MSG_ERR_UNKNOWN_COMMAND;
}

int diagnostic_complete_notify_deal(void)
{
    return 0;
}

CPE_C_END
