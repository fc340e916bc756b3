// The client half of the local message protocol: the client semaphore, the
// request cycle, and the requests and notices by parameter name. Built into
// the agent and into libtr069_msgClient.so; diagnostics go to standard
// output, failed system calls to standard error, never to the agent's log.
#include "tr069_msgClient.h"

#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/sem.h>
#include <time.h>
#include <unistd.h>

#include "host_env.h"
#include "tr069_msgClient_internal.h"
#include "tr069_msg_protocol_internal.h"

namespace {

int open_queue(int proj)
{
    key_t key = tr069_msg_key("/etc", proj);
    int id = key == -1 ? -1 : msgget(key, 0);
    if (id < 0)
        perror("get msgid");
    return id;
}

// Waits for the reply of msg's number, received into msg.
int wait_reply(int qid, long reply_type, Tr069Msg *msg)
{
    int want = msg->reqId;
    for (int miss = 0; miss <= REPLY_POLL_MISSES;) {
        if (msgrcv(qid, msg, TR069_MSG_BODY_SIZE, reply_type, MSG_NOERROR | IPC_NOWAIT) >= 0) {
            if (msg->reqId == want)
                return 0;
            continue; // a late reply of an earlier request
        }
        ++miss;
        if (miss == 1)
            usleep(1);
        else if (miss % 5 == 0)
            cpe_sleep_ms(REPLY_POLL_SLEEP_MS);
    }
    return MSG_ERR_NO_REPLY;
}

int msg_send_and_wait_reply(Tr069Msg *msg)
{
    int req = open_queue(MSG_REQ_QUEUE_PROJ_ID);
    int rsp = req < 0 ? -1 : open_queue(MSG_RSP_QUEUE_PROJ_ID);
    if (rsp < 0)
        return MSG_ERR_GET_MSGID;
    int reply_type = getRecvmsgTypeBySender((int)msg->mtype);
    if (reply_type < 0)
        return MSG_ERR_NO_RECEIVER;
    msg->reqId = getCurrentReqId();
    msg_clear_stale_replies(rsp, reply_type);
    if (msgsnd(req, msg, TR069_MSG_BODY_SIZE, IPC_NOWAIT) < 0) {
        perror("msgsnd");
        return MSG_ERR_SEND;
    }
    return wait_reply(rsp, reply_type, msg);
}

// Applies the count operations ops to semid together, waiting at most
// wait_ms for them (signals do not extend the wait). 0, or -1 (EAGAIN: the
// wait ran out).
int timed_semop(int semid, struct sembuf *ops, size_t count, long wait_ms)
{
    struct timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    struct timespec deadline = cpe_timespec_after_ms(start, wait_ms);
    for (;;) {
        struct timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        long long left = (deadline.tv_sec - now.tv_sec) * 1000000000LL + deadline.tv_nsec - now.tv_nsec;
        struct timespec wait = {0, 0};
        if (left > 0) {
            wait.tv_sec = (time_t)(left / 1000000000LL);
            wait.tv_nsec = (long)(left % 1000000000LL);
        }
        if (semtimedop(semid, ops, count, &wait) == 0)
            return 0;
        if (errno != EINTR)
            return -1;
    }
}

// Takes semaphore 0 of the client semaphore semid (undone if the process
// dies), waiting at most wait_ms for it.
int take_semaphore(int semid, long wait_ms)
{
    struct sembuf take = {0, -1, SEM_UNDO};
    return timed_semop(semid, &take, 1, wait_ms);
}

// true when pid, the process of a semaphore's last operation, no longer
// exists (0: none recorded or not visible here).
bool process_gone(int pid)
{
    return pid > 0 && kill(pid, 0) != 0 && errno == ESRCH;
}

// The give-back guard: a set of one semaphore under a key of its own (the
// client semaphore's set stays as older clients know it), free at 0, which
// is what a new set holds, so that it needs no setting after creation and
// every client may create it. It is taken by waiting for 0 and adding 1,
// undone if the process dies, in one operation. 0, or -1.
int take_give_back_guard(int *guard, long wait_ms)
{
    key_t key = tr069_msg_key("/etc", MSG_CLIENT_SEM_GUARD_PROJ_ID);
    *guard = key == -1 ? -1 : semget(key, 1, IPC_CREAT | TR069_IPC_MODE);
    struct sembuf take[2] = {{0, 0, 0}, {0, 1, SEM_UNDO}};
    return *guard < 0 ? -1 : timed_semop(*guard, take, 2, wait_ms);
}

// Gives the client semaphore back when its last operation is still that of
// the process holder, which no longer exists, and it is still taken: that
// process took it without undo and died. The look and the give-back run
// under the give-back guard, so that two clients that found the same dead
// holder cannot both give it back (the second would free it under the
// client that the first let in). Printed when given back. 0, or -1 when the
// guard could not be had.
int give_back_dead_holder(int semid, int holder, long wait_ms)
{
    int guard = -1;
    if (take_give_back_guard(&guard, wait_ms) != 0)
        return -1;
    struct sembuf give_back[2] = {{0, 0, IPC_NOWAIT}, {0, 1, 0}};
    if (semctl(semid, 0, GETPID) == holder && semop(semid, give_back, 2) == 0)
        printf("sem holder %d is gone: semaphore semid = %d given back\n", holder, semid);
    struct sembuf release = {0, -1, SEM_UNDO};
    semop(guard, &release, 1);
    return 0;
}

// After a wait for the semaphore ran out, whose last operation was that of
// the process before when the wait began: true when one more wait is worth
// it. That is so when the process of the last operation no longer exists
// (it took the semaphore without undo and died: it is given back), or when
// the semaphore changed hands during the wait (another client gave it back,
// or requests went through), so that no one holder hangs.
bool worth_second_wait(int semid, int before, long wait_ms)
{
    int holder = semctl(semid, 0, GETPID);
    if (process_gone(holder))
        return give_back_dead_holder(semid, holder, wait_ms) == 0;
    return holder != before;
}

// Gives the semaphore back (undone if the process dies). When it is free
// already, a client that found a dead holder gave it back while this
// process held it: then only this process's undo is cleared, so the count
// never passes 1 and two requests cannot go on holding it at once. 0, or -1.
int give_semaphore(int semid)
{
    struct sembuf give[2] = {{0, 0, IPC_NOWAIT}, {0, 1, SEM_UNDO}};
    if (semop(semid, give, 2) == 0)
        return 0;
    if (errno != EAGAIN)
        return -1;
    struct sembuf clear_undo[2] = {{0, 1, SEM_UNDO}, {0, -1, 0}};
    return semop(semid, clear_undo, 2);
}

} // namespace

