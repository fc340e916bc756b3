// Connection-request server: reading one request, the Digest check and the
// answers (see conn_req_server.h). The listening thread and the recording of
// the outcome are in conn_req_server.cpp, the nonces in conn_req_nonce.cpp.
//
// Errors: verify_conn_req answers CRS_VERIFY_*, parse_authorization_line
// CRS_AUTH_*, crs_conn_step and crs_conn_serve CRS_CONN_PENDING,
// CRS_CONN_NO_REQUEST, CRS_CONN_STRANGER or a CRS_VERIFY_* result, the
// others 0 or -1. What is wrong with a request is logged at debug level
// only: anyone who reaches the port can send it, and the server records
// and logs the ACS's failures itself. Everything here runs in the server
// thread, which decides on one request at a time, so the module state has
// no lock.
#include "conn_req_server.h"

#include <errno.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <time.h>

#include <openssl/crypto.h>

#include "agent_conf.h"
#include "auth.h"
#include "host_env.h"
#include "httparser.h"
#include "logger.h"
#include "utils.h"

#define CRS_MODULE "handler"
#define REQUEST_LINE_SIZE 512   // request line as get_header_line cuts it
#define METHOD_LEN_MAX 10       // a method must be shorter
#define DRAIN_MAX (64 * 1024)   // bytes dropped after an over-full read
#define DRAIN_WAIT_MS 100       // wait for more input while draining
#define NC_LEN 8
#define AUTH_PREFIX "Authorization:"

const char *s_realm = "DigAuth";
const char *s_algorithm = "MD5";
const char *s_qop = "auth";
const char *s_domain = "/";
const char *s_display_text = "Connection Request OK";

char s_nonce[CRS_NONCE_SIZE];
char s_date[CRS_DATE_SIZE];

// Path of the request line being served: the Digest uri must equal it.
static char s_req_path[CRS_BUF_SIZE];
// Address of the client being served (network order): the nonces it answers
// must have been issued to it, and a 401 issues it a new one.
static uint32_t s_req_client;

// Whose request is being served, as its Authorization header tells.
enum ReqClaim {
    CLAIM_NONE,  // no Authorization header: the first leg of a request, or a stranger's
    CLAIM_OTHER, // an Authorization that is not Digest or names another user
    CLAIM_USER,  // a Digest Authorization naming the configured user: the ACS's
};
static ReqClaim s_req_claim;

// ---- Date and answers ------------------------------------------------------

void gen_date(void)
{
    char text[64]; // ctime_r needs 26 bytes
    time_t now = time(nullptr);
    if (!ctime_r(&now, text)) {
        s_date[0] = '\0';
        return;
    }
    text[strcspn(text, "\n")] = '\0';
    strcpy_s(s_date, text, sizeof s_date);
}

// snprintf's result as the length held by a CRS_BUF_SIZE buffer.
static int answer_length(int n)
{
    if (n < 0)
        return 0;
    return n < CRS_BUF_SIZE ? n : CRS_BUF_SIZE - 1;
}

int gen_nonce(void)
{
    return crs_nonce_make(s_req_client, s_nonce);
}

int gen_401_package(char *buf)
{
    gen_date();
    gen_nonce();
    int n = snprintf(buf, CRS_BUF_SIZE,
                     "HTTP/1.1 401 Authorization Required\r\n"
                     "Date: %.*s\r\n"
                     "Server: TR069 client TCP connection request Server\r\n"
                     "WWW-Authenticate: Digest realm=\"%s\", nonce=\"%s\", algorithm=%s, "
                     "domain=\"%s\", qop=\"%s\"\r\n"
                     "Vary: accept-language\r\n"
                     "Accept-Ranges: bytes\r\n"
                     "Content-Length: 0\r\n"
                     "Connection: close\r\n"
                     "Content-Type: text/html; charset=ISO-8859-1\r\n\r\n",
                     CRS_DATE_SIZE - 1, s_date, s_realm, s_nonce, s_algorithm, s_domain, s_qop);
    return answer_length(n);
}

