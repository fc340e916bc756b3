// Handlers of the local message types and the dispatcher.
#include "msg_process.h"

#include <string.h>

#include "command_implement_for_china.h"
#include "msg_raw_block.h"
#include "tr069_channel_update.h"
#include "tr069_msgServer.h"
#include "x_jn_alarm.h"

namespace {

bool carries_entries(int type)
{
    return type == MSG_TYPE_READ || type == MSG_TYPE_WRITE || type == MSG_TYPE_VALUE_CHANGED ||
           type == MSG_TYPE_CHANGED_VALUE_NOTIFY || type == MSG_TYPE_LOGGER_SET;
}

// Cuts every entry's texts to their widths, so no handler reads past one.
void terminate_entries(Tr069Msg *msg)
{
    for (Tr069MsgParam &p : msg->param) {
        p.paramName[TR069_MSG_PARAM_NAME_SIZE - 1] = '\0';
        p.paramValue[TR069_MSG_PARAM_VALUE_SIZE - 1] = '\0';
    }
}

// Read and write requests carry 1 to 11 entries; else they are answered
// MSG_ERR_PARAM_NUM here and reach no handler. true when msg may go on.
bool entry_count_ok(Tr069Msg *msg)
{
    if (msg->msgType != MSG_TYPE_READ && msg->msgType != MSG_TYPE_WRITE)
        return true;
    if (msg->num >= 1 && msg->num <= TR069_MSG_MAX_PARAMS)
        return true;
    Tr069Msg reply;
    memset(&reply, 0, sizeof reply);
    tr069_msg_reply(msg, &reply, MSG_ERR_PARAM_NUM);
    return false;
}

// The reply of a request whose command has no handler in this build.
int reply_unknown_command(Tr069Msg *msg)
{
    Tr069Msg reply;
    memset(&reply, 0, sizeof reply);
    return tr069_msg_reply(msg, &reply, MSG_ERR_UNKNOWN_COMMAND);
}

// A type-4 message whose first entry names a notice is handled whole by
// that notice's handler. true when it was one.
bool named_notice(Tr069Msg *msg)
{
    const char *name = msg->param[0].paramName;
    if (strcmp(name, "MANAGE_CHANNEL_NOTIFY") == 0)
        manage_channel_notify_deal(msg);
    else if (strcmp(name, "IP_CHANGE_NOTIFY") == 0)
        ip_change_notify_deal(msg);
    else if (strcmp(name, "TRACEROUTE_DIAGNOSTIC_COMPLETE_NOTIFY") == 0 ||
             strcmp(name, "PPPOE_EMULATOR_COMPLETE_NOTIFY") == 0)
        diagnostic_complete_notify_deal();
    else
        return false;
    return true;
}

} // namespace

CPE_C_BEGIN

int tr069_msg_dispatch(Tr069Msg *msg)
{
    if (!msg)
        return -1;
    if (carries_entries(msg->msgType))
        terminate_entries(msg);
    if (!entry_count_ok(msg))
        return -1;
    switch (msg->msgType) {
    case MSG_TYPE_READ:
        return __msg_read_process(msg);
    case MSG_TYPE_WRITE:
        return __msg_write_process(msg);
    case MSG_TYPE_VALUE_CHANGED:
        return __msg_value_changed_process(msg);
    case MSG_TYPE_ALARM:
        return __msg_notify_x_jn_alarm(msg);
    case MSG_TYPE_CHANGED_VALUE_NOTIFY:
        return __msg_changed_value_notify_process(msg);
    case MSG_TYPE_LOGGER_SET:
        return __msg_tr069_logger_set_process(msg);
    case MSG_TYPE_RAW_BLOCK_NOTIFY:
        return __msg_notify_raw_block_process(msg);
    case MSG_TYPE_FORCE_INFORM:
        __msg_tr069_force_inform_process(msg);
        return 0;
    case MSG_TYPE_SET_RAW_BLOCK:
        return _msg_set_raw_block(msg);
    case MSG_TYPE_GET_RAW_BLOCK:
        return _msg_get_raw_block(msg);
    default:
        return -1;
    }
}

int __msg_read_process(Tr069Msg *msg)
{
    return msg ? reply_unknown_command(msg) : -1;
}

int __msg_write_process(Tr069Msg *msg)
{
    if (!msg)
        return -1;
    Tr069Msg reply;
    memset(&reply, 0, sizeof reply);
    int result;
    switch (msg->command) {
    case CMD_OPT_DEVICE_LOCAL_FACTORY_RESET:
        result = __cmd_opt_device_local_factory_reset(msg, &reply);
        break;
    case CMD_OPT_DEVICE_LOCAL_ZPMS_FACTORY_RESET:
        result = __cmd_opt_device_local_zpms_factory_reset(msg, &reply);
        break;
    case CMD_OPT_DEVICE_OMCI_NOTIFY_TR069_CONFIG:
        result = __cmd_opt_device_omci_notify_tr069_config(msg, &reply);
        break;
    default:
        result = MSG_ERR_UNKNOWN_COMMAND;
        break;
    }
    return tr069_msg_reply(msg, &reply, result);
}

int __msg_value_changed_process(Tr069Msg *msg)
{
    return msg && msg->num >= 1 ? 0 : -1;
}

int __msg_changed_value_notify_process(Tr069Msg *msg)
{
    if (!msg || msg->num < 1)
        return -1;
    if (named_notice(msg))
        return 0;
    return 0;
}

int __msg_tr069_logger_set_process(Tr069Msg *msg)
{
    return msg ? reply_unknown_command(msg) : -1;
}

CPE_C_END
