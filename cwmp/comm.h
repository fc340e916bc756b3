// ACS transport: the message buffers and their queues, the set-up of one
// session's connection, its send and receive threads, the socket reads and
// writes shared with the file-transfer clients, and the retry after a failed
// session.
//
// Only one session runs at a time and its state is process-wide. The session
// holds SEM_CONNECTED from start_comm until whoever closes the transport (the
// send thread, or the receive thread when the send thread never started)
// posts it back. Over TLS the two threads share one TLS session: every
// SSL_read and SSL_write runs under one lock on a non-blocking socket, so the
// session object is never used by two threads at once.
//
// Errors: 0 for success and -1 for failure unless a count or a code is the
// result.
#pragma once

#include <openssl/ssl.h>
#include <pthread.h>
#include <semaphore.h>

#include <atomic>

#include "cpe_api.h"

#define QBUF_TEXT_SIZE 358400            // bytes of one buffer's text
#define QBUF_READ_MAX (QBUF_TEXT_SIZE - 1) // most bytes one read stores
#define QBUF_NUM 6                        // buffers of the process

#define ACS_IP_SIZE 33
#define HTTP_PORT_SIZE 64
#define ACS_PATH_SIZE 100
#define ACS_HOST_SIZE 257

#define COMM_SEND_TIMEOUT 30 // seconds, one session write
#define COMM_RECV_TIMEOUT 60 // seconds, one session read
// Seconds for a whole ACS message from its first byte: reads that each bring
// a little keep no session longer (the handler ends it as broken).
#define COMM_MSG_TIMEOUT (2 * COMM_RECV_TIMEOUT)

CPE_C_BEGIN

// Membership of a buffer in one queue (circular, doubly linked).
struct qbuf_link {
    struct qbuf_link *next;
    struct qbuf_link *prev;
};

// One transport buffer: a NUL-terminated message text. Allocated once by
// qbuf_alloc and never freed; at any time on exactly one queue or held by
// exactly one thread.
struct qbuf {
    char text[QBUF_TEXT_SIZE];
    struct qbuf_link links;
};

// One locked FIFO queue of buffers. The operations are set by
// init_qbuf_head; callers always go through them.
struct qbuf_head {
    int count;             // buffers on the list
    struct qbuf_link list; // list head: tail insert, head removal
    pthread_mutex_t lock;  // guards count and list
    int (*qbuf_alloc)(struct qbuf_head *head, int n);
    int (*qbuf_reset_lock)(struct qbuf_head *head);
    struct qbuf *(*qbuf_get)(struct qbuf_head *head);
    int (*qbuf_insert)(struct qbuf_head *head, struct qbuf *buf);
    int (*qbuf_count)(struct qbuf_head *head);
    int (*qbuf_move)(struct qbuf_head *from, struct qbuf_head *to);
};

CPE_API extern struct qbuf_head empty_qbuf_head; // free buffers
CPE_API extern struct qbuf_head send_qbuf_head;  // messages to write to the ACS
CPE_API extern struct qbuf_head recv_qbuf_head;  // data read from the ACS

// Start of buf's text area (writers fill it as a C string); NULL for NULL.
CPE_API char *qbuf_text(struct qbuf *buf);

// Creates head's lock, empties its list (count 0) and sets its operations.
// 0, or -1 for a missing head or a lock that cannot be created. Runs before
// any thread uses the queue.
CPE_API int init_qbuf_head(struct qbuf_head *head);
// Allocates n buffers with empty text and appends them; the count becomes
// n. No lock: start-up only, before any thread uses the queue. 0, or -1
// when an allocation fails (buffers allocated so far stay on the queue).
CPE_API int qbuf_alloc(struct qbuf_head *head, int n);
// Replaces head's lock by a fresh unlocked one (destroyed and created
// again). Only while no other thread uses the queue, so while no thread
// holds its lock. 0, or -1 when the new lock cannot be created.
CPE_API int qbuf_reset_lock(struct qbuf_head *head);
// The buffer at the head, unlinked (the caller now holds it), count
// lowered; NULL when the queue is empty. Takes head's lock.
CPE_API struct qbuf *qbuf_get(struct qbuf_head *head);
// Appends buf (which the caller held) at the tail; count raised. Takes
// head's lock. 0, or -1 for a missing argument.
CPE_API int qbuf_insert(struct qbuf_head *head, struct qbuf *buf);
// The count, under head's lock.
CPE_API int qbuf_count(struct qbuf_head *head);
// qbuf_get on from, then qbuf_insert on to; the two locks are taken one
// after the other, never together. 0, or -1 when from was empty (neither
// queue changes).
CPE_API int qbuf_move(struct qbuf_head *from, struct qbuf_head *to);