// The 200 or 400 answer (status "200 OK" or "400 Bad Request") with the
// display text as body, into buf (CRS_BUF_SIZE bytes); a new s_date.
static int gen_text_answer(char *buf, const char *status)
{
    gen_date();
    int n = snprintf(buf, CRS_BUF_SIZE,
                     "HTTP/1.1 %s\r\n"
                     "Date: %.*s\r\n"
                     "Server: TR069 client TCP connection request Server\r\n"
                     "Content-Length: %d\r\n"
                     "Connection: close\r\n"
                     "Content-Type: text/plain; charset=ISO-8859-1\r\n\r\n%s",
                     status, CRS_DATE_SIZE - 1, s_date, (int)strlen(s_display_text),
                     s_display_text);
    return answer_length(n);
}

static int bad_request(char *answer)
{
    gen_text_answer(answer, "400 Bad Request");
    return CRS_VERIFY_FAILED;
}

// ---- Request line ----------------------------------------------------------

static const char *skip_blanks(const char *s)
{
    while (*s == ' ' || *s == '\t')
        s++;
    return s;
}

// parse_first_line, and on success the path into path (path_size bytes,
// cut to fit) when path is given.
static int parse_request_line(const char *line, char *path, size_t path_size)
{
    if (!line)
        return -1;
    const char *method = skip_blanks(line);
    size_t method_len = strcspn(method, " \t");
    if (!method[method_len])
        return -1;
    if (method_len >= METHOD_LEN_MAX) {
        LOGX(CRS_MODULE, LOG_DEBUG, "NOT GET request.\n");
        return -1;
    }
    const char *p = skip_blanks(method + method_len);
    size_t path_len = strcspn(p, " \t");
    if (!p[path_len])
        return -1;
    if (path_len >= CRS_BUF_SIZE) {
        LOGX(CRS_MODULE, LOG_DEBUG, "path len is more than %d\n", CRS_BUF_SIZE);
        return -1;
    }
    if (method_len != 3 || strncmp(method, "GET", 3) != 0) {
        LOGX(CRS_MODULE, LOG_DEBUG, "NOT GET request.\n");
        return -1;
    }
    if (path && path_size > 0)
        snprintf(path, path_size, "%.*s", (int)path_len, p);
    return 0;
}

int parse_first_line(const char *line)
{
    return parse_request_line(line, nullptr, 0);
}

// ---- Authorization ---------------------------------------------------------

// The field of a for the directive name (len characters, any case), or NULL.
static char *auth_field(ConnReqAuth *a, const char *name, size_t len)
{
    struct {
        const char *name;
        char *field;
    } fields[] = {{"username", a->username}, {"realm", a->realm},   {"qop", a->qop},
                  {"algorithm", a->algorithm}, {"uri", a->uri},     {"nonce", a->nonce},
                  {"nc", a->nc},               {"cnonce", a->cnonce}, {"response", a->response}};
    for (const auto &f : fields)
        if (strlen(f.name) == len && strncasecmp(f.name, name, len) == 0)
            return f.field;
    return nullptr;
}

// Characters of a received text that a log line shows.
static int log_width(size_t len)
{
    return len < CRS_AUTH_FIELD_SIZE ? (int)len : CRS_AUTH_FIELD_SIZE - 1;
}

// Stores one name=value pair into a. 0, or -1 when a known field's value
// does not fit (nothing is cut: a cut value could match another one).
static int store_pair(ConnReqAuth *a, const char *name, size_t name_len, const char *value,
                      size_t value_len)
{
    char *field = auth_field(a, name, name_len);
    if (!field) {
        LOGX(CRS_MODULE, LOG_DEBUG, "unrecognized: %.*s=%.*s\n", log_width(name_len), name,
             log_width(value_len), value);
        return 0;
    }
    if (value_len >= CRS_AUTH_FIELD_SIZE) {
        LOGX(CRS_MODULE, LOG_DEBUG, "Digest field %.*s longer than %d characters\n",
             (int)name_len, name, CRS_AUTH_FIELD_SIZE - 1);
        return -1;
    }
    memcpy(field, value, value_len);
    field[value_len] = '\0';
    return 0;
}

