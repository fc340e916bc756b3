// Connection set-up over plain TCP or TLS, and TLS teardown.
//
// Errors: 0 for success, -1 for failure (-2 for a TCP connect that timed
// out in init_socket_ssl_mode); every failure is logged in module "comm".
#include "comm_tls.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include "comm.h"
#include "global_res.h"
#include "host_env.h"
#include "logger.h"

// Brings a caller's socket up as a plain TCP or a TLS connection, and takes TLS down again.
// connect_auth picks the mode from the URL's scheme and hands TLS to ssl_auth, which wraps one
// init_socket_ssl_mode run: TCP connect, context, peer name, handshake. A failed run leaves its
// objects in *ssl and *ctx for ssl_auth to free, and *sock is then replaced, so callers must read
// *sock again after a failure. OpenSSL's per-thread error queue is shared by these steps and is
// emptied between them.
#define PASSPHRASE_MAX 256
#define VERIFY_DEPTH 10

// Every SSL_read, SSL_write and SSL_shutdown of a connection (a leaf lock).
pthread_mutex_t tls_io_lock = PTHREAD_MUTEX_INITIALIZER;

static int set_nonblocking(int fd, int on)
{
    // FIONBIO reads an int through the pointer, so the flag needs an addressable variable.
    int v = on;
    return ioctl(fd, FIONBIO, &v);
}

// Connects fd to ip:port within the connect limit and leaves it
// non-blocking. 0; -2 timed out; -1 other failure. tls picks the log text
// of a pending socket error.
static int tcp_connect(const char *ip, int port, int fd, bool tls)
{
    struct sockaddr_in peer;
    memset(&peer, 0, sizeof peer);
    peer.sin_family = AF_INET;
    peer.sin_port = htons((uint16_t)port);
    if (!ip || inet_pton(AF_INET, ip, &peer.sin_addr) != 1 || fd < 0) {
        LOGX("comm", LOG_DEBUG, "Network is unreachable.\n");
        return -1;
    }
    // Non-blocking mode has to come before connect, otherwise connect itself could block far
    // beyond the limit that comm_poll applies below.
    if (set_nonblocking(fd, 1) != 0) {
        LOGX("comm", LOG_ERROR, "ioctl error.\n");
        return -1;
    }
    // A connect that completes at once needs no wait; EINPROGRESS is the normal answer for one
    // still under way.
    if (connect(fd, (struct sockaddr *)&peer, sizeof peer) == 0)
        return 0;
    if (errno != EINPROGRESS) {
        LOGX("comm", LOG_DEBUG, "Network is unreachable.\n");
        return -1;
    }
    if (comm_poll(fd, POLLOUT, cpe_now_ms() + cpe_scaled_ms(CONNECT_TIMEOUT * 1000L), true) != 1) {
        LOGX("comm", LOG_ERROR, "Connect Timeout\n");
        return -2;
    }
    // A socket also polls writable when its connect has failed, so readiness alone proves nothing;
    // SO_ERROR holds the real outcome, 0 meaning connected.
    int err = 0;
    socklen_t len = sizeof err;
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0) {
        if (tls)
            LOGX("comm", LOG_ERROR, "error :%d\n", err);
        else
            LOGX("comm", LOG_ERROR, "error:%d\n", err);
        return -1;
    }
    return 0;
}

// Folds the -2 of a timed-out connect into -1, then undoes the non-blocking mode that tcp_connect
// set, since plain connections are used in blocking mode.
int init_socket_http_mode(const char *ip, int port, int *sock)
{
    if (!sock)
        return -1;
    int r = tcp_connect(ip, port, *sock, false);
    if (r != 0)
        return -1;
    if (set_nonblocking(*sock, 0) != 0) {
        LOGX("comm", LOG_ERROR, "ioctl error\n");
        return -1;
    }
    return 0;
}

