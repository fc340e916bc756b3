// The connection of a file transfer (Download, Upload) to its file server:
// the URL split and checked, a TCP socket bound to the management address,
// plain or TLS by the URL's scheme with the agent's certificate files, the
// transfer's overall deadline, and the file server's 401 challenge read
// into a DigestInfo.
//
// Transfers run one at a time (at the end of a session or at start-up), on
// the thread that runs the task queue. No locks; results as stated below.
#pragma once

#include <openssl/ssl.h>
#include <stddef.h>

#include "auth.h"
#include "cpe_api.h"

#define TRANSFER_HOST_SIZE 257
#define TRANSFER_ADDR_SIZE 64
#define TRANSFER_PORT_SIZE 16
#define TRANSFER_PATH_SIZE 257

// Fault code of a transfer that could not be set up.
#define TRANSFER_FAULT_INTERNAL 9002

// transfer_send and transfer_recv: the transfer's deadline has passed.
#define TRANSFER_PAST_DEADLINE -5

// A transfer may take TRANSFER_DEADLINE_BASE_S seconds plus its size at
// TRANSFER_MIN_RATE bytes a second (both shortened by the time scale), so
// that a server that trickles cannot hold the task queue for good.
#define TRANSFER_DEADLINE_BASE_S 60
#define TRANSFER_MIN_RATE 10240

// What a file server's 401 asks for (read_transfer_challenge).
#define CHALLENGE_DIGEST 0  // a usable Digest challenge, read into the record
#define CHALLENGE_BASIC 1   // Basic
#define CHALLENGE_OTHER 2   // another scheme
#define CHALLENGE_NONE -1   // no WWW-Authenticate header
#define CHALLENGE_BAD -2    // a Digest challenge that cannot be used

// One connection to a file server.
typedef struct TransferConn {
    char host[TRANSFER_HOST_SIZE]; // the URL's host as written (Host header)
    char addr[TRANSFER_ADDR_SIZE]; // its IPv4 address
    char port[TRANSFER_PORT_SIZE]; // port text (80 or 443 when the URL has none)
    char path[TRANSFER_PATH_SIZE]; // request path ("/" when none)
    int scheme;                    // 0 "http://", 1 "https://", -1 none
    int no_port;                   // 1 when the URL gave no port
    int sock;                      // -1 when closed
    int tls;                       // 1 when the connection runs over TLS
    SSL *ssl;
    SSL_CTX *ctx;
    long long deadline_ms;         // monotonic ms (cpe_now_ms) the transfer
                                   // must end by; 0 none
} TransferConn;

// The log texts of transfer_connect, each with its line end; connected may
// be NULL (not logged).
typedef struct TransferTexts {
    const char *no_socket;
    int no_socket_level;
    const char *bind_failed;
    const char *connect_failed;
    const char *connected;
} TransferTexts;

CPE_C_BEGIN

// Splits url into conn (sock -1, nothing connected, no deadline). A URL whose host or
// path holds a control character or a blank is refused before anything is
// resolved: it could change the request that is written. 0, or -1 (logged
// "Get file server ip and name unsuccessfully\n").
CPE_API int transfer_split_url(const char *url, TransferConn *conn);

// Opens the connection of a split conn: a TCP socket bound to the
// management address (port 0), connected by connect_auth with the agent's
// CA, client certificate and client key files, TLS when the scheme asks for
// it. Logs with texts. 0, or TRANSFER_FAULT_INTERNAL (logged; nothing is
// left open).
CPE_API int transfer_connect(TransferConn *conn, const TransferTexts *texts);

// Sets the deadline of a transfer of size bytes from now (see
// TRANSFER_DEADLINE_BASE_S). It holds across the connections of conn
// until conn is split again.
CPE_API void transfer_set_deadline(TransferConn *conn, unsigned long long size);

// Takes the connection down: TLS shutdown first, then the socket. Safe on a
// closed conn.
CPE_API void transfer_close(TransferConn *conn);

// sock_send and sock_recv on the connection (their results), each wait cut
// to what is left before the deadline; TRANSFER_PAST_DEADLINE once it has
// passed.
CPE_API int transfer_send(TransferConn *conn, const char *data, int length, int wait);
CPE_API int transfer_recv(TransferConn *conn, char *buf, int max, int wait);

// Reads the challenges of the 401 answer's head (every WWW-Authenticate
// header, each a list of challenges) and picks Digest when one is offered,
// else Basic: for Digest its directives go into info (zeroed here),
// completed for method, uri, user and password (cut to their fields) and
// ready for get_digest_auth_info. CHALLENGE_* above.
CPE_API int read_transfer_challenge(const char *answer, DigestInfo *info, const char *method,
                                    const char *uri, const char *user, const char *password);

// The status code of a file server's answer ("HTTP/x.y NNN ..."), 0 when
// the answer does not begin with a status line.
CPE_API int transfer_status(const char *answer);

// url as a log record may show it: the user-info of its authority
// ("user:password@") replaced by "***@", cut to fit out (size bytes).
CPE_API void transfer_log_url(const char *url, char *out, size_t size);

CPE_C_END

#ifdef __cplusplus
#include <string>

// The same as a string, for log records that show several URLs.
inline std::string transfer_log_url(const char *url)
{
    char out[TRANSFER_PATH_SIZE + TRANSFER_HOST_SIZE];
    transfer_log_url(url, out, sizeof out);
    return out;
}
#endif
