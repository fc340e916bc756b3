// The connection-request server: the small HTTP server on which the ACS asks
// the agent to open a session.
//
// One detached thread (conn_req_ser) listens on the connection-request port
// of the agent configuration record, drops connections that do not arrive
// on the management address, and demands HTTP Digest authentication (realm
// "DigAuth", algorithm MD5, qop "auth") against the configured
// connection-request user name and password. An authenticated GET is
// answered 200, sets "connectionrequeststatus" of "/var/hgstatus" to "2",
// queues "6 CONNECTION REQUEST" and posts SEM_INFORM.
//
// Slow clients: the thread reads up to CRS_CONNS_MAX connections at once,
// at most CRS_CONNS_PER_ADDR of them from one client address, and decides
// on each request as soon as its header is complete, so that no request
// waits behind a connection still sending. A request header must arrive
// whole (in any number of segments) within CRS_BUF_SIZE - 1 bytes, and each
// connection has one deadline, CRS_DEADLINE_MS (scaled), for sending it and
// the drain of what follows. A new connection from an address that holds
// its share takes the place of that address's oldest; one that finds the
// table full takes the place of the oldest connection of the address that
// holds the most places, never an address's only one (when every address
// holds one, the new connection is closed). Either is read once more first
// and served when that completes its request; so is a connection whose
// deadline has come. So keeping one client out takes about as many other
// addresses as there are places.
//
// Outcomes: only the ACS's requests are recorded: one accepted ("2"), and
// one whose Digest Authorization names the configured user and fails ("1":
// malformed, or its answer could not be written); a 401 records nothing.
// A request that is not an attempt by the ACS (a malformed request line or
// header, an over-long header, an Authorization that is not Digest or
// names another user) still gets its 400 or 401 (or, for an unusable
// Authorization, no answer), and a connection closed without a request
// (out of time, also while the rest of an over-long header is drained;
// replaced; ended before sending anything or within a header line) gets
// nothing; both leave "connectionrequeststatus" as it is and are logged at
// debug level, as are connections on another local address than the
// management one, which are closed at once, and at most once a minute
// (scaled) one error-level line sums them up. The ACS's failed requests,
// and connections while no management address is usable, are logged at
// error level at most CRS_FAILURE_LINES_MAX times a minute (scaled), the
// rest at debug level and in that summary, so that no flood pushes the
// older records out of the log. The status key is written only when its value changes.
// Failed accepts never end the thread: after each of a run of them it
// accepts nothing for a while, longer after each, up to
// CRS_ACCEPT_RETRY_MAX_MS (scaled).
//
// Replay protection: a nonce carries its issue time and a serial number,
// encrypted under a key drawn at start-up, and a keyed hash (HMAC-SHA-256
// under a second secret) over them and the client's IPv4 address, so the
// server keeps nothing for the nonces it issues, no client asking for
// challenges can void another's, and a nonce tells nobody the uptime or
// the number of challenges. A nonce is accepted once, from the address it
// was issued to, within CRS_NONCE_LIFETIME_MS (scaled): the nonces accepted
// within their lifetime are recorded, at most CRS_ACCEPTED_NONCES_MAX, and
// while that record is full a further answer gets a new challenge. The
// client's nc must be eight hex digits and the uri must equal the path of
// the request line. The nonce, its hash and the Digest response are
// compared in constant time.
//
// s_nonce, the secrets, the record of accepted nonces, the table of
// connections, the parsed Authorization fields and the request being
// decided on are touched by the server thread alone (it draws the secrets
// before it serves, so that a random source not yet ready holds back only
// the challenges); s_date is also written by the alarm code of the local
// management interface. The connection-request password, the nonce secrets
// and the client's Digest response are never logged.
#pragma once

#include <netinet/in.h>
#include <stdint.h>

#include "cpe_api.h"

