// The ACS transport: buffer queues, socket reads and writes, sessions
// against a loopback ACS stub over plain TCP, and the retry delay.
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "comm_test_helpers.h"
#include "device_classify.h"
#include "remote_manage_status.h"
#include "test_sandbox.h"

namespace {

// ---- Buffer queues ----

TEST(CommQueue, FifoCountAndMove)
{
    struct qbuf_head a, b;
    ASSERT_EQ(init_qbuf_head(&a), 0);
    ASSERT_EQ(init_qbuf_head(&b), 0);
    ASSERT_EQ(a.qbuf_alloc(&a, 3), 0);
    EXPECT_EQ(a.qbuf_count(&a), 3);

    // Label the buffers in queue order, then check they come out in it.
    for (int i = 0; i < 3; i++) {
        struct qbuf *q = a.qbuf_get(&a);
        ASSERT_NE(q, nullptr);
        EXPECT_STREQ(qbuf_text(q), "");
        qbuf_text(q)[0] = (char)('0' + i);
        qbuf_text(q)[1] = '\0';
        a.qbuf_insert(&a, q);
    }
    EXPECT_EQ(a.qbuf_move(&a, &b), 0);
    EXPECT_EQ(a.qbuf_move(&a, &b), 0);
    EXPECT_EQ(a.qbuf_count(&a), 1);
    EXPECT_EQ(b.qbuf_count(&b), 2);
    for (const char *label : {"0", "1"}) {
        struct qbuf *q = b.qbuf_get(&b);
        EXPECT_STREQ(qbuf_text(q), label);
        free(q);
    }
    EXPECT_EQ(b.qbuf_get(&b), nullptr);

    // Moving from an empty queue changes neither queue.
    EXPECT_EQ(b.qbuf_move(&b, &a), -1);
    EXPECT_EQ(a.qbuf_count(&a), 1);
    EXPECT_EQ(b.qbuf_count(&b), 0);
    EXPECT_EQ(a.qbuf_reset_lock(&a), 0);
    struct qbuf *last = a.qbuf_get(&a);
    EXPECT_STREQ(qbuf_text(last), "2");
    // The process never frees its buffers; this test's own go back.
    free(last);
}

// ---- Socket reads and writes ----

class CommSock : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds_), 0); }
    void TearDown() override
    {
        close(fds_[0]);
        if (fds_[1] >= 0)
            close(fds_[1]);
        unsetenv("CPE_TIME_SCALE");
    }
    int fds_[2];
};

TEST_F(CommSock, ReadStoresAtMostMaxAndTerminates)
{
    char buf[128];
    memset(buf, 'Z', sizeof buf);
    ASSERT_TRUE(write_all(fds_[1], std::string(150, 'x')));
    EXPECT_EQ(sock_recv(&fds_[0], nullptr, buf, 100, 5, 0), 100);
    EXPECT_EQ(buf[100], '\0');
    EXPECT_EQ(buf[101], 'Z');
    EXPECT_EQ(sock_recv(&fds_[0], nullptr, buf, 100, 5, 0), 50);
    EXPECT_EQ(std::string(buf), std::string(50, 'x'));
}

TEST_F(CommSock, ReadTimesOutThenSeesThePeerClose)
{
    setenv("CPE_TIME_SCALE", "1000", 1);
    char buf[16];
    EXPECT_EQ(sock_recv(&fds_[0], nullptr, buf, 15, 60, 0), -4);
    close(fds_[1]);
    fds_[1] = -1;
    EXPECT_EQ(sock_recv(&fds_[0], nullptr, buf, 15, 60, 0), 0);
    EXPECT_STREQ(buf, "");
}

TEST_F(CommSock, WriteSendsTheTextOrTheGivenLength)
{
    EXPECT_EQ(sock_send(&fds_[0], nullptr, "abcdef", 5, 0, 3), 0);
    EXPECT_EQ(sock_send(&fds_[0], nullptr, "ghi", 5, 0, 0), 0);
    EXPECT_EQ(read_exactly(fds_[1], 6), "abcghi");
}

