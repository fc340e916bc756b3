// The local message server: the thread that serves the gateway's other
// processes over the System V queues, and its ACS-information guard thread.
#pragma once

#include "cpe_api.h"
#include "tr069_msg_protocol.h"

CPE_C_BEGIN

// Ids of the request queue (read by the server only) and of the reply queue.
CPE_API extern int mid;
CPE_API extern int sendmid;

// Starts the detached message-server thread and then the detached
// ACS-information guard thread. 0, or -1 (logged) when the server thread
// cannot be started.
CPE_API int tr069MsgServer_pthread(void);

// The server thread: creates both queues afresh (0660; a queue that cannot
// be created ends the process with status 1), drains the request queue, then
// serves one request at a time under msgserver_tr069_mutex_lock (a forced
// Inform without it). It never waits for room on the reply queue while it
// holds that lock (see tr069_msg_reply). Never returns.
CPE_API void func_tr069MsgServer(void);

// Throws away waiting messages of type (0: any) until the eleventh empty
// poll, 100 ms apart. -1.
CPE_API int msg_queue_drain(int qid, long type);

// Sends reply (zero-filled, entries or block already in place) for request:
// mtype the sender's reply type, the other header words copied, result
// last. The older waiting replies of its reply type are removed first
// (their clients' request cycles have ended), so at most one waits per
// type. Never waits for room: a full reply queue is freed of replies that
// have waited past the clients' reply time-out; a reply that still finds
// no room is, on the server thread, sent once the server has released
// msgserver_tr069_mutex_lock, else tried a few times at once, and dropped
// (logged) when the queue stays full. 0 (queued, or kept for the server to
// send), or -1 (logged) when the sender has no reply type or the reply
// could not be queued.
CPE_API int tr069_msg_reply(const Tr069Msg *request, Tr069Msg *reply, int result);

// The guard thread: "/kvconf/stoprcv.tmp" exists for its 20 seconds.
CPE_API int acceptAcsInfo_pthread(void);
CPE_API void func_acceptAcsInfo(void);

CPE_C_END
