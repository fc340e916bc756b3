// TLS set-up against loopback TLS servers built from certificates that the
// openssl command makes in the sandbox at test time.
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <stdlib.h>

#include <memory>
#include <string>

#include "TRF_param.h"
#include "comm_test_helpers.h"
#include "comm_tls.h"
#include "test_sandbox.h"

namespace {

// A TLS server on a loopback peer: each connection is handshaken with ctx
// and, when that succeeds, handed to talk.
class TlsPeer {
public:
    // ctx is borrowed: serve calls SSL_new on it for each connection, so it has to outlive the
    // peer. TlsTest keeps its contexts until TearDown for this.
    TlsPeer(SSL_CTX *ctx, std::function<void(SSL *)> talk)
        : ctx_(ctx), talk_(std::move(talk)), peer_([this](int fd) { serve(fd); })
    {
    }
    // Members are destroyed in reverse order, so peer_ goes first, while the talk_ and handshakes_
    // its thread uses still exist.
    ~TlsPeer() = default;
    int port() const { return peer_.port(); }
    int accepted() const { return peer_.accepted(); }
    int handshakes() const { return handshakes_; }

private:
    // Runs on the peer's thread. SSL_set_fd does not give the SSL ownership of fd, so SSL_free
    // leaves the descriptor open.
    void serve(int fd)
    {
        SSL *s = SSL_new(ctx_);
        SSL_set_fd(s, fd);
        if (SSL_accept(s) == 1) {
            // Counted before talk_ runs, so a test can see the handshake while talk_ is still
            // waiting for the client.
            handshakes_++;
            talk_(s);
        }
        SSL_free(s);
    }
    SSL_CTX *ctx_;
    std::function<void(SSL *)> talk_;
    std::atomic<int> handshakes_{0};
    LoopPeer peer_; // last: its thread uses the members above
};

// One SSL_read returns at most one TLS record, 16384 bytes, so 300000 bytes take at least 19
// reads. The min caps the last one, here at 5088 bytes, so nothing beyond n is consumed. A close
// or an error ends the loop with a short result.
std::string ssl_read_exactly(SSL *s, size_t n)
{
    std::string out;
    char buf[16384];
    while (out.size() < n) {
        int r = SSL_read(s, buf, (int)std::min(sizeof buf, n - out.size()));
        if (r <= 0)
            break;
        out.append(buf, (size_t)r);
    }
    return out;
}

// True when the client's next record is its close notice.
bool ssl_sees_close_notify(SSL *s)
{
    char c;
    // A close notice gives 0 with SSL_ERROR_ZERO_RETURN. A data byte gives 1, and a TCP close
    // without the notice gives a different error, so both count as false.
    int r = SSL_read(s, &c, 1);
    return r == 0 && SSL_get_error(s, r) == SSL_ERROR_ZERO_RETURN;
}

// Holds the client side of one connection in sock_, ssl_ and ctx_, which connect_auth fills
// through pointers, and the server contexts for the test's peers. Peers are locals of the test
// body, so they are gone before TearDown frees those contexts.
class TlsTest : public Sandbox {
protected:
    void SetUp() override
    {
        Sandbox::SetUp();
        // Fixed waits divided by 10 on a quiet machine (the session's
        // 60-second read is 6 s, the 30-second handshake limit 3 s), by less
        // where the run is slower, so that a handshake under load ends in time.
        setenv("CPE_TIME_SCALE", startup_test::slowed_scale(10).c_str(), 1);
        dir_ = path("/kvconf/pki");
        make_certificates();
        strcpy(ca_cert_path, "/kvconf/pki/ca.pem");
        // These are globals that outlast a test. ClientKeyPassPhraseComesFromTheSetting fills
        // them, so they are cleared here for whichever test runs next.
        client_cert_path[0] = client_key_path[0] = '\0';
        conf_dir[0] = '\0';
        sock_ = socket(AF_INET, SOCK_STREAM, 0);
    }
    void TearDown() override
    {
        // The TLS layer is closed before the socket because the close notice still has to travel
        // over it.
        if (ssl_)
            ssl_close(&ssl_, &ctx_);
        if (sock_ >= 0)
            close(sock_);
        for (SSL_CTX *c : server_ctxs_)
            SSL_CTX_free(c);
        unsetenv("CPE_TIME_SCALE");
        Sandbox::TearDown();
    }