TEST(CommSockTcp, LargeWriteArrivesWholeAndClosedPeerFailsWithoutSignal)
{
    const std::string body = pattern_text(1000000);
    std::string got;
    {
        LoopPeer peer([&](int fd) { got = read_exactly(fd, body.size()); });
        int s = socket(AF_INET, SOCK_STREAM, 0);
        struct sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_port = htons((uint16_t)peer.port());
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(connect(s, (struct sockaddr *)&a, sizeof a), 0);
        EXPECT_EQ(sock_send(&s, nullptr, body.c_str(), 30, 0, 0), 0);
        close(s);
        // The socket buffers may hold the whole text: let the peer accept
        // before it is told to stop.
        startup_test::wait_until([&] { return peer.accepted() > 0; }, 5000);
    }
    EXPECT_TRUE(got == body);

    // The peer closes at once: writes fail with -1 and SIGPIPE (default
    // action here) never ends the process.
    signal(SIGPIPE, SIG_DFL);
    LoopPeer closer([](int) {});
    int s = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons((uint16_t)closer.port());
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(connect(s, (struct sockaddr *)&a, sizeof a), 0);
    int r = 0; // the peer may close late under load
    startup_test::wait_until(
        [&] { return (r = sock_send(&s, nullptr, "POST / HTTP/1.1\r\n\r\n", 5, 0, 0)) != 0; }, 10000);
    EXPECT_EQ(r, -1);
    close(s);
}

// ---- Sessions against a loopback ACS stub ----

class CommSession : public Sandbox {
protected:
    void SetUp() override
    {
        Sandbox::SetUp();
        // Fixed waits divided by 10 on a quiet machine (a session read may
        // take 6 s, the pause for a missing management address 0.3 s), by
        // less where the run is slower, so that a read outlasts the peer's
        // pauses under load.
        setenv("CPE_TIME_SCALE", startup_test::slowed_scale(10).c_str(), 1);
    }
    void TearDown() override
    {
        unsetenv("CPE_TIME_SCALE");
        Sandbox::TearDown();
    }
    static std::string url(int port) { return "http://127.0.0.1:" + std::to_string(port) + "/acs"; }
    static int all_buffers()
    {
        return qbuf_count(&empty_qbuf_head) + qbuf_count(&send_qbuf_head) +
               qbuf_count(&recv_qbuf_head);
    }
};

TEST_F(CommSession, ExchangesMessagesLargerThanOneRead)
{
    const std::string request = pattern_text(300000);
    const std::string reply = pattern_text(400000);
    std::string got;
    LoopPeer acs([&](int fd) {
        got = read_exactly(fd, request.size());
        write_all(fd, reply);
        char c;
        while (recv(fd, &c, 1, 0) > 0) {
        }
    });
    prepare_session_state(url(acs.port()));
    ASSERT_EQ(start_comm(), 0);
    EXPECT_EQ(conn_mode, 0);
    EXPECT_STREQ(acs_path, "/acs");
    queue_send(request);

    std::string joined;
    size_t pieces = 0;
    while (joined.size() < reply.size() && sem_wait_for(&SEM_RECV, 20)) {
        struct qbuf *b = recv_qbuf_head.qbuf_get(&recv_qbuf_head);
        ASSERT_NE(b, nullptr);
        size_t n = strlen(qbuf_text(b));
        ASSERT_GT(n, 0u);
        EXPECT_LE(n, (size_t)QBUF_READ_MAX);
        joined += qbuf_text(b);
        pieces++;
        empty_qbuf_head.qbuf_insert(&empty_qbuf_head, b);
    }
    EXPECT_TRUE(joined == reply);
    EXPECT_GE(pieces, 2u);
    EXPECT_TRUE(got == request);

    ASSERT_TRUE(end_session());
    EXPECT_EQ(sem_value(&SEM_CONNECTED), 1);
    EXPECT_EQ(acs_sock, -1);
    EXPECT_EQ(all_buffers(), QBUF_NUM);

    // The empty buffer the stopped read left is back on the empty queue
    // once the next session is set up.
    EXPECT_EQ(init_comm(), 0);
    EXPECT_EQ(qbuf_count(&empty_qbuf_head), QBUF_NUM);
    close_comm();
}