CPE_C_BEGIN

CPE_API int reqId = 0;

int getCurrentReqId(void)
{
    ++reqId;
    unsigned id = (((unsigned)getpid() << 12) ^ (unsigned)reqId) & 0x7fffffffu;
    return id ? (int)id : 1;
}

int SemaphoreInit(const char *path, int *semid, int proj)
{
    if (!path || !semid)
        return -1;
    key_t key = tr069_msg_key(path, proj);
    if (key == -1)
        return -1;
    int id = semget(key, 1, IPC_CREAT | IPC_EXCL | TR069_IPC_MODE);
    if (id >= 0) {
        if (semctl(id, 0, SETVAL, 1) < 0)
            return -1;
    } else if (errno == EEXIST) {
        id = semget(key, 0, 0);
    }
    if (id < 0)
        return -1;
    *semid = id;
    return 0;
}

int GetSemaphore(int semid)
{
    // A holder that hangs keeps every other request waiting no longer than a
    // reply would; one that died without its undo is replaced once, and a
    // wait that ran out while the semaphore changed hands is made once more.
    long wait_ms = tr069_msg_reply_timeout_ms();
    int before = semctl(semid, 0, GETPID);
    int rc = take_semaphore(semid, wait_ms);
    if (rc != 0 && errno == EAGAIN && worth_second_wait(semid, before, wait_ms))
        rc = take_semaphore(semid, wait_ms);
    if (rc != 0) {
        printf("get Semaphore failed");
        return -1;
    }
    printf("sem get  semaphore semid = %d success\n", semid);
    return 0;
}

int ReleaseSemaphore(int semid)
{
    if (give_semaphore(semid) != 0) {
        printf("Release  Semaphore failed");
        return -1;
    }
    printf("sem   release semaphore semid = %d success\n", semid);
    return 0;
}

int msg_send_notice(Tr069Msg *msg, int size)
{
    if (!msg)
        return MSG_ERR_NULL_ARG;
    int req = open_queue(MSG_REQ_QUEUE_PROJ_ID);
    if (req < 0)
        return MSG_ERR_GET_MSGID;
    if (msgsnd(req, msg, size > 0 && size < TR069_MSG_BODY_SIZE ? size : TR069_MSG_BODY_SIZE,
               IPC_NOWAIT) < 0) {
        perror("msg  send");
        return MSG_ERR_SEND;
    }
    return 0;
}

