// File-server connections of the transfer clients: see file_transfer.h.
#include "file_transfer.h"

#include <netinet/in.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include "comm.h"
#include "comm_tls.h"
#include "comm_url.h"
#include "logger.h"
#include "TRF_param.h"
#include "utils.h"

#define MOD "handler"

namespace {

// True when text holds a control character or a blank.
bool has_unsafe_byte(const char *text)
{
    for (const unsigned char *p = (const unsigned char *)text; *p; p++)
        if (*p <= ' ' || *p == 0x7f)
            return true;
    return false;
}

} // namespace

int transfer_split_url(const char *url, TransferConn *conn)
{
    memset(conn, 0, sizeof *conn);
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

int transfer_connect(TransferConn *conn, const char *who)
{
    conn->sock = socket(AF_INET, SOCK_STREAM, 0);
    if (conn->sock < 0) {
        LOGX(MOD, LOG_ERROR, "%s: Create Socket Unsuccessfully\n", who);
        return TRANSFER_FAULT_INTERNAL;
    }
    if (bind_transfer_socket(conn->sock) != 0) {
        LOGX(MOD, LOG_ERROR, "%s socket  Bind TR069 interface  failed.\n", who);
        transfer_close(conn);
        return TRANSFER_FAULT_INTERNAL;
    }
    int port = atoi(conn->port);
    if (connect_auth(conn->addr, port, &conn->sock, &conn->ssl, &conn->ctx, ca_cert_path,
                     client_cert_path, client_key_path, &conn->scheme, &conn->tls,
                     &conn->no_port, conn->host) != 0) {
        LOGX(MOD, LOG_ERROR, "%s connect auth Unsuccessfully\n", who);
        transfer_close(conn);
        return TRANSFER_FAULT_INTERNAL;
    }
    LOGX(MOD, LOG_DEBUG, "%s connect auth successfully\n", who);
    return 0;
}

void transfer_close(TransferConn *conn)
{
    if (conn->ssl || conn->ctx)
        ssl_close(&conn->ssl, &conn->ctx);
    if (conn->sock >= 0)
        close(conn->sock);
    conn->sock = -1;
    conn->tls = 0;
}

int transfer_send(TransferConn *conn, const char *data, int length, int wait)
{
    return sock_send(&conn->sock, &conn->ssl, data, wait, conn->tls, length);
}

int transfer_recv(TransferConn *conn, char *buf, int max, int wait)
{
    return sock_recv(&conn->sock, &conn->ssl, buf, max, wait, conn->tls);
}

int read_transfer_challenge(const char *answer, DigestInfo *info, const char *method,
                            const char *uri, const char *user, const char *password)
{
    memset(info, 0, sizeof *info);
    const char *h = answer ? strcasestr(answer, "WWW-Authenticate:") : nullptr;
    if (!h) {
        LOGX(MOD, LOG_ERROR, "WWW-Authenticate: can't find WWW-Authenticate\n");
        return CHALLENGE_NONE;
    }
    const char *s = h + strlen("WWW-Authenticate:");
    s += strspn(s, " \t");
    size_t n = strcspn(s, " \t\r\n");
    if (n == 6 && strncasecmp(s, "Digest", 6) == 0) {
        if (parse_digest_params(s + 6, info, method, uri) != AUTH_CHALLENGE_OK) {
            LOGX(MOD, LOG_ERROR, "Get digest parameter values failed\n");
            return CHALLENGE_BAD;
        }
        strcpy_s(info->username, user ? user : "", sizeof info->username);
        strcpy_s(info->password, password ? password : "", sizeof info->password);
        return CHALLENGE_DIGEST;
    }
    return n == 5 && strncasecmp(s, "Basic", 5) == 0 ? CHALLENGE_BASIC : CHALLENGE_OTHER;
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
    if (!answer || strncmp(answer, "HTTP/", 5) != 0 ||
        sscanf(answer, "HTTP/%d.%d %3d", &major, &minor, &code) != 3)
        return 0;
    return code;
}
