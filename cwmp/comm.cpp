// ACS transport: set-up of one session's connection and its send and
// receive threads.
//
// Errors: 0 for success, -1 for failure (logged in module "comm").
//
// Closing: whichever of the two threads ends last with the right value of
// send_not_started closes the transport and posts SEM_CONNECTED, exactly
// once per session; start_comm closes only when no thread was started.
#include "comm.h"

#include <errno.h>
#include <signal.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <initializer_list>

#include "TRF_param.h"
#include "agent_conf.h"
#include "comm_tls.h"
#include "comm_url.h"
#include "device_classify.h"
#include "event.h"
#include "global_res.h"
#include "host_env.h"
#include "logger.h"
#include "remote_manage_status.h"

int acs_sock = -1;
SSL *acs_ssl;
SSL_CTX *acs_ssl_ctx;
int conn_mode;
int conn_mode_flag;
int no_port_flag;
char acs_ip[ACS_IP_SIZE];
char http_port[HTTP_PORT_SIZE];
char acs_path[ACS_PATH_SIZE];
char acs_host[ACS_HOST_SIZE];
std::atomic<int> comm_stop_flag;
pthread_t p_send;
pthread_t p_recv;
std::atomic<int> comm_recv_result;
// The kept request's buffer (0: none), its lowest bit set once the send
// thread has written it (buffers are aligned, so the bit is free).
static std::atomic<uintptr_t> kept_request;
#define KEPT_WRITTEN ((uintptr_t)1)

bool comm_keep_request(struct qbuf *buf)
{
    uintptr_t none = 0;
    return kept_request.compare_exchange_strong(none, (uintptr_t)buf);
}

// The kept buffer k (as kept_request held it) onto the empty queue when the
// send thread has written it.
static void reclaim_written(uintptr_t k)
{
    if (k & KEPT_WRITTEN)
        empty_qbuf_head.qbuf_insert(&empty_qbuf_head, (struct qbuf *)(k & ~KEPT_WRITTEN));
}

void comm_release_request(struct qbuf *buf)
{
    uintptr_t k = (uintptr_t)buf;
    if (!kept_request.compare_exchange_strong(k, 0)) {
        k = (uintptr_t)buf | KEPT_WRITTEN;
        if (kept_request.compare_exchange_strong(k, 0))
            reclaim_written(k);
    }
}

// The send thread has written buf: the handler keeps it, or it is free.
static void request_written(struct qbuf *buf)
{
    uintptr_t k = (uintptr_t)buf;
    if (!kept_request.compare_exchange_strong(k, k | KEPT_WRITTEN))
        empty_qbuf_head.qbuf_insert(&empty_qbuf_head, buf);
}

// 1 from the creation of the receive thread until the send thread starts:
// meanwhile the receive thread owns the closing of the transport.
static std::atomic<int> send_not_started;
static sem_t sem_send_started; // posted when the send thread starts
static sem_t sem_recv_exit;    // posted when the receive thread left its loop

// sem_wait that is not ended by a signal.
static void wait_sem(sem_t *sem)
{
    while (sem_wait(sem) != 0 && errno == EINTR) {
    }
}

int reset_comm_state(void)
{
    acs_sock = -1;
    acs_ssl = nullptr;
    acs_ssl_ctx = nullptr;
    conn_mode = 0;
    conn_mode_flag = 0;
    comm_stop_flag = 0;
    comm_recv_result = 1;
    reclaim_written(kept_request.exchange(0));
    send_not_started = 0;
    sem_init(&sem_send_started, 0, 0);
    sem_init(&sem_recv_exit, 0, 0);
    return 0;
}

int close_comm(void)
{
    if (conn_mode == 1)
        ssl_close(&acs_ssl, &acs_ssl_ctx);
    if (acs_sock >= 0) {
        close(acs_sock);
        acs_sock = -1;
    }
    sem_destroy(&sem_send_started);
    sem_destroy(&sem_recv_exit);
    return 0;
}

// Every buffer back on the empty queue, with fresh queue locks.
static int reset_queues(void)
{
    static const struct {
        struct qbuf_head *head;
        const char *fail;
    } queues[] = {
        {&empty_qbuf_head, "empty qbuf list lock reset failed\n"},
        {&send_qbuf_head, "send qbuf list lock reset failed\n"},
        {&recv_qbuf_head, "recv qbuf list lock reset failed\n"},
    };
    for (const auto &q : queues) {
        if (q.head->qbuf_reset_lock(q.head) != 0) {
            LOGX("comm", LOG_ERROR, "%s", q.fail);
            return -1;
        }
    }
    for (struct qbuf_head *from : {&send_qbuf_head, &recv_qbuf_head}) {
        while (from->qbuf_count(from) > 0) {
            if (from->qbuf_move(from, &empty_qbuf_head) != 0) {
                LOGX("comm", LOG_ERROR, "qbuf reset failed\n");
                return -1;
            }
        }
    }
    return 0;
}

int init_comm(void)
{
    reset_comm_state();
    reset_session_semaphores();
    if (reset_queues() != 0)
        return -1;
    struct agent_conf conf;
    get_agent_conf(&conf);
    http_port[0] = '\0';
    if (dev_get_acs_ip_path(conf.URL, acs_host, acs_ip, http_port, acs_path, &conn_mode_flag, 1,
                            &no_port_flag, sizeof acs_host, sizeof acs_ip, sizeof http_port,
                            sizeof acs_path) != 0) {
        LOGX("comm", LOG_ERROR, "dev_get_acs_ip_path() failure.\n");
        return -1;
    }
    acs_sock = socket(AF_INET, SOCK_STREAM, 0);
    if (acs_sock < 0) {
        LOGX("comm", LOG_ERROR, "socket() failure.\n");
        return -1;
    }
    return bind_session_socket(acs_sock);
}