#define CRS_BUF_SIZE 2048          // request read buffer and answer buffer
#define CRS_NONCE_SIZE 64          // s_nonce: 63 characters and terminator
#define CRS_NONCE_LEN 63
#define CRS_DATE_SIZE 32           // s_date: ctime text without its line feed
#define CRS_AUTH_FIELD_SIZE 100    // each ConnReqAuth field: 99 characters
#define CRS_DEADLINE_MS 2000       // read and drain of one connection, before the time scale
#define CRS_NONCE_LIFETIME_MS 30000 // of a nonce, before the time scale
#define CRS_ACCEPTED_NONCES_MAX 128 // accepted nonces recorded within their lifetime
#define CRS_CONNS_MAX 16           // connections served at once
#define CRS_CONNS_PER_ADDR 4       // of them from one client address
#define CRS_LISTEN_BACKLOG 5
#define CRS_ACCEPT_RETRY_MIN_MS 100  // no accept after the first failed one, before the time scale
#define CRS_ACCEPT_RETRY_MAX_MS 5000 // the longest such pause, after a run of failures
#define CRS_STRAY_SUMMARY_MS 60000   // between two summaries of connections without a request
#define CRS_FAILURE_LINES_MAX 3      // error-level lines of one kind of failure in such a minute
#define CRS_KEEPALIVE_IDLE 120
#define CRS_KEEPALIVE_INTERVAL 10
#define CRS_KEEPALIVE_COUNT 3

// verify_conn_req results.
#define CRS_VERIFY_FAILED -1 // no valid request (400 or no answer)
#define CRS_VERIFY_OK 0      // authenticated; 200 written
#define CRS_VERIFY_CHALLENGE 1 // 401 written

// parse_authorization_line results.
#define CRS_AUTH_MALFORMED -1
#define CRS_AUTH_ACCEPTED 0
#define CRS_AUTH_REJECTED 1

// The parsed Authorization header of one request; every field a terminated
// text, empty when the header did not carry it.
typedef struct ConnReqAuth {
    char username[CRS_AUTH_FIELD_SIZE];
    char realm[CRS_AUTH_FIELD_SIZE];
    char qop[CRS_AUTH_FIELD_SIZE];
    char algorithm[CRS_AUTH_FIELD_SIZE];
    char uri[CRS_AUTH_FIELD_SIZE];
    char nonce[CRS_AUTH_FIELD_SIZE];
    char nc[CRS_AUTH_FIELD_SIZE];
    char cnonce[CRS_AUTH_FIELD_SIZE];
    char response[CRS_AUTH_FIELD_SIZE];
} ConnReqAuth;

CPE_C_BEGIN

// Fixed texts of the challenge and the answers.
CPE_API extern const char *s_realm;        // "DigAuth"
CPE_API extern const char *s_algorithm;    // "MD5"
CPE_API extern const char *s_qop;          // "auth"
CPE_API extern const char *s_domain;       // "/"
CPE_API extern const char *s_display_text; // "Connection Request OK": body of 200 and 400

// The nonce of the last 401 answer (63 base64 characters), empty until the
// first 401 and when no secret could be drawn. Any nonce this server issued
// to the client and has not yet accepted is good within its lifetime, not
// only this one. Server thread only.
CPE_API extern char s_nonce[CRS_NONCE_SIZE];
// Time of the last answer as ctime gives it (local time), without the line
// feed. Written by gen_date and by the alarm code; readers take at most
// CRS_DATE_SIZE - 1 characters.
CPE_API extern char s_date[CRS_DATE_SIZE];

// Creates the detached server thread conn_req_ser. 0, or -1 after logging
// the cause (module "handler", level 1). Called once, by the start-up.
CPE_API int init_CRS(void);

// Thread entry (arg unused): takes the port from a copy of the agent
// configuration record once, opens a listening TCP socket on descriptor 5
// or above (lower ones are kept open), binds it to the any-address (retried
// every 3 s, scaled), listens with a backlog of 5, draws the nonce secrets
// (waiting for the system's random source; when none can be drawn the
// server still runs, logged, and its challenges carry an empty nonce that
// nothing answers) and then serves connections for ever, several at once;
// accepts none while tr069enable_flag is 0 (looked at every 10 s at the
// latest). After the n-th failed accept in a row it accepts nothing for
// CRS_ACCEPT_RETRY_MIN_MS doubled n - 1 times, at most
// CRS_ACCEPT_RETRY_MAX_MS (scaled), and serves on; an accept that succeeds
// ends the run. Ends the thread (listening socket closed) only when a
// socket option or listen fails; returns NULL then.
CPE_API void *conn_req_ser(void *arg);

