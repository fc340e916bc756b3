// The local message server: owns both queues, takes one request at a time
// under msgserver_tr069_mutex_lock and hands it to its handler.
#include "tr069_msgServer.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <time.h>
#include <unistd.h>

#include <atomic>

#include "call_dev_func.h"
#include "host_env.h"
#include "logger.h"
#include "msg_process.h"
#include "sync_and_mutex.h"
#include "tr069_msg_protocol.h"
#include "tr069_msg_protocol_internal.h"

CPE_C_BEGIN

CPE_API int mid = -1;
CPE_API int sendmid = -1;

CPE_C_END

namespace {

const unsigned long QUEUE_BYTES = 163840;
const char STOPRCV_FILE[] = "/kvconf/stoprcv.tmp";
const long GUARD_MS = 20000;
const long DRAIN_POLL_MS = 100;
const int DRAIN_MISSES = 11;
const long BACKOFF_FIRST_MS = 10;
const long BACKOFF_MAX_MS = 1000;

// Creates the queue of proj afresh (an old one of that key is removed with
// its messages); its id, or -1 (logged). The request queue's key and first
// refusal are logged, the reply queue's not.
int create_queue(int proj)
{
    bool request = proj == MSG_REQ_QUEUE_PROJ_ID;
    key_t key = tr069_msg_key("/etc", proj);
    if (key == -1) {
        LOGX("tr069_msg", LOG_FATAL, "Msg Queue key of project %d: %s\n", proj, strerror(errno));
        return -1;
    }
    if (request)
        LOGX("stun", LOG_DEBUG, "Msg Queue  key = %d  \n", (int)key);
    int id = msgget(key, IPC_CREAT | IPC_EXCL | TR069_IPC_MODE);
    if (id < 0) {
        if (request)
            LOGX("tr069_msg", LOG_FATAL, " msg queue creat : %s\n", strerror(errno));
        int old = msgget(key, 0);
        if (old < 0) {
            LOGX("tr069_msg", LOG_FATAL, "%s: %s\n", request ? "Msg Queue get  here" : "Msg Queue get",
                 strerror(errno));
            return -1;
        }
        LOGX("tr069_msg", LOG_INFO, "Msg Queue %d exists and delete to reinit Msg Queue\n", old);
        msgctl(old, IPC_RMID, nullptr);
        id = msgget(key, IPC_CREAT | IPC_EXCL | TR069_IPC_MODE);
        if (id < 0) {
            LOGX("tr069_msg", LOG_FATAL, "Msg Queue Create: %s\n", strerror(errno));
            return -1;
        }
        LOGX("tr069_msg", LOG_INFO, "Msg Queue %d Create.\n", id);
    }
    // Above the system limit only with the right to raise it; the default
    // size works, with fewer messages waiting.
    struct msqid_ds ds;
    if (msgctl(id, IPC_STAT, &ds) == 0) {
        ds.msg_qbytes = QUEUE_BYTES;
        if (msgctl(id, IPC_SET, &ds) != 0)
            LOGX("tr069_msg", LOG_ERROR, "msgctl: %s (queue %d keeps its size)\n", strerror(errno), id);
    }
    return id;
}

int create_queues(void)
{
    mid = create_queue(MSG_REQ_QUEUE_PROJ_ID);
    sendmid = mid < 0 ? -1 : create_queue(MSG_RSP_QUEUE_PROJ_ID);
    if (sendmid < 0)
        return -1;
    LOGX("stun", LOG_DEBUG, "Msg Queue recv mid=%d send mid=%d created \n", mid, sendmid);
    return 0;
}

// ---- replies ----
//
// A reply never waits for room on the reply queue: one that nobody reads
// (its client died, gave up or never polls) must not stop the server, which
// handles every message under msgserver_tr069_mutex_lock, the lock that the
// sessions take too, nor fill the queue for the other programs. A client
// polls for its reply no longer than the reply time-out and takes it at its
// next poll once it is there; its requests are serialised with all others
// by the client semaphore, and before each one it removes the older replies
// of its reply type. So before a reply is queued the older waiting replies
// of its type go (at most one waits per type), and a full queue is first
// freed of the replies that have waited longer than one reply time-out. A
// reply that still finds no room is kept until the server has released the
// lock, tried a few more times and then dropped (its client ends with
// MSG_ERR_NO_REPLY).

const int REPLY_RETRIES = 10;
const long REPLY_RETRY_MS = 20;

// Monotonic milliseconds of the last reply queued per reply type (0: none).
std::atomic<long long> reply_queued_ms[MAX_REPLY_TYPE + 1];

// On the server thread while it handles a message: a reply that finds the
// queue full waits in deferred_reply (server thread only) until the lock is
// released.
thread_local bool defer_replies = false;
Tr069Msg deferred_reply;
bool reply_deferred = false;

// Removes the waiting replies of every type whose last reply was queued more
// than the clients' reply time-out ago: no client polls for them any more.
// true when one was removed.
bool remove_stale_replies(void)
{
    long long now = cpe_now_ms(), limit = tr069_msg_reply_timeout_ms();
    bool removed = false;
    for (int type = 1; type <= MAX_REPLY_TYPE; type++) {
        long long queued = reply_queued_ms[type].load();
        if (queued == 0 || now - queued <= limit)
            continue;
        int n = msg_clear_stale_replies(sendmid, type);
        if (n > 0)
            LOGX("tr069_msg", LOG_ERROR, "Msg Queue %d: %d stale replies of type %d removed\n",
                 sendmid, n, type);
        removed |= n > 0;
    }
    return removed;
}

// Removes the waiting replies of type, which a reply of that type is about
// to follow: their requests' cycles have ended.
void remove_older_replies(long type)
{
    if (type <= 0 || type > MAX_REPLY_TYPE)
        return;
    int n = msg_clear_stale_replies(sendmid, type);
    if (n > 0)
        LOGX("tr069_msg", LOG_ERROR, "Msg Queue %d: %d older replies of type %ld removed\n", sendmid,
             n, type);
}

// Queues reply without waiting, after the older replies of its type; a full
// queue is freed of stale replies and tried again. 0, or -1 with errno
// (EAGAIN: still full).
int queue_reply(Tr069Msg *reply)
{
    remove_older_replies(reply->mtype);
    for (;;) {
        if (msgsnd(sendmid, reply, TR069_MSG_BODY_SIZE, IPC_NOWAIT) == 0) {
            if (reply->mtype > 0 && reply->mtype <= MAX_REPLY_TYPE)
                reply_queued_ms[reply->mtype].store(cpe_now_ms());
            return 0;
        }
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN)
            return -1;
        if (!remove_stale_replies()) {
            errno = EAGAIN;
            return -1;
        }
    }
}

