// Connection-request server: the listening thread, the connection checks
// and the recording of each outcome (see conn_req_server.h). Reading the
// request, the Digest check and the answers are in conn_req_verify.cpp, the
// nonces in conn_req_nonce.cpp.
//
// Errors: functions answer 0 or -1 (str_process as its contract says);
// set-up failures of the thread are logged and end it or are retried.
#include "conn_req_server.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/tcp.h>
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
    crs_nonce_init(); // without a secret the server runs and accepts nothing (logged)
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
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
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

// Checks and serves one accepted connection; the caller closes it.
static void serve_connection(int sock, const struct sockaddr_in *peer)
{
    if (VerfyConnserverAddr(sock, peer) != 0)
        return;
    if (setSoketfdKeepalive(sock, CRS_KEEPALIVE_IDLE, CRS_KEEPALIVE_INTERVAL,
                            CRS_KEEPALIVE_COUNT) != 0)
        return;
    str_process(sock);
}

// Accepts and serves connections one at a time; returns at the sixth failed
// accept.
static void serve_forever(int fd)
{
    int failures = 0; // for the life of the thread
    for (;;) {
        if (tr069enable_flag == 0) {
            cpe_sleep_ms(DISABLED_WAIT_MS);
            continue;
        }
        struct sockaddr_in peer;
        socklen_t len = sizeof peer;
        int sock = accept4(fd, (struct sockaddr *)&peer, &len, SOCK_CLOEXEC);
        if (sock < 0) {
            if (errno == EINTR)
                continue;
            LOGX(CRS_MODULE, LOG_FATAL, "accept CRS messege error.\n");
            if (++failures >= CRS_MAX_ACCEPT_FAILURES)
                return;
            cpe_sleep_ms(ACCEPT_RETRY_MS);
            continue;
        }
        serve_connection(sock, &peer);
        close(sock);
    }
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
    int r = verify_conn_req(sock);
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