// Transport state of the session (one at a time).
CPE_API extern int acs_sock;             // the session's socket, -1 when none
CPE_API extern SSL *acs_ssl;             // TLS session while conn_mode is 1
CPE_API extern SSL_CTX *acs_ssl_ctx;     // its context
CPE_API extern int conn_mode;            // 1 over TLS, 0 plain TCP
CPE_API extern int conn_mode_flag;       // URL scheme: 0 http, 1 https, -1 none
CPE_API extern int no_port_flag;         // 1 when the URL gave no port
CPE_API extern char acs_ip[ACS_IP_SIZE];     // resolved ACS address text
CPE_API extern char http_port[HTTP_PORT_SIZE]; // ACS port text
CPE_API extern char acs_path[ACS_PATH_SIZE];   // path of the ACS URL
CPE_API extern char acs_host[ACS_HOST_SIZE];   // host of the ACS URL as written
                                              // (checked against the certificate)
// 1 asks both transport threads to leave their loops; set by the threads,
// start_thread, stop_comm and the signal handler; cleared only by
// reset_comm_state. Lock-free, so a signal handler may write it.
CPE_API extern std::atomic<int> comm_stop_flag;
CPE_API extern pthread_t p_send; // the session's send thread
CPE_API extern pthread_t p_recv; // the session's receive thread
CPE_API extern int retry_interval; // seconds before the retry session
CPE_API extern int retry_seed_count; // mixed into the retry delay's seed; 1 at start

// Sets up the transport for one session and starts its threads: takes
// SEM_CONNECTED, init_comm, connect_auth, set_period_query_mark(0),
// set_abort_signal_cb, start_thread. 0 with the threads running (the caller
// then starts the session handler, which ends the session with stop_comm).
// -1 on any failure: a retry is scheduled (post_retry), the transport is
// closed and SEM_CONNECTED posted again (by the receive thread when it
// already runs). Main thread only.
CPE_API int start_comm(void);

// Per-session reset (state, session semaphores, queue locks, all buffers
// back on the empty queue), resolution of the configured ACS URL into
// acs_ip, http_port, acs_path, acs_host, conn_mode_flag and no_port_flag,
// a new IPv4 stream socket in acs_sock bound to the management address.
// 0, or -1 (logged; a socket already made stays in acs_sock for the caller
// to close). Only while no transport thread exists.
CPE_API int init_comm(void);

// acs_sock -1, conn_mode 0, conn_mode_flag 0, comm_stop_flag 0,
// comm_recv_result 1, send_not_started 0, no kept request (a written one
// back on the empty queue), and the two private semaphores created at 0.
// Always 0.
CPE_API int reset_comm_state(void);

// Takes the connection down: ssl_close when conn_mode is 1, closes acs_sock
// when it is 0 or more (then -1), destroys the two private semaphores.
// Always 0. Called once per session by whoever ends it.
CPE_API int close_comm(void);

// Installs recv_abort_signal for SIGABRT (empty mask, no restart), and
// ignores SIGPIPE when its disposition is still the default. 0, or -1
// (logged).
CPE_API int set_abort_signal_cb(void);
// Signal handler: sets comm_stop_flag to 1, nothing else (no logging).
CPE_API void recv_abort_signal(int sig);

// Asks the session's two threads to stop: comm_stop_flag := 1 and the
// socket's reading side shut down, so a read in progress returns at once
// (a write in progress ends by its own time limit). The caller then posts
// SEM_SEND (wakes an idle send thread) and SEM_HANDLER_ABORT (lets the send
// thread close the transport). Called by the session's end (also when the
// handler thread could not be started), never concurrently with close_comm.
CPE_API void stop_comm(void);

