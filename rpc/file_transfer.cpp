// File-server connections of the transfer clients: see file_transfer.h.
#include "file_transfer.h"

#include <netinet/in.h>
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include "comm.h"
#include "comm_tls.h"
#include "comm_url.h"
#include "host_env.h"
#include "logger.h"
#include "TRF_param.h"
#include "utils.h"

// Carries one file-server connection from URL to close, and reads the status and login challenge
// out of an answer. transfer_split_url must come first, since it wipes the TransferConn that the
// other transfer steps share; transfer_connect then opens the socket from the parsed parts. Sends
// and reads are bounded by the caller's wait and, once transfer_set_deadline has run, by one
// deadline for the whole transfer.
#define MOD "handler"

namespace {

// True when text holds a control character or a blank.
bool has_unsafe_byte(const char *text)
{
    // Read as unsigned so that bytes above 0x7f, as in UTF-8, are not negative and taken for
    // control characters.
    for (const unsigned char *p = (const unsigned char *)text; *p; p++)
        if (*p <= ' ' || *p == 0x7f)
            return true;
    return false;
}

// The wait (seconds, before the time scale) that a send or read on conn
// may take: wait, cut to what is left before the deadline; 0 once it has
// passed.
int wait_left(const TransferConn *conn, int wait)
{
    if (conn->deadline_ms == 0)
        return wait;
    long long left = conn->deadline_ms - cpe_now_ms();
    if (left <= 0)
        return 0;
    // Rounded up so that a remainder never becomes 0, which means the deadline has passed: at
    // scale 1, 1 ms left gives 1 s, and 2500 ms gives 3 s, or wait if that is smaller.
    long long s = (left * (long long)cpe_time_scale() + 999) / 1000;
    return s < wait ? (int)s : wait;
}

} // namespace

int transfer_split_url(const char *url, TransferConn *conn)
{
    memset(conn, 0, sizeof *conn);
    // Descriptor 0 is valid, so the zeroed field must become -1 before parsing can fail; otherwise
    // transfer_close would close descriptor 0.
    conn->sock = -1;
    if (!url || dev_get_acs_ip_path(url, conn->host, conn->addr, conn->port, conn->path,
                                    &conn->scheme, 1, &conn->no_port, sizeof conn->host,
                                    sizeof conn->addr, sizeof conn->port,
                                    sizeof conn->path) != 0 ||
        has_unsafe_byte(conn->host) || has_unsafe_byte(conn->path)) {
        LOGX(MOD, LOG_ERROR, "Get file server ip and name unsuccessfully\n");
        return -1;
    }
    return 0;
}

int transfer_connect(TransferConn *conn, const TransferTexts *texts)
{
    conn->sock = socket(AF_INET, SOCK_STREAM, 0);
    if (conn->sock < 0) {
        LOGX(MOD, texts->no_socket_level, "%s", texts->no_socket);
        return TRANSFER_FAULT_INTERNAL;
    }
    if (bind_transfer_socket(conn->sock) != 0) {
        LOGX(MOD, LOG_ERROR, "%s", texts->bind_failed);
        transfer_close(conn);
        return TRANSFER_FAULT_INTERNAL;
    }
    int port = atoi(conn->port);
    if (connect_auth(conn->addr, port, &conn->sock, &conn->ssl, &conn->ctx, ca_cert_path,
                     client_cert_path, client_key_path, &conn->scheme, &conn->tls,
                     &conn->no_port, conn->host) != 0) {
        LOGX(MOD, LOG_ERROR, "%s", texts->connect_failed);
        transfer_close(conn);
        return TRANSFER_FAULT_INTERNAL;
    }
    if (texts->connected)
        LOGX(MOD, LOG_DEBUG, "%s", texts->connected);
    return 0;
}