// A null or empty path, a directory or a failed stat all count as not configured. The path goes
// through dev_path here, so callers pass the device path and map it again when they open the file.
static bool file_exists(const char *path)
{
    struct stat st;
    return path && path[0] && stat(dev_path(path).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// ERR_get_error removes the entry it returns, oldest first, so the loop ends with an empty queue.
static void log_tls_errors(void)
{
    unsigned long e;
    char text[256];
    while ((e = ERR_get_error()) != 0) {
        ERR_error_string_n(e, text, sizeof text);
        LOGX("comm", LOG_ERROR, "TLS: %s\n", text);
    }
}

// The client key's pass phrase: the first line of the setting file in the
// state directory, or the default. Never logged.
static void load_passphrase(char *out, size_t size)
{
    // The default goes in first, so each early return below still leaves a usable phrase in out.
    snprintf(out, size, "%s", CLIENT_KEY_PASS_DEFAULT);
    if (!conf_dir[0])
        return;
    FILE *f = fopen(dev_path(std::string(conf_dir) + CLIENT_KEY_PASS_FILE).c_str(), "r");
    if (!f)
        return;
    // Room for 256 characters, a line end and the NUL: a phrase of exactly PASSPHRASE_MAX
    // characters plus its newline takes 257 characters and the NUL, 258 bytes in all. The caller's
    // buffer of 257 bytes then holds the phrase without the newline.
    char line[PASSPHRASE_MAX + 2] = "";
    if (fgets(line, sizeof line, f)) {
        line[strcspn(line, "\r\n")] = '\0';
        if (line[0])
            snprintf(out, size, "%s", line);
    }
    // The phrase is wiped from the stack with OPENSSL_cleanse because a plain memset of a dying
    // buffer may be optimised away.
    OPENSSL_cleanse(line, sizeof line);
    fclose(f);
}

// Trust anchors: the CA file when it exists, else the system store.
static int load_trust(SSL_CTX *ctx, const char *ca)
{
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, verify_cb);
    SSL_CTX_set_verify_depth(ctx, VERIFY_DEPTH);
    // The system store stands in for an absent CA file only; one that exists but cannot be loaded
    // fails the set-up.
    int r = file_exists(ca) ? SSL_CTX_load_verify_locations(ctx, dev_path(ca).c_str(), nullptr)
                            : SSL_CTX_set_default_verify_paths(ctx);
    if (r != 1) {
        LOGX("comm", LOG_ERROR, "loding CA root file failure.\n");
        return -1;
    }
    return 0;
}

// The optional client certificate and key; failures are only logged.
static void load_client_identity(SSL_CTX *ctx, const char *cert, const char *key)
{
    char pass[PASSPHRASE_MAX + 1];
    bool have_key = file_exists(key);
    if (have_key) {
        load_passphrase(pass, sizeof pass);
        // The context keeps just the pointer to this stack buffer, and pem_passphrase_cb receives
        // it as userdata while the key file is read.
        SSL_CTX_set_default_passwd_cb_userdata(ctx, pass);
        SSL_CTX_set_default_passwd_cb(ctx, pem_passphrase_cb);
    }
    if (file_exists(cert) &&
        SSL_CTX_use_certificate_file(ctx, dev_path(cert).c_str(), SSL_FILETYPE_PEM) != 1)
        LOGX("comm", LOG_ERROR, "loding client cert file failure.\n");
    if (have_key) {
        if (SSL_CTX_use_PrivateKey_file(ctx, dev_path(key).c_str(), SSL_FILETYPE_PEM) != 1)
            LOGX("comm", LOG_ERROR, "loding client key file failure.\n");
        // The check compares the key with the certificate loaded above, so a key without a
        // certificate is logged here as well, and set-up goes on without a usable client identity.
        if (SSL_CTX_check_private_key(ctx) != 1)
            LOGX("comm", LOG_ERROR, "check private key and cert file failure.\n");
        // The pointer must be withdrawn before pass goes out of scope; a later callback would then
        // get null userdata and answer -1 instead of reading a dead stack frame.
        SSL_CTX_set_default_passwd_cb_userdata(ctx, nullptr);
        OPENSSL_cleanse(pass, sizeof pass);
    }
    // Failures here are tolerated, so their queue entries are dropped; left behind, they could
    // make SSL_get_error misjudge the handshake.
    ERR_clear_error();
}

// Returns a context the caller owns, or null with nothing left to free. Trust failures are fatal,
// client identity failures are not.
static SSL_CTX *make_context(const char *ca, const char *cert, const char *key)
{
    SSL_CTX *ctx = SSL_CTX_new(TLS_client_method());
    if (!ctx) {
        LOGX("comm", LOG_ERROR, "create SSL context failure.\n");
        return nullptr;
    }
    SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
    // A connection that ends without the peer's close notice (or whose
    // reading side the session's end shut down) reads as closed rather than
    // as a fatal error, so the agent's own close notice still goes out.
    // Truncated messages are caught by the HTTP framing.
    SSL_CTX_set_options(ctx, SSL_OP_IGNORE_UNEXPECTED_EOF);
    if (load_trust(ctx, ca) != 0) {
        SSL_CTX_free(ctx);
        return nullptr;
    }
    load_client_identity(ctx, cert, key);
    return ctx;
}

// The name the certificate must carry: the URL's host, or the address.
static int set_peer_name(SSL *ssl, const char *host, const char *ip)
{
    // ip cannot be null here, because tcp_connect has already accepted it as an IPv4 address.
    const char *name = host && host[0] ? host : ip;
    unsigned char bin[sizeof(struct in6_addr)];
    // An address literal is matched against the certificate's IP entries and sends no server name,
    // since that TLS extension carries host names only. The parsed bytes in bin are not used.
    if (inet_pton(AF_INET, name, bin) == 1 || inet_pton(AF_INET6, name, bin) == 1)
        return X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), name) == 1 ? 0 : -1;
    // Refuses patterns such as "w*.example.com", while "*.example.com" still matches a single
    // label.
    X509_VERIFY_PARAM_set_hostflags(SSL_get0_param(ssl), X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    if (SSL_set1_host(ssl, name) != 1 || SSL_set_tlsext_host_name(ssl, name) != 1)
        return -1;
    return 0;
}

