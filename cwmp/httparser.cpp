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

enum ChunkWalk { CHUNKS_MALFORMED = -1, CHUNKS_INCOMPLETE = 0, CHUNKS_COMPLETE = 1 };

// The size of the chunk-size line at s (hex digits, then an optional
// extension after ';'), and in *data the start of its data. CHUNKS_COMPLETE
// when the line is whole, CHUNKS_INCOMPLETE when the text ends first,
// CHUNKS_MALFORMED otherwise.
static int read_chunk_size(const char *s, size_t *size, const char **data)
{
    size_t n = strspn(s, "0123456789abcdefABCDEF");
    const char *crlf = strstr(s, "\r\n");
    if (n > CHUNK_SIZE_DIGITS || (s[n] && strchr("\r \t;", s[n]) == nullptr))
        return CHUNKS_MALFORMED;
    if (!crlf)
        return CHUNKS_INCOMPLETE;
    if (n == 0 || (s[n] == '\r' && crlf != s + n))
        return CHUNKS_MALFORMED;
    *size = strtoul(s, nullptr, 16);
    *data = crlf + 2;
    return CHUNKS_COMPLETE;
}

// Walks the chunks at body. With out, the data of every chunk is copied to
// out (which may lie at or before body: the data never overtakes its
// source) and terminated. *first_size receives the size of the first chunk.
static int walk_chunks(const char *body, char *out, size_t *first_size)
{
    const char *s = body;
    bool first = true;
    for (;;) {
        size_t size = 0;
        const char *data = nullptr;
        int rc = read_chunk_size(s, &size, &data);
        if (rc != CHUNKS_COMPLETE)
            return rc;
        if (first && first_size)
            *first_size = size;
        first = false;
        if (size == 0)
            break;
        if (strnlen(data, size + 2) < size + 2)
            return CHUNKS_INCOMPLETE;
        if (data[size] != '\r' || data[size + 1] != '\n')
            return CHUNKS_MALFORMED;
        if (out) {
            memmove(out, data, size);
            out += size;
        }
        s = data + size + 2;
    }
    if (out)
        *out = '\0';
    return CHUNKS_COMPLETE;
}

int merge_chunked_body(char *text)
{
    chunked_flag = 0;
    char *body = text ? const_cast<char *>(body_of(text)) : nullptr;
    if (!body || walk_chunks(body, nullptr, nullptr) != CHUNKS_COMPLETE) {
        LOGX(HTTP_MODULE, LOG_ERROR, "chunked body malformed\n");
        return -1;
    }
    walk_chunks(body, body, nullptr);
    return 0;
}

// ---- Response header -------------------------------------------------------

// Transfer-Encoding of a 200: the chunked body must have arrived whole.
static int check_chunked(const char *line)
{
    const char *body = body_of(line);
    if (!body || !*body)
        return HTTP_RES_INCOMPLETE;
    size_t first = 1;
    int rc = walk_chunks(body, nullptr, &first);
    if (rc == CHUNKS_MALFORMED)
        return HTTP_RES_MALFORMED;
    if (first == 0)
        return HTTP_RES_EMPTY;
    if (rc == CHUNKS_INCOMPLETE)
        return HTTP_RES_INCOMPLETE;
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
static int check_length(const char *line, const char *value)
{
    long n = content_length(value);
    if (n < 0)
        return HTTP_RES_MALFORMED;
    size_t len = (size_t)n;
    if (len == 0)
        return HTTP_RES_EMPTY;
    const char *body = body_of(line);
    if (!body)
        return HTTP_RES_INCOMPLETE;
    if (strnlen(body, len) < len)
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
static int check_200_line(const char *line)
{
    const char *v;
    if ((v = header_value(line, "Content-Type:")))
        return (line_contains(v, "text/xml") || line_contains(v, "text/html")) ? -1
                                                                     : HTTP_RES_BAD_TYPE;
    if ((v = header_value(line, "Content-Length:")))
        return check_length(line, v);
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
        return check_chunked(line);
    return -1;
}

// Scans the header lines of a 200 from s until one decides the result or
// the empty line ends the header.
static int scan_200(const char *s)
{
    for (const char *next; *s && !is_empty_line(s); s = next) {
        next = next_line(s);
        if (!next)
            return HTTP_RES_INCOMPLETE;
        int rc = check_200_line(s);
        if (rc >= 0)
            return rc;
    }
    return *s ? HTTP_RES_OK : HTTP_RES_INCOMPLETE;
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

int parse_http_header(const char *text)
{
    if (!text)
        return HTTP_RES_ERROR;
    const char *headers = nullptr;
    int status = parse_status_line(text, &headers);
    switch (status) {
    case -1:
    case 301:
    case 302:
        return HTTP_RES_ERROR;
    case 200:
        return scan_200(headers);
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