void recv_abort_signal(int sig)
{
    (void)sig;
    comm_stop_flag = 1;
}

int set_abort_signal_cb(void)
{
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = recv_abort_signal;
    sa.sa_flags = 0;
    if (sigemptyset(&sa.sa_mask) != 0) {
        LOGX("comm", LOG_ERROR, "sigemptyset() failure.\n");
        return -1;
    }
    if (sigaction(SIGABRT, &sa, nullptr) != 0) {
        LOGX("comm", LOG_ERROR, "sigaction() failure.\n");
        return -1;
    }
    // A write to a connection the peer closed returns EPIPE instead of
    // ending the process, unless a handler of SIGPIPE is already in place.
    struct sigaction old;
    if (sigaction(SIGPIPE, nullptr, &old) == 0 && old.sa_handler == SIG_DFL)
        signal(SIGPIPE, SIG_IGN);
    return 0;
}

void stop_comm(void)
{
    comm_stop_flag = 1;
    // Shutting the reading side only wakes a read in progress and still
    // lets close_comm send the TLS close notice.
    if (acs_sock >= 0)
        shutdown(acs_sock, SHUT_RD);
}

void *func_send(void *arg)
{
    (void)arg;
    send_not_started = 0;
    sem_post(&sem_send_started);
    while (comm_stop_flag != 1) {
        sem_wait(&SEM_SEND);
        struct qbuf *buf = send_qbuf_head.qbuf_get(&send_qbuf_head);
        if (!buf) {
            comm_stop_flag = 1;
            break;
        }
        if (!buf->text[0]) {
            comm_stop_flag = 1;
        } else if (sock_send(&acs_sock, &acs_ssl, buf->text, COMM_SEND_TIMEOUT, conn_mode, 0) != 0) {
            comm_stop_flag = 1;
            LOGX("comm", LOG_ERROR, "send data error.\n");
        }
        request_written(buf);
    }
    wait_sem(&sem_recv_exit);
    wait_sem(&SEM_HANDLER_ABORT);
    close_comm();
    sem_post(&SEM_CONNECTED);
    LOGX("comm", LOG_DEBUG, "comm stop.\n");
    return nullptr;
}

// One read into a free buffer, queued for the handler whatever came: a
// time-out, a failure or the peer's close gives an empty text and stops
// the thread.
static void recv_one(void)
{
    struct qbuf *buf = empty_qbuf_head.qbuf_get(&empty_qbuf_head);
    if (!buf) {
        LOGX("comm", LOG_ERROR, "get qbuf from empty_qbuf_head failure.\n");
        cpe_sleep_ms(1000);
        return;
    }
    // Not cleared first: the read terminates what it stored, and a failure
    // empties the text below.
    int n = sock_recv(&acs_sock, &acs_ssl, buf->text, QBUF_READ_MAX, COMM_RECV_TIMEOUT, conn_mode);
    if (n <= 0) {
        comm_recv_result = n;
        comm_stop_flag = 1;
        buf->text[0] = '\0';
    }
    recv_qbuf_head.qbuf_insert(&recv_qbuf_head, buf);
    sem_post(&SEM_RECV);
}

void *func_recv(void *arg)
{
    (void)arg;
    wait_sem(&sem_send_started);
    // Known once the send thread started or failed to: read it now, since
    // the next session's start_thread may set it again after our last post.
    bool owner = send_not_started == 1;
    while (comm_stop_flag != 1)
        recv_one();
    sem_post(&SEM_RECV);
    sem_post(&sem_recv_exit);
    if (owner) {
        close_comm();
        sem_post(&SEM_CONNECTED);
    }
    return nullptr;
}

static void log_create_failure(const char *thread, int err)
{
    const char *cause = err == EAGAIN ? "too much thread numbers"
                        : err == EINVAL ? "thread id illegality"
                                        : "unknown";
    LOGX("comm", LOG_ERROR, "pthread_create(%s) failure, show cause: ? %s.\n", thread, cause);
}

int start_thread(void)
{
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) {
        LOGX("comm", LOG_ERROR, "pthread_attr_init failure.\n");
        return -1;
    }
    int r = -1;
    if (pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED) != 0) {
        LOGX("comm", LOG_ERROR, "pthread_attr_setdetachstate failure.\n");
    } else if ((r = pthread_create(&p_recv, &attr, func_recv, nullptr)) != 0) {
        log_create_failure("p_recv", r);
        r = -1;
    } else {
        send_not_started = 1;
        if ((r = pthread_create(&p_send, &attr, func_send, nullptr)) != 0) {
            log_create_failure("p_send", r);
            comm_stop_flag = 1;
            sem_post(&sem_send_started);
            r = -1;
        }
    }
    pthread_attr_destroy(&attr);
    return r;
}

int start_comm(void)
{
    wait_sem(&SEM_CONNECTED);
    if (init_comm() != 0)
        goto fail;
    if (connect_auth(acs_ip, (int)strtol(http_port, nullptr, 10), &acs_sock, &acs_ssl,
                     &acs_ssl_ctx, ca_cert_path, client_cert_path, client_key_path,
                     &conn_mode_flag, &conn_mode, &no_port_flag, acs_host) != 0) {
        commFailedEventHandle();
        goto fail;
    }
    set_period_query_mark(0);
    if (set_abort_signal_cb() != 0)
        goto fail;
    if (start_thread() == 0)
        return 0;
fail:
    post_retry();
    if (send_not_started == 0) {
        close_comm();
        sem_post(&SEM_CONNECTED);
    }
    return -1;
}