    void openssl(const std::string &args)
    {
        std::string cmd = "cd '" + dir_ + "' && openssl " + args + " >/dev/null 2>&1";
        // The command's own output is discarded, so the message shows the command instead.
        // ASSERT_EQ leaves only this helper: after a failure the remaining certificate commands
        // still run.
        ASSERT_EQ(system(cmd.c_str()), 0) << cmd;
    }
    // ca.pem signs srv.pem (name localhost only) and cl.pem (key cl.key,
    // pass phrase "s3cret"); other-ca.pem signs other.pem (localhost).
    void make_certificates()
    {
        // The only alternative name is a DNS one, with no IP entry, which is why the same server
        // is refused when addressed as 127.0.0.1.
        write("/kvconf/pki/srv.ext", "subjectAltName=DNS:localhost\n");
        const char *ec = "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1";
        for (std::string ca : {"ca", "other-ca"})
            openssl("req -x509 " + std::string(ec) + " -nodes -keyout " + ca + ".key -out " + ca +
                    ".pem -days 2 -subj /CN=" + ca);
        // Runs after both CAs exist, since each leaf is signed with its CA's key. The two leaves
        // share subject and extension file, so a refusal of "other" can come only from its signer.
        for (std::pair<std::string, std::string> leaf : {std::pair<std::string, std::string>{"srv", "ca"},
                                                         {"other", "other-ca"}}) {
            openssl("req " + std::string(ec) + " -nodes -keyout " + leaf.first + ".key -out " +
                    leaf.first + ".csr -subj /CN=localhost");
            openssl("x509 -req -in " + leaf.first + ".csr -CA " + leaf.second + ".pem -CAkey " +
                    leaf.second + ".key -CAcreateserial -days 2 -extfile srv.ext -out " +
                    leaf.first + ".pem");
        }
        openssl("genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -aes-128-cbc "
                "-pass pass:s3cret -out cl.key");
        openssl("req -new -key cl.key -passin pass:s3cret -subj /CN=cpe -out cl.csr");
        openssl("x509 -req -in cl.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 -out cl.pem");
    }