void transfer_set_deadline(TransferConn *conn, unsigned long long size)
{
    // The size only adds whole multiples of TRANSFER_MIN_RATE; a smaller file gets just the base
    // time.
    long long seconds = TRANSFER_DEADLINE_BASE_S + (long long)(size / TRANSFER_MIN_RATE);
    conn->deadline_ms = cpe_now_ms() + cpe_scaled_ms((long)(seconds * 1000));
}

void transfer_close(TransferConn *conn)
{
    // TLS is shut down while its socket is still open. The parsed URL parts and the deadline are
    // left in place.
    if (conn->ssl || conn->ctx)
        ssl_close(&conn->ssl, &conn->ctx);
    if (conn->sock >= 0)
        close(conn->sock);
    conn->sock = -1;
    conn->tls = 0;
}

int transfer_send(TransferConn *conn, const char *data, int length, int wait)
{
    int w = wait_left(conn, wait);
    if (w == 0)
        return TRANSFER_PAST_DEADLINE;
    int rc = sock_send(&conn->sock, &conn->ssl, data, w, conn->tls, length);
    // A -4 becomes TRANSFER_PAST_DEADLINE only if the deadline has run out meanwhile: with wait 30
    // and 5 s left, the send gets 5 s and the second check finds 0. The caller's wait must not be
    // 0, as that also reads as past the deadline.
    return rc == -4 && wait_left(conn, wait) == 0 ? TRANSFER_PAST_DEADLINE : rc;
}

int transfer_recv(TransferConn *conn, char *buf, int max, int wait)
{
    int w = wait_left(conn, wait);
    if (w == 0)
        return TRANSFER_PAST_DEADLINE;
    int n = sock_recv(&conn->sock, &conn->ssl, buf, max, w, conn->tls);
    return n == -4 && wait_left(conn, wait) == 0 ? TRANSFER_PAST_DEADLINE : n;
}

int read_transfer_challenge(const char *answer, DigestInfo *info, const char *method,
                            const char *uri, const char *user, const char *password)
{
    memset(info, 0, sizeof *info);
    const char *value = nullptr, *params = nullptr;
    int scheme = auth_pick_challenge(answer, &value, &params);
    if (scheme == AUTH_NO_CHALLENGE) {
        LOGX(MOD, LOG_ERROR, "WWW-Authenticate: can't find WWW-Authenticate\n");
        return CHALLENGE_NONE;
    }
    if (scheme != ACS_AUTH_DIGEST)
        return scheme == ACS_AUTH_BASIC ? CHALLENGE_BASIC : CHALLENGE_OTHER;
    if (parse_digest_params(params, info, method, uri) != AUTH_CHALLENGE_OK) {
        LOGX(MOD, LOG_ERROR, "Get digest parameter values failed\n");
        return CHALLENGE_BAD;
    }
    // Credentials are copied in only once the Digest parameters have parsed, so the other results
    // do not carry them.
    strcpy_s(info->username, user ? user : "", sizeof info->username);
    strcpy_s(info->password, password ? password : "", sizeof info->password);
    return CHALLENGE_DIGEST;
}

void transfer_log_url(const char *url, char *out, size_t size)
{
    if (!out || size == 0)
        return;
    const char *u = url ? url : "";
    const char *scheme = strstr(u, "://");
    const char *host = scheme ? scheme + 3 : u;
    const char *at = (const char *)memchr(host, '@', strcspn(host, "/?#"));
    if (at)
        snprintf(out, size, "%.*s***%s", (int)(host - u), u, at);
    else
        snprintf(out, size, "%s", u);
}

int transfer_status(const char *answer)
{
    int major = 0, minor = 0, code = 0;
    // All three numbers must be found: "HTTP/1.1 401 Unauthorized" gives 401, but "HTTP/2 200" has
    // no minor version and gives 0.
    if (!answer || strncmp(answer, "HTTP/", 5) != 0 ||
        sscanf(answer, "HTTP/%d.%d %3d", &major, &minor, &code) != 3)
        return 0;
    return code;
}
