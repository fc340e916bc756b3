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
#include <stdio.h>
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
#define PORT_MAX 65535
#define STATUS_TEXT_SIZE 16
#define STRAY_ADDRS_MAX 64      // addresses told apart in one summary

// The connections being read, in no order; conns[0..conn_count).
static CrsConn conns[CRS_CONNS_MAX];
static size_t conn_count;
// Failed accepts in a row.
static int accept_failures;

// What the summary counts instead of logging each above debug level.
enum StrayKind {
    STRAY_NO_REQUEST,  // a connection closed without a request
    STRAY_STRANGER,    // a request not from the ACS
    STRAY_OFF_ADDRESS, // a connection on another local address
    STRAY_NO_ADDRESS,  // one while no management address was usable, beyond the lines logged
    STRAY_ACS_FAILED,  // a failed request of the ACS, beyond the lines logged
    STRAY_KINDS
};
static const char *const STRAY_TEXTS[STRAY_KINDS] = {
    "connections without a request", "requests not from the ACS",
    "connections not on the management address",
    "more connections while no management address was usable", "more failed requests of the ACS"};

// What was counted since the last summary.
static struct {
    long counts[STRAY_KINDS];
    long long since_ms;               // cpe_now_ms of the first of them
    uint32_t addrs[STRAY_ADDRS_MAX];  // their client addresses, each once
    size_t addr_count;
} strays;

// Error-level lines of one kind in the minute (scaled) since the first of
// them.
struct LineBudget {
    int lines;
    long long since_ms;
};
// Of the ACS's failed requests, and of connections while no management
// address was usable.
static LineBudget failure_lines, no_address_lines;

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

// ---- Recording the outcomes -----------------------------------------------

// Sets the status key to value unless it holds that already, so that
// repeated outcomes do not rewrite the file.
static void set_status(const char *value)
{
    char held[STATUS_TEXT_SIZE];
    if (getcfgx(HGSTATUS_FILE, CRS_STATUS_KEY, held, sizeof held) == 0 && strcmp(held, value) == 0)
        return;
    setcfgx(HGSTATUS_FILE, CRS_STATUS_KEY, value);
}

static long strays_counted(void)
{
    long n = 0;
    for (long c : strays.counts)
        n += c;
    return n;
}

// Counts a connection from client of the kind k for the summary.
static void count_stray(StrayKind k, uint32_t client)
{
    if (strays_counted() == 0)
        strays.since_ms = cpe_now_ms();
    strays.counts[k]++;
    for (size_t i = 0; i < strays.addr_count; i++)
        if (strays.addrs[i] == client)
            return;
    if (strays.addr_count < STRAY_ADDRS_MAX)
        strays.addrs[strays.addr_count++] = client;
}

// Logs the counts of each kind (only those there were, "A, B and C") and of
// their addresses once CRS_STRAY_SUMMARY_MS (scaled) have passed since the
// first of them.
static void summarise_strays(void)
{
    if (strays_counted() == 0 || cpe_now_ms() - strays.since_ms < cpe_scaled_ms(CRS_STRAY_SUMMARY_MS))
        return;
    int kinds = 0;
    for (long c : strays.counts)
        kinds += c != 0;
    char counts[320] = "";
    for (int k = 0, told = 0; k < STRAY_KINDS; k++) {
        if (!strays.counts[k])
            continue;
        size_t len = strlen(counts);
        snprintf(counts + len, sizeof counts - len, "%s%ld %s",
                 told == 0 ? "" : told == kinds - 1 ? " and " : ", ", strays.counts[k],
                 STRAY_TEXTS[k]);
        told++;
    }
    LOGX(CRS_MODULE, LOG_ERROR, "%s from %s%zu addresses\n", counts,
         strays.addr_count == STRAY_ADDRS_MAX ? "at least " : "", strays.addr_count);
    memset(strays.counts, 0, sizeof strays.counts);
    strays.addr_count = 0;
}

