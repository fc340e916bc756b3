// The client half of the local message protocol: reply types, keys, the
// client semaphore and the request cycle. Built into the agent and into
// libtr069_msgClient.so; diagnostics go to standard output, failed system
// calls to standard error, never to the agent's log.
#include "tr069_msg.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/sem.h>
#include <unistd.h>

#include "host_env.h"

namespace {

// Polls of the reply queue before the request gives up: 3000 sleeps of
// 20 ms, one after every fifth empty poll.
const int REPLY_POLL_MISSES = 15001;
const int REPLY_POLL_SLEEP_MS = 20;

// Matched as case-sensitive substrings, so "Passphrase" also covers KeyPassphrase.
const char *const SECRET_WORDS[] = {"Password", "Passwd", "Passphrase", "PreSharedKey",
                                    "WEPKey", "Secret", "PSK"};

// Only looks the queue up and never creates it: with flags 0, msgget fails until the message
// server has made the queue.
int open_queue(int proj)
{
    key_t key = tr069_msg_key("/etc", proj);
    int id = key == -1 ? -1 : msgget(key, 0);
    if (id < 0)
        perror("get msgid");
    return id;
}

// Removes every reply of reply_type still waiting.
void msg_clear_stale_replies(int qid, long reply_type)
{
    Tr069Msg stale;
    while (msgrcv(qid, &stale, TR069_MSG_BODY_SIZE, reply_type, MSG_NOERROR | IPC_NOWAIT) >= 0) {
    }
}

// Waits for the reply of msg's number, received into msg.
int wait_reply(int qid, long reply_type, Tr069Msg *msg)
{
    // Saved first, because each receive overwrites msg, including its reqId.
    int want = msg->reqId;
    for (int miss = 0; miss <= REPLY_POLL_MISSES;) {
        if (msgrcv(qid, msg, TR069_MSG_BODY_SIZE, reply_type, MSG_NOERROR | IPC_NOWAIT) >= 0) {
            if (msg->reqId == want)
                return 0;
            // A mismatched reply is consumed without counting as a miss, so the next poll follows
            // at once.
            continue; // a late reply of an earlier request
        }
        // Only empty polls count. The first yields for a microsecond to catch a quick answer;
        // after that each fifth sleeps 20 ms, so 3000 sleeps give up after about 60 seconds.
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
    // Must be read before the wait, since the reply replaces the sender id in mtype.
    int reply_type = getRecvmsgTypeBySender((int)msg->mtype);
    if (reply_type < 0)
        return MSG_ERR_NO_RECEIVER;
    msg->reqId = getCurrentReqId();
    // Has to come before the send: afterwards it could remove the very reply being waited for.
    msg_clear_stale_replies(rsp, reply_type);
    // IPC_NOWAIT turns a full request queue into MSG_ERR_SEND instead of blocking while the client
    // semaphore is held.
    if (msgsnd(req, msg, TR069_MSG_BODY_SIZE, IPC_NOWAIT) < 0) {
        perror("msgsnd");
        return MSG_ERR_SEND;
    }
    return wait_reply(rsp, reply_type, msg);
}

int sem_step(int semid, short delta)
{
    // With SEM_UNDO the kernel takes the step back if the process ends while holding the
    // semaphore, so other clients are not locked out. A take and a give in the same process cancel
    // out.
    struct sembuf op = {0, delta, SEM_UNDO};
    while (semop(semid, &op, 1) < 0)
        if (errno != EINTR)
            return -1;
    return 0;
}

} // namespace

CPE_C_BEGIN

CPE_API int reqId = 0;

// Each accepted sender gets a reply type of its own: 2 to 9 become 10 to 17, even ids from 18 to
// 32 become 19 to 33, and 40 becomes 41. The web's 4 thus polls for 12 and OMCI's 20 for 21.
int getRecvmsgTypeBySender(int sender)
{
    if (sender >= 2 && sender <= 9)
        return sender + 8;
    if ((sender >= 18 && sender <= 32 && sender % 2 == 0) || sender == 40)
        return sender + 1;
    return -1;
}

int tr069_msg_key(const char *path, int proj)
{
    char host[512];
    if (cpe_dev_path(path, host, sizeof host) != 0)
        return -1;
    // ftok derives the key from the file's identity and the low eight bits of proj, so both sides
    // must resolve path to the same file. 20140210 counts as 178.
    return (int)ftok(host, proj);
}

int getCurrentReqId(void)
{
    ++reqId;
    // Mixing in the process id keeps the counters of different programs apart: process 100 with
    // counter 1 gives 409600 ^ 1 = 409601. The mask keeps the number positive, and 0 becomes 1.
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
    // IPC_EXCL tells the creator from later callers. Only the creator sets the value to 1; setting
    // it again would free a semaphore that someone holds.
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

// Blocks without a time limit until the holder gives the semaphore back.
int GetSemaphore(int semid)
{
    if (sem_step(semid, -1) != 0) {
        printf("get Semaphore failed\n");
        return -1;
    }
    printf("sem get  semaphore semid = %d success\n", semid);
    return 0;
}

int ReleaseSemaphore(int semid)
{
    if (sem_step(semid, 1) != 0) {
        printf("Release  Semaphore failed\n");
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
    // Size counts body bytes without mtype: 8020 is sent as given, while 0, negative or larger
    // values send the full 8024. No semaphore is taken and reqId stays as the caller set it.
    if (msgsnd(req, msg, size > 0 && size < TR069_MSG_BODY_SIZE ? size : TR069_MSG_BODY_SIZE,
               IPC_NOWAIT) < 0) {
        perror("msgsnd");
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
    // The semaphore spans the whole cycle, so the clearing of old replies cannot hit another
    // client's exchange. The code returned covers transport only; the handler's outcome is in
    // msg->result.
    int rc = msg_send_and_wait_reply(msg);
    return ReleaseSemaphore(semid) == 0 ? rc : MSG_ERR_SEND;
}

int tr069_msg_secret_name(const char *name)
{
    if (!name)
        return 0;
    // Only the text after the last dot is tested: "A.Password.Enable" does not match through its
    // middle part, "A.KeyPassphrase" does.
    const char *leaf = strrchr(name, '.');
    leaf = leaf ? leaf + 1 : name;
    for (const char *word : SECRET_WORDS)
        if (strstr(leaf, word))
            return 1;
    return 0;
}

void displayResult(char **names, char **values, int count)
{
    if (!names || !values)
        return;
    for (int i = 0; i < count; ++i) {
        // A secret's value prints as empty while its name stays visible. Both arrays must hold at
        // least count pointers, of which single ones may be NULL.
        const char *value = tr069_msg_secret_name(names[i]) ? "" : values[i];
        printf(" i=%d , paramName=%s   , paramValue=%s\n", i, names[i] ? names[i] : "",
               value ? value : "");
    }
}

CPE_C_END
