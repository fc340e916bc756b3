// File-server connections of the transfer clients: see file_transfer.h.
#include "file_transfer.h"

#include <ctype.h>
#include <netinet/in.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "comm.h"
#include "comm_tls.h"
#include "comm_url.h"
#include "host_env.h"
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

bool is_blank(char c)
{
    return c == ' ' || c == '\t';
}

bool is_tchar(char c)
{
    return isalnum((unsigned char)c) || (c && strchr("!#$%&'*+-.^_`|~", c));
}

// One challenge of a WWW-Authenticate value: its scheme and the text of its
// parameters.
struct Challenge {
    const char *scheme = nullptr;
    size_t scheme_len = 0;
    const char *params = nullptr;
    const char *params_end = nullptr;

    bool is(const char *word) const
    {
        return scheme_len == strlen(word) && strncasecmp(scheme, word, scheme_len) == 0;
    }
};

// The end of the list item that begins at s: the next comma outside a
// quoted string (with its backslash escapes), or end.
const char *item_end(const char *s, const char *end)
{
    bool quoted = false;
    for (; s < end; s++) {
        if (quoted && *s == '\\' && s + 1 < end)
            s++;
        else if (*s == '"')
            quoted = !quoted;
        else if (*s == ',' && !quoted)
            break;
    }
    return s;
}

// Calls take for each challenge of the header value [s, end). A challenge
// begins at a list item that is a token followed by a blank or by nothing,
// not by '=' (RFC 7235); the items after it up to the next challenge are
// its parameters.
template <class Take> void each_challenge(const char *s, const char *end, Take take)
{
    Challenge c;
    while (s < end) {
        const char *e = item_end(s, end);
        const char *t = s;
        while (t < e && is_blank(*t))
            t++;
        const char *w = t;
        while (w < e && is_tchar(*w))
            w++;
        const char *after = w;
        while (after < e && is_blank(*after))
            after++;
        if (w > t && (after == e || *after != '=')) {
            if (c.scheme)
                take(c);
            c.scheme = t;
            c.scheme_len = (size_t)(w - t);
            c.params = after;
            c.params_end = e;
        } else if (c.scheme) {
            c.params_end = e;
        }
        s = e < end ? e + 1 : end;
    }
    if (c.scheme)
        take(c);
}

// The wait (seconds, before the time scale) that a send or read on conn
// may take: wait, cut to what is left before the deadline; 0 once it has
// passed.
int wait_left(const TransferConn *conn, int wait)
{
    if (conn->deadline_ms == 0)
        return wait;
    long long left = conn->deadline_ms - comm_now_ms();
    if (left <= 0)
        return 0;
    long long s = (left * (long long)cpe_time_scale() + 999) / 1000;
    return s < wait ? (int)s : wait;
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
    long long seconds = TRANSFER_DEADLINE_BASE_S + (long long)(size / TRANSFER_MIN_RATE);
    conn->deadline_ms = comm_now_ms() + cpe_scaled_ms((long)(seconds * 1000));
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
    int w = wait_left(conn, wait);
    if (w == 0)
        return TRANSFER_PAST_DEADLINE;
    int rc = sock_send(&conn->sock, &conn->ssl, data, w, conn->tls, length);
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
    const char *text = answer ? answer : "";
    const char *head_end = strstr(text, "\r\n\r\n");
    if (!head_end)
        head_end = text + strlen(text);
    bool offered = false, basic = false, digest = false;
    std::string params; // of the first Digest challenge
    for (const char *line = text; line < head_end; line += strspn(line, "\r\n")) {
        const char *eol = line + strcspn(line, "\r\n");
        const size_t name_len = strlen("WWW-Authenticate:");
        if (strncasecmp(line, "WWW-Authenticate:", name_len) == 0) {
            offered = true;
            each_challenge(line + name_len, eol, [&](const Challenge &c) {
                if (c.is("Digest") && !digest) {
                    digest = true;
                    params.assign(c.params, c.params_end);
                }
                basic = basic || c.is("Basic");
            });
        }
        line = eol;
    }
    if (!offered) {
        LOGX(MOD, LOG_ERROR, "WWW-Authenticate: can't find WWW-Authenticate\n");
        return CHALLENGE_NONE;
    }
    if (!digest)
        return basic ? CHALLENGE_BASIC : CHALLENGE_OTHER;
    if (parse_digest_params(params.c_str(), info, method, uri) != AUTH_CHALLENGE_OK) {
        LOGX(MOD, LOG_ERROR, "Get digest parameter values failed\n");
        return CHALLENGE_BAD;
    }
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
    if (!answer || strncmp(answer, "HTTP/", 5) != 0 ||
        sscanf(answer, "HTTP/%d.%d %3d", &major, &minor, &code) != 3)
        return 0;
    return code;
}
