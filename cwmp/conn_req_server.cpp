// Connection-request server: the listening thread, its table of open
// connections, the connection checks and the recording of each outcome (see
// conn_req_server.h). Reading the request, the Digest check and the answers
// are in conn_req_verify.cpp, the nonces in conn_req_nonce.cpp.
//
// Errors: functions answer 0 or -1 (str_process as its contract says);
// set-up failures of the thread are logged and end it or are retried.
//
// The table is the server thread's alone: no lock.
#include "conn_req_server.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <semaphore.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include "agent_conf.h"
#include "event.h"
#include "host_env.h"
#include "kv_cfg.h"
#include "logger.h"
#include "remote_manage_status.h"
#include "tr069_channel_update.h"

#define CRS_MODULE "handler"
#define HGSTATUS_FILE "/var/hgstatus"
#define CRS_STATUS_KEY "connectionrequeststatus"
#define LOW_FD_MAX 4            // the listening socket never takes 0..4
#define SOCKET_RETRY_MS 100
#define BIND_RETRY_MS 3000
#define DISABLED_WAIT_MS 10000
#define ACCEPT_RETRY_MS 5000
#define PORT_MAX 65535

// The connections being read, in no order; conns[0..conn_count).
static CrsConn conns[CRS_CONNS_MAX];
static size_t conn_count;

// ---- Thread start ----------------------------------------------------------

static void log_create_failure(int err)
{
    if (err == EAGAIN)
        LOGX(CRS_MODULE, LOG_ERROR,
             "pthread_create(p_CRS) failed, show cause: ? too much thread numbers.\n");
    else if (err == EINVAL)
        LOGX(CRS_MODULE, LOG_ERROR,
             "pthread_create(p_CRS) failed, show cause: ? thread id illegality.\n");
    else
        LOGX(CRS_MODULE, LOG_ERROR, "pthread_create(p_CRS) failed, show cause: ? unknown.\n");
}

int init_CRS(void)
{
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) {
        LOGX(CRS_MODULE, LOG_ERROR, "pthread_attr_init failed .\n");
        return -1;
    }
    int rc = -1;
    if (pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED) != 0) {
        LOGX(CRS_MODULE, LOG_ERROR, "pthread_attr_setdetachstate Failed.\n");
    } else {
        pthread_t tid;
        int err = pthread_create(&tid, &attr, conn_req_ser, nullptr);
        if (err == 0)
            rc = 0;
        else
            log_create_failure(err);
    }
    pthread_attr_destroy(&attr);
    return rc;
}

// ---- Listening -------------------------------------------------------------

// A TCP socket on a descriptor above LOW_FD_MAX. Lower descriptors that the
// system hands out stay open, so that the listening socket never takes one
// that a standard stream may need.
static int open_listen_socket(void)
{
    for (;;) {
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd > LOW_FD_MAX)
            return fd;
        LOGX(CRS_MODULE, LOG_FATAL, "Create CRS listen socket fd = %d.Retry!\n", fd);
        if (fd == -1)
            LOGX(CRS_MODULE, LOG_FATAL, "Create CRS listen socket fd error.\n");
        cpe_sleep_ms(SOCKET_RETRY_MS);
    }
}

// Binds fd to the any-address and port, retrying until it succeeds.
static void bind_any(int fd, unsigned port)
{
    struct sockaddr_in addr;
    memset(&addr, 0, sizeof addr);
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    addr.sin_port = htons((uint16_t)port);
    while (bind(fd, (struct sockaddr *)&addr, sizeof addr) != 0) {
        LOGX(CRS_MODULE, LOG_ERROR, "Bind listen socket error.\n");
        cpe_sleep_ms(BIND_RETRY_MS);
    }
}

// ---- Serving the connections ----------------------------------------------

// Records the outcome r (a CRS_VERIFY_* result) of one connection; 0 when
// it was accepted or challenged, -1 when it failed.
static int record_outcome(int r)
{
    if (r == CRS_VERIFY_OK) {
        setcfgx(HGSTATUS_FILE, CRS_STATUS_KEY, "2");
        ReverseConnSucceedEventHandle();
        add_event(EVENT_CONNECTION_REQUEST, "");
        sem_post(&SEM_INFORM);
        return 0;
    }
    if (r == CRS_VERIFY_CHALLENGE) {
        LOGX(CRS_MODULE, LOG_DEBUG, "connection request challenged\n");
        return 0;
    }
    setcfgx(HGSTATUS_FILE, CRS_STATUS_KEY, "1");
    ReverseConnFailedEventHandle();
    LOGX(CRS_MODULE, LOG_ERROR, "Invoke verify_conn_req() error.\n");
    return -1;
}

