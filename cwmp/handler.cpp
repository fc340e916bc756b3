// Session handler: the thread of one session, its receive loop and its end.
// The agent's outgoing messages (Inform, replies, held requests) are built
// and queued in handler_send.cpp.
#include "handler.h"

#include <errno.h>
#include <malloc.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <algorithm>

#include "auth.h"
#include "boot_version_control.h"
#include "cpe_task_list.h"
#include "global_res.h"
#include "host_env.h"
#include "httparser.h"
#include "httpgen.h"
#include "inform.h"
#include "logger.h"
#include "remote_manage_status.h"
#include "soaparser.h"
#include "soapgen.h"

#define HD "handler"

pthread_t p_handler;
int need_auth;
int hold_req_number;
ReqNode *cur_req_node;
struct qbuf *cur_recv_qbuf;
struct qbuf *cur_send_qbuf;

// A message that spans several reads, joined in a heap block (a plain
// pointer: no destructor runs at exit under a session still going). While
// join_buf is set it holds the message being parsed and no buffer is held.
// The block grows by doubling, so that a message in many small reads is
// not copied again with every read.
static char *join_buf;
static size_t join_len;
static size_t join_size;

// ---- Received buffers ------------------------------------------------------

static void return_qbuf(struct qbuf *buf)
{
    empty_qbuf_head.qbuf_insert(&empty_qbuf_head, buf);
}

// Gives back whatever holds the current message: the held buffer, or the
// joined text (its memory released).
static void release_message(void)
{
    if (cur_recv_qbuf) {
        return_qbuf(cur_recv_qbuf);
        cur_recv_qbuf = nullptr;
    }
    free(join_buf);
    join_buf = nullptr;
    join_len = 0;
    join_size = 0;
}

static char *message_text(void)
{
    return join_buf ? join_buf : qbuf_text(cur_recv_qbuf);
}

// Waits for SEM_RECV; with a deadline (monotonic ms, 0 none), only until
// it passes. false when it passed, also while posts keep coming.
static bool wait_received(long long deadline)
{
    if (!deadline) {
        while (sem_wait(&SEM_RECV) != 0 && errno == EINTR) {
        }
        return true;
    }
    if (cpe_now_ms() >= deadline)
        return false;
    struct timespec until = {(time_t)(deadline / 1000), (long)(deadline % 1000) * 1000000L};
    int rc;
    while ((rc = sem_clockwait(&SEM_RECV, CLOCK_MONOTONIC, &until)) != 0 && errno == EINTR) {
    }
    return rc == 0;
}

// The next buffer of the receive queue, NULL when the receive thread has
// left (its last post finds the queue empty) or the deadline passed first
// (*overdue then set).
static struct qbuf *next_received(long long deadline, bool *overdue)
{
    *overdue = !wait_received(deadline);
    return *overdue ? nullptr : recv_qbuf_head.qbuf_get(&recv_qbuf_head);
}

// Appends n bytes of text to the joined message. HANDLER_END when it would
// pass HANDLER_MSG_MAX or no memory is left (logged).
static int join_append(const char *text, size_t n)
{
    if (join_len + n > HANDLER_MSG_MAX) {
        LOGX(HD, LOG_ERROR, "ACS message longer than %d bytes refused\n", HANDLER_MSG_MAX);
        return HANDLER_END;
    }
    if (join_len + n + 1 > join_size) {
        size_t size = std::min(std::max(2 * join_size, join_len + n + 1), (size_t)HANDLER_MSG_MAX + 1);
        char *grown = (char *)realloc(join_buf, size);
        if (!grown) {
            LOGX(HD, LOG_ERROR, "no memory to join the ACS message\n");
            return HANDLER_END;
        }
        join_buf = grown;
        join_size = size;
    }
    memcpy(join_buf + join_len, text, n);
    join_len += n;
    join_buf[join_len] = '\0';
    return HANDLER_OK;
}