// Reads the comma-separated name=value pairs of s into a. 0, or -1 for a
// pair without "=", an unclosed quoted value, text between a closing quote
// and the next comma, or a value too long.
static int parse_digest_pairs(const char *s, ConnReqAuth *a)
{
    for (;;) {
        while (*s == ' ' || *s == '\t' || *s == ',')
            s++;
        if (!*s)
            return 0;
        const char *name = s;
        size_t name_len = strcspn(s, "= \t,");
        s = skip_blanks(s + name_len);
        if (*s != '=')
            return -1;
        s = skip_blanks(s + 1);
        const char *value = s;
        size_t value_len;
        if (*s == '"') {
            const char *end = strchr(++value, '"');
            if (!end)
                return -1;
            value_len = (size_t)(end - value);
            s = skip_blanks(end + 1);
            if (*s && *s != ',')
                return -1;
        } else {
            value_len = strcspn(s, ",");
            s += value_len;
            while (value_len > 0 && (value[value_len - 1] == ' ' || value[value_len - 1] == '\t'))
                value_len--;
        }
        if (store_pair(a, name, name_len, value, value_len) != 0)
            return -1;
    }
}

// Eight hex digits, not all zero.
static bool nc_valid(const char *nc)
{
    if (strlen(nc) != NC_LEN || strspn(nc, "0123456789abcdefABCDEF") != NC_LEN)
        return false;
    return strtoul(nc, nullptr, 16) != 0;
}

// Whether a, naming the user of conf, answers a fresh challenge of the
// client being served with the configured password; *stamp is then what
// its nonce carries.
static bool digest_matches(const ConnReqAuth *a, const struct agent_conf *conf,
                           CrsNonceStamp *stamp)
{
    if (!crs_nonce_fresh(s_req_client, a->nonce, stamp) || strcmp(a->realm, s_realm) != 0 ||
        strcmp(a->algorithm, s_algorithm) != 0 || strcmp(a->qop, s_qop) != 0 ||
        strcmp(a->uri, s_req_path) != 0 || !nc_valid(a->nc))
        return false;
    HASHHEX ha1, expected;
    if (DigestCalcHA1(a->algorithm, a->username, a->realm, conf->ConnectionRequestPassword,
                      a->nonce, a->cnonce, ha1) != 0 ||
        DigestCalcResponse(ha1, a->nonce, a->nc, a->cnonce, a->qop, "GET", a->uri, nullptr,
                           expected) != 0)
        return false;
    return strlen(a->response) == HASHHEXLEN &&
           CRYPTO_memcmp(a->response, expected, HASHHEXLEN) == 0;
}

int parse_authorization_line(const char *value, char *answer)
{
    if (!value || !answer)
        return CRS_AUTH_MALFORMED;
    answer[0] = '\0';
    s_req_claim = CLAIM_OTHER;
    const char *s = skip_blanks(value);
    if (strncasecmp(s, "Digest", 6) != 0) { // schemes and names in any case, values exact
        LOGX(CRS_MODULE, LOG_DEBUG, "Not a digest authorization.\n");
        return CRS_AUTH_MALFORMED;
    }
    ConnReqAuth auth;
    memset(&auth, 0, sizeof auth);
    // The pairs read before a fault still tell whose request it is.
    int parsed = parse_digest_pairs(s + 6, &auth);
    struct agent_conf conf;
    if (get_agent_conf(&conf) == 0 && strcmp(auth.username, conf.ConnectionRequestUsername) == 0)
        s_req_claim = CLAIM_USER;
    if (parsed != 0) {
        LOGX(CRS_MODULE, LOG_DEBUG, "malformed digest authorization\n");
        return CRS_AUTH_MALFORMED;
    }
    CrsNonceStamp stamp = {0, 0};
    if (s_req_claim != CLAIM_USER || !digest_matches(&auth, &conf, &stamp) ||
        crs_nonce_accept(&stamp) != 0) {
        LOGX(CRS_MODULE, LOG_DEBUG, "Digest authenticate failed\n");
        gen_401_package(answer);
        return CRS_AUTH_REJECTED;
    }
    gen_text_answer(answer, "200 OK");
    return CRS_AUTH_ACCEPTED;
}

// ---- Reading and answering -------------------------------------------------

// Whether the header of the request text req has ended, by the rule that
// every reader of the agent's HTTP follows (a line ends at its LF, a CR
// before it ignored).
static bool header_complete(const char *req)
{
    return http_body(req) != nullptr;
}