// A few more tries of a reply that found the queue full, REPLY_RETRY_MS
// apart; then it is dropped (logged). 0, or -1.
int retry_reply(Tr069Msg *reply)
{
    for (int i = 0; i < REPLY_RETRIES; i++) {
        cpe_sleep_ms(REPLY_RETRY_MS);
        if (queue_reply(reply) == 0)
            return 0;
        if (errno != EAGAIN)
            break;
    }
    LOGX("tr069_msg", LOG_FATAL, "Msg reply of type %ld (request %d) dropped: %s\n", reply->mtype,
         reply->reqId, strerror(errno));
    return -1;
}

void *func_acceptAcsInfo_entry(void *)
{
    func_acceptAcsInfo();
    return nullptr;
}

void *func_tr069MsgServer_entry(void *)
{
    func_tr069MsgServer();
    return nullptr;
}

// Starts entry as a detached thread; 0, or -1 (logged).
int start_detached(void *(*entry)(void *), const char *name)
{
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) {
        LOGX("tr069_msg", LOG_FATAL, "Thread attribute create failed\n");
        return -1;
    }
    int rc = -1;
    pthread_t tid;
    if (pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED) != 0)
        LOGX("tr069_msg", LOG_FATAL, "set detached attribute failed \n");
    else if (pthread_create(&tid, &attr, entry, nullptr) != 0)
        LOGX("tr069_msg", LOG_FATAL, "Thread %s create failed \n", name);
    else
        rc = 0;
    pthread_attr_destroy(&attr);
    return rc;
}