// Records the outcome r of conns[i], closes it and removes it from the
// table (the last entry takes its place).
static void finish(size_t i, int r)
{
    record_outcome(r);
    close(conns[i].fd);
    conns[i] = conns[--conn_count];
}

// The oldest connection, of client alone when only_client is set.
static size_t oldest(bool only_client, uint32_t client)
{
    size_t found = conn_count;
    for (size_t i = 0; i < conn_count; i++)
        if ((!only_client || conns[i].client == client) &&
            (found == conn_count || conns[i].opened_ms < conns[found].opened_ms))
            found = i;
    return found;
}

// Moves conns[i] on (crs_conn_step) and, once its request is decided on or
// out of time, records and removes it. true when it was removed.
static bool step(size_t i, bool input)
{
    int r = crs_conn_step(&conns[i], input);
    if (r == CRS_CONN_PENDING)
        return false;
    finish(i, r);
    return true;
}

// Makes room in the table for a new connection from client: the oldest of
// client's own goes when it holds its share, else the oldest of all when
// the table is full. Its request is served instead when all of it has come
// by now.
static void make_room(uint32_t client)
{
    size_t held = 0;
    for (size_t i = 0; i < conn_count; i++)
        held += conns[i].client == client;
    size_t i = held >= CRS_CONNS_PER_ADDR ? oldest(true, client)
               : conn_count == CRS_CONNS_MAX ? oldest(false, 0)
                                             : conn_count;
    if (i == conn_count || step(i, true))
        return;
    LOGX(CRS_MODULE, LOG_ERROR, "request on %d not complete, replaced by a newer connection.\n",
         conns[i].fd);
    finish(i, CRS_VERIFY_FAILED);
}

// Accepts one connection from the listening socket fd into the table when
// it passes the checks. 1 (accepted or dropped), 0 when none is waiting,
// or -1 for a failed accept (logged).
static int accept_one(int fd)
{
    struct sockaddr_in peer;
    socklen_t len = sizeof peer;
    int sock = accept4(fd, (struct sockaddr *)&peer, &len, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (sock < 0) {
        if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)
            return 0;
        LOGX(CRS_MODULE, LOG_FATAL, "accept CRS messege error.\n");
        return -1;
    }
    if (VerfyConnserverAddr(sock, &peer) != 0 ||
        setSoketfdKeepalive(sock, CRS_KEEPALIVE_IDLE, CRS_KEEPALIVE_INTERVAL,
                            CRS_KEEPALIVE_COUNT) != 0) {
        close(sock);
        return 1;
    }
    make_room(peer.sin_addr.s_addr);
    crs_conn_start(&conns[conn_count++], sock, peer.sin_addr.s_addr);
    step(conn_count - 1, true); // a request sent with the connection is served at once
    return 1;
}

// Accepts the connections waiting on fd, at most a table's worth, so that
// a burst does not overflow the short listen queue. 0, or -1 when an
// accept failed.
static int accept_waiting(int fd)
{
    for (int n = 0; n < CRS_CONNS_MAX; n++) {
        int r = accept_one(fd);
        if (r <= 0)
            return r;
    }
    return 0;
}

// Milliseconds for poll to wait from now until the earliest of until and
// the wake times of the connections.
static int poll_wait_ms(long long now, long long until)
{
    for (size_t i = 0; i < conn_count; i++) {
        long long wake = crs_conn_wake_ms(&conns[i]);
        if (wake < until)
            until = wake;
    }
    return until > now ? (int)(until - now) : 0;
}

// Waits for input on the connections, and on the listening socket fd when
// listening, and moves every connection on. true when fd is readable.
static bool poll_once(int fd, bool listening, long long until)
{
    struct pollfd p[CRS_CONNS_MAX + 1];
    for (size_t i = 0; i < conn_count; i++)
        p[i] = {conns[i].fd, POLLIN, 0};
    p[conn_count] = {listening ? fd : -1, POLLIN, 0};
    size_t polled = conn_count;
    if (poll(p, polled + 1, poll_wait_ms(cpe_now_ms(), until)) < 0 && errno != EINTR) {
        LOGX(CRS_MODULE, LOG_ERROR, "poll of connection requests failed: %s\n", strerror(errno));
        cpe_sleep_ms(100); // a lasting failure must not spin the thread
    }
    // From the end, so that an entry moved into a removed one's place has
    // had its turn.
    for (size_t i = polled; i-- > 0;)
        step(i, p[i].revents != 0);
    return (p[polled].revents & POLLIN) != 0;
}