int msg_request_locked(Tr069Msg *msg)
{
    if (!msg)
        return MSG_ERR_NULL_ARG;
    int semid = -1;
    if (SemaphoreInit("/etc", &semid, MSG_CLIENT_SEM_PROJ_ID) != 0 || GetSemaphore(semid) != 0)
        return MSG_ERR_SEND;
    int rc = msg_send_and_wait_reply(msg);
    return ReleaseSemaphore(semid) == 0 ? rc : MSG_ERR_SEND;
}

void displayResult(char **names, char **values, int count)
{
    if (!names || !values)
        return;
    for (int i = 0; i < count; ++i) {
        const char *value = tr069_msg_secret_name(names[i]) ? "" : values[i];
        printf(" i=%d , paramName=%s   , paramValue=%s\n", i, names[i] ? names[i] : "",
               value ? value : "");
    }
}

CPE_C_END

// ---- shared pieces of the client's source files ----

void client_copy_text(char *dst, size_t size, const char *src, size_t width)
{
    if (!dst || size == 0)
        return;
    size_t n = src ? strnlen(src, width) : 0;
    if (n > size - 1)
        n = size - 1;
    if (n > 0)
        memcpy(dst, src, n);
    dst[n] = '\0';
}

int client_queues_exist(void)
{
    return open_queue(MSG_REQ_QUEUE_PROJ_ID) < 0 || open_queue(MSG_RSP_QUEUE_PROJ_ID) < 0
               ? MSG_ERR_GET_MSGID
               : 0;
}

void client_msg_init(Tr069Msg *msg, int sender, int msgType, int command)
{
    memset(msg, 0, sizeof *msg);
    msg->mtype = sender;
    msg->msgType = msgType;
    msg->command = command;
}

int client_put_entry(Tr069Msg *msg, int i, const char *name, const char *value)
{
    Tr069MsgParam *entry = &msg->param[i];
    if (!name)
        return MSG_ERR_NULL_ARG;
    if (strlen(name) > CLIENT_NAME_MAX || (value && strlen(value) > CLIENT_VALUE_MAX))
        return MSG_ERR_PARAM_NUM;
    strcpy(entry->paramName, name);
    if (value)
        strcpy(entry->paramValue, value);
    return 0;
}

namespace {

// Checks of a named request or notice before anything is built: the lists,
// the count, the sender's reply type and the agent's queues.
int check_named(int sender, char **names, char **values, bool needValues, int count, int nullCode)
{
    if (!names || (needValues && !values))
        return nullCode;
    if (count < 1 || count > TR069_MSG_MAX_PARAMS)
        return MSG_ERR_PARAM_NUM;
    if (getRecvmsgTypeBySender(sender) < 0)
        return MSG_ERR_NO_RECEIVER;
    return client_queues_exist();
}

// Writes the reply's values back in order, up to the first renamed entry.
int take_reply_values(const Tr069Msg *msg, char **names, char **values, int count)
{
    if (msg->num != count)
        return MSG_ERR_REPLY_NUM;
    for (int i = 0; i < count; ++i) {
        const Tr069MsgParam *entry = &msg->param[i];
        if (strncmp(entry->paramName, names[i], TR069_MSG_PARAM_NAME_SIZE) != 0)
            return MSG_ERR_REPLY_NAME;
        client_copy_text(values[i], TR069_MSG_PARAM_VALUE_SIZE, entry->paramValue,
                         TR069_MSG_PARAM_VALUE_SIZE);
    }
    return msg->result;
}

// A request of count named entries (with their values for a write) and its
// reply's values written back.
int named_request(int sender, int msgType, int command, char **names, char **values, int count,
                  bool sendValues)
{
    int rc = check_named(sender, names, values, true, count, MSG_ERR_NULL_ARG);
    if (rc != 0)
        return rc;
    Tr069Msg msg;
    client_msg_init(&msg, sender, msgType, command);
    msg.num = count;
    for (int i = 0; i < count && rc == 0; ++i)
        rc = sendValues && !values[i] ? MSG_ERR_NULL_ARG
                                      : client_put_entry(&msg, i, names[i], sendValues ? values[i] : nullptr);
    if (rc == 0)
        rc = msg_request_locked(&msg);
    return rc != 0 ? rc : take_reply_values(&msg, names, values, count);
}

// The last checks of a notice: the sender's reply type and the queues.
int check_notice_target(int sender)
{
    if (getRecvmsgTypeBySender(sender) < 0)
        return MSG_ERR_NO_RECEIVER;
    return client_queues_exist();
}

// The one entry of a single-parameter request: the name (which fits its
// field) and a value buffer of the field's size.
struct OneParam {
    static bool fits(const char *n) { return strnlen(n, sizeof name) <= CLIENT_NAME_MAX; }
    explicit OneParam(const char *n) { client_copy_text(name, sizeof name, n, sizeof name); }
    int read(int sender) { return getParamVaules_fromTr069(sender, names, values, 1); }
    int write(int sender) { return setParamValues_toTr069(sender, names, values, 1); }
    char name[TR069_MSG_PARAM_NAME_SIZE];
    char value[TR069_MSG_PARAM_VALUE_SIZE] = "";
    char *names[1] = {name};
    char *values[1] = {value};
};

} // namespace

