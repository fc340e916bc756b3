// Connection set-up to a server over plain TCP or TLS, and TLS teardown.
//
// TLS: one attempt with the version-flexible client method, TLS 1.2 at the
// least. The server's certificate is always verified, against the CA file
// when one exists (a device path) or else the system trust store, and its
// name is checked against the URL's host (or the address when the host is
// an IP literal or not given). The client certificate and key are used when
// their files exist; the key's pass phrase is read from the first line of
// the file conf_dir + "client_key_pass" (default "kelmor" when that file is
// missing or empty) and is never logged. The TCP connect and the handshake
// each have a 30-second limit (scaled). A TLS connection leaves its socket
// non-blocking: sock_send and sock_recv wait for it themselves.
//
// Set-ups of the session and of the file-transfer clients never run at the
// same time.
#pragma once

#include <openssl/ssl.h>
#include <pthread.h>

#include "cpe_api.h"

#define CLIENT_KEY_PASS_FILE "client_key_pass"
#define CLIENT_KEY_PASS_DEFAULT "kelmor"
#define CONNECT_TIMEOUT 30 // seconds, TCP connect and TLS handshake each

CPE_C_BEGIN

// Connects *sock (a TCP socket, already bound) to ip:port.
//   conn_mode_flag 0 "http://": plain TCP.
//                  1 "https://": TLS only; no plain fall-back.
//                  -1 no scheme: TLS, and when that fails plain TCP on the
//                  replacement socket, to port 80 when *no_port_flag is 1.
//   conn_mode      out: 1 TLS, 0 plain.
//   host           the URL's host as written, for the certificate's name
//                  check (NULL or "": ip is checked).
// ca, cert, key are device paths (empty or missing file: not configured).
// 0 connected (on TLS *ssl and *ctx belong to the caller until ssl_close);
// -1 not connected. After a failed TLS attempt *sock is a new unconnected
// socket that the caller closes.
CPE_API int connect_auth(const char *ip, int port, int *sock, SSL **ssl, SSL_CTX **ctx,
                         const char *ca, const char *cert, const char *key, int *conn_mode_flag,
                         int *conn_mode, int *no_port_flag, const char *host);

// One TLS set-up (init_socket_ssl_mode). 0 up with *conn_mode 1; -1 with
// *conn_mode 0, what the attempt created freed and *sock replaced by a new
// unconnected socket (-1 there when that socket could not be made).
CPE_API int ssl_auth(const char *ip, int port, int *sock, SSL **ssl, SSL_CTX **ctx,
                     const char *ca, const char *cert, const char *key, int *conn_mode,
                     const char *host);

// TCP connect (30 s) and TLS handshake (30 s) on *sock. 0 up (*ssl, *ctx
// set); -2 the TCP connect timed out; -1 any other failure (objects created
// are left in *ssl, *ctx for the caller to free; NULL when none).
CPE_API int init_socket_ssl_mode(const char *ip, int port, int *sock, SSL **ssl, SSL_CTX **ctx,
                                 const char *ca, const char *cert, const char *key,
                                 const char *host);

// Plain TCP connect of *sock to ip:port within 30 s; the socket is blocking
// again afterwards. 0, or -1 (logged).
CPE_API int init_socket_http_mode(const char *ip, int port, int *sock);

// Takes a TLS connection down: one close notice (not waiting for the
// peer's), then frees *ssl and *ctx and sets both to NULL. The caller
// closes the socket afterwards. Takes the transport's TLS lock.
CPE_API void ssl_close(SSL **ssl, SSL_CTX **ctx);

// Verify callback: logs a failed certificate (depth, issuer, subject,
// error; level 4) and returns ok unchanged.
CPE_API int verify_cb(int ok, X509_STORE_CTX *store);

// Pass-phrase callback: copies the text userdata into buf without a NUL and
// returns its length, or -1 when it is longer than size.
CPE_API int pem_passphrase_cb(char *buf, int size, int rwflag, void *userdata);

CPE_C_END

// The lock held around every SSL_read, SSL_write and SSL_shutdown of a
// connection, so that the send and receive threads never use one TLS
// session at the same time (a leaf lock; not exported).
extern pthread_mutex_t tls_io_lock;