// The handshake on the non-blocking socket, within the limit.
static int handshake(SSL *ssl, int fd)
{
    // One deadline is set before the loop, so all rounds share the limit and a slow peer cannot
    // renew it with each message.
    long long deadline = cpe_now_ms() + cpe_scaled_ms(CONNECT_TIMEOUT * 1000L);
    for (;;) {
        int r = SSL_connect(ssl);
        if (r == 1)
            return 0;
        int e = SSL_get_error(ssl, r);
        // The handshake may need to read or write next, whichever OpenSSL asks for; any other
        // error gives 0 and ends the attempt without polling.
        short ev = e == SSL_ERROR_WANT_READ ? POLLIN : e == SSL_ERROR_WANT_WRITE ? POLLOUT : 0;
        if (!ev || comm_poll(fd, ev, deadline, true) != 1) {
            if (ev)
                LOGX("comm", LOG_ERROR, "TLS handshake timeout\n");
            log_tls_errors();
            LOGX("comm", LOG_ERROR, "SSL socket connect failure.\n");
            return -1;
        }
    }
}

// The results are nulled before the first step that can fail, so ssl_auth can free them whatever
// the stage reached. On success the socket stays non-blocking.
int init_socket_ssl_mode(const char *ip, int port, int *sock, SSL **ssl, SSL_CTX **ctx,
                         const char *ca, const char *cert, const char *key, const char *host)
{
    if (!sock || !ssl || !ctx)
        return -1;
    *ssl = nullptr;
    *ctx = nullptr;
    int r = tcp_connect(ip, port, *sock, true);
    if (r != 0)
        return r;
    ERR_clear_error();
    *ctx = make_context(ca, cert, key);
    if (!*ctx)
        return -1;
    *ssl = SSL_new(*ctx);
    if (!*ssl) {
        LOGX("comm", LOG_ERROR, "create SSL object failure.\n");
        return -1;
    }
    if (SSL_set_fd(*ssl, *sock) != 1 || set_peer_name(*ssl, host, ip) != 0) {
        LOGX("comm", LOG_ERROR, "bind SSL socket failure.\n");
        return -1;
    }
    return handshake(*ssl, *sock);
}

// Frees what a failed attempt created and puts a new socket in *sock.
static int free_attempt(int *sock, SSL **ssl, SSL_CTX **ctx)
{
    // Both free calls accept null, which covers an attempt that failed before creating anything.
    // SSL_set_fd does not hand over the descriptor, so the socket is closed separately.
    SSL_free(*ssl);
    SSL_CTX_free(*ctx);
    *ssl = nullptr;
    *ctx = nullptr;
    if (*sock >= 0)
        close(*sock);
    *sock = socket(AF_INET, SOCK_STREAM, 0);
    if (*sock < 0) {
        LOGX("comm", LOG_ERROR, "socket() failure.\n");
        return -1;
    }
    return 0;
}