int client_bare_request(Tr069Msg *msg, int sender, int msgType, int command)
{
    if (getRecvmsgTypeBySender(sender) < 0)
        return MSG_ERR_NO_RECEIVER;
    client_msg_init(msg, sender, msgType, command);
    int rc = msg_request_locked(msg);
    return rc != 0 ? rc : msg->result;
}

int client_int_param(int opt, int sender, const char *name, int *value, char *text)
{
    snprintf(text, TR069_MSG_PARAM_VALUE_SIZE, "%d", *value);
    int rc = general_set_or_get_one_param(opt, sender, name, text);
    if (rc == 0 && opt == 0)
        *value = atoi(text);
    return rc;
}

int sendParamValues_toTr069(int sender, int msgType, char **names, char **values, int count)
{
    return named_request(sender, msgType, CMD_OPT_CPESET, names, values, count, true);
}

int setCommonParamValues_toTr069(int sender, int msgType, int command, char **names, char **values,
                                 int count)
{
    return named_request(sender, msgType, command, names, values, count, true);
}

CPE_C_BEGIN

int getParamVaules_fromTr069(int sender, char **names, char **values, int count)
{
    return named_request(sender, MSG_TYPE_READ, CMD_OPT_CPEGET, names, values, count, false);
}

int getCommonParamVaules_fromTr069(int sender, int msgType, int command, char **names,
                                   char **values, int count)
{
    return named_request(sender, msgType, command, names, values, count, false);
}

int setParamValues_toTr069(int sender, char **names, char **values, int count)
{
    return sendParamValues_toTr069(sender, MSG_TYPE_WRITE, names, values, count);
}

int setLogger_toTr069(int sender, char **names, char **values, int count)
{
    return sendParamValues_toTr069(sender, MSG_TYPE_LOGGER_SET, names, values, count);
}

int setTr069Logger(int level, int mode, int file_size, const char *module)
{
    if (!module) {
        printf("input para error");
        return -1;
    }
    char nameBuf[4][TR069_MSG_PARAM_NAME_SIZE] = {"-level", "-mode", "-file_size", "-module"};
    char valueBuf[4][TR069_MSG_PARAM_VALUE_SIZE];
    snprintf(valueBuf[0], sizeof valueBuf[0], "%d", level);
    snprintf(valueBuf[1], sizeof valueBuf[1], "%d", mode);
    snprintf(valueBuf[2], sizeof valueBuf[2], "%d", file_size);
    client_copy_text(valueBuf[3], CLIENT_SET_VALUE_SIZE, module, CLIENT_SET_VALUE_SIZE);
    char *names[4], *values[4];
    for (int i = 0; i < 4; ++i) {
        names[i] = nameBuf[i];
        values[i] = valueBuf[i];
    }
    int rc = setLogger_toTr069(MSG_SENDER_LOGGER, names, values, 4);
    printf(" \ntest  sett result =%d\n", rc);
    return rc;
}

int manual_trigger_inform(int sender, int *informTime)
{
    if (!informTime)
        return MSG_ERR_NULL_ARG;
    if (getRecvmsgTypeBySender(sender) < 0)
        return MSG_ERR_NO_RECEIVER;
    Tr069Msg msg;
    client_msg_init(&msg, sender, MSG_TYPE_FORCE_INFORM, 1);
    int rc = msg_request_locked(&msg);
    if (rc != 0)
        return rc;
    char head[16];
    client_copy_text(head, sizeof head, msg.mtext, sizeof head - 1);
    *informTime = atoi(head);
    printf("informTime = %d \n\n", *informTime);
    printf("manual_trigger_inform return ,result = %d \n", msg.result);
    return msg.result;
}

int client_local_factory_reset(int sender)
{
    Tr069Msg msg;
    return client_bare_request(&msg, sender, MSG_TYPE_WRITE, CMD_OPT_DEVICE_LOCAL_FACTORY_RESET);
}

