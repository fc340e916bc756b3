// The local message protocol between the agent and the gateway's other
// processes: the one record on both System V queues, the message types and
// commands, the sender-to-reply-type table, the result codes, the keys of
// the queues, of the client semaphore and of the shared-memory segments,
// and which parameter names are secrets. Built into the agent and into
// libtr069_msgClient.so; a gateway program gets it through the client's
// headers (tr069_msg.h). The functions keep no state and take no lock.
#pragma once

#include <stdint.h>

#include "cpe_api.h"

#define TR069_MSG_PARAM_NAME_SIZE 200
#define TR069_MSG_PARAM_VALUE_SIZE 516
#define TR069_MSG_MAX_PARAMS 11
#define TR069_MSG_TEXT_SIZE 8000
#define TR069_MSG_BODY_SIZE 8024
#define TR069_MSG_RAW_BLOCK_MAX 7996
#define TR069_MSG_ALARM_BODY_SIZE 8020

CPE_C_BEGIN

typedef struct {
    char paramName[TR069_MSG_PARAM_NAME_SIZE];
    char paramValue[TR069_MSG_PARAM_VALUE_SIZE];
} Tr069MsgParam;

// mtype: the sender id in a request, the sender's reply type in a reply.
// Everything after it is the 8024-byte body that the queues carry.
typedef struct {
    long mtype;
    int msgType;
    int command;
    int reserved; // 0 from senders, copied into the reply
    int result;
    int num;      // entries in mtext (1 to 11), 0 for raw blocks
    int reqId;    // the alarm notice's private alarm code instead
    union {
        char mtext[TR069_MSG_TEXT_SIZE];
        Tr069MsgParam param[TR069_MSG_MAX_PARAMS];
        struct {
            int blockType;
            char block[TR069_MSG_RAW_BLOCK_MAX];
        } raw;
        struct {
            int alarmStatus; // 1 raised, 3 cleared
            int spare;       // sent, not read
        } alarm;
    };
} Tr069Msg;

// Message types.
enum {
    MSG_TYPE_READ = 0,
    MSG_TYPE_WRITE = 1,
    MSG_TYPE_VALUE_CHANGED = 2,
    MSG_TYPE_ALARM = 3,
    MSG_TYPE_CHANGED_VALUE_NOTIFY = 4,
    MSG_TYPE_LOGGER_SET = 5,
    MSG_TYPE_RAW_BLOCK_NOTIFY = 7,
    MSG_TYPE_FORCE_INFORM = 8,
    MSG_TYPE_SET_RAW_BLOCK = 9,
    MSG_TYPE_GET_RAW_BLOCK = 10,
};

// Commands of read and write requests.
enum {
    CMD_OPT_CPESET = 10,
    CMD_OPT_DEVICE_REGISTER = 14,
    CMD_OPT_DEVICE_LOCAL_FACTORY_RESET = 22,
    CMD_OPT_PRIVATE_PARAM_SET = 23,
    CMD_OPT_CPEGET = 24,
    CMD_OPT_PRIVATE_PARAM_GET = 25,
    CMD_OPT_DEVICE_LOCAL_ZPMS_FACTORY_RESET = 26,
    CMD_OPT_DEVICE_OMCI_NOTIFY_TR069_CONFIG = 29,
};

// Sender ids with a meaning of their own.
enum {
    MSG_SENDER_WEB = 4,
    MSG_SENDER_OMCI = 20,
    MSG_SENDER_NOTIFIER = 28,
};

