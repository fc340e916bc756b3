// HTTP authentication of the agent to its servers: Basic and Digest (MD5 and
// MD5-sess), the base64 encoder, the Digest calculation and MD5.
//
// The ACS session keeps its scheme and challenge in acs_auth_type and
// acs_digest_info; the file-transfer clients keep DigestInfo records of their
// own and read their servers' challenges with the same parser, and the
// connection-request server uses the Digest calculation to check the ACS's
// credentials. The builders, the calculation and the challenge readers other
// than parse_auth_info keep their state in the caller's record and on the
// stack, so they may run in several threads at once. The session's globals
// are touched only by the session's handler thread (one session at a time),
// so they have no lock.
//
// No function here logs a password, the Basic credentials or a Digest
// response.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "cpe_api.h"

// Field capacities of DigestInfo, terminator included.
#define DIGEST_NONCE_SIZE 200
#define DIGEST_CNONCE_SIZE 200
#define DIGEST_USERNAME_SIZE 76
#define DIGEST_REALM_SIZE 100
#define DIGEST_PASSWORD_SIZE 48
#define DIGEST_ALGORITHM_SIZE 40
#define DIGEST_NC_SIZE 9
#define DIGEST_METHOD_SIZE 20
#define DIGEST_QOP_SIZE 12
#define DIGEST_URI_SIZE 200
#define DIGEST_OPAQUE_SIZE 200

// Hex digits of a fresh client nonce (gen_digest_cnonce).
#define DIGEST_CNONCE_HEX_LEN 32

// Room for any Authorization line that get_digest_auth_info can write from a
// DigestInfo whose fields fit their capacities (each quoted text escaped).
#define DIGEST_AUTH_LINE_SIZE 2560
// Room for any Basic Authorization line that get_basic_auth_info writes.
#define BASIC_AUTH_LINE_SIZE 160
// Longest user ":" password text for Basic: its base64 form is 124 characters.
#define BASIC_CREDENTIALS_MAX 93

// acs_auth_type values.
#define ACS_AUTH_NONE 0
#define ACS_AUTH_BASIC 1
#define ACS_AUTH_DIGEST 2

// parse_auth_info results (the same numbers as parse_http_header's).
#define AUTH_CHALLENGE_OK 1
#define AUTH_CHALLENGE_UNUSABLE 9
// auth_pick_challenge: the head has no WWW-Authenticate header.
#define AUTH_NO_CHALLENGE -1

// MD5 as a hex text: 32 lower-case digits and the terminator.
#define HASHHEXLEN 32
typedef char HASHHEX[HASHHEXLEN + 1];
#define HASHLEN 16
typedef unsigned char HASH[HASHLEN];

// The state of one Digest exchange; every text field terminated within the
// capacity above. The first ten fields are in the order the other modules
// know; opaque (the challenge's opaque value, sent back unchanged) and
// stale follow.
typedef struct DigestInfo {
    char nonce[DIGEST_NONCE_SIZE];         // server nonce from the challenge
    char cnonce[DIGEST_CNONCE_SIZE];       // client nonce
    char username[DIGEST_USERNAME_SIZE];   // user name
    char realm[DIGEST_REALM_SIZE];         // realm from the challenge
    char password[DIGEST_PASSWORD_SIZE];   // password
    char algorithm[DIGEST_ALGORITHM_SIZE]; // "MD5", "MD5-sess" or empty (none given)
    char nc[DIGEST_NC_SIZE];               // nonce count, eight hex digits
    char method[DIGEST_METHOD_SIZE];       // HTTP method that enters the digest
    char qop[DIGEST_QOP_SIZE];             // "auth", "auth-int" or empty
    char uri[DIGEST_URI_SIZE];             // request URI that enters the digest
    char opaque[DIGEST_OPAQUE_SIZE];       // opaque from the challenge, or empty
    int stale; // 1: the challenge said stale=true (the answer was right, its nonce old)
} DigestInfo;

// An MD5 computation in progress (OpenSSL's digest context underneath).
typedef struct MD5Context {
    void *evp; // EVP_MD_CTX, or NULL when MD5Init failed
} MD5Context;

CPE_C_BEGIN

// Scheme for requests to the ACS: ACS_AUTH_NONE, _BASIC or _DIGEST. Set by
// parse_auth_info on a 401, read by gen_auth_header, set back to 0 by the
// session handler when a session ends other than by a 401.
CPE_API extern int acs_auth_type;
// The ACS's Digest challenge and the values of the next Authorization line.
CPE_API extern DigestInfo acs_digest_info;
// Digest requests sent to the ACS in this session; the session handler sets
// it to 0 at the start of every session.
CPE_API extern uint16_t digest_nc_count;

// MD5 of RFC 1321, through OpenSSL. MD5Init: 0, or -1 when no digest
// context can be made. MD5Update feeds len bytes (a failure releases the
// context, so that Final reports it). MD5Final writes the 16-byte digest and
// releases the context: 0, or -1 (16 zero bytes written) when the context
// was never made or failed. The context may be initialised again afterwards.
CPE_API int MD5Init(MD5Context *ctx);
CPE_API void MD5Update(MD5Context *ctx, const unsigned char *input, unsigned int len);
CPE_API int MD5Final(unsigned char digest[16], MD5Context *ctx);

// The 16 bytes of bin as 32 lower-case hex digits, terminated, in hex.
CPE_API void CvtHex(const HASH bin, HASHHEX hex);

// HA1 of the Digest calculation: MD5 of user ":" realm ":" password, and for
// the algorithm "MD5-sess" (any case) MD5 of that raw digest ":" nonce ":"
// cnonce. All texts terminated (NULL counts as empty). 0, or -1 when MD5 is
// not available (hex is then empty).
CPE_API int DigestCalcHA1(const char *alg, const char *user, const char *realm,
                          const char *password, const char *nonce, const char *cnonce,
                          HASHHEX hex);

