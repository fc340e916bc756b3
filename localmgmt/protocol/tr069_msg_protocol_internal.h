// The reply wait of the request cycle, which the client library and the
// agent's message server share inside (not installed): how long a client
// polls for its reply, and so when the server may take a reply that nobody
// waits for any more off the queue.
#pragma once

// Polls of the reply queue before a request gives up: 3000 sleeps of
// 20 ms, one after every fifth empty poll.
const int REPLY_POLL_SLEEPS = 3000;
const int REPLY_POLL_MISSES = 5 * REPLY_POLL_SLEEPS + 1;
const int REPLY_POLL_SLEEP_MS = 20;

// The longest a request waits for its reply, in milliseconds (the polling
// sleeps, scaled): also the longest wait for the client semaphore, and half
// the age at which the server removes an unread reply.
int tr069_msg_reply_timeout_ms(void);