// Whether one more line of b's kind may be logged at error level: at most
// CRS_FAILURE_LINES_MAX of them in the minute (scaled) since the first, so
// that a flood of them cannot push the older records out of the log.
static bool line_allowed(LineBudget *b)
{
    long long now = cpe_now_ms();
    if (b->lines == 0 || now - b->since_ms >= cpe_scaled_ms(CRS_STRAY_SUMMARY_MS)) {
        b->lines = 0;
        b->since_ms = now;
    }
    if (b->lines >= CRS_FAILURE_LINES_MAX)
        return false;
    b->lines++;
    return true;
}

// Records the outcome r (a CRS_VERIFY_* result, CRS_CONN_NO_REQUEST or
// CRS_CONN_STRANGER) of one connection from client; 0 when it was accepted
// or challenged, -1 otherwise. Only the ACS's own outcomes set the status:
// a stranger's request is counted for the summary like a connection
// without one, and so is a failure of the ACS's once the minute's few
// have been logged at error level.
static int record_outcome(int r, uint32_t client)
{
    if (r == CRS_CONN_NO_REQUEST || r == CRS_CONN_STRANGER) {
        LOGX(CRS_MODULE, LOG_DEBUG, r == CRS_CONN_NO_REQUEST
                                        ? "connection closed without a request\n"
                                        : "request not from the ACS, status left as it is\n");
        count_stray(r == CRS_CONN_NO_REQUEST ? STRAY_NO_REQUEST : STRAY_STRANGER, client);
        return -1;
    }
    if (r == CRS_VERIFY_OK) {
        set_status("2");
        ReverseConnSucceedEventHandle();
        add_event(EVENT_CONNECTION_REQUEST, "");
        sem_post(&SEM_INFORM);
        return 0;
    }
    if (r == CRS_VERIFY_CHALLENGE) {
        LOGX(CRS_MODULE, LOG_DEBUG, "connection request challenged\n");
        return 0;
    }
    set_status("1");
    ReverseConnFailedEventHandle();
    if (line_allowed(&failure_lines)) {
        LOGX(CRS_MODULE, LOG_ERROR, "Invoke verify_conn_req() error.\n");
    } else {
        LOGX(CRS_MODULE, LOG_DEBUG, "Invoke verify_conn_req() error.\n");
        count_stray(STRAY_ACS_FAILED, client);
    }
    return -1;
}

// ---- Serving the connections ----------------------------------------------

// Records the outcome r of conns[i], closes it and removes it from the
// table (the last entry takes its place).
static void finish(size_t i, int r)
{
    record_outcome(r, conns[i].client);
    close(conns[i].fd);
    conns[i] = conns[--conn_count];
}

// The number of connections of client in the table.
static size_t held_by(uint32_t client)
{
    size_t held = 0;
    for (size_t i = 0; i < conn_count; i++)
        held += conns[i].client == client;
    return held;
}

// The oldest connection of client.
static size_t oldest_of(uint32_t client)
{
    size_t found = conn_count;
    for (size_t i = 0; i < conn_count; i++)
        if (conns[i].client == client &&
            (found == conn_count || conns[i].opened_ms < conns[found].opened_ms))
            found = i;
    return found;
}

