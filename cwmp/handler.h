// Session handler: the thread that runs one CWMP session from the agent's
// side once the transport has connected to the ACS.
//
// It resets the per-session state, builds and queues the Inform, then reads
// every HTTP message that the receive thread delivers: a SOAP envelope goes
// to the method dispatcher and its reply (or the agent's own held requests)
// is queued for the send thread, after a save of the value tree when the
// method changed it; an empty answer of the ACS ends the exchange. At the
// end it runs the deferred tasks, stops the transport's threads and returns;
// the send thread then closes the connection and posts SEM_CONNECTED.
//
// A message that spans several reads is joined in a heap text of at most
// HANDLER_MSG_MAX bytes; a longer one ends the session like a malformed
// message. Everything the handler logs is a step or a code: received texts,
// parameter values and credentials never reach the log.
//
// Threads and locks: only the handler thread touches the per-session state
// below, xmlroot, xmltop, p and cpe_req_list during a session. It meets the
// transport only through SEM_SEND, SEM_RECV, SEM_HANDLER_ABORT and the three
// buffer queues (each locked inside its own operations). It takes
// msgserver_tr069_mutex_lock around the Inform build and around each ACS
// method; the saves after a method and exec_task run with no lock held.
//
// Results: 0 go on, HANDLER_END (-1) the session must end now (the failure
// is logged); the thread body then ends the session with handle_termination.
#pragma once

#include <pthread.h>

#include "comm.h"
#include "cpe_api.h"
#include "cpe_req_list.h"

// Longest ACS message, joined from several reads, that the handler accepts:
// 4 MiB of text. A message that would pass it ends the session.
#define HANDLER_MSG_MAX (4 * 1024 * 1024)

#define HANDLER_OK 0
#define HANDLER_END (-1)
// trigger_inform: the Inform was built but could not be queued for sending
// (no free buffer, or the request could not be written); the session ends
// without a retry.
#define HANDLER_INFORM_NOT_QUEUED (-2)

CPE_C_BEGIN

CPE_API extern pthread_t p_handler; // the session's handler thread

// 1 after an HTTP 401 that ended this session with the retry after 1 s
// (retry_connect_now), whose session answers the challenge. Kept across
// the session's start; handle_termination clears it (and then keeps
// acs_auth_type).
CPE_API extern int need_auth;
// Requests of cpe_req_list still to be sent, counted whenever the ACS lets
// the agent talk.
CPE_API extern int hold_req_number;
// The request being inserted into the reply (NULL when none).
CPE_API extern ReqNode *cur_req_node;
// The received buffer held while its message is parsed (NULL when none).
CPE_API extern struct qbuf *cur_recv_qbuf;
// The buffer being filled for sending (NULL when none).
CPE_API extern struct qbuf *cur_send_qbuf;

// Starts the detached handler thread p_handler running handle_recv_data,
// for the session whose transport threads start_comm has just started.
// 0, or -1 (logged: "pthread_attr_init failed .\n", "pthread_attr_setdetachstate
// Failed.\n", or the creation failure with its cause). On -1 the transport's
// threads are stopped as at a session's end (they close the connection and
// post SEM_CONNECTED) and a retry session is scheduled (post_retry). Called
// by start_session in the main thread.
CPE_API int init_handler(void);

// Thread body of one session (arg unused, result NULL): resets the
// per-session state (HoldRequests 0, MaxEnvelopes 1, envelope count 0,
// inform_done 0, the cookie table and flags, the Digest nonce count, the
// chunked flag, no held buffers or request) and empties the deferred-task
// queue, sends the Inform, runs the receive loop and ends with
// handle_termination. A failed Inform build (-1), a time-out, a failed read,
// the ACS's close or a message not whole COMM_MSG_TIMEOUT seconds after its
// first byte schedule a retry session (post_retry; edition 5 only after a
// failed build); a 401 is answered on the connection the ACS keeps
// open, or schedules the retry after 1 s (retry_connect_now), or, when the
// ACS refused the credentials, a retry session (post_retry); the ACS's
// empty answer with nothing held, a bad or unexpected message and a buffer
// or build failure end the session without a retry. Interim (1xx)
// responses before an answer are skipped as part of its message: its
// deadline runs from the first byte of the first of them.
CPE_API void *handle_recv_data(void *arg);

// Builds the Inform under a new reply root (init_inform under
// msgserver_tr069_mutex_lock) and queues it for the send thread (the caller
// posts SEM_SEND). 0 queued (also when a 9002 fault reply stands in place of
// the Inform); -1 the build failed (the reported changed parameters are
// freed); 1001 in edition 5 when init_inform answered 1001;
// HANDLER_INFORM_NOT_QUEUED when the Inform could not be queued. The reply
// root is freed in every case.
CPE_API int trigger_inform(void);

// Serialises the reply root xmlroot, as one HTTP request, into a free buffer
// and appends it to send_qbuf_head; cpe_env_num becomes 0. The caller posts
// SEM_SEND. Waits up to three tries a second apart for a free buffer
// ("empty buffer is NULL\n" each time). xmlroot is freed (once) and reset in
// every case. 0, or HANDLER_END ("Can't get empty buffer\n", or "savd send
// data error\n" with the buffer back on the empty queue): nothing was queued.
CPE_API int save_send_data(void);

