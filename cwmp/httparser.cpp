// Parsing of the ACS's HTTP responses (see httparser.h); cookies are in
// http_cookie.cpp.
//
// Errors: parse_http_header answers its HTTP_RES_ codes; merge_chunked_body
// 0 or -1. A response whose header has not fully arrived is reported as
// incomplete (the session handler appends the next read and parses again).
#include "httparser.h"

#include <errno.h>
#include <limits.h>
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

// 1 when the header value at v (up to its line end) lists the token close.
static bool lists_close(const char *v)
{
    const char *end = v + strcspn(v, "\r\n");
    while (v < end) {
        v += strspn(v, " \t,");
        size_t n = strcspn(v, " \t,\r\n");
        if (n == 5 && strncasecmp(v, "close", 5) == 0)
            return true;
        if (n == 0)
            break;
        v += n;
    }
    return false;
}

// What one whole header line tells of the message's framing.
static void note_framing(HttpScan *scan, const char *line)
{
    const char *v;
    if ((v = header_value(line, "Connection:")) && lists_close(v)) {
        scan->closes = 1;
    } else if (header_value(line, "Transfer-Encoding:")) {
        scan->chunked = 1;
    } else if ((v = header_value(line, "Content-Length:")) && scan->length == -1) {
        long n = content_length(v);
        scan->length = n >= 0 ? n : -2;
    }
}

// Walks the header lines from s to the empty line that ends the header:
// the one rule for the header's end, wherever it is looked for. A line
// ends with its line feed, a carriage return before it ignored (HTTP/1.1
// lets a recipient take a bare LF as a line end), so a header in bare LFs
// or mixed line ends ends where its CRLF form would. Each whole line before
// the end goes to note when it is set. The body's start, or NULL when the
// text ends first (*stop is then the line that has not fully arrived).
static const char *header_end(const char *s, const char **stop, HttpScan *note)
{
    for (const char *next; (next = next_line(s)) != nullptr; s = next) {
        if (is_empty_line(s))
            return next;
        if (note)
            note_framing(note, s);
    }
    *stop = s;
    return nullptr;
}