// Makes buf part of the current message: the start of a new one (held as
// cur_recv_qbuf), or the next piece of an incomplete one, appended to the
// joined text (the held buffer and buf go back at once). HANDLER_END when
// the message cannot be joined.
static int take_piece(struct qbuf *buf, bool incomplete)
{
    if (!incomplete) {
        cur_recv_qbuf = buf;
        return HANDLER_OK;
    }
    int rc = HANDLER_OK;
    if (!join_buf) {
        const char *first = qbuf_text(cur_recv_qbuf);
        rc = join_append(first, strlen(first));
        return_qbuf(cur_recv_qbuf);
        cur_recv_qbuf = nullptr;
    }
    if (rc == HANDLER_OK)
        rc = join_append(qbuf_text(buf), strlen(qbuf_text(buf)));
    return_qbuf(buf);
    return rc;
}

// ---- One received message --------------------------------------------------

// A session that broke off (closed, timed out, or an answer that cannot be
// read or joined) is retried: its events stay queued for the next Inform.
static void retry_broken_session(void)
{
    if (U_ISP_NAME != HANDLER_EDITION_X_MERAVIN)
        post_retry();
}

static void drop_received_tree(void)
{
    if (xmltop) {
        mxmlDelete(xmltop);
        xmltop = nullptr;
    }
}

// A complete 200 response with a body, at text: its envelope is answered.
static int on_soap_message(char *text)
{
    if (chunked_flag == 1 && merge_chunked_body(text) != 0) {
        LOGX(HD, LOG_ERROR, "HTTP CHUNK PARSER ERROR\n");
        release_message();
        retry_broken_session();
        return HANDLER_END;
    }
    int rc = get_head_method(http_body(text));
    release_message();
    if (rc == -1 || (!p[0].head && !p[0].method)) { // no tree, or no envelope in it
        drop_received_tree();
        retry_broken_session();
        return HANDLER_END;
    }
    rc = handle_head_method();
    drop_received_tree();
    return rc;
}

// The ACS's empty answer: the held requests go out, or the exchange is over.
static int on_empty_answer(void)
{
    if (acs_lets_agent_talk())
        return handle_hold_req();
    acs_auth_type = ACS_AUTH_NONE;
    session_ended_well();
    return HANDLER_END;
}

// Acts on the parse result of a complete message, whose scan found its
// answer and framing; closed: the connection has ended behind it.
static int act_on(int result, const HttpScan *scan, bool closed)
{
    if (result == HTTP_RES_AUTH) {
        release_message();
        return request_challenged(closed || scan->closes);
    }
    request_answered();
    switch (result) {
    case HTTP_RES_OK:
        return on_soap_message(message_text() + scan->answer);
    case HTTP_RES_EMPTY:
        release_message();
        return on_empty_answer();
    default:
        LOGX(HD, LOG_ERROR, "ACS message not usable (parse result %d)\n", result);
        release_message();
        retry_broken_session();
        return HANDLER_END;
    }
}

// The connection ended: a time-out, a failed read or the ACS's close. A
// message whose body runs to the close is whole then; the session cannot go
// on without the connection. Interim responses alone are no answer begun.
static void connection_ended(bool incomplete, HttpScan *scan)
{
    incomplete = incomplete && scan->len > scan->answer;
    if (incomplete && comm_recv_result == 0) {
        int result = parse_http_closed(message_text(), scan);
        if (result != HTTP_RES_INCOMPLETE) {
            if (act_on(result, scan, true) == HANDLER_OK)
                retry_broken_session();
            return;
        }
    }
    if (!incomplete && closed_after_challenge())
        return;
    retry_broken_session();
}

// What the parses of one received message cost: its reads and the bytes
// they stepped through, logged once the message is decided. A message in
// many reads is stepped through about once, not once per read.
struct MessageCost {
    int reads;
    size_t scanned;
};

static int parse_piece(HttpScan *scan, MessageCost *cost)
{
    size_t before = scan->scanned;
    int result = parse_http_more(message_text(), scan);
    cost->reads++;
    cost->scanned += scan->scanned - before;
    if (result != HTTP_RES_INCOMPLETE)
        LOGX(HD, LOG_DEBUG, "ACS message of %zu bytes in %d reads, %zu bytes scanned\n",
             strlen(message_text()), cost->reads, cost->scanned);
    return result;
}