// The Digest response: MD5 of ha1 ":" nonce ":" [nc ":" cnonce ":" qop ":"]
// HA2, the bracket only when qop is not empty; HA2 is MD5 of method ":" uri,
// for the qop "auth-int" (any case) followed by ":" hentity (NULL counts as
// empty). 0, or -1 when MD5 is not available (response is then empty).
CPE_API int DigestCalcResponse(const HASHHEX ha1, const char *nonce, const char *nc,
                               const char *cnonce, const char *qop, const char *method,
                               const char *uri, const HASHHEX hentity, HASHHEX response);

// Standard base64 of len bytes of in, with "=" padding, terminated, into
// out of out_size bytes. The number of characters written (a multiple of
// 4), or -1 when out cannot hold them with the terminator (out is then the
// empty text, when out_size is not 0).
CPE_API int base64_encode(char *out, const unsigned char *in, int len, size_t out_size);

// Writes the line "Authorization: Basic " and the base64 of user ":" password
// (no line end) into out of out_size bytes (BASIC_AUTH_LINE_SIZE is enough).
// 0; -1 for a missing argument, a user ":" password text of more than
// BASIC_CREDENTIALS_MAX characters or a line that does not fit (out is then
// empty). The credentials are not logged.
CPE_API int get_basic_auth_info(char *out, const char *user, const char *password,
                                size_t out_size);

// Computes the Digest response from info (the caller fills nonce, cnonce,
// username, realm, password, algorithm, nc, method, qop, uri and optionally
// opaque) and writes the line, without line end, into out of out_size bytes
// (DIGEST_AUTH_LINE_SIZE is enough):
//   Authorization: Digest username="U", realm="R", qop="Q", algorithm="A",
//   uri="URI", nonce="N", nc=NC, cnonce="C", response="RESP"
// on one line, without the algorithm pair when the algorithm is empty, and
// followed by `, opaque="O"` when opaque is not empty. Each quoted value is
// written as an RFC 7230 quoted-string ('"' and '\\' escaped); the digest
// is computed over the values themselves. For the qop
// "auth-int" the entity hash is that of an empty body. A field that is not
// terminated within its capacity is read up to it. 0; -1 for a missing
// argument, no MD5, or a line that does not fit (out is then empty). The
// password and the response are not logged.
CPE_API int get_digest_auth_info(const DigestInfo *info, char *out, size_t out_size);

// Writes a fresh client nonce, DIGEST_CNONCE_HEX_LEN lower-case hex digits
// from the system's random source, into out of size bytes. 0, or -1 when
// size is too small or the random source fails (out is then empty).
CPE_API int gen_digest_cnonce(char *out, size_t size);

// Reads the value of the ACS's WWW-Authenticate header (the text after the
// colon, up to the line end or the end of the text) into info, which the
// caller has zeroed. The value is a list of challenges (RFC 7235); a Digest
// challenge (scheme in any case) is taken before a Basic one. Basic sets
// acs_auth_type to ACS_AUTH_BASIC, but only when the session runs over TLS
// (conn_mode 1): Basic credentials never travel in the clear. Digest sets
// ACS_AUTH_DIGEST and reads its directives realm, nonce, qop, algorithm,
// opaque and stale (info->stale 1 for the value true, any case), quoted (RFC 7230 quoted-strings, backslash escapes undone) or
// not; a qop list yields "auth" when it offers it; then cnonce becomes a
// fresh client nonce, nc "00000001", method "POST" and uri acs_path. A
// directive value too long for its field makes the challenge unusable
// (nothing is cut).
// AUTH_CHALLENGE_OK, or AUTH_CHALLENGE_UNUSABLE for no Digest or Basic
// challenge, Basic alone over plain HTTP, an algorithm other than MD5 and
// MD5-sess, a qop list without "auth", an unterminated quoted value or an
// over-long value; acs_auth_type is set only on AUTH_CHALLENGE_OK. Session
// handler thread.
CPE_API int parse_auth_info(const char *challenge, DigestInfo *info);

// The Digest directives of params (a challenge's text after the word
// "Digest", up to the line end or the next challenge of the list) into
// info, which the caller has zeroed, read as parse_auth_info reads them;
// the record is then completed with a fresh client nonce, nc "00000001",
// method and uri, ready for get_digest_auth_info. For the file-transfer
// clients; touches no session state. AUTH_CHALLENGE_OK or
// AUTH_CHALLENGE_UNUSABLE (as above, or a method or uri too long for its
// field).
CPE_API int parse_digest_params(const char *params, DigestInfo *info, const char *method,
                                const char *uri);

// The challenge to answer among the header lines at headers (a response's
// head, with or without its status line, read up to the empty line that
// ends it): of the WWW-Authenticate headers (name in any case), each a list
// of challenges, the first that offers Digest, else the first that offers
// Basic, else the first. Its value (the text after the colon and blanks)
// goes to *value; when it offers Digest and digest_params is not NULL, the
// parameters of its first Digest challenge (the text after the word
// "Digest", as parse_digest_params takes them) go to *digest_params.
// ACS_AUTH_DIGEST, ACS_AUTH_BASIC or ACS_AUTH_NONE for what that header
// offers; AUTH_NO_CHALLENGE (nothing set) when there is no WWW-Authenticate
// header or headers is NULL. For the parser of the ACS's 401 and the
// transfer clients; touches no session state.
int auth_pick_challenge(const char *headers, const char **value, const char **digest_params);

CPE_C_END