// The device library stays mapped while local messages keep coming, so a
// burst of requests (a web page reading its fields one request at a time)
// maps it once instead of once per request; the linger thread lets it go
// once no message has come for DEVLIB_LINGER_MS. A library replaced on
// disk takes effect after such a pause.
const long DEVLIB_LINGER_MS = 1000;
pthread_mutex_t linger_lock = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t linger_cond;          // on CLOCK_MONOTONIC, made by start_linger
DevLibHold *linger_hold = nullptr;   // under linger_lock
struct timespec linger_last;         // under linger_lock: the last message

// Called before each message is handled: maps the library when it is not
// held and notes the time.
void devlib_linger_touch(void)
{
    pthread_mutex_lock(&linger_lock);
    if (!linger_hold) {
        linger_hold = new DevLibHold;
        pthread_cond_signal(&linger_cond);
    }
    clock_gettime(CLOCK_MONOTONIC, &linger_last);
    pthread_mutex_unlock(&linger_lock);
}

struct timespec linger_deadline(void)
{
    return cpe_timespec_after_ms(linger_last, cpe_scaled_ms(DEVLIB_LINGER_MS));
}

void *devlib_linger_entry(void *)
{
    pthread_mutex_lock(&linger_lock);
    for (;;) {
        while (!linger_hold)
            pthread_cond_wait(&linger_cond, &linger_lock);
        struct timespec deadline = linger_deadline();
        if (pthread_cond_timedwait(&linger_cond, &linger_lock, &deadline) != ETIMEDOUT)
            continue;
        struct timespec now;
        clock_gettime(CLOCK_MONOTONIC, &now);
        struct timespec due = linger_deadline(); // a message may have come meanwhile
        if (now.tv_sec > due.tv_sec || (now.tv_sec == due.tv_sec && now.tv_nsec >= due.tv_nsec)) {
            delete linger_hold;
            linger_hold = nullptr;
        }
    }
    return nullptr;
}

int start_linger(void)
{
    pthread_condattr_t attr;
    pthread_condattr_init(&attr);
    pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    pthread_cond_init(&linger_cond, &attr);
    pthread_condattr_destroy(&attr);
    return start_detached(devlib_linger_entry, "devlib_linger");
}

// Receives the next request into msg (zero-filled first, so a short
// message reads as zeros and a long one is cut to the record). On an error
// it waits, longer each time, and re-creates the queues when they were
// removed; it never spins. 0 once a message is in msg.
int receive_request(Tr069Msg *msg)
{
    long backoff = BACKOFF_FIRST_MS;
    for (;;) {
        memset(msg, 0, sizeof *msg);
        if (msgrcv(mid, msg, TR069_MSG_BODY_SIZE, 0, MSG_NOERROR) >= 0)
            return 0;
        if (errno == EINTR)
            continue;
        int err = errno;
        LOGX("tr069_msg", LOG_ERROR, "Msg Queue %d receive: %s\n", mid, strerror(err));
        cpe_sleep_ms(backoff);
        backoff = backoff * 2 > BACKOFF_MAX_MS ? BACKOFF_MAX_MS : backoff * 2;
        if (err == EIDRM || err == EINVAL)
            create_queues();
    }
}