// Result codes.
enum {
    MSG_ERR_GET_MSGID = 1001,
    MSG_ERR_PARAM_NUM = 1002,
    MSG_ERR_SEND = 1003,
    MSG_ERR_NO_REPLY = 1004,
    MSG_ERR_REPLY_NUM = 1005,
    MSG_ERR_REPLY_NAME = 1006,
    MSG_ERR_PARAM_NOT_EXIST = 1007,
    MSG_ERR_VALUE_TOO_LONG = 1008,
    MSG_ERR_UNKNOWN_COMMAND = 1010,
    MSG_ERR_NO_RECEIVER = 1011,
    MSG_ERR_NULL_BLOCK = 1012,
    MSG_ERR_NULL_ARG = 1013,
    MSG_ERR_NOT_READABLE = 1014,
    MSG_ERR_NOT_WRITABLE = 1015,
    MSG_ERR_BAD_PARAM_ID = 1016,
    RAW_BLOCK_ERR_UNKNOWN_TYPE = -1000,
};

// ftok project ids on the device path "/etc" (only their low eight bits
// count).
#define MSG_REQ_QUEUE_PROJ_ID 254
#define MSG_RSP_QUEUE_PROJ_ID 253
#define MSG_CLIENT_SEM_PROJ_ID 20140210
// The client semaphore's give-back guard (low eight bits 179), a set of its
// own beside the client semaphore's.
#define MSG_CLIENT_SEM_GUARD_PROJ_ID 20140211
// The shared-memory segments: the OMCI mode that a process reports at boot
// (word 0), and the agent's final application case (word 1), which the
// agent publishes at start-up and local programs read.
#define OMCI_MODE_SHM_PROJ_ID 20130914
#define AGENT_PUBLISH_SHM_PROJ_ID 20131015
// Permission bits of the queues, the client semaphore and the segments:
// owner and group.
#define TR069_IPC_MODE 0660

// The segments' layouts: 212 bytes each, of which readers copy 208.
#define TR069_SHM_SIZE 212
#define TR069_SHM_READ_SIZE 208
typedef struct OmciModeShm {
    int32_t omciMode; // word 0
    uint8_t reserved[TR069_SHM_SIZE - 4];
} OmciModeShm;
typedef struct Tr069AgentPublishInfo {
    int32_t reserved0;
    int32_t finalAppCase; // word 1: the agent's final application case
    uint8_t reserved[TR069_SHM_SIZE - 8];
} Tr069AgentPublishInfo;

// The reply type of a sender id, -1 when it has none.
CPE_API int getRecvmsgTypeBySender(int sender);

// The System V key of proj on the device path path (under $CPE_ROOT), -1
// when the path does not exist.
CPE_API int tr069_msg_key(const char *path, int proj);

// 1 when the parameter name's last part names a secret (Password,
// KeyPassphrase, PreSharedKey, WEPKey and the like), or when it is the
// subscriber registration's UserName or UserId of a UserInfo object
// (InternetGatewayDevice.X_TQ-COM_UserInfo.UserName and the like): its
// value is never shown.
CPE_API int tr069_msg_secret_name(const char *name);

// Creates the segment of ftok(path, proj_id) with len bytes (owner and
// group access), or takes the existing one when it holds at least len
// bytes; zero-fills len bytes and hands it over attached in *segment: the
// caller detaches it with shmdt. 0, or -1 (a failed look-up or attachment
// printed on standard output).
CPE_API int shareMemoryInit(int **segment, const char *path, int proj_id, int len);

CPE_C_END

#ifdef __cplusplus
static_assert(sizeof(Tr069MsgParam) == 716, "one entry is 716 bytes");
static_assert(sizeof(Tr069Msg) - sizeof(long) == TR069_MSG_BODY_SIZE, "the body is 8024 bytes");
static_assert(__builtin_offsetof(Tr069Msg, mtext) - sizeof(long) == 24, "entries at body offset 24");
static_assert(TR069_MSG_MAX_PARAMS * sizeof(Tr069MsgParam) <= TR069_MSG_TEXT_SIZE, "11 entries fit");
static_assert(sizeof(OmciModeShm) == TR069_SHM_SIZE, "OmciModeShm layout");
static_assert(sizeof(Tr069AgentPublishInfo) == TR069_SHM_SIZE, "Tr069AgentPublishInfo layout");
#endif
