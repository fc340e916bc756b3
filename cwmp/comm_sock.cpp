// Socket writes and reads of the transport, shared with the file-transfer
// clients: a bounded wait, then the write or read over plain TCP or TLS.
//
// Errors: 0 (sock_send) or the byte count (sock_recv) for success; -1 a
// failed write or read; -3 the wait ended without the socket ready; -4 a
// time-out or a failed or interrupted wait.
//
// TLS calls run under tls_io_lock on a non-blocking socket and never wait
// while holding it; a wait that a TLS call needs is cut into short slices so
// that progress made by the other thread on the same session is seen.
#include <errno.h>
#include <openssl/err.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <time.h>

#include "comm.h"
#include "comm_tls.h"
#include "host_env.h"
#include "logger.h"

#define TLS_WAIT_SLICE_MS 200

int comm_poll(int fd, short events, long long deadline, bool keep_on_signal)
{
    for (;;) {
        long long left = deadline - cpe_now_ms();
        if (left <= 0)
            return 0;
        struct pollfd p = {fd, events, 0};
        int r = poll(&p, 1, (int)left);
        if (r == 0)
            return 0;
        if (r < 0) {
            if (errno == EINTR && keep_on_signal)
                continue;
            return -1;
        }
        if (p.revents & (events | POLLERR | POLLHUP))
            return 1;
        return -3;
    }
}

// One non-blocking TLS read (write when data is const) under the lock.
// The byte count (> 0), 0 the peer closed, or -1 with *want set to the
// poll event to wait for (0: a hard failure).
static int tls_step(SSL *ssl, char *rbuf, const char *wbuf, int len, short *want)
{
    pthread_mutex_lock(&tls_io_lock);
    ERR_clear_error();
    int n = wbuf ? SSL_write(ssl, wbuf, len) : SSL_read(ssl, rbuf, len);
    int e = SSL_get_error(ssl, n);
    ERR_clear_error();
    pthread_mutex_unlock(&tls_io_lock);
    if (n > 0)
        return n;
    *want = e == SSL_ERROR_WANT_READ ? POLLIN : e == SSL_ERROR_WANT_WRITE ? POLLOUT : 0;
    if (e == SSL_ERROR_ZERO_RETURN && !wbuf)
        return 0;
    return -1;
}

// Waits for a TLS call that asked for want: a short slice (then the call
// is tried again), the deadline bounding it. 1 try again; else as
// comm_poll.
static int tls_wait(int fd, short want, long long deadline)
{
    if (cpe_now_ms() >= deadline)
        return 0;
    long long slice = cpe_now_ms() + TLS_WAIT_SLICE_MS;
    int r = comm_poll(fd, want, slice < deadline ? slice : deadline, false);
    return r == 0 && cpe_now_ms() < deadline ? 1 : r;
}

// Writes len bytes over TLS. 0, or the failure code.
static int tls_send(int fd, SSL *ssl, const char *data, int len, long long deadline)
{
    short want = POLLOUT;
    int r = comm_poll(fd, POLLOUT, deadline, false);
    while (r == 1) {
        int n = tls_step(ssl, nullptr, data, len, &want);
        if (n > 0)
            return n == len ? 0 : -1;
        if (!want)
            return -1;
        r = tls_wait(fd, want, deadline);
    }
    return r == -3 ? -3 : -4;
}

// Writes len bytes over plain TCP (SIGPIPE never raised). 0, or the
// failure code.
static int tcp_send(int fd, const char *data, int len, long long deadline)
{
    int done = 0;
    while (done < len) {
        int r = comm_poll(fd, POLLOUT, deadline, false);
        if (r != 1)
            return r == -3 ? -3 : -4;
        ssize_t n = send(fd, data + done, (size_t)(len - done), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
            continue;
        if (n <= 0)
            return -1;
        done += (int)n;
    }
    return 0;
}

int sock_send(int *sock, SSL **ssl, const char *data, int timeout, int mode, int length)
{
    if (!sock || *sock < 0 || !data || length < 0 || (mode == 1 && (!ssl || !*ssl)))
        return -1;
    int len = length > 0 ? length : (int)strlen(data);
    long long deadline = cpe_now_ms() + cpe_scaled_ms(timeout * 1000L);
    int r = mode == 1 ? tls_send(*sock, *ssl, data, len, deadline)
                      : tcp_send(*sock, data, len, deadline);
    if (r == -3)
        LOGX("comm", LOG_ERROR, "FD_ISSET error\n");
    else if (r == -4)
        LOGX("comm", LOG_ERROR, "send timeout\n");
    return r;
}

// Reads at most max bytes over TLS. The count, or the failure code.
static int tls_recv(int fd, SSL *ssl, char *buf, int max, long long deadline)
{
    short want = POLLIN;
    int r = 1;
    while (r == 1) {
        int n = tls_step(ssl, buf, nullptr, max, &want);
        if (n >= 0)
            return n;
        if (!want)
            return -1;
        r = tls_wait(fd, want, deadline);
    }
    return r == -3 ? -3 : -4;
}

// Reads at most max bytes over plain TCP. The count, or the failure code.
static int tcp_recv(int fd, char *buf, int max, long long deadline)
{
    for (;;) {
        int r = comm_poll(fd, POLLIN, deadline, false);
        if (r != 1)
            return r == -3 ? -3 : -4;
        ssize_t n = recv(fd, buf, (size_t)max, MSG_DONTWAIT);
        if (n >= 0)
            return (int)n;
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
            return -1;
    }
}

int sock_recv(int *sock, SSL **ssl, char *buf, int max, int timeout, int mode)
{
    if (!sock || *sock < 0 || !buf || max <= 0 || (mode == 1 && (!ssl || !*ssl)))
        return -1;
    long long deadline = cpe_now_ms() + cpe_scaled_ms(timeout * 1000L);
    int n = mode == 1 ? tls_recv(*sock, *ssl, buf, max, deadline)
                      : tcp_recv(*sock, buf, max, deadline);
    if (n >= 0)
        buf[n] = '\0';
    else if (n == -3)
        LOGX("comm", LOG_ERROR, "FD_ISSET error\n");
    else if (n == -4)
        LOGX("comm", LOG_ERROR, "recv timeout\n");
    return n;
}