// Serves connections, several at once, until the sixth failed accept.
static void serve_forever(int fd)
{
    int failures = 0;           // for the life of the thread
    long long accept_after = 0; // no accept before this time, after a failure
    for (;;) {
        long long now = cpe_now_ms();
        bool enabled = tr069enable_flag != 0;
        bool listening = enabled && now >= accept_after;
        // While enabled the switch is looked at again within DISABLED_WAIT_MS
        // of real time, so that an idle server reads no settings.
        long long until = !enabled    ? now + cpe_scaled_ms(DISABLED_WAIT_MS)
                          : listening ? now + DISABLED_WAIT_MS
                                      : accept_after;
        if (poll_once(fd, listening, until) && tr069enable_flag != 0 &&
            accept_waiting(fd) != 0) {
            if (++failures >= CRS_MAX_ACCEPT_FAILURES)
                break;
            accept_after = cpe_now_ms() + cpe_scaled_ms(ACCEPT_RETRY_MS);
        }
    }
    while (conn_count > 0)
        close(conns[--conn_count].fd);
}

void *conn_req_ser(void *arg)
{
    (void)arg;
    struct agent_conf conf;
    get_agent_conf(&conf);
    unsigned port = conf.connect_req_port;
    if (port == 0 || port > PORT_MAX) {
        LOGX(CRS_MODULE, LOG_FATAL, "connection request port %u is not usable\n", port);
        return nullptr;
    }
    int fd = open_listen_socket();
    int one = 1;
    if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0) {
        LOGX(CRS_MODULE, LOG_FATAL, "Set socket opt error.\n");
        close(fd);
        return nullptr;
    }
    bind_any(fd, port);
    if (listen(fd, CRS_LISTEN_BACKLOG) != 0) {
        LOGX(CRS_MODULE, LOG_FATAL, "listening on socket error.\n");
        close(fd);
        return nullptr;
    }
    crs_nonce_init(); // without secrets the server runs and accepts nothing (logged)
    serve_forever(fd);
    close(fd);
    return nullptr;
}

// ---- One connection --------------------------------------------------------

int setSoketfdKeepalive(int sock, int idle, int interval, int count)
{
    if (sock < 0) {
        LOGX(CRS_MODULE, LOG_FATAL, "Sock is wrong.\n");
        return -1;
    }
    int on = 1;
    if (setsockopt(sock, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on) != 0) {
        LOGX(CRS_MODULE, LOG_FATAL, "Sock keepalive set SO_KEEPALIVE failed.\n");
        return -1;
    }
    int rev = setsockopt(sock, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
    if (rev != 0) {
        LOGX(CRS_MODULE, LOG_FATAL, "Sock keepalive set TCP_KEEPIDLE failed rev =%d.\n", rev);
        return -1;
    }
    rev = setsockopt(sock, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
    if (rev != 0) {
        LOGX(CRS_MODULE, LOG_FATAL, "Sock keepalive set TCP_KEEPINTVL failed rev=%d.\n", rev);
        return -1;
    }
    rev = setsockopt(sock, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof count);
    if (rev != 0) {
        LOGX(CRS_MODULE, LOG_FATAL, "Sock keepalive set TCP_KEEPCNT failed rev=%d.\n", rev);
        return -1;
    }
    return 0;
}

int VerfyConnserverAddr(int sock, const struct sockaddr_in *peer)
{
    if (!peer)
        return -1;
    char ip[TR069_IP_TEXT_SIZE];
    struct in_addr mgmt;
    if (get_tr069_ip(ip, sizeof ip) != 0 || inet_pton(AF_INET, ip, &mgmt) != 1) {
        LOGX(CRS_MODULE, LOG_ERROR, "no usable management address, connection dropped\n");
        return -1;
    }
    struct sockaddr_in local;
    socklen_t len = sizeof local;
    if (getsockname(sock, (struct sockaddr *)&local, &len) != 0) {
        LOGX(CRS_MODULE, LOG_ERROR, "getsockname failed, connection dropped\n");
        return -1;
    }
    if (local.sin_addr.s_addr != mgmt.s_addr) {
        LOGX(CRS_MODULE, LOG_ERROR, "connection not on the management address, dropped\n");
        return -1;
    }
    if (peer->sin_addr.s_addr == mgmt.s_addr) {
        LOGX(CRS_MODULE, LOG_ERROR, "connection from the management address itself, dropped\n");
        return -1;
    }
    return 0;
}

int str_process(int sock)
{
    return record_outcome(verify_conn_req(sock));
}