// Creates the detached receive thread, sets send_not_started to 1, creates
// the detached send thread. 0, or -1 (logged). When only the send thread
// could not be created, the receive thread is told to stop and itself
// closes the transport and posts SEM_CONNECTED.
CPE_API int start_thread(void);
// Thread bodies; the argument is unused, the result NULL.
CPE_API void *func_send(void *arg);
CPE_API void *func_recv(void *arg);

// Waits until *sock is writable (at most timeout seconds, scaled) and
// writes length bytes of data (strlen(data) when length is 0): SSL_write on
// *ssl when mode is 1, else send without raising SIGPIPE. 0 all written;
// -1 failed or short; -3 the wait ended without the socket writable
// ("FD_ISSET error\n"); -4 time-out or failed wait ("send timeout\n").
// TLS calls take the transport's TLS lock. Any thread; the socket and the
// TLS session belong to the caller.
CPE_API int sock_send(int *sock, SSL **ssl, const char *data, int timeout, int mode, int length);
// Waits until *sock is readable (at most timeout seconds, scaled; a signal
// cuts the wait) and reads at most max bytes into buf (SSL_read when mode
// is 1, else recv), storing a NUL after them: buf holds max + 1 bytes. n
// (0 when the peer closed); -1 failed read; -3 as sock_send; -4 time-out
// or failed or interrupted wait ("recv timeout\n").
CPE_API int sock_recv(int *sock, SSL **ssl, char *buf, int max, int timeout, int mode);

// Schedules a retry session after a failed session, whether or not its
// Inform was answered: set_period_query_mark(1), inform_retry + 1 (under
// try_time_lock; the failed sessions in a row, which the next Inform
// reports as RetryCount), retry_interval := 3..8 s plus ten seconds per ten
// failures (at most 150 more), event "M RETRY CONNECT", SEM_INFORM posted.
// Always 0. Takes process_inform_mutex_lock (add_event).
CPE_API int post_retry(void);
// The next session follows after 1 s (HTTP 401 with a challenge that the
// next session answers): retry_interval := 1, event "M RETRY CONNECT",
// SEM_INFORM posted; inform_retry unchanged. Always 0.
CPE_API int retry_connect_now(void);
// The session ended well (the ACS's empty answer ended its exchange): the
// count of failed sessions, inform_retry, starts again at 0 (under
// try_time_lock). Session handler thread.
CPE_API void session_ended_well(void);
// A pseudo-random whole number from lo to hi inclusive; reseeds the C
// library's generator from the clock and retry_seed_count at every call.
CPE_API int gen_retry_interval(int lo, int hi);

CPE_C_END

// Internal to the transport, the TLS set-up and the session handler.

// What the read that stopped the receive thread gave (sock_recv's result:
// 0 the ACS closed the connection, -1 a failed read, -3 or -4 a time-out or
// a failed wait); 1 while the thread reads. Written before the thread
// queues its empty buffer, so the handler that takes that buffer reads it.
extern std::atomic<int> comm_recv_result;

// One sent request may be kept by the session handler for its repeat after
// a 401, so that its text need not be copied: the send thread, having
// written that buffer, leaves it to the handler instead of putting it on
// the empty queue. The next session's reset_comm_state gives up what is
// still kept.
//
// Keeps buf, built and not yet queued, when no other buffer is kept; true
// when it did. Session handler thread.
bool comm_keep_request(struct qbuf *buf);
// Gives up the kept buf: onto the empty queue now when the send thread has
// written it, else by the send thread once written (or by the next
// session's reset). Session handler thread.
void comm_release_request(struct qbuf *buf);


// Waits until fd has one of events (or an error or hang-up) or the
// monotonic deadline (ms) passes. 1 ready; 0 timed out; -1 failed wait, or
// cut short by a signal unless keep_on_signal; -3 fd not pollable.
int comm_poll(int fd, short events, long long deadline, bool keep_on_signal);