    SSL_CTX *server_ctx(const std::string &leaf, int max_version = 0, bool want_client = false)
    {
        SSL_CTX *c = SSL_CTX_new(TLS_server_method());
        // Recorded before anything is loaded, so TearDown frees the context even when a
        // certificate fails to load.
        server_ctxs_.push_back(c);
        EXPECT_EQ(SSL_CTX_use_certificate_file(c, (dir_ + "/" + leaf + ".pem").c_str(),
                                               SSL_FILETYPE_PEM),
                  1);
        EXPECT_EQ(SSL_CTX_use_PrivateKey_file(c, (dir_ + "/" + leaf + ".key").c_str(),
                                              SSL_FILETYPE_PEM),
                  1);
        // Despite its name, a non-zero max_version pins both ends of the range, so the server
        // speaks exactly that version. Security level 0 is needed for TLS 1.0, whose SHA-1 based
        // signatures OpenSSL refuses at higher levels. Zero keeps the library defaults.
        if (max_version) {
            SSL_CTX_set_cipher_list(c, "DEFAULT:@SECLEVEL=0");
            SSL_CTX_set_min_proto_version(c, max_version);
            SSL_CTX_set_max_proto_version(c, max_version);
        }
        if (want_client) {
            SSL_CTX_load_verify_locations(c, (dir_ + "/ca.pem").c_str(), nullptr);
            // With SSL_VERIFY_PEER alone, a client that sends no certificate would still be let
            // in; the second flag turns that into a failed handshake.
            SSL_CTX_set_verify(c, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
        }
        return c;
    }

    // Closes the connection (TLS close notice first) and takes a new socket.
    void hang_up()
    {
        if (ssl_)
            ssl_close(&ssl_, &ctx_);
        close(sock_);
        // TearDown closes sock_ again, so it must hold a fresh descriptor here, not the number
        // just closed.
        sock_ = socket(AF_INET, SOCK_STREAM, 0);
    }

    // connect_auth with the https scheme, the given port and host.
    int connect_https(int port, const char *host, int scheme = 1, int no_port = 0)
    {
        // connect_auth takes these by pointer and may change them, so they are set anew for each
        // call.
        scheme_ = scheme;
        no_port_ = no_port;
        return connect_auth("127.0.0.1", port, &sock_, &ssl_, &ctx_, ca_cert_path,
                            client_cert_path, client_key_path, &scheme_, &mode_, &no_port_, host);
    }

    std::string dir_;
    std::vector<SSL_CTX *> server_ctxs_;
    int sock_ = -1;
    SSL *ssl_ = nullptr;
    SSL_CTX *ctx_ = nullptr;
    // mode_ starts at -1, which is neither of the values the tests expect (0 plain, 1 TLS), so a
    // first connect that left it unset would show.
    int scheme_ = 1, mode_ = -1, no_port_ = 0;
};

TEST_F(TlsTest, SessionExchangesLargeMessagesAndEndsWithOneCloseNotice)
{
    const std::string request = pattern_text(300000);
    const std::string reply = pattern_text(400000);
    // Written by the server thread without a lock, so the test reads it only after acs.reset().
    std::string got;
    std::atomic<bool> close_notify{false};
    auto acs = std::make_unique<TlsPeer>(server_ctx("srv"), [&](SSL *s) {
        got = ssl_read_exactly(s, request.size());
        SSL_write(s, reply.data(), (int)reply.size());
        close_notify = ssl_sees_close_notify(s);
    });
    prepare_session_state("https://localhost:" + std::to_string(acs->port()) + "/acs");
    ASSERT_EQ(start_comm(), 0);
    EXPECT_EQ(conn_mode, 1);
    queue_send(request);

    std::string joined;
    // The reply arrives spread over several buffers. Each is returned to the empty queue once
    // copied, so that it can be used again for the rest. If a wait runs out, the loop ends and the
    // comparison below fails on the short text.
    while (joined.size() < reply.size() && sem_wait_for(&SEM_RECV, 20)) {
        struct qbuf *b = recv_qbuf_head.qbuf_get(&recv_qbuf_head);
        ASSERT_NE(b, nullptr);
        ASSERT_NE(qbuf_text(b)[0], '\0');
        joined += qbuf_text(b);
        empty_qbuf_head.qbuf_insert(&empty_qbuf_head, b);
    }
    // A plain truth check, so that a mismatch does not print 400000 characters.
    EXPECT_TRUE(joined == reply);
    // Must come before acs.reset(): the server's last step waits for the close notice that ending
    // the session sends.
    ASSERT_TRUE(end_session());
    EXPECT_EQ(acs_ssl, nullptr);
    acs.reset(); // the server has seen everything
    EXPECT_TRUE(got == request);
    EXPECT_TRUE(close_notify);
}

TEST_F(TlsTest, RefusesUntrustedMisnamedAndOldServers)
{
    struct Case {
        const char *what, *leaf, *host, *ca;
        int version;
    } cases[] = {
        {"certificate of another CA", "other", "localhost", "/kvconf/pki/ca.pem", 0},
        {"name is not the address", "srv", "127.0.0.1", "/kvconf/pki/ca.pem", 0},
        {"name is another host", "srv", "acs.example", "/kvconf/pki/ca.pem", 0},
        {"no CA file: system store", "srv", "localhost", "", 0},
        {"TLS 1.0 only", "srv", "localhost", "/kvconf/pki/ca.pem", TLS1_VERSION},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        strcpy(ca_cert_path, c.ca);
        TlsPeer acs(server_ctx(c.leaf, c.version), [](SSL *) {});
        EXPECT_EQ(connect_https(acs.port(), c.host), -1);
        EXPECT_EQ(mode_, 0);
        EXPECT_EQ(ssl_, nullptr);
        EXPECT_GE(sock_, 0); // a fresh socket for the caller to close
        // The server's SSL_accept succeeds only after the client's final handshake message, so a
        // client that rejects the certificate leaves this count at 0.
        EXPECT_EQ(acs.handshakes(), 0);
        EXPECT_EQ(acs.accepted(), 1); // no second try, no plain fall-back
    }
    // The TLS 1.0 server does speak TLS 1.0 to a client that allows it.
    SSL_CTX *old_client = SSL_CTX_new(TLS_client_method());
    SSL_CTX_set_cipher_list(old_client, "DEFAULT:@SECLEVEL=0");
    SSL_CTX_set_min_proto_version(old_client, TLS1_VERSION);
    TlsPeer old_acs(server_ctx("srv", TLS1_VERSION), [](SSL *) {});
    int s = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons((uint16_t)old_acs.port());
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(connect(s, (struct sockaddr *)&a, sizeof a), 0);
    SSL *ssl = SSL_new(old_client);
    SSL_set_fd(ssl, s);
    // Succeeds without a CA file because a new client context does not verify the server. This
    // shows the TLS 1.0 case above failed through the agent's choice, not through a server unable
    // to speak that version.
    EXPECT_EQ(SSL_connect(ssl), 1);
    SSL_free(ssl);
    SSL_CTX_free(old_client);
    close(s);
}

TEST_F(TlsTest, AcceptsTheServerByNameOrIpAndKeepsTheSocketUsable)
{
    std::string got;
    TlsPeer acs(server_ctx("srv"), [&](SSL *s) {
        got = ssl_read_exactly(s, 4);
        SSL_write(s, "pong", 4);
        ssl_sees_close_notify(s);
    });
    ASSERT_EQ(connect_https(acs.port(), "localhost"), 0);
    EXPECT_EQ(mode_, 1);
    EXPECT_EQ(sock_send(&sock_, &ssl_, "ping", 50, mode_, 0), 0);
    char buf[16];
    // 15 of the 16 bytes are offered, which leaves room for the terminator that EXPECT_STREQ
    // needs.
    EXPECT_EQ(sock_recv(&sock_, &ssl_, buf, 15, 50, mode_), 4);
    EXPECT_STREQ(buf, "pong");
    hang_up();
    EXPECT_EQ(got, "ping");
}

TEST_F(TlsTest, NoSchemeFallsBackToPlainTcpOnTheSamePort)
{
    LoopPeer acs([](int fd) {
        char buf[8];
        // The TLS attempt's hello is answered with plain text: the
        // handshake fails. The plain connection then gets "pong".
        if (recv(fd, buf, 1, MSG_PEEK) == 1 && buf[0] == 0x16) {
            write_all(fd, "HTTP/1.0 400 Bad\r\n\r\n");
            return;
        }
        // The peek left the first byte in the socket, so these four bytes are the whole "ping".
        // Its 'p' is 0x70, while 0x16 is the record type that opens a TLS hello.
        if (read_exactly(fd, 4) == "ping")
            write_all(fd, "pong");
    });
    ASSERT_EQ(connect_https(acs.port(), "localhost", -1, 0), 0);
    EXPECT_EQ(mode_, 0);
    EXPECT_EQ(ssl_, nullptr);
    EXPECT_EQ(sock_send(&sock_, &ssl_, "ping", 50, mode_, 0), 0);
    char buf[16];
    EXPECT_EQ(sock_recv(&sock_, &ssl_, buf, 15, 50, mode_), 4);
    EXPECT_STREQ(buf, "pong");
    // One connection for the failed TLS attempt and one for plain TCP, against the single one when
    // the scheme is https.
    EXPECT_EQ(acs.accepted(), 2);
}

TEST_F(TlsTest, SilentServerEndsTheHandshakeAtItsLimit)
{
    LoopPeer acs([](int fd) {
        // Reads and drops whatever comes, without answering or closing, so only the client's time
        // limit can end the attempt. The client's close then ends this loop.
        char c;
        while (recv(fd, &c, 1, 0) > 0) {
        }
    });
    EXPECT_EQ(connect_https(acs.port(), "localhost"), -1);
    EXPECT_EQ(mode_, 0);
}

TEST_F(TlsTest, ClientKeyPassPhraseComesFromTheSetting)
{
    strcpy(client_cert_path, "/kvconf/pki/cl.pem");
    strcpy(client_key_path, "/kvconf/pki/cl.key");
    strcpy(conf_dir, "/kvconf/");
    // The key was encrypted without a newline, so the connection below succeeds only if the line
    // end is not taken as part of the pass phrase.
    write("/kvconf/" CLIENT_KEY_PASS_FILE, "s3cret\n", 0600);
    {
        TlsPeer acs(server_ctx("srv", TLS1_2_VERSION, true),
                    [](SSL *s) { ssl_sees_close_notify(s); });
        EXPECT_EQ(connect_https(acs.port(), "localhost"), 0);
        // In TLS 1.2 the server sends the last handshake message, so the client can return before
        // the server thread has counted. Without this wait the check for 1 could come too early.
        startup_test::wait_until([&] { return acs.handshakes() > 0; }, 2000);
        EXPECT_EQ(acs.handshakes(), 1);
        hang_up();
    }
    // With the default pass phrase the key does not load; the server that
    // wants a client certificate refuses the handshake (TLS 1.2, where the
    // client learns it within its handshake).
    unlink(path("/kvconf/" CLIENT_KEY_PASS_FILE).c_str());
    TlsPeer acs(server_ctx("srv", TLS1_2_VERSION, true), [](SSL *) {});
    EXPECT_EQ(connect_https(acs.port(), "localhost"), -1);
    EXPECT_EQ(acs.handshakes(), 0);
}

TEST(TlsCallback, PassPhraseLongerThanTheBufferIsRefused)
{
    char buf[8];
    char six[] = "kelmor";
    EXPECT_EQ(pem_passphrase_cb(buf, 8, 0, six), 6);
    // The callback reports a length, so exactly 6 bytes are compared and no terminator is assumed.
    EXPECT_EQ(std::string(buf, 6), "kelmor");
    char nine[] = "123456789";
    // Nine characters do not fit in 8. A cut phrase would simply be a wrong one, so the result is
    // an error, not a shortened length.
    EXPECT_EQ(pem_passphrase_cb(buf, 8, 0, nine), -1);
}

} // namespace
