// The client's request cycle on the local message queues: the request with
// a reply under the client semaphore, the notice without one, the request
// numbers and the semaphore calls, over the protocol of
// tr069_msg_protocol.h. In libtr069_msgClient.so and, exported, in the
// agent; a gateway program includes this header (or tr069_msgClient.h) and
// links that library.
#pragma once

#include "tr069_msg_protocol.h"

CPE_C_BEGIN

// The request cycle of a request with a reply: takes the client semaphore,
// numbers and sends msg (mtype = the sender id), waits for the reply with
// its number and releases the semaphore. 0 with the reply in msg, or
// MSG_ERR_GET_MSGID, MSG_ERR_SEND, MSG_ERR_NO_REPLY, MSG_ERR_NO_RECEIVER
// (MSG_ERR_NULL_ARG for no msg).
CPE_API int msg_request_locked(Tr069Msg *msg);

// Queues msg once on the request queue without waiting: a notice (types 2,
// 3, 4, 7), which gets no reply. The header goes as the caller filled it
// (reqId 0, except the alarm notice, whose code travels in that word).
// size is the body size sent (TR069_MSG_BODY_SIZE when 0 or out of range;
// the alarm notice sends TR069_MSG_ALARM_BODY_SIZE). 0, MSG_ERR_GET_MSGID,
// MSG_ERR_SEND or MSG_ERR_NULL_ARG.
CPE_API int msg_send_notice(Tr069Msg *msg, int size);

// The process's request counter, incremented before each request.
CPE_API extern int reqId;
// The next request number: the counter mixed with the process id, so two
// processes do not hand out the same number; never 0 and never negative.
CPE_API int getCurrentReqId(void);

// The client semaphore: a set of one, created with value 1 on first use.
// 0 with the id, -1 on a missing argument or any failure.
CPE_API int SemaphoreInit(const char *path, int *semid, int proj);
// Take and give back semaphore 0 of the set (undone if the process dies);
// 0, or -1. GetSemaphore waits no longer than a request waits for its reply
// (about 60 s, scaled), so a holder that hangs costs the others
// MSG_ERR_SEND, not their thread. When the wait runs out and the process of
// the semaphore's last operation no longer exists (it took the semaphore
// without undo and died), GetSemaphore gives the semaphore back (printed,
// under a second semaphore, MSG_CLIENT_SEM_GUARD_PROJ_ID, so that only one
// of the clients that found the holder dead does) and waits once more; it
// also waits once more when the semaphore changed hands during the wait.
CPE_API int GetSemaphore(int semid);
CPE_API int ReleaseSemaphore(int semid);

// Prints " i=%d , paramName=%s   , paramValue=%s" per entry on standard
// output; values of secret names are printed empty.
CPE_API void displayResult(char **names, char **values, int count);

CPE_C_END