const char *http_body(const char *text)
{
    const char *headers = text ? next_line(text) : nullptr;
    const char *stop = nullptr;
    return headers ? header_end(headers, &stop, nullptr) : nullptr;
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
    char *body = const_cast<char *>(http_body(text));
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
// scan stopped. The offsets of scan but len and answer are from text.
struct Parse {
    const char *text; // the response being read: the answer, or an interim one before it
    const char *end;
    HttpScan *scan;
    bool closed;       // the connection has closed behind the text
    const char *start; // the whole message text, interim responses first
};

static size_t offset(const Parse *p, const char *s)
{
    return (size_t)(s - p->text);
}

// The status code once the status line is whole: 0 while its line feed has
// not arrived; -1 for an empty line or one of fewer than three words
// (logged). Read once per message.
static int status_of(Parse *p)
{
    HttpScan *scan = p->scan;
    if (scan->status)
        return scan->status;
    const char *text = p->text;
    if (!*text && scan->answer) // an interim response, the answer still to come
        return 0;
    if (!*text || is_empty_line(text))
        return -1;
    if (!next_line(text))
        return 0;
    char line[HTTP_LINE_SIZE];
    get_header_line(line, sizeof line, text);
    char *save = nullptr;
    strtok_r(line, " \t", &save);
    char *code = strtok_r(nullptr, " \t", &save);
    char *reason = strtok_r(nullptr, " \t", &save);
    if (!code || !reason) {
        LOGX(HTTP_MODULE, LOG_FATAL, "response line is not full\n");
        return -1;
    }
    // A code that is no number is one of the other statuses.
    int status = atoi(code) > 0 ? atoi(code) : INT_MAX;
    scan->status = status;
    return status;
}

// Reads the header lines from the first one, or from the line the parse
// before stopped at, up to the empty line that ends the header: true once
// the header is whole (scan->body is then set).
static bool header_whole(Parse *p, const char *first)
{
    HttpScan *scan = p->scan;
    if (scan->body)
        return true;
    if (!scan->head)
        scan->length = -1;
    const char *from = scan->head ? p->text + scan->head : first, *stop = nullptr;
    const char *body = header_end(from, &stop, scan);
    if (body) {
        scan->body = offset(p, body);
        scan->scanned += (size_t)(body - from);
        return true;
    }
    scan->head = offset(p, stop);
    scan->scanned += (size_t)(stop - from);
    return false;
}

static const char *body(const Parse *p)
{
    return p->text + p->scan->body;
}

// Walks the chunked body on from where the parse before left it.
static int walk_body(Parse *p)
{
    HttpScan *scan = p->scan;
    ChunkWalk w = {scan->chunk ? p->text + scan->chunk : body(p), scan->trailers != 0, p->end,
                   nullptr};
    const char *from = w.at;
    int rc = walk_chunks(&w);
    scan->scanned += (size_t)(w.at - from);
    scan->chunk = offset(p, w.at);
    scan->trailers = w.trailers;
    return rc;
}

// Transfer-Encoding of a 200: the chunked body must have arrived whole.
static int check_chunked(Parse *p)
{
    if (!*body(p))
        return HTTP_RES_INCOMPLETE;
    int rc = walk_body(p);
    if (rc == CHUNKS_MALFORMED)
        return HTTP_RES_MALFORMED;
    if (rc == CHUNKS_INCOMPLETE)
        return HTTP_RES_INCOMPLETE;
    if (strtoul(body(p), nullptr, 16) == 0) // the first chunk is the last
        return HTTP_RES_EMPTY;
    chunked_flag = 1;
    p->scan->framed = 1;
    return -1;
}

// Content-Length of a 200: 0 means no body; the body must have arrived whole.
// A value that is not a number (negative, signed, with other text, too
// large) is malformed: the exchange fails.
static int check_length(Parse *p, const char *value)
{
    long n = content_length(value);
    if (n < 0)
        return HTTP_RES_MALFORMED;
    if (n == 0)
        return HTTP_RES_EMPTY;
    if ((size_t)(p->end - body(p)) < (size_t)n)
        return HTTP_RES_INCOMPLETE;
    p->scan->framed = 1;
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
        return check_length(p, v);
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
        return check_chunked(p);
    return -1;
}

// A 200 with neither Content-Length nor chunking: its body runs to the
// close of the connection.
static int body_to_close(Parse *p)
{
    p->scan->closes = 1;
    if (!p->closed)
        return HTTP_RES_INCOMPLETE;
    return *body(p) ? HTTP_RES_OK : HTTP_RES_EMPTY;
}

// Tests the header lines of a whole 200 from s, or from the line the parse
// before stopped at, until one decides the result or the empty line ends
// the header. A line whose body has not fully arrived is where the next
// parse goes on.
static int scan_200(Parse *p, const char *s)
{
    HttpScan *scan = p->scan;
    if (scan->line)
        s = p->text + scan->line;
    const char *from = s;
    int rc = -1;
    while (!is_empty_line(s) && (rc = check_200_line(p, s)) < 0)
        s = next_line(s);
    scan->scanned += (size_t)(s - from);
    scan->line = offset(p, s);
    if (rc >= 0)
        return rc;
    return scan->framed ? HTTP_RES_OK : body_to_close(p);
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

// The body of a 401, which the agent reads past when it answers the
// challenge on the same connection: -1 once it has arrived by its
// Content-Length or chunks. One with neither runs to the close, so the ACS
// closes the connection after it.
static int skip_body(Parse *p)
{
    HttpScan *scan = p->scan;
    if (scan->chunked) {
        int rc = walk_body(p);
        return rc == CHUNKS_COMPLETE ? -1 : rc == CHUNKS_INCOMPLETE ? HTTP_RES_INCOMPLETE
                                                                    : HTTP_RES_MALFORMED;
    }
    if (scan->length == -2)
        return HTTP_RES_MALFORMED;
    if (scan->length == -1)
        scan->closes = 1;
    else if ((size_t)(p->end - body(p)) < (size_t)scan->length)
        return HTTP_RES_INCOMPLETE;
    return -1;
}

// A 401: the WWW-Authenticate header that offers the most (Digest, else
// Basic, else the first) goes to parse_auth_info once the body is behind.
static int parse_401(Parse *p, const char *headers)
{
    int rc = skip_body(p);
    if (rc >= 0)
        return rc;
    const char *value = nullptr;
    if (auth_pick_challenge(headers, &value, nullptr) == AUTH_NO_CHALLENGE)
        return HTTP_RES_ERROR;
    memset(&acs_digest_info, 0, sizeof acs_digest_info);
    return parse_auth_info(value, &acs_digest_info);
}

// An interim (1xx) response, which the ACS may send before its answer
// unasked (HTTP/1.1): it ends at its header's end. 101 switches protocols,
// which the agent never asks for, so it is an answer, an unusable one.
static bool is_interim(int status)
{
    return status >= 100 && status < 200 && status != 101;
}

// Steps past the whole interim response at p->text: the parse starts again
// behind it, with the bytes read so far still counted.
static void skip_interim(Parse *p)
{
    HttpScan *scan = p->scan;
    HttpScan next = {};
    next.len = scan->len;
    next.scanned = scan->scanned;
    next.answer = scan->answer + scan->body;
    *scan = next;
    p->text = p->start + next.answer;
}

// The status of the answer once its header is whole, the interim responses
// before it stepped past; 0 while the text ends first.
static int answer_status(Parse *p)
{
    for (;;) {
        int status = status_of(p);
        if (status == 0 || (status > 0 && !header_whole(p, next_line(p->text))))
            return 0;
        if (!is_interim(status))
            return status;
        skip_interim(p);
    }
}

static int parse(const char *text, HttpScan *scan, bool closed)
{
    if (!text || !scan)
        return HTTP_RES_ERROR;
    scan->len += strlen(text + scan->len);
    Parse p = {text + scan->answer, text + scan->len, scan, closed, text};
    int status = answer_status(&p);
    if (status == 0)
        return HTTP_RES_INCOMPLETE;
    const char *headers = next_line(p.text);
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
        return parse_401(&p, headers);
    default:
        return HTTP_RES_STATUS;
    }
}

int parse_http_more(const char *text, HttpScan *scan)
{
    return parse(text, scan, false);
}

int parse_http_closed(const char *text, HttpScan *scan)
{
    return parse(text, scan, true);
}

int parse_http_header(const char *text)
{
    HttpScan scan = {};
    return parse(text, &scan, false);
}
