// The agent's HTTP requests to the ACS: one POST per transport buffer, the
// header written first with a ten-blank Content-Length placeholder, the SOAP
// envelope serialised straight behind it, the length patched in place.
//
// Everything here runs in the session's handler thread only (one session at
// a time), so the cookie table, acs_auth_type and the Digest state it reads
// need no lock. get_agent_conf takes the configuration record's lock.
#pragma once

#include <mxml.h>
#include <stddef.h>

#include "comm.h"
#include "cpe_api.h"

// The Content-Length placeholder: ten blanks.
#define HTTP_CNT_LEN_PLACEHOLDER "          "

CPE_C_BEGIN

// Writes the whole request for the reply tree root (header, body, corrected
// Content-Length) into buf, a message text of QBUF_TEXT_SIZE bytes. root is
// always deleted and xmlroot reset. The length of the text, or -1 when the
// header or the body cannot be made.
CPE_API int build_send_data(mxml_node_t *root, char *buf);

// gen_http_header into buf, then save_soap_body behind it. The body length
// (0 for an empty body), or -1. root is always deleted and xmlroot reset.
CPE_API int gen_http_packet(mxml_node_t *root, char *buf);

// Writes the request header (request line, Host, User-Agent, Content-Length
// placeholder, Connection, Content-Type, SOAPAction, the cookie lines when
// the ACS set cookies, the Authorization line when acs_auth_type is not 0,
// the empty line) into buf of QBUF_TEXT_SIZE bytes. Its length, or -1 when the
// Authorization line cannot be made or the header does not fit.
CPE_API int gen_http_header(char *buf);

// Serialises the envelope of root (without whitespace between elements and
// without the XML declaration) into buf behind the header of hdr_len bytes,
// within QBUF_TEXT_SIZE. Without an envelope the body is empty. When the
// envelope cannot be written or does not fit, a fault reply (9001, or 9004
// for an envelope too large for the buffer) from a new reply root is written
// in its place. root is always deleted and xmlroot reset. The body length
// (0 for none), or -1 when even the fault reply cannot be written.
CPE_API int save_soap_body(char *buf, mxml_node_t *root, int hdr_len);

// Writes body_len in decimal at the first run of ten blanks in the message
// buf and closes the text up behind it ("Content-Length:512"). 0, or -1
// (logged) when the placeholder is missing.
CPE_API int revise_http_cnt_len(char *buf, int body_len);

// Sets xmlroot to none; called whenever the reply tree has just been deleted.
CPE_API void reset_xmlroot(void);

// Appends the cookie lines (each ending "\r\n") built from cookie_table to the
// terminated text out of out_size bytes. 0, or -1 when they do not fit (out
// is then unchanged).
CPE_API int gen_cookie_info(char *out, size_t out_size);

// Appends the Authorization line for the ACS and "\r\n" to the terminated
// text out of out_size bytes: Basic with the configured ACS credentials (only
// over TLS), or Digest from acs_digest_info with the nonce count raised by
// one. 0, or -1 (out unchanged) for Basic over plain HTTP, credentials too
// long for the Digest record or the Basic line, or a line that does not fit.
CPE_API int gen_auth_header(char *out, size_t out_size);

CPE_C_END

// Writes the request again with the same body (len bytes at body) behind a
// header made anew into buf of QBUF_TEXT_SIZE bytes, so that it carries the
// cookies and the Authorization line that stand now. The length of the
// text, or -1 when the header cannot be made or the request does not fit.
int build_request_again(const char *body, size_t len, char *buf);