void handle_one(Tr069Msg *msg)
{
    LOGX("tr069_msg", LOG_FATAL, "begin Msg process\n");
    bool force_inform = msg->msgType == MSG_TYPE_FORCE_INFORM;
    defer_replies = true;
    LOGX("tr069_msg", LOG_DEBUG,
         "   msgServer  try  lock  :  pthread_mutex_lock(&  msgserver_tr069_mutex_lock)\n");
    pthread_mutex_lock(&msgserver_tr069_mutex_lock);
    LOGX("tr069_msg", LOG_DEBUG,
         " msgServer    ok   lock :   pthread_mutex_lock(&  msgserver_tr069_mutex_lock)\n");
    if (force_inform)
        pthread_mutex_unlock(&msgserver_tr069_mutex_lock);
    tr069_msg_dispatch(msg);
    if (!force_inform)
        pthread_mutex_unlock(&msgserver_tr069_mutex_lock);
    LOGX("tr069_msg", LOG_DEBUG,
         " msgServer    ok  unlock :  pthread_mutex_unlock(&  msgserver_tr069_mutex_lock)\n");
    defer_replies = false;
    if (reply_deferred) {
        reply_deferred = false;
        retry_reply(&deferred_reply);
    }
    LOGX("tr069_msg", LOG_FATAL, "after Msg process\n");
}

} // namespace

CPE_C_BEGIN

int tr069MsgServer_pthread(void)
{
    if (start_detached(func_tr069MsgServer_entry, "func_tr069MsgServer") != 0)
        return -1;
    acceptAcsInfo_pthread();
    return 0;
}

void func_tr069MsgServer(void)
{
    if (create_queues() != 0) {
        LOGX("tr069_msg", LOG_FATAL, "Msg Queue create failed: the agent stops\n");
        exit(1);
    }
    msg_queue_drain(mid, 0);
    start_linger();
    LOGX("tr069_msg", LOG_INFO, "Msg server ready\n");
    Tr069Msg msg;
    for (;;) {
        receive_request(&msg);
        devlib_linger_touch();
        handle_one(&msg);
    }
}

int msg_queue_drain(int qid, long type)
{
    Tr069Msg msg;
    for (int miss = 0; miss < DRAIN_MISSES;) {
        if (msgrcv(qid, &msg, TR069_MSG_BODY_SIZE, type, MSG_NOERROR | IPC_NOWAIT) >= 0)
            continue;
        if (++miss < DRAIN_MISSES)
            cpe_sleep_ms(DRAIN_POLL_MS);
    }
    return -1;
}

int tr069_msg_reply(const Tr069Msg *request, Tr069Msg *reply, int result)
{
    int type = getRecvmsgTypeBySender((int)request->mtype);
    if (type < 0) {
        LOGX("tr069_msg", LOG_FATAL, "Msg from sender %ld has no reply type: not answered\n",
             request->mtype);
        return -1;
    }
    reply->mtype = type;
    reply->msgType = request->msgType;
    reply->command = request->command;
    reply->reserved = request->reserved;
    reply->num = request->num;
    reply->reqId = request->reqId;
    reply->result = result;
    int rc = queue_reply(reply);
    if (rc != 0 && errno == EAGAIN) {
        if (defer_replies) {
            deferred_reply = *reply;
            reply_deferred = true;
            return 0;
        }
        return retry_reply(reply);
    }
    if (rc != 0) {
        int err = errno;
        LOGX("tr069_msg", LOG_FATAL, "Msg reply to sender %ld failed: %s\n", request->mtype,
             strerror(err));
        errno = err;
    }
    return rc;
}

int acceptAcsInfo_pthread(void)
{
    return start_detached(func_acceptAcsInfo_entry, "func_acceptAcsInfo");
}

void func_acceptAcsInfo(void)
{
    std::string file = dev_path(STOPRCV_FILE);
    int fd = open(file.c_str(), O_WRONLY | O_CREAT, 0644);
    if (fd >= 0)
        close(fd);
    cpe_sleep_ms(GUARD_MS);
    unlink(file.c_str());
}

CPE_C_END
