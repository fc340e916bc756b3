// Helpers of the transport tests: a loopback peer that serves accepted
// connections in its own thread, and the process state one session needs
// (buffer queues, semaphores, management address, ACS URL), with the
// session handler's side of a session (collect the received buffers, end
// the session).
#pragma once

#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <semaphore.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "acs_wire.h"
#include "agent_conf.h"
#include "comm.h"
#include "event.h"
#include "global_res.h"
#include "test_wait.h"
#include "tr069_channel_update.h"

// Listens on 127.0.0.1 (a free port); each accepted connection is served by
// serve(fd) in the peer's thread, one after the other, and closed after it
// (reads and writes on it give up after 20 s, stretched by the slowdown).
// The destructor stops the thread.
class LoopPeer {
public:
    explicit LoopPeer(std::function<void(int)> serve) : serve_(std::move(serve))
    {
        lfd_ = startup_test::listen_loopback(&port_);
        th_ = std::thread([this] { run(); });
    }
    ~LoopPeer()
    {
        stop_ = true;
        th_.join();
        close(lfd_);
    }
    int port() const { return port_; }
    int accepted() const { return accepted_; }

private:
    void run()
    {
        while (!stop_) {
            struct pollfd p = {lfd_, POLLIN, 0};
            if (poll(&p, 1, 20) <= 0)
                continue;
            int fd = accept(lfd_, nullptr, nullptr);
            if (fd < 0)
                continue;
            // A test that fails half-way never leaves the peer blocked.
            struct timeval limit = {startup_test::slow_ms(20000) / 1000, 0};
            setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
            setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
            accepted_++;
            serve_(fd);
            close(fd);
        }
    }
    std::function<void(int)> serve_;
    int lfd_ = -1;
    int port_ = 0;
    std::atomic<int> accepted_{0};
    std::atomic<bool> stop_{false};
    std::thread th_;
};

inline bool write_all(int fd, const std::string &text)
{
    size_t done = 0;
    while (done < text.size()) {
        ssize_t r = send(fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
        if (r <= 0)
            return false;
        done += (size_t)r;
    }
    return true;
}

// A text of n bytes that shows where a piece went missing.
inline std::string pattern_text(size_t n)
{
    std::string s(n, 'a');
    for (size_t i = 0; i < n; i++)
        s[i] = (char)('a' + (i * 7 + i / 26) % 26);
    return s;
}

// Waits for a post of sem at most seconds of a quiet machine (stretched by
// the slowdown); true when one came.
inline bool sem_wait_for(sem_t *sem, int seconds)
{
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    ts.tv_sec += startup_test::slow_ms(seconds * 1000) / 1000;
    while (sem_timedwait(sem, &ts) != 0) {
        if (errno != EINTR)
            return false;
    }
    return true;
}

inline int sem_value(sem_t *sem)
{
    int v = 0;
    sem_getvalue(sem, &v);
    return v;
}

// The process state that start_comm needs, as the shared-state set-up
// leaves it: six buffers on the empty queue, the transport free, the ACS
// URL url and the management address 127.0.0.1 on "lo".
inline void prepare_session_state(const std::string &url)
{
    static bool once = false;
    if (!once) {
        init_qbuf_head(&empty_qbuf_head);
        init_qbuf_head(&send_qbuf_head);
        init_qbuf_head(&recv_qbuf_head);
        empty_qbuf_head.qbuf_alloc(&empty_qbuf_head, QBUF_NUM);
        init_event_list();
        init_try_time();
        once = true;
    }
    set_loopback_session(url);
}

// The handler's side: every received text until the empty buffer that ends
// the session (each buffer goes back to the empty queue). *ended tells
// whether the empty buffer came within the wait.
inline std::vector<std::string> collect_until_empty(bool *ended, int seconds = 20)
{
    std::vector<std::string> texts;
    *ended = false;
    while (sem_wait_for(&SEM_RECV, seconds)) {
        struct qbuf *b = recv_qbuf_head.qbuf_get(&recv_qbuf_head);
        if (!b)
            continue;
        std::string text = qbuf_text(b);
        empty_qbuf_head.qbuf_insert(&empty_qbuf_head, b);
        if (text.empty()) {
            *ended = true;
            break;
        }
        texts.push_back(text);
    }
    return texts;
}

// Queues text for the send thread.
inline void queue_send(const std::string &text)
{
    struct qbuf *b = empty_qbuf_head.qbuf_get(&empty_qbuf_head);
    ASSERT_NE(b, nullptr);
    strcpy(qbuf_text(b), text.c_str());
    send_qbuf_head.qbuf_insert(&send_qbuf_head, b);
    sem_post(&SEM_SEND);
}

// The end of a session as the handler does it; true when the transport
// was freed (SEM_CONNECTED posted), which is then taken back to 1.
inline bool end_session(void)
{
    stop_comm();
    sem_post(&SEM_SEND);
    sem_post(&SEM_HANDLER_ABORT);
    if (!sem_wait_for(&SEM_CONNECTED, 20))
        return false;
    sem_post(&SEM_CONNECTED);
    return true;
}
