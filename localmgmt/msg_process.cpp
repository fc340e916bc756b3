// Handlers of the local message types and the dispatcher.
#include "msg_process.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "agent_conf.h"
#include "command_implement.h"
#include "command_implement_register.h"
#include "command_implement_for_china.h"
#include "generalConfig.h"
#include "call_dev_func.h"
#include "logger.h"
#include "mib_journal.h"
#include "mib_operation.h"
#include "mib_save.h"
#include "msg_raw_block.h"
#include "remote_set_wan_extend.h"
#include "tr069_channel_update.h"
#include "tr069_msgServer.h"
#include "utils.h"
#include "x_jn_alarm.h"

#define MOD "tr069_msg"
// "Unknown command of the request" in GB2312, as the gateway's logs have it.
#define UNKNOWN_COMMAND_TEXT "\xc7\xeb\xc7\xf3\xcf\xfb\xcf\xa2\xb5\xc4\xc3\xfc\xc1\xee\xc0\xe0\xb1\xf0\xce\xb4\xd6\xaa\n"

namespace {

const char ACS_URL_NAME[] = "InternetGatewayDevice.ManagementServer.URL";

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

// The write commands that carry no entries (the client sends them with num
// 0): the local resets and the OMCI configuration notice.
bool takes_no_entries(const Tr069Msg *msg)
{
    return msg->msgType == MSG_TYPE_WRITE &&
           (msg->command == CMD_OPT_DEVICE_LOCAL_FACTORY_RESET ||
            msg->command == CMD_OPT_DEVICE_LOCAL_ZPMS_FACTORY_RESET ||
            msg->command == CMD_OPT_DEVICE_OMCI_NOTIFY_TR069_CONFIG);
}

// Read and write requests carry 1 to 11 entries (or none, for the commands
// above); else they are answered MSG_ERR_PARAM_NUM here and reach no
// handler. true when msg may go on.
bool entry_count_ok(Tr069Msg *msg)
{
    if (msg->msgType != MSG_TYPE_READ && msg->msgType != MSG_TYPE_WRITE)
        return true;
    if (msg->num >= 1 && msg->num <= TR069_MSG_MAX_PARAMS)
        return true;
    if (msg->num == 0 && takes_no_entries(msg))
        return true;
    Tr069Msg reply;
    memset(&reply, 0, sizeof reply);
    tr069_msg_reply(msg, &reply, MSG_ERR_PARAM_NUM);
    return false;
}

// The ACS URL was changed by another process, which has stored it in the
// value tree: the running agent takes it over before "0 BOOTSTRAP" is
// raised, so that the bootstrap session goes to the new ACS.
void acs_url_changed()
{
    char url[PARAM_VALUE_SIZE] = "";
    if (getParamValue_s(ACS_URL_NAME, url) == 0) {
        pthread_mutex_lock(&agent_conf_lock);
        strcpy_s(global_agent_conf.URL, url, sizeof global_agent_conf.URL);
        pthread_mutex_unlock(&agent_conf_lock);
    }
    do_ACL_changed();
}

// Stores one entry of a changed-value notice in the value tree (the voice
// addresses never; the registrar while setUADFlag is 1; the operator's
// standby-proxy names under the agent's, in place). true when the stored
// value changed.
bool store_changed_value(const Tr069Msg *msg, Tr069MsgParam &p)
{
    char *name = p.paramName;
    const char *value = p.paramValue;
    if (setUADFlag == 1 && strstr(name, "SIP.RegistrarServer")) {
        LOGX(MOD, LOG_FATAL, "No need to set RegistrarServer value\n");
        return false;
    }
    if (is_voice_ip_param(name))
        return false;
    map_standby_proxy_param_name(name);
    char stored[PARAM_VALUE_SIZE];
    memset(stored, 0, sizeof stored);
    if (getParamValue_s(name, stored) != 0) {
        LOGX(MOD, LOG_ERROR, " get param=%s value error, type= %d\n", name, (int)msg->mtype);
        return false;
    }
    LOGX(MOD, LOG_INFO,
         "Notify paramName =%s , value from  datamodel =%s, \t\t\tvalue from external message =%s\n",
         name, msg_shown_value(name, stored), msg_shown_value(name, value));
    if (strcmp(stored, value) == 0)
        return false;
    // The sender has set the device already; a value a write by name would
    // refuse is not stored, so that no notice leaves the value tree with a
    // setting the agent cannot use (a time that does not parse stops every
    // later start).
    int bad = general_check_param_value(name, value);
    if (bad != 0) {
        LOGX(MOD, LOG_ERROR, " set param=%s  value =%s refused: %d  \n", name,
             msg_shown_value(name, value), bad);
        return false;
    }
    if (setParamValue_s(name, value) != 0) {
        LOGX(MOD, LOG_ERROR, " set param=%s  value =%s error  \n", name, msg_shown_value(name, value));
        return false;
    }
    return true;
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
    else if (strcmp(name, "LOWLAYER_WAN_ACTIVE") == 0)
        deal_wan_active_set_wan_extend_params(msg->param[0].paramValue);
    else
        return false;
    return true;
}

// One sub-command of a read or write request and its handler; stored: a
// parameter write, answered as done only once its change of the value tree
// is on storage (msg_write_stored).
struct CommandRow {
    int command;
    int (*run)(Tr069Msg *request, Tr069Msg *reply);
    bool stored;
};

const CommandRow READ_COMMANDS[] = {
    {CMD_OPT_CPEGET, __cmd_opt_cpeget, false},
    {CMD_OPT_PRIVATE_PARAM_GET, __cmd_opt_private_param_get, false},
};

const CommandRow WRITE_COMMANDS[] = {
    {CMD_OPT_CPESET, __cmd_opt_cpeset, true},
    {CMD_OPT_DEVICE_REGISTER, __cmd_opt_device_register, false},
    {CMD_OPT_DEVICE_LOCAL_FACTORY_RESET, __cmd_opt_device_local_factory_reset, false},
    {CMD_OPT_PRIVATE_PARAM_SET, __cmd_opt_private_param_set, true},
    {CMD_OPT_DEVICE_LOCAL_ZPMS_FACTORY_RESET, __cmd_opt_device_local_zpms_factory_reset, false},
    {CMD_OPT_DEVICE_OMCI_NOTIFY_TR069_CONFIG, __cmd_opt_device_omci_notify_tr069_config, false},
};

// Runs msg's sub-command from rows, building reply: the handler's value, or
// MSG_ERR_UNKNOWN_COMMAND (logged after blanks) for a command not there. A
// parameter write's change of the value tree is noted in this thread's
// journal.
template <size_t N>
int run_command(const CommandRow (&rows)[N], Tr069Msg *msg, Tr069Msg *reply, const char *blanks)
{
    for (const CommandRow &row : rows)
        if (row.command == msg->command) {
            MibRecording recording(row.stored);
            return row.run(msg, reply);
        }
    LOGX(MOD, LOG_FATAL, "%s" UNKNOWN_COMMAND_TEXT, blanks);
    return MSG_ERR_UNKNOWN_COMMAND;
}

// A write whose change of the value tree (journal) is on storage keeps its
// result; when the save fails the change is taken back and each entry that
// had taken effect, and the write, get the failure result -1.
int msg_write_stored(MibJournal &journal, const Tr069Msg *msg, Tr069Msg *reply, int result)
{
    journal.close();
    if (!journal.changed() || save_cpe_mib_xml_if_changed() == 0)
        return result;
    LOGX(MOD, LOG_ERROR, "local write taken back: its change is not on storage\n");
    journal.take_back();
    for (int i = 0; i < msg_entry_count(msg); i++) {
        int rc = atoi(reply->param[i].paramValue);
        if (rc == DEV_CALL_DONE || rc == DEV_CALL_REBOOT)
            snprintf(reply->param[i].paramValue, sizeof reply->param[i].paramValue, "%d", -1);
    }
    return -1;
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

const char *msg_shown_value(const char *name, const char *value)
{
    return tr069_msg_secret_name(name) ? "" : value;
}

bool msg_has_receiver(const Tr069Msg *msg, const char *text)
{
    if (getRecvmsgTypeBySender((int)msg->mtype) >= 0)
        return true;
    LOGX(MOD, LOG_FATAL, text, (int)msg->mtype);
    return false;
}

int msg_entry_count(const Tr069Msg *msg)
{
    if (msg->num < 0)
        return 0;
    return msg->num > TR069_MSG_MAX_PARAMS ? TR069_MSG_MAX_PARAMS : msg->num;
}

int __msg_read_process(Tr069Msg *msg)
{
    if (!msg)
        return -1;
    LOGX(MOD, LOG_INFO, "_msg_read_process\n");
    if (!msg_has_receiver(msg, "  can't  find receiver by sender  %d  \n"))
        return -1;
    Tr069Msg reply;
    memset(&reply, 0, sizeof reply);
    int result = run_command(READ_COMMANDS, msg, &reply, "   ");
    LOGX(MOD, LOG_DEBUG, "  After   __msg_read_process , rev =%d \n", result);
    int sent = tr069_msg_reply(msg, &reply, result);
    if (sent != 0) {
        LOGX(MOD, LOG_FATAL, "Msg send perror:\n: %s\n", strerror(errno));
        LOGX(MOD, LOG_FATAL, "msg_read_process():msg snd\n");
        return -1;
    }
    return sent;
}

int __msg_write_process(Tr069Msg *msg)
{
    if (!msg)
        return -1;
    LOGX(MOD, LOG_INFO, " msg write process   begin  \n");
    if (!msg_has_receiver(msg, "  can't  find receiver by sender %d  \n"))
        return -1;
    Tr069Msg reply;
    memset(&reply, 0, sizeof reply);
    int result;
    {
        MibJournal journal;
        result = run_command(WRITE_COMMANDS, msg, &reply, "  ");
        result = msg_write_stored(journal, msg, &reply, result);
    } // what a kept write raises (events, a diagnostic) is raised before the reply
    int sent = tr069_msg_reply(msg, &reply, result);
    if (sent != 0)
        LOGX(MOD, LOG_FATAL, "send respone for msg_write_process failed\n");
    return sent;
}

int __msg_value_changed_process(Tr069Msg *msg)
{
    if (!msg || msg->num < 1)
        return -1;
    const char *names[TR069_MSG_MAX_PARAMS];
    int count = msg_entry_count(msg);
    for (int i = 0; i < count; i++) {
        names[i] = msg->param[i].paramName;
        if (strcmp(names[i], ACS_URL_NAME) == 0)
            acs_url_changed();
    }
    do_value_changed(names, count);
    return 0;
}

int __msg_changed_value_notify_process(Tr069Msg *msg)
{
    if (!msg || msg->num < 1)
        return -1;
    if (named_notice(msg))
        return 0;
    const char *changed[TR069_MSG_MAX_PARAMS];
    int count = 0;
    for (int i = 0; i < msg_entry_count(msg); i++) {
        Tr069MsgParam &p = msg->param[i];
        printf("[%s,%d]:Name =%s, value=%s\n", "__msg_changed_value_notify_process", 1067,
               p.paramName, msg_shown_value(p.paramName, p.paramValue));
        bool is_url = strcmp(p.paramName, ACS_URL_NAME) == 0;
        if (store_changed_value(msg, p))
            changed[count++] = p.paramName;
        if (is_url)
            acs_url_changed();
    }
    setUADFlag = 0;
    do_value_changed(changed, count);
    return 0;
}

int __msg_tr069_logger_set_process(Tr069Msg *msg)
{
    if (!msg)
        return -1;
    LOGX(MOD, LOG_INFO, "tr069 logger set   begin  \n");
    if (!msg_has_receiver(msg, "  can't find receiver by sender %d\n"))
        return -1;
    Tr069Msg reply;
    memset(&reply, 0, sizeof reply);
    int level = 0, mode = 0, size = 0;
    const char *modules = "";
    for (int i = 0; i < msg_entry_count(msg); i++) {
        const char *name = msg->param[i].paramName;
        const char *value = msg->param[i].paramValue;
        memcpy(reply.param[i].paramName, name, sizeof reply.param[i].paramName);
        if (strcmp(name, "-level") == 0)
            level = atoi(value);
        else if (strcmp(name, "-mode") == 0)
            mode = atoi(value);
        else if (strcmp(name, "-file_size") == 0)
            size = atoi(value);
        else if (strcmp(name, "-module") == 0)
            modules = value;
    }
    int result = set_logger(level, mode, size, modules);
    if (result != 0)
        LOGX(MOD, LOG_ERROR, "call set_logger() failed.\n");
    else
        LOGX(MOD, LOG_DEBUG, "call set_logger() success.\n");
    int sent = tr069_msg_reply(msg, &reply, result);
    if (sent != 0)
        LOGX(MOD, LOG_FATAL, "  send respone for set logger failed\n");
    return sent;
}

CPE_C_END
