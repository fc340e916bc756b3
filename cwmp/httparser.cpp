// Parsing of the ACS's HTTP responses (see httparser.h); cookies are in
// http_cookie.cpp.
//
// Errors: parse_http_header answers its HTTP_RES_ codes; merge_chunked_body
// 0 or -1. A response whose header has not fully arrived is reported as
// incomplete (the session handler appends the next read and parses again).
#include "httparser.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "auth.h"
#include "logger.h"

#define HTTP_MODULE "handler"
#define CHUNK_SIZE_DIGITS 7

int chunked_flag = 0;

int get_header_line(char *out, int size, const char *text)
{
    if (!out || size <= 0)
        return 0;
    out[0] = '\0';
    if (!text)
        return 0;
    size_t n = strcspn(text, "\r\n");
    if (n > (size_t)size - 1)
        n = (size_t)size - 1;
    memcpy(out, text, n);
    out[n] = '\0';
    return (int)n;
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

// The value of the header line s when it starts with name (any case, name
// ends with ':'), blanks after the colon skipped; NULL otherwise.
static const char *header_value(const char *s, const char *name)
{
    size_t n = strlen(name);
    if (strncasecmp(s, name, n) != 0)
        return nullptr;
    s += n;
    while (*s == ' ' || *s == '\t')
        s++;
    return s;
}

// The body behind the header's empty line at or after s, or NULL.
static const char *body_of(const char *s)
{
    const char *e = strstr(s, "\r\n\r\n");
    return e ? e + 4 : nullptr;
}

// ---- Chunked bodies --------------------------------------------------------

enum ChunkResult { CHUNKS_MALFORMED = -1, CHUNKS_INCOMPLETE = 0, CHUNKS_COMPLETE = 1 };

// The value of the hex digit c, -1 when it is none.
static int hex_digit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    c = (char)(c | 0x20);
    return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

// The size of the chunk-size line at s (hex digits, then an optional
// extension after ';'), and in *data the start of its data. CHUNKS_COMPLETE
// when the line is whole, CHUNKS_INCOMPLETE when the text ends first,
// CHUNKS_MALFORMED otherwise. Read by hand rather than with the string
// functions: a body in chunks of a few bytes has one line for each.
static int read_chunk_size(const char *s, size_t *size, const char **data)
{
    size_t n = 0, value = 0;
    for (int d; n <= CHUNK_SIZE_DIGITS && (d = hex_digit(s[n])) >= 0; n++)
        value = value * 16 + (size_t)d;
    if (n > CHUNK_SIZE_DIGITS || (s[n] && s[n] != '\r' && strchr(" \t;", s[n]) == nullptr))
        return CHUNKS_MALFORMED;
    const char *crlf = s[n] == '\r' && s[n + 1] == '\n' ? s + n : strstr(s, "\r\n");
    if (!crlf)
        return CHUNKS_INCOMPLETE;
    if (n == 0 || (s[n] == '\r' && crlf != s + n))
        return CHUNKS_MALFORMED;
    *size = value;
    *data = crlf + 2;
    return CHUNKS_COMPLETE;
}

// A walk through a chunked body that ends at end.
struct ChunkWalk {
    const char *at; // the next line to read: a chunk-size line, or a trailer line
    bool trailers;  // the last chunk has been read
    const char *end;
    char *out; // where the data goes (at or before the body: the data never
               // overtakes its source), or NULL
};

// Reads the trailer lines from w->at up to the empty line that ends the body.
static int walk_trailers(ChunkWalk *w)
{
    for (;;) {
        const char *crlf = strstr(w->at, "\r\n");
        if (!crlf)
            return CHUNKS_INCOMPLETE;
        bool last = crlf == w->at;
        w->at = crlf + 2;
        if (last)
            return CHUNKS_COMPLETE;
    }
}

// Walks the chunks from w->at to the end of the body, copying their data to
// w->out (then terminated) when it is set. When the text ends first, w->at
// is left at the line that has not fully arrived, so that a walk of the
// grown text goes on from there.
static int walk_chunks(ChunkWalk *w)
{
    while (!w->trailers) {
        size_t size = 0;
        const char *data = nullptr;
        int rc = read_chunk_size(w->at, &size, &data);
        if (rc != CHUNKS_COMPLETE)
            return rc;
        if (size == 0) {
            w->at = data;
            w->trailers = true;
            break;
        }
        if ((size_t)(w->end - data) < size + 2)
            return CHUNKS_INCOMPLETE;
        if (data[size] != '\r' || data[size + 1] != '\n')
            return CHUNKS_MALFORMED;
        if (w->out) {
            memmove(w->out, data, size);
            w->out += size;
        }
        w->at = data + size + 2;
    }
    int rc = walk_trailers(w);
    if (rc == CHUNKS_COMPLETE && w->out)
        *w->out = '\0';
    return rc;
}

int merge_chunked_body(char *text)
{
    chunked_flag = 0;
    char *body = text ? const_cast<char *>(body_of(text)) : nullptr;
    const char *end = body ? body + strlen(body) : nullptr;
    ChunkWalk check = {body, false, end, nullptr};
    if (!body || walk_chunks(&check) != CHUNKS_COMPLETE) {
        LOGX(HTTP_MODULE, LOG_ERROR, "chunked body malformed\n");
        return -1;
    }
    ChunkWalk copy = {body, false, end, body};
    walk_chunks(&copy);
    return 0;
}

// ---- Response header -------------------------------------------------------

// One parse of the message text, which ends at end, going on from where
// scan stopped.
struct Parse {
    const char *text;
    const char *end;
    HttpScan *scan;
};

// Transfer-Encoding of a 200: the chunked body must have arrived whole. The
// walk goes on from where the parse before left it.
static int check_chunked(Parse *p, const char *line)
{
    const char *body = body_of(line);
    if (!body || !*body)
        return HTTP_RES_INCOMPLETE;
    HttpScan *scan = p->scan;
    ChunkWalk w = {scan->chunk ? p->text + scan->chunk : body, scan->trailers != 0, p->end,
                   nullptr};
    int rc = walk_chunks(&w);
    scan->chunk = (size_t)(w.at - p->text);
    scan->trailers = w.trailers;
    if (rc == CHUNKS_MALFORMED)
        return HTTP_RES_MALFORMED;
    if (rc == CHUNKS_INCOMPLETE)
        return HTTP_RES_INCOMPLETE;
    if (strtoul(body, nullptr, 16) == 0) // the first chunk is the last
        return HTTP_RES_EMPTY;
    chunked_flag = 1;
    return -1;
}

// The Content-Length value at value: decimal digits, then only blanks up to
// the line end (RFC 7230). -1 when it is not such a number or passes LONG_MAX.
static long content_length(const char *value)
{
    size_t digits = strspn(value, "0123456789");
    const char *rest = value + digits;
    rest += strspn(rest, " \t");
    if (digits == 0 || (*rest && *rest != '\r' && *rest != '\n'))
        return -1;
    errno = 0;
    long len = strtol(value, nullptr, 10);
    return errno == ERANGE ? -1 : len;
}

// Content-Length of a 200: 0 means no body; the body must have arrived whole.
// A value that is not a number (negative, signed, with other text, too
// large) is malformed: the exchange fails.
static int check_length(const Parse *p, const char *line, const char *value)
{
    long n = content_length(value);
    if (n < 0)
        return HTTP_RES_MALFORMED;
    size_t len = (size_t)n;
    if (len == 0)
        return HTTP_RES_EMPTY;
    const char *body = body_of(line);
    if (!body || (size_t)(p->end - body) < len)
        return HTTP_RES_INCOMPLETE;
    return -1;
}

// 1 when the line at s contains word (any case) before its end.
static bool line_contains(const char *s, const char *word)
{
    size_t n = strcspn(s, "\r\n"), w = strlen(word);
    for (size_t i = 0; i + w <= n; i++)
        if (strncasecmp(s + i, word, w) == 0)
            return true;
    return false;
}

// One header line of a 200: its result, or -1 when the scan goes on.
static int check_200_line(Parse *p, const char *line)
{
    const char *v;
    if ((v = header_value(line, "Content-Type:")))
        return (line_contains(v, "text/xml") || line_contains(v, "text/html")) ? -1
                                                                     : HTTP_RES_BAD_TYPE;
    if ((v = header_value(line, "Content-Length:")))
        return check_length(p, line, v);
    if ((v = header_value(line, "Set-Cookie2:"))) {
        cookie_flag = 1;
        plain_cookie_flag = 0;
        return parse_cookie(v, COOKIE_KIND_SET_COOKIE2) == 0 ? -1 : HTTP_RES_MALFORMED;
    }
    if ((v = header_value(line, "Set-Cookie:"))) {
        cookie_flag = 1;
        if (parse_cookie(v, COOKIE_KIND_SET_COOKIE) != 0)
            return HTTP_RES_MALFORMED;
        plain_cookie_flag = 1;
        return -1;
    }
    if (header_value(line, "Transfer-Encoding:"))
        return check_chunked(p, line);
    return -1;
}

// Scans the header lines of a 200 from s, or from the line the parse before
// stopped at, until one decides the result or the empty line ends the
// header. A line that is not whole, or whose body has not fully arrived,
// is where the next parse goes on.
static int scan_200(Parse *p, const char *s)
{
    if (p->scan->line)
        s = p->text + p->scan->line;
    for (const char *next; *s && !is_empty_line(s); s = next) {
        next = next_line(s);
        int rc = next ? check_200_line(p, s) : HTTP_RES_INCOMPLETE;
        if (rc == HTTP_RES_INCOMPLETE)
            p->scan->line = (size_t)(s - p->text);
        if (rc >= 0)
            return rc;
    }
    if (*s)
        return HTTP_RES_OK;
    p->scan->line = (size_t)(s - p->text);
    return HTTP_RES_INCOMPLETE;
}

// The value of the first header line from s named name, or NULL.
static const char *find_header(const char *s, const char *name)
{
    for (; s && *s && !is_empty_line(s); s = next_line(s)) {
        const char *v = header_value(s, name);
        if (v)
            return v;
    }
    return nullptr;
}

// A 401: the WWW-Authenticate header that offers the most (Digest, else
// Basic, else the first) goes to parse_auth_info.
static int parse_401(const char *headers)
{
    const char *value = nullptr;
    if (auth_pick_challenge(headers, &value, nullptr) == AUTH_NO_CHALLENGE)
        return HTTP_RES_ERROR;
    memset(&acs_digest_info, 0, sizeof acs_digest_info);
    return parse_auth_info(value, &acs_digest_info);
}

// The status code of the status line at text, and in *headers the first
// header line; -1 (logged) when the line is not whole or has fewer than
// three words.
static int parse_status_line(const char *text, const char **headers)
{
    char line[HTTP_LINE_SIZE];
    if (get_header_line(line, sizeof line, text) == 0)
        return -1;
    char *save = nullptr;
    strtok_r(line, " \t", &save);
    char *code = strtok_r(nullptr, " \t", &save);
    char *reason = strtok_r(nullptr, " \t", &save);
    *headers = next_line(text);
    if (!code || !reason || !*headers) {
        LOGX(HTTP_MODULE, LOG_FATAL, "response line is not full\n");
        return -1;
    }
    return atoi(code);
}

int parse_http_more(const char *text, HttpScan *scan)
{
    if (!text || !scan)
        return HTTP_RES_ERROR;
    scan->len += strlen(text + scan->len);
    Parse p = {text, text + scan->len, scan};
    const char *headers = nullptr;
    int status = parse_status_line(text, &headers);
    switch (status) {
    case -1:
    case 301:
    case 302:
        return HTTP_RES_ERROR;
    case 200:
        return scan_200(&p, headers);
    case 204:
        return HTTP_RES_EMPTY;
    case 307:
        return find_header(headers, "Location:") ? HTTP_RES_REDIRECT : HTTP_RES_ERROR;
    case 401:
        return parse_401(headers);
    default:
        return HTTP_RES_STATUS;
    }
}

int parse_http_header(const char *text)
{
    HttpScan scan = {};
    return parse_http_more(text, &scan);
}