TEST_F(CommSession, PeerClosingMidMessageEndsTheSessionOnce)
{
    const std::string partial = "HTTP/1.1 200 OK\r\nContent-Length: 5000\r\n\r\n<soap:Envelope";
    LoopPeer acs([&](int fd) {
        read_exactly(fd, 5);
        write_all(fd, partial);
    });
    prepare_session_state(url(acs.port()));
    ASSERT_EQ(start_comm(), 0);
    queue_send("POST!");

    bool ended = false;
    std::vector<std::string> texts = collect_until_empty(&ended);
    EXPECT_TRUE(ended);
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_EQ(texts[0], partial);

    // The zero-byte read ended the receive thread: no more buffers come.
    usleep(200000);
    EXPECT_EQ(qbuf_count(&recv_qbuf_head), 0);

    ASSERT_TRUE(end_session());
    EXPECT_EQ(sem_value(&SEM_CONNECTED), 1);
    EXPECT_EQ(all_buffers(), QBUF_NUM);
}

TEST_F(CommSession, SetUpFailuresScheduleARetryAndFreeTheTransport)
{
    // A port where nobody listens.
    int probe = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(probe, (struct sockaddr *)&a, sizeof a);
    socklen_t len = sizeof a;
    getsockname(probe, (struct sockaddr *)&a, &len);
    close(probe);
    const std::string refused = url(ntohs(a.sin_port));

    struct Case {
        const char *what;
        std::string url;
        const char *mgmt_ip;
    } cases[] = {
        {"no management address", refused, "0.0.0.0"},
        {"empty URL", "", "127.0.0.1"},
        {"connection refused", refused, "127.0.0.1"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        prepare_session_state(c.url);
        Tr069IpInfo info = {};
        strcpy(info.ip, c.mgmt_ip);
        strcpy(info.interfaceName, "lo");
        set_tr069_ipaddr1(&info);
        del_event(EVENT_M_RETRY_CONNECT);
        inform_retry = 0;

        EXPECT_EQ(start_comm(), -1);
        EXPECT_EQ(sem_value(&SEM_CONNECTED), 1);
        EXPECT_EQ(acs_sock, -1);
        EXPECT_EQ(inform_retry, 1);
        EXPECT_EQ(sem_value(&SEM_INFORM), 1);
        EXPECT_EQ(del_event(EVENT_M_RETRY_CONNECT), 0);
        EXPECT_GE(retry_interval, 3);
        EXPECT_LE(retry_interval, 8);
    }
    EXPECT_EQ(get_inform_status(), 8); // the refused connection, last
}

// ---- Retry delay ----

TEST(CommRetry, DelayGrowsWithFailuresUpToTheCap)
{
    prepare_session_state("http://127.0.0.1/");
    struct {
        int failures_before, lo, hi;
    } cases[] = {
        {0, 3, 8}, {8, 3, 8}, {9, 13, 18}, {19, 23, 28}, {149, 153, 158}, {150, 153, 158},
        {5000, 153, 158},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.failures_before);
        for (int i = 0; i < 20; i++) {
            inform_retry = c.failures_before;
            EXPECT_EQ(post_retry(), 0);
            EXPECT_EQ(inform_retry, c.failures_before + 1);
            EXPECT_GE(retry_interval, c.lo);
            EXPECT_LE(retry_interval, c.hi);
        }
    }
    EXPECT_EQ(get_period_query_mark(), 1);
    EXPECT_EQ(del_event(EVENT_M_RETRY_CONNECT), 0);
    EXPECT_EQ(del_event(EVENT_M_RETRY_CONNECT), -1); // queued once

    // After a 401: one second, the failure count kept.
    inform_retry = 7;
    int posts = sem_value(&SEM_INFORM);
    EXPECT_EQ(retry_connect_now(), 0);
    EXPECT_EQ(retry_interval, 1);
    EXPECT_EQ(inform_retry, 7);
    EXPECT_EQ(sem_value(&SEM_INFORM), posts + 1);
    EXPECT_EQ(del_event(EVENT_M_RETRY_CONNECT), 0);
}

TEST(CommRetry, RandomDelayStaysInItsBoundsAndVaries)
{
    int seen[9] = {};
    for (int i = 0; i < 300; i++) {
        int d = gen_retry_interval(3, 8);
        ASSERT_GE(d, 3);
        ASSERT_LE(d, 8);
        seen[d]++;
    }
    int distinct = 0;
    for (int v = 3; v <= 8; v++)
        distinct += seen[v] > 0;
    EXPECT_GE(distinct, 3);
    EXPECT_EQ(gen_retry_interval(5, 5), 5);
}

} // namespace