// The -2 of a connect timeout serves to choose the log text; the caller sees -1 either way. The
// result of free_attempt is dropped because a negative *sock already tells connect_auth that no
// replacement exists.
int ssl_auth(const char *ip, int port, int *sock, SSL **ssl, SSL_CTX **ctx, const char *ca,
             const char *cert, const char *key, int *conn_mode, const char *host)
{
    if (!sock || !ssl || !ctx || !conn_mode)
        return -1;
    int r = init_socket_ssl_mode(ip, port, sock, ssl, ctx, ca, cert, key, host);
    if (r == 0) {
        LOGX("comm", LOG_DEBUG, "init SSL ok.\n");
        *conn_mode = 1;
        return 0;
    }
    if (r == -2)
        LOGX("comm", LOG_ERROR, "TCP connect in ssl port failed\n");
    else
        LOGX("comm", LOG_ERROR, "init SSL failure.\n");
    *conn_mode = 0;
    free_attempt(sock, ssl, ctx);
    return -1;
}

int connect_auth(const char *ip, int port, int *sock, SSL **ssl, SSL_CTX **ctx, const char *ca,
                 const char *cert, const char *key, int *conn_mode_flag, int *conn_mode,
                 int *no_port_flag, const char *host)
{
    if (!sock || !conn_mode_flag || !conn_mode || !no_port_flag)
        return -1;
    int scheme = *conn_mode_flag;
    if (scheme != 0 && scheme != 1 && scheme != -1) {
        LOGX("comm", LOG_ERROR, "conn flag error.\n");
        return -1;
    }
    *conn_mode = 0;
    if (scheme != 0 && ssl_auth(ip, port, sock, ssl, ctx, ca, cert, key, conn_mode, host) != 0) {
        LOGX("comm", LOG_ERROR, "ssl connect failure.\n");
        // Plain TCP may follow only for a URL without a scheme, and only when a replacement socket
        // could be made.
        if (scheme == 1 || *sock < 0)
            return -1;
    }
    if (*conn_mode == 1)
        return 0;
    if (scheme == -1 && *no_port_flag == 1)
        port = 80;
    if (init_socket_http_mode(ip, port, sock) != 0) {
        LOGX("comm", LOG_ERROR, "init HTTP failure.\n");
        return -1;
    }
    LOGX("comm", LOG_DEBUG, "init HTTP ok.\n");
    return 0;
}

// Null pointers and already cleared ones are skipped, so a repeated call does nothing more. The
// lock keeps the objects from being freed while another thread is inside an SSL call made under
// it.
void ssl_close(SSL **ssl, SSL_CTX **ctx)
{
    pthread_mutex_lock(&tls_io_lock);
    if (ssl && *ssl) {
        // Marking the peer's notice as received lets SSL_shutdown send ours and finish without
        // waiting for an answer.
        SSL_set_shutdown(*ssl, SSL_RECEIVED_SHUTDOWN);
        SSL_shutdown(*ssl);
        SSL_free(*ssl);
        *ssl = nullptr;
    }
    if (ctx && *ctx) {
        SSL_CTX_free(*ctx);
        *ctx = nullptr;
    }
    ERR_clear_error();
    pthread_mutex_unlock(&tls_io_lock);
}

// OpenSSL calls this during chain checking; returning the 0 it passed in keeps the failure, and
// the handshake then fails.
int verify_cb(int ok, X509_STORE_CTX *store)
{
    if (ok)
        return ok;
    X509 *cert = X509_STORE_CTX_get_current_cert(store);
    int err = X509_STORE_CTX_get_error(store);
    char issuer[256] = "", subject[256] = "";
    // Some errors have no current certificate; the names then stay empty in the log.
    if (cert) {
        X509_NAME_oneline(X509_get_issuer_name(cert), issuer, sizeof issuer);
        X509_NAME_oneline(X509_get_subject_name(cert), subject, sizeof subject);
    }
    LOGX("comm", LOG_DEBUG, "in verify callback\n");
    LOGX("comm", LOG_DEBUG, "Error with certificate at depth: %i\n",
         X509_STORE_CTX_get_error_depth(store));
    LOGX("comm", LOG_DEBUG, " issuer = %s\n", issuer);
    LOGX("comm", LOG_DEBUG, " subject = %s\n", subject);
    LOGX("comm", LOG_DEBUG, " err %i:%s\n", err, X509_verify_cert_error_string(err));
    return ok;
}

// OpenSSL takes the returned length as the phrase's size, so no NUL is needed: a 6-character
// phrase returns 6, and with size 5 returns -1 rather than a cut phrase. The negative size test
// must precede the cast to size_t, which would turn it into a huge limit.
int pem_passphrase_cb(char *buf, int size, int rwflag, void *userdata)
{
    (void)rwflag;
    if (!buf || !userdata || size < 0)
        return -1;
    size_t len = strlen((const char *)userdata);
    if (len > (size_t)size)
        return -1;
    memcpy(buf, userdata, len);
    return (int)len;
}