// The deadline of a whole ACS message, from its first piece: one that
// trickles in holds the session no longer, however often a read brings a
// byte of it. Interim responses before an answer are part of its message,
// so a stream of them is cut off at the same deadline.
static long long message_deadline(void)
{
    return cpe_now_ms() + cpe_scaled_ms(COMM_MSG_TIMEOUT * 1000L);
}

// Reads and answers messages until the session must end. A message not
// whole by its deadline breaks the session off.
static void receive_loop(void)
{
    bool incomplete = false;
    long long deadline = 0;
    HttpScan scan = {};
    MessageCost cost = {};
    for (;;) {
        bool overdue = false;
        struct qbuf *buf = next_received(incomplete ? deadline : 0, &overdue);
        if (overdue) {
            LOGX(HD, LOG_ERROR, "ACS message not whole %d s after its first byte\n", COMM_MSG_TIMEOUT);
            retry_broken_session();
            return;
        }
        if (!buf)
            return;
        if (!qbuf_text(buf)[0]) {
            return_qbuf(buf);
            connection_ended(incomplete, &scan);
            return;
        }
        if (take_piece(buf, incomplete) != HANDLER_OK) {
            retry_broken_session();
            return;
        }
        if (!incomplete) {
            scan = HttpScan{};
            cost = MessageCost{};
            deadline = message_deadline();
        }
        int result = parse_piece(&scan, &cost);
        incomplete = result == HTTP_RES_INCOMPLETE;
        if (!incomplete && act_on(result, &scan, false) != HANDLER_OK)
            return;
    }
}

// ---- Session start and end -------------------------------------------------

static void reset_session_state(void)
{
    hold_req_val = 0;
    ACS_MAX_ENVELOPES = 1;
    cpe_env_num = 0;
    inform_done = 0;
    hold_req_number = 0;
    cur_req_node = nullptr;
    cur_recv_qbuf = nullptr;
    cur_send_qbuf = nullptr;
    memset(cookie_table, 0, sizeof cookie_table);
    cookie_flag = 0;
    digest_nc_count = 0;
    chunked_flag = 0;
    init_task_list();
}

// Lets the transport's threads leave: the send thread then closes the
// connection and posts SEM_CONNECTED.
static void stop_transport(void)
{
    stop_comm();
    sem_post(&SEM_SEND);
    sem_post(&SEM_HANDLER_ABORT);
}

void handle_termination(void)
{
    if (inform_done == 0 && need_auth == 0) {
        informFailedEventHandle();
        publish_inform_status("9");
    }
    exec_task();
    if (xmlroot) {
        mxmlDelete(xmlroot);
        reset_xmlroot();
    }
    drop_received_tree();
    release_message();
    // The session's reply and request trees (one reply can reach a buffer's
    // worth of entries, several times that in nodes) go back to the system
    // once, here, rather than after every reply: the replies of a session
    // reuse one another's heap.
    malloc_trim(0);
    cur_req_node = nullptr;
    // Before the transport is freed: the next session may start at once.
    end_auth_state();
    stop_transport();
}

void *handle_recv_data(void *arg)
{
    (void)arg;
    reset_session_state();
    int rc = trigger_inform();
    if (rc != 0) {
        LOGX(HD, LOG_ERROR, "Trigger Inform Failed\n");
        if (rc == -1)
            post_retry();
    } else {
        sem_post(&SEM_SEND);
        receive_loop();
    }
    handle_termination();
    return nullptr;
}

// Creates the detached thread p_handler. 0, or -1 (logged).
static int create_handler_thread(void)
{
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) {
        LOGX(HD, LOG_ERROR, "pthread_attr_init failed .\n");
        return -1;
    }
    int rc = pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    if (rc != 0) {
        LOGX(HD, LOG_ERROR, "pthread_attr_setdetachstate Failed.\n");
    } else if ((rc = pthread_create(&p_handler, &attr, handle_recv_data, nullptr)) != 0) {
        LOGX(HD, LOG_ERROR, "pthread_create(p_handler) failed: %s\n", strerror(rc));
    }
    pthread_attr_destroy(&attr);
    return rc == 0 ? 0 : -1;
}

int init_handler(void)
{
    if (create_handler_thread() == 0)
        return 0;
    // The transport's threads already run and hold SEM_CONNECTED.
    stop_transport();
    post_retry();
    return -1;
}