// The connection to give way to a new one from client, or conn_count for
// none: client's oldest when client holds its share; when the table is
// full, the oldest of the address that holds the most places (the older
// on a tie), unless every address holds only one.
static size_t place_to_free(uint32_t client)
{
    if (held_by(client) >= CRS_CONNS_PER_ADDR)
        return oldest_of(client);
    if (conn_count < CRS_CONNS_MAX)
        return conn_count;
    size_t found = conn_count, found_held = 1;
    for (size_t i = 0; i < conn_count; i++) {
        size_t held = held_by(conns[i].client);
        if (held > found_held || (held == found_held && found < conn_count &&
                                  conns[i].opened_ms < conns[found].opened_ms)) {
            found = i;
            found_held = held;
        }
    }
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

// Makes room in the table for a new connection from client (see
// place_to_free); the connection that gives way is served instead when all
// of its request has come by now. false when no place can be freed.
static bool make_room(uint32_t client)
{
    size_t i = place_to_free(client);
    if (i == conn_count)
        return conn_count < CRS_CONNS_MAX;
    if (step(i, true))
        return true;
    LOGX(CRS_MODULE, LOG_DEBUG, "request on %d not complete, replaced by a newer connection.\n",
         conns[i].fd);
    finish(i, CRS_CONN_NO_REQUEST);
    return true;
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
        accept_failures++;
        return -1;
    }
    accept_failures = 0;
    if (VerfyConnserverAddr(sock, &peer) != 0 ||
        setSoketfdKeepalive(sock, CRS_KEEPALIVE_IDLE, CRS_KEEPALIVE_INTERVAL,
                            CRS_KEEPALIVE_COUNT) != 0) {
        close(sock);
        return 1;
    }
    if (!make_room(peer.sin_addr.s_addr)) {
        LOGX(CRS_MODULE, LOG_DEBUG, "every place held by a connection of its own, %d closed\n",
             sock);
        record_outcome(CRS_CONN_NO_REQUEST, peer.sin_addr.s_addr);
        close(sock);
        return 1;
    }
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

// The pause of accepts after the latest of accept_failures failures in a
// row: doubled with each, bounded, scaled.
static long accept_retry_ms(void)
{
    long ms = CRS_ACCEPT_RETRY_MIN_MS;
    for (int n = 1; n < accept_failures && ms < CRS_ACCEPT_RETRY_MAX_MS; n++)
        ms *= 2;
    return cpe_scaled_ms(ms < CRS_ACCEPT_RETRY_MAX_MS ? ms : CRS_ACCEPT_RETRY_MAX_MS);
}

// Serves connections, several at once, for ever.
[[noreturn]] static void serve_forever(int fd)
{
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
            accept_waiting(fd) != 0)
            accept_after = cpe_now_ms() + accept_retry_ms();
        summarise_strays();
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
    crs_nonce_init(); // without secrets the server runs and accepts nothing (logged)
    serve_forever(fd);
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

// What the addresses of an accepted connection allow.
enum AddrVerdict {
    ADDR_SERVED,  // on the management address, from another one
    ADDR_OFF,     // on another local address
    ADDR_NONE,    // no usable management address
    ADDR_REFUSED, // from the management address itself, or unreadable (logged)
};

static AddrVerdict address_verdict(int sock, const struct sockaddr_in *peer)
{
    char ip[TR069_IP_TEXT_SIZE];
    struct in_addr mgmt;
    if (get_tr069_ip(ip, sizeof ip) != 0 || inet_pton(AF_INET, ip, &mgmt) != 1)
        return ADDR_NONE;
    struct sockaddr_in local;
    socklen_t len = sizeof local;
    if (getsockname(sock, (struct sockaddr *)&local, &len) != 0) {
        LOGX(CRS_MODULE, LOG_ERROR, "getsockname failed, connection dropped\n");
        return ADDR_REFUSED;
    }
    if (local.sin_addr.s_addr != mgmt.s_addr)
        return ADDR_OFF;
    if (peer->sin_addr.s_addr == mgmt.s_addr) {
        LOGX(CRS_MODULE, LOG_ERROR, "connection from the management address itself, dropped\n");
        return ADDR_REFUSED;
    }
    return ADDR_SERVED;
}

// Anyone who reaches the port on another address can open as many
// connections as they like: such a connection is logged at debug level and
// counted for the summary, and so is one while no management address is
// usable, once a few of those have been logged at error level.
int VerfyConnserverAddr(int sock, const struct sockaddr_in *peer)
{
    if (!peer)
        return -1;
    AddrVerdict v = address_verdict(sock, peer);
    if (v == ADDR_NONE && line_allowed(&no_address_lines)) {
        LOGX(CRS_MODULE, LOG_ERROR, "no usable management address, connection dropped\n");
    } else if (v == ADDR_NONE || v == ADDR_OFF) {
        LOGX(CRS_MODULE, LOG_DEBUG, v == ADDR_NONE
                                        ? "no usable management address, connection dropped\n"
                                        : "connection not on the management address, dropped\n");
        count_stray(v == ADDR_NONE ? STRAY_NO_ADDRESS : STRAY_OFF_ADDRESS, peer->sin_addr.s_addr);
    }
    return v == ADDR_SERVED ? 0 : -1;
}

int str_process(int sock)
{
    return record_outcome(crs_conn_serve(sock), crs_peer_address(sock));
}
