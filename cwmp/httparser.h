// Parsing of the ACS's HTTP responses: the status line and header into a
// result code for the session handler, cookies into the session's cookie
// table, and chunked bodies back into plain text.
//
// Received messages are terminated texts of at most QBUF_READ_MAX bytes (comm.h)
// parsed in place; only merge_chunked_body changes them. Everything here runs
// in the session's handler thread only, so the table and flags have no lock.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "cpe_api.h"

// parse_http_header results.
#define HTTP_RES_OK 0          // a complete 200 response with a body
#define HTTP_RES_AUTH 1        // 401 with a challenge understood
#define HTTP_RES_REDIRECT 2    // 307 with a Location
#define HTTP_RES_EMPTY 3       // 204, or an empty body
#define HTTP_RES_BAD_TYPE 4    // a Content-Type other than text/xml or text/html
#define HTTP_RES_STATUS 6      // another status
#define HTTP_RES_MALFORMED 7   // a malformed header, or a cookie not stored
#define HTTP_RES_INCOMPLETE 8  // more data must be received and appended
#define HTTP_RES_ERROR 9       // parse error, 301/302, or an unusable challenge

// parse_cookie kinds.
#define COOKIE_KIND_SET_COOKIE 11
#define COOKIE_KIND_SET_COOKIE2 12

#define COOKIE_TABLE_SIZE 20
#define COOKIE_NAME_SIZE 64
#define COOKIE_VALUE_SIZE 64
#define COOKIE_PATH_SIZE 128
#define COOKIE_DOMAIN_SIZE 128
#define COOKIE_PORT_SIZE 128

// Room for one header line read by parse_http_header.
#define HTTP_LINE_SIZE 512

// One stored cookie; the slot is free when name is empty.
typedef struct CookieEntry {
    char name[COOKIE_NAME_SIZE];
    char value[COOKIE_VALUE_SIZE];
    char path[COOKIE_PATH_SIZE];
    char domain[COOKIE_DOMAIN_SIZE];
    char port[COOKIE_PORT_SIZE];
} CookieEntry;

CPE_C_BEGIN

// The session's cookies; the session handler clears all slots at its start.
CPE_API extern CookieEntry cookie_table[COOKIE_TABLE_SIZE];
// Version attribute of the last stored cookie that carried one; never reset.
CPE_API extern uint16_t cookie_version;
// 1 once the ACS sent Set-Cookie or Set-Cookie2 in this session.
CPE_API extern uint16_t cookie_flag;
// 0 after a Set-Cookie2 header, 1 after a stored plain Set-Cookie: chooses
// the form of the cookie lines; never reset.
CPE_API extern uint16_t plain_cookie_flag;
// 1 when the last parsed 200 response announced a chunked body; cleared by
// merge_chunked_body and by the session handler at session start.
CPE_API extern int chunked_flag;

// Parses the received message text in place (nothing is changed) and
// returns one of the HTTP_RES_ codes: parse_http_more with a zeroed scan,
// the connection still open (so interim responses before the answer are
// skipped).
CPE_API int parse_http_header(const char *text);

// Where the parse of a message that grows between parses stopped, and what
// it found of the message so far. All zero for a new message.
typedef struct HttpScan {
    size_t len;     // length of the text at the last parse
    int status;     // the status code, once the status line was whole; 0 before
    size_t head;    // offset of the header line to read again; 0 before any
    size_t body;    // offset of the body, once the header is whole; 0 before
    long length;    // Content-Length of the whole header: -1 none, -2 not a number
    int chunked;    // 1 when the whole header names a Transfer-Encoding
    int closes;     // 1 when the ACS closes the connection after this response:
                    // its header says "Connection: close", or its body runs to the close
    size_t line;    // offset of the 200 header line to read again; 0 before any
    int framed;     // 1 once a 200's Content-Length or chunked body was found whole
    size_t chunk;   // offset of the body line to read again; 0 before any
    int trailers;   // 1 once the last chunk was read: chunk is a trailer line
    size_t scanned; // bytes the parses of this message stepped through: the
                    // header lines and the chunked body's lines and data,
                    // each counted once whole (a line that has not fully
                    // arrived is read again with the next piece)
    size_t answer;  // offset of the answer, behind the interim responses
                    // read before it; the other offsets but len are from there
} HttpScan;

// Parses a message joined as it arrives: text is the text of the last parse
// with scan (none for a zeroed scan) with more appended. The parse goes on
// where that one stopped, so lines and chunks are read once (and cookies
// stored once) however many pieces the message comes in.
//
// Interim responses (1xx but 101, each up to the empty line that ends its
// header) that come before the answer are read and skipped, as HTTP/1.1
// asks of a client: the answer is the final response behind them, at
// text + scan->answer, which is what http_body and merge_chunked_body take.
// A 101 (a switch of protocols, never asked for) is an answer, of another
// status.
//
// A response is decided only once its status line and header are whole
// (up to the empty line); until then, and while a body it needs has not
// fully arrived, the result is HTTP_RES_INCOMPLETE. Of a 401's
// WWW-Authenticate headers the first that offers Digest (else Basic, else
// the first) goes, after acs_digest_info is zeroed, to parse_auth_info, once
// the 401's body has arrived by its Content-Length or chunks (the session
// may go on on the connection behind it). Cookie headers of a 200 go to
// parse_cookie (setting cookie_flag and plain_cookie_flag); a 200 whose body
// is shorter than its Content-Length, or whose chunked body lacks its last
// chunk or the empty line after its trailers, is incomplete; a chunked body
// that has arrived whole sets chunked_flag. A 200 with neither
// Content-Length nor chunking has a body that runs to the close of the
// connection (HTTP/1.1): it stays incomplete (scan->closes set) until
// parse_http_closed takes it. A Content-Length that is not a plain decimal
// number (negative, signed, followed by other text, or too large), or chunks
// that are malformed, give HTTP_RES_MALFORMED.
CPE_API int parse_http_more(const char *text, HttpScan *scan);

// parse_http_more once the ACS has closed the connection behind text: a
// body that runs to the close ends there (HTTP_RES_EMPTY when there is
// none, else HTTP_RES_OK); a message that is still incomplete otherwise
// stays HTTP_RES_INCOMPLETE.
CPE_API int parse_http_closed(const char *text, HttpScan *scan);

// The body of the message text: what follows the empty line that ends its
// header, found by the one rule that every reader of the header follows (a
// line ends with LF, a CR before it ignored, so bare-LF and mixed line ends
// are taken as CRLF). NULL when the header has not ended or text is NULL.
CPE_API const char *http_body(const char *text);

// Replaces the chunked body of the message text by its plain data behind the
// unchanged header, in place (the data is always shorter than its chunked
// form, so any body that arrived fits). Chunk extensions and trailers are
// dropped; the body must end with the empty line after the trailers. 0, or
// -1 when the chunks are malformed or incomplete or a size has more than 7
// hex digits (the text is then unchanged). chunked_flag is 0 afterwards
// either way.
CPE_API int merge_chunked_body(char *text);

// Copies the line that starts at text, up to but not including the first
// carriage return or line feed, into out of size bytes, cut to fit with its
// terminator. Its copied length (0 for an empty line or a missing argument).
CPE_API int get_header_line(char *out, int size, const char *text);

// Stores the cookies of one Set-Cookie (kind 11) or Set-Cookie2 (kind 12)
// header value. 0 when every cookie was stored, 7 otherwise (refused name,
// unknown attribute, a field too long, table full, unknown kind); cookies
// stored before a failure stay.
CPE_API int parse_cookie(const char *value, int kind);

CPE_C_END