static bool request_full(const CrsConn *c)
{
    return c->got == CRS_BUF_SIZE - 1;
}

void crs_conn_start(CrsConn *c, int fd, uint32_t client)
{
    c->fd = fd;
    c->client = client;
    c->opened_ms = cpe_now_ms();
    c->deadline_ms = c->opened_ms + cpe_scaled_ms(CRS_DEADLINE_MS);
    c->pause_end_ms = 0;
    c->got = 0;
    c->dropped = 0;
    c->draining = false;
    c->req[0] = '\0';
}

long long crs_conn_wake_ms(const CrsConn *c)
{
    return c->draining && c->pause_end_ms < c->deadline_ms ? c->pause_end_ms : c->deadline_ms;
}

// Takes what the socket of c holds: the request until its empty line has
// come or the buffer is full, then, so that closing the socket does not
// reset the connection before the answer is read, what the client still
// sends, dropped, until it pauses for DRAIN_WAIT_MS or DRAIN_MAX bytes are
// gone. true when the request is over (also when the peer ended or the
// read failed).
static bool take_input(CrsConn *c)
{
    char scratch[CRS_BUF_SIZE];
    char *to = c->draining ? scratch : c->req + c->got;
    size_t room = c->draining ? sizeof scratch : CRS_BUF_SIZE - 1 - c->got;
    ssize_t n = recv(c->fd, to, room, 0);
    if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK))
        return false;
    if (n <= 0)
        return true;
    if (c->draining) {
        c->dropped += (size_t)n;
    } else {
        c->got += (size_t)n;
        c->req[c->got] = '\0';
        c->draining = request_full(c);
        if (!c->draining)
            return header_complete(c->req);
    }
    c->pause_end_ms = cpe_now_ms() + cpe_scaled_ms(DRAIN_WAIT_MS);
    return c->dropped >= DRAIN_MAX;
}

// The line after the one at s, or NULL when no line feed ends it.
static const char *next_line(const char *s)
{
    const char *nl = strchr(s, '\n');
    return nl ? nl + 1 : nullptr;
}

static bool is_empty_line(const char *s)
{
    return s[0] == '\n' || (s[0] == '\r' && s[1] == '\n');
}

// The header lines after the request line: the Authorization line decides,
// the empty line without one gets the challenge.
static int check_header_lines(const char *s, char *answer)
{
    for (; s; s = next_line(s)) {
        if (is_empty_line(s)) {
            gen_401_package(answer);
            return CRS_VERIFY_CHALLENGE;
        }
        if (strncasecmp(s, AUTH_PREFIX, strlen(AUTH_PREFIX)) == 0) {
            char value[CRS_BUF_SIZE];
            get_header_line(value, sizeof value, s + strlen(AUTH_PREFIX));
            int r = parse_authorization_line(value, answer);
            return r == CRS_AUTH_ACCEPTED   ? CRS_VERIFY_OK
                   : r == CRS_AUTH_REJECTED ? CRS_VERIFY_CHALLENGE
                                            : CRS_VERIFY_FAILED;
        }
    }
    return CRS_CONN_NO_REQUEST; // the client ended inside a header line
}

// Decides on the request text req and fills answer (left empty when no
// answer is due).
static int check_request(const char *req, char *answer)
{
    char line[REQUEST_LINE_SIZE];
    if (get_header_line(line, sizeof line, req) == 0)
        return bad_request(answer);
    if (strstr(line, "echo")) {
        LOGX(CRS_MODULE, LOG_DEBUG, "Receive an echo header line, drop it\n");
        return bad_request(answer);
    }
    if (parse_request_line(line, s_req_path, sizeof s_req_path) != 0)
        return bad_request(answer);
    const char *headers = next_line(req);
    if (!headers)
        return bad_request(answer);
    return check_header_lines(headers, answer);
}