// Switches TCP keep-alive on for sock: SO_KEEPALIVE, then TCP_KEEPIDLE
// idle, TCP_KEEPINTVL interval and TCP_KEEPCNT count. 0, or -1 after a
// level-0 log line (negative sock, or the first option refused).
CPE_API int setSoketfdKeepalive(int sock, int idle, int interval, int count);

// 0 when the accepted connection sock may be served: its local address is
// the ip of tr069_ipaddr1 and the peer (peer, as accept gave it) comes from
// another address. -1 otherwise, also when getsockname fails, peer is NULL
// or the management address does not parse. A connection on another
// address, and one while no management address is usable once
// CRS_FAILURE_LINES_MAX of those were logged at error level in a minute
// (scaled), are logged at debug level and counted in the summary (anyone
// who reaches the port can open them); the others are logged at error
// level. Server thread only.
CPE_API int VerfyConnserverAddr(int sock, const struct sockaddr_in *peer);

// Serves one accepted connection (verify_conn_req) and records its outcome:
// accepted: "connectionrequeststatus" "2", ReverseConnSucceedEventHandle,
// "6 CONNECTION REQUEST" queued with an empty command key, SEM_INFORM
// posted; failed with a Digest Authorization naming the configured user:
// "connectionrequeststatus" "1", ReverseConnFailedEventHandle, one line,
// at error level for at most CRS_FAILURE_LINES_MAX of them a minute
// (scaled), the rest at debug level and counted in the summary;
// challenged (401), a stranger's request (see above) or no request read
// (nothing came, the time ran out, the header was cut short): nothing,
// logged at debug level. The key is written only when its
// value changes. 0 (accepted or challenged), -1 (failed, a stranger's or
// no request). Does not close sock. Takes the event-list locks through
// add_event; the caller holds none.
CPE_API int str_process(int sock);

// Reads one request from sock, waiting for it (the header in as many
// segments as it comes, within CRS_BUF_SIZE - 1 bytes, ended as the agent
// ends the ACS's: a line ends at its LF, a CR before it ignored; after a
// full buffer, the rest is drained) and writes the answer with one send:
// 400 for an unusable request line or an over-long header, 401 without or
// with rejected credentials, 200 for an accepted Digest answer; no answer
// when nothing arrives, the reading and draining pass CRS_DEADLINE_MS
// (scaled, logged), the Authorization header is not Digest or malformed,
// or the header is cut short.
// CRS_VERIFY_FAILED (also when the answer could not be written whole, and
// for a request that is not the ACS's, whatever its answer), CRS_VERIFY_OK
// or CRS_VERIFY_CHALLENGE. Server thread only.
CPE_API int verify_conn_req(int sock);

// 0 when line (a terminated request line) is "GET <path> <version>" with
// blanks between: method shorter than 10 characters and exactly "GET",
// path shorter than CRS_BUF_SIZE characters; -1 otherwise (logged at
// debug level).
CPE_API int parse_first_line(const char *line);

// Checks the value of an Authorization header (text after the colon,
// terminated, without line end) against the nonces issued to the client
// and the path of the request line that verify_conn_req is serving and the
// configured connection-request credentials (a fresh copy of the agent
// configuration record), and writes the answer into answer (CRS_BUF_SIZE
// bytes): CRS_AUTH_ACCEPTED with the 200 answer (a new s_date; the nonce is
// used up); CRS_AUTH_REJECTED with a 401 answer and a new nonce for the
// client, also when CRS_ACCEPTED_NONCES_MAX nonces are recorded within
// their lifetime, and when the user name is not the configured one;
// CRS_AUTH_MALFORMED (answer empty) when the scheme is not "Digest" (the
// scheme and the parameter names are read in any case, the values exactly), a
// quoted value is not closed or is followed by more than blanks before the
// next comma, a pair has no "=", or a known field's value has more than 99
// characters. Notes for verify_conn_req whether the header named the
// configured user (an absent user name counts as empty). Server thread
// only.
CPE_API int parse_authorization_line(const char *value, char *answer);

