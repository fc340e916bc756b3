// What the client library and the agent's message server share inside
// (not installed): the reply wait of the request cycle, which tells the
// server when nobody waits for a reply any more, the highest reply type,
// the removal of waiting replies and the checked attachment of a
// shared-memory segment. The removal is safe from any thread; it returns a
// count.
#pragma once

#include <stddef.h>

// The highest reply type of getRecvmsgTypeBySender.
const int MAX_REPLY_TYPE = 41;

// Polls of the reply queue before a request gives up: 3000 sleeps of
// 20 ms, one after every fifth empty poll.
const int REPLY_POLL_SLEEPS = 3000;
const int REPLY_POLL_MISSES = 5 * REPLY_POLL_SLEEPS + 1;
const int REPLY_POLL_SLEEP_MS = 20;

// The longest a request waits for its reply, in milliseconds (the polling
// sleeps, scaled): also the longest wait for the client semaphore, and the
// age past which the server removes an unread reply.
int tr069_msg_reply_timeout_ms(void);

// Removes every message of type waiting on the queue qid, without waiting:
// a client's stale replies before its request, the server's replies that
// no client polls for any more. The number removed.
int msg_clear_stale_replies(int qid, long type);

// Attaches the shared-memory segment id after checking that it holds at
// least size bytes; NULL when it does not or the attachment fails.
void *tr069_shm_attach(int id, size_t size);