// Sends the whole answer with one send. 0, or -1 (logged) when fewer bytes
// went out. MSG_NOSIGNAL: a client that has gone must not raise SIGPIPE,
// whose handler belongs to the ACS transport.
static int send_answer(int sock, const char *answer)
{
    size_t len = strlen(answer);
    ssize_t n;
    do {
        n = send(sock, answer, len, MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    if (n != (ssize_t)len) {
        LOGX(CRS_MODULE, LOG_DEBUG, "Write error to socket %d.\n", sock);
        return -1;
    }
    return 0;
}

// The outcome of a request decided on with result r: a failure or a
// rejected Digest answer is the ACS's only when its Authorization named the
// configured user; otherwise a stranger sent it. A request without
// Authorization that got its challenge is the first leg of anyone's.
static int whose_outcome(int r)
{
    bool stranger = r == CRS_VERIFY_FAILED      ? s_req_claim != CLAIM_USER
                    : r == CRS_VERIFY_CHALLENGE ? s_req_claim == CLAIM_OTHER
                                                : false;
    return stranger ? CRS_CONN_STRANGER : r;
}

// Decides on the request that c has read and sends the answer due.
static int answer_request(const CrsConn *c)
{
    if (c->got == 0) {
        LOGX(CRS_MODULE, LOG_DEBUG, "Read error from %d.\n", c->fd);
        return CRS_CONN_NO_REQUEST;
    }
    s_req_client = c->client;
    s_req_path[0] = '\0';
    s_req_claim = CLAIM_NONE;
    char answer[CRS_BUF_SIZE];
    answer[0] = '\0';
    int result;
    if (request_full(c) && !header_complete(c->req)) {
        LOGX(CRS_MODULE, LOG_DEBUG, "request header longer than %d bytes, refused\n",
             CRS_BUF_SIZE - 1);
        result = bad_request(answer);
    } else {
        result = check_request(c->req, answer);
    }
    if (answer[0] && send_answer(c->fd, answer) != 0)
        result = CRS_VERIFY_FAILED;
    return whose_outcome(result);
}

// Whether c drains and its input has paused till now (before its deadline).
static bool pause_passed(const CrsConn *c, long long now)
{
    return c->draining && now >= c->pause_end_ms && c->pause_end_ms < c->deadline_ms;
}

int crs_conn_step(CrsConn *c, bool input)
{
    long long now = cpe_now_ms();
    bool timed_out = now >= c->deadline_ms;
    // A pause, and the end of the connection's time, are confirmed by a
    // read: input may have come after the poll that found none, while the
    // thread dealt with other connections.
    if ((input || pause_passed(c, now) || timed_out) && take_input(c))
        return answer_request(c);
    if (pause_passed(c, now))
        return answer_request(c);
    if (!timed_out)
        return CRS_CONN_PENDING;
    LOGX(CRS_MODULE, LOG_DEBUG, "request on %d not complete within %ld ms, closed.\n", c->fd,
         cpe_scaled_ms(CRS_DEADLINE_MS));
    return CRS_CONN_NO_REQUEST;
}

// Waits until the time deadline (cpe_now_ms) for input on sock: 1 readable,
// 0 time passed, -1 error.
static int wait_input(int sock, long long deadline)
{
    for (;;) {
        long long ms = deadline - cpe_now_ms();
        struct pollfd p = {sock, POLLIN, 0};
        int r = poll(&p, 1, (int)(ms > 0 ? ms : 0));
        if (r < 0 && errno == EINTR)
            continue;
        return r < 0 ? -1 : (r > 0 ? 1 : 0);
    }
}

uint32_t crs_peer_address(int sock)
{
    struct sockaddr_in peer;
    socklen_t len = sizeof peer;
    if (getpeername(sock, (struct sockaddr *)&peer, &len) != 0 || peer.sin_family != AF_INET)
        return 0;
    return peer.sin_addr.s_addr;
}

int crs_conn_serve(int sock)
{
    CrsConn c;
    crs_conn_start(&c, sock, crs_peer_address(sock));
    int r;
    do // a failed wait counts as input: the read then reports it
        r = crs_conn_step(&c, wait_input(sock, crs_conn_wake_ms(&c)) != 0);
    while (r == CRS_CONN_PENDING);
    return r;
}

int verify_conn_req(int sock)
{
    int r = crs_conn_serve(sock);
    return r == CRS_CONN_NO_REQUEST || r == CRS_CONN_STRANGER ? CRS_VERIFY_FAILED : r;
}