// Writes the 401 answer, with a new s_date and a new s_nonce issued to the
// client being served, into buf (CRS_BUF_SIZE bytes). Its length. Server
// thread only.
CPE_API int gen_401_package(char *buf);

// Replaces s_nonce with a new nonce (63 characters of the base64 alphabet)
// for the client being served. 0, or -1 when no secret could be drawn
// (s_nonce is then empty). Server thread only.
CPE_API int gen_nonce(void);

// Replaces s_date with the current local time in ctime form without its
// line feed.
CPE_API void gen_date(void);

CPE_C_END

// Internal to the server's files (server thread only).

// What a nonce carries besides its hash.
struct CrsNonceStamp {
    long long issued_ms; // cpe_now_ms at the 401
    uint64_t serial;     // one more for every nonce issued since start-up
};

// Draws the secrets of the nonces from the system's random source, waiting
// until it is ready. 0, or -1 (logged) when it fails: no nonce can then be
// made or accepted.
int crs_nonce_init(void);
// Writes a new nonce for client (an IPv4 address in network order) into
// out (CRS_NONCE_SIZE bytes). 0, or -1 without a secret (out is then empty).
int crs_nonce_make(uint32_t client, char *out);
// true when nonce was made by this server for client, its lifetime has not
// passed and it has not been accepted; *stamp is then what it carries.
bool crs_nonce_fresh(uint32_t client, const char *nonce, CrsNonceStamp *stamp);
// Records the nonce of stamp as accepted, so that it is refused from now
// on. 0, or -1 (logged) when CRS_ACCEPTED_NONCES_MAX nonces are recorded
// within their lifetime: the answer must then be refused.
int crs_nonce_accept(const CrsNonceStamp *stamp);

// crs_conn_step: the request is not complete and its time has not run out.
#define CRS_CONN_PENDING 2
// crs_conn_step: closed without a request (nothing came, the time ran out,
// the header was cut short); verify_conn_req gives CRS_VERIFY_FAILED for it.
#define CRS_CONN_NO_REQUEST 3
// crs_conn_step: a request that is not an attempt by the ACS, answered as
// due (see above); verify_conn_req gives CRS_VERIFY_FAILED for it.
#define CRS_CONN_STRANGER 4

// A connection whose request is being read.
struct CrsConn {
    int fd;
    uint32_t client;        // peer's IPv4 address, network order
    long long opened_ms;    // cpe_now_ms at the accept
    long long deadline_ms;  // for the request and the drain after it
    long long pause_end_ms; // draining: the request is decided on once input pauses till then
    size_t got;             // bytes in req
    size_t dropped;         // bytes drained after a full req
    bool draining;          // req is full; what follows is dropped
    char req[CRS_BUF_SIZE]; // the request so far, terminated
};

// Starts c for the accepted socket fd of client: empty, its deadline
// CRS_DEADLINE_MS (scaled) from now.
void crs_conn_start(CrsConn *c, int fd, uint32_t client);
// The cpe_now_ms time at which c must be stepped even without input.
long long crs_conn_wake_ms(const CrsConn *c);
// Moves c on: reads once when input is true (the socket is readable or
// failed) or its deadline has come, then, when the request is complete,
// drained, ended by the peer or out of time, decides on it and sends its
// answer like verify_conn_req.
// A pause of the drain is judged by a read, not by input alone: a client
// still sending is never taken to have paused. CRS_CONN_PENDING,
// CRS_CONN_NO_REQUEST, CRS_CONN_STRANGER or a CRS_VERIFY_* result; the
// caller closes fd.
int crs_conn_step(CrsConn *c, bool input);
// Serves the one connection sock (waiting for it): crs_conn_step's result.
int crs_conn_serve(int sock);
// The client address of sock in network order; 0 when it cannot be read.
uint32_t crs_peer_address(int sock);