int client_local_factory_reset_all(int sender)
{
    RawBlock block = {RAW_BLOCK_LOCAL_FACTORY_RESET_ALL, nullptr, 0};
    return set_RawBlock_toTr09(sender, &block);
}

int notifyValuesChanged_toTr069(int sender, char **names, int count)
{
    int rc = check_named(sender, names, nullptr, false, count, MSG_ERR_NULL_BLOCK);
    if (rc != 0)
        return rc;
    Tr069Msg msg;
    client_msg_init(&msg, sender, MSG_TYPE_VALUE_CHANGED, 0);
    msg.num = count;
    for (int i = 0; i < count && rc == 0; ++i)
        rc = client_put_entry(&msg, i, names[i], nullptr);
    return rc != 0 ? rc : msg_send_notice(&msg, TR069_MSG_BODY_SIZE);
}

int notifyChangedValues_toTr069(int sender, char **names, char **values, int count)
{
    int rc = check_named(sender, names, values, true, count, MSG_ERR_NULL_BLOCK);
    if (rc != 0)
        return rc;
    Tr069Msg msg;
    client_msg_init(&msg, sender, MSG_TYPE_CHANGED_VALUE_NOTIFY, 0);
    printf("paramNum = %d \n", count);
    msg.num = count;
    for (int i = 0; i < count && rc == 0; ++i) {
        if (!names[i] || !values[i]) {
            printf("caller_type = %d , i = %d \n", sender, i);
            return -1;
        }
        rc = client_put_entry(&msg, i, names[i], values[i]);
    }
    return rc != 0 ? rc : msg_send_notice(&msg, TR069_MSG_BODY_SIZE);
}

int notifyAlarm_toTr069(int sender, const AlarmNotice *alarm)
{
    if (!alarm)
        return MSG_ERR_NULL_ARG;
    int rc = check_notice_target(sender);
    if (rc != 0)
        return rc;
    Tr069Msg msg;
    client_msg_init(&msg, sender, MSG_TYPE_ALARM, 0);
    msg.reqId = alarm->private_AlarmCode;
    msg.alarm.alarmStatus = alarm->alarmStatus;
    msg.alarm.spare = alarm->spare;
    return msg_send_notice(&msg, TR069_MSG_ALARM_BODY_SIZE);
}

int notify_RawBlock_toTr09(int sender, const RawBlock *block)
{
    if (!block)
        return MSG_ERR_NULL_BLOCK;
    if (block->len > TR069_MSG_RAW_BLOCK_MAX)
        return MSG_ERR_PARAM_NUM;
    int rc = check_notice_target(sender);
    if (rc != 0)
        return rc;
    Tr069Msg msg;
    client_msg_init(&msg, sender, MSG_TYPE_RAW_BLOCK_NOTIFY, 0);
    client_put_block(&msg, block);
    return msg_send_notice(&msg, TR069_MSG_BODY_SIZE);
}

int general_set_or_get_one_param(int opt, int sender, const char *name, char *value)
{
    if (!name || !value)
        return -1;
    if (opt != 0 && opt != 1) {
        printf("Operate flag wrong,return!");
        return -1;
    }
    if (!OneParam::fits(name))
        return MSG_ERR_PARAM_NUM;
    OneParam one(name);
    if (opt == 1) {
        if (strnlen(value, sizeof one.value) > CLIENT_VALUE_MAX)
            return MSG_ERR_PARAM_NUM;
        strcpy(one.value, value);
        return one.write(sender);
    }
    int rc = one.read(sender);
    client_copy_text(value, sizeof one.value, one.value, sizeof one.value);
    return rc;
}

int tr069_gerenal_get_set_one_param_vlaue(int sender, int opt, const char *name, char *value,
                                          int size)
{
    if (!name || !value || (opt == 0 && size <= 0) || !OneParam::fits(name))
        return -1;
    OneParam one(name);
    if (opt != 0) {
        client_copy_text(one.value, CLIENT_SET_VALUE_SIZE, value, CLIENT_SET_VALUE_SIZE);
        int rc = one.write(sender);
        if (rc != 0)
            printf("set  tr069 enable: result =%d\n", rc);
        return rc != 0 ? -1 : 0;
    }
    int rc = one.read(sender);
    if (rc != 0) {
        printf("getParamVaules_fromTr069 failed, result =%d\n", rc);
        return -1;
    }
    client_copy_text(value, (size_t)size, one.value, sizeof one.value);
    return 0;
}

CPE_C_END