// Answers the envelope(s) of the parsed message in p: for each, the header
// values (process_soap_head) and the method (process_method under
// msgserver_tr069_mutex_lock; a value tree that it marked is saved then,
// with no lock held, before the reply is queued) go into one reply, a new
// reply started once ACS_MAX_ENVELOPES envelopes stand in it. After the last
// envelope the held
// requests are sent (handle_hold_req) when the ACS lets the agent talk
// (hold_req_val 0, inform_done 1), else the reply: for an InformResponse an
// empty POST. 0, or HANDLER_END: the reply root could not be made, a method
// could not be answered ("Process method error\n"; xmltop is freed) or the
// reply could not be queued.
CPE_API int handle_head_method(void);

// Sends the first hold_req_number requests of cpe_req_list in list order, at
// most ACS_MAX_ENVELOPES envelopes per message (a reply already holding
// envelopes is filled up first). The requests stay queued until the ACS
// acknowledges them. 0, or HANDLER_END ("Generate xml root failed\n",
// "Insert request to xml failed\n", or a reply that could not be queued).
CPE_API int handle_hold_req(void);

// Ends the session, in this order: when the Inform was never answered and no
// 401 is pending, inform status 9 and "informstatus" 9, "handlestatus" 0 in
// "/var/hgstatus"; exec_task; the reply and received trees and a held
// received buffer are freed; the waiting requests forgotten; need_auth
// cleared (acs_auth_type kept) after a 401 that ended the session, else
// acs_auth_type 0; the transport's threads stopped (stop_comm) and
// SEM_SEND and SEM_HANDLER_ABORT posted, after which the send thread closes
// the connection and posts SEM_CONNECTED. The handler thread returns right
// after it; nothing of the session may be touched afterwards.
CPE_API void handle_termination(void);

CPE_C_END

// Internal to the handler's two files.

// Edition 5: no retry after a failed read or the ACS's close; a failed
// Inform build may answer 1001.
#define HANDLER_EDITION_X_MERAVIN 5

// Counts cpe_req_list into hold_req_number; 1 when the agent may send its
// requests now (some are held, the last HoldRequests was 0 and the Inform
// was answered), else 0.
int acs_lets_agent_talk(void);

// Writes the request with the len bytes of body once more into a free
// buffer, its header made anew so that it answers the challenge now stored.
// The buffer, not yet queued, or NULL (logged as by save_send_data).
struct qbuf *build_request_again_buf(const char *body, size_t len);
// Queues buf, which holds a whole request, for the send thread and wakes it.
void queue_request(struct qbuf *buf);

// ---- Requests that wait for the ACS's answers (handler_auth.cpp) ----------
//
// The ACS answers the agent's requests in order, one answer each. A first
// challenge is a 401 to a request sent without an Authorization line, or
// with the answer to a challenge kept across the wait after a failed
// session (its nonce may have expired meanwhile), or a 401 with stale=true
// (the answer was right, its nonce old). On a connection the ACS keeps
// open it is answered by sending the request again there; a first
// challenge with "Connection: close" (or a close of the connection before
// the repeat was answered) ends the session, and the next one follows
// after 1 s with the challenge carried over (retry_connect_now). A 401 to
// a request that answered a new challenge (received in this session or
// carried over by the retry after 1 s), other than with stale=true, means
// the ACS refused the credentials; so does a second stale=true in a row.
// Unless the request's repeat on the kept connection is then taken, the
// session failed, whatever the ACS does next (a close, said or not, or
// another 401). A session that came by the retry after 1 s and ends on a
// challenge or on a close of the repeat failed too. A failed session is
// logged once and the next one follows the waits of failed sessions
// (post_retry) with the challenge kept. A failed run so costs at most two
// sessions, and a password fixed on the ACS gets in at the next retry.

// Notes the request just built into buf, before it is queued: it waits for
// its answer, and buf is kept for a repeat when no other is. What its
// Authorization line answered follows from acs_auth_type and the stored
// challenge.
void note_request_sent(struct qbuf *buf);
// The oldest waiting request got its answer, which was not a 401.
void request_answered(void);
// The oldest waiting request got a 401 whose challenge is now stored (the
// nonce count starts again); closes: the ACS closes the connection after it.
// HANDLER_OK: the request went out again, answering the challenge;
// HANDLER_END: the session ends (the next one scheduled as above).
int request_challenged(bool closes);
// The connection ended (comm_recv_result tells how) with no answer begun.
// true when that ends the session as a 401 with a close does: after a
// refusal whose repeat waits, or when the ACS closed or broke the
// connection after a request went out again after a 401 (the next session
// is then scheduled as above); false otherwise.
bool closed_after_challenge(void);
// After the session's end: the waiting requests are forgotten (a kept
// buffer given up), and acs_auth_type is kept for the next session when a
// 401 ended this one, else set to ACS_AUTH_NONE; a challenge kept other
// than by the retry after 1 s counts as kept across a wait. Exported for
// the benchmark and the tests, which end their session state as a session
// does.
CPE_API void end_auth_state(void);
