// The download client against small file servers of the test's own, for
// what lighttpd does not do on demand: a head in two pieces, an early
// close, a stall, a trickle, challenges twice or two at once, a cut body,
// broken lengths, size limits. Each case runs
// trf_download in this process with the sample gateway's device library
// and reads what reached the library's image buffer (sim/image).
#include <gtest/gtest.h>

#include <openssl/ssl.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "TRF_param.h"
#include "comm_test_helpers.h"
#include "download.h"
#include "download_test_setup.h"
#include "logger.h"
#include "md5_test_helpers.h"
#include "test_sandbox.h"
#include "tls_test_certs.h"
#include "utils.h"

namespace {

const char USER[] = "fw-user";
const char PASSWORD[] = "fw-secret-19";

// What the server does on one connection: send the pieces in order (a
// short pause between them), then close, or keep the connection open
// until the client closes it.
struct Answer {
    std::vector<std::string> pieces;
    bool stall = false;
};

std::string ok(const std::string &body, bool length = true)
{
    return "HTTP/1.1 200 OK\r\n" +
           (length ? "Content-Length: " + std::to_string(body.size()) + "\r\n" : std::string()) +
           "\r\n" + body;
}

const char DIGEST_401[] =
    "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Digest realm=\"files\", "
    "nonce=\"n0nce-1\", qop=\"auth-int,auth\", opaque=\"op-42\", algorithm=MD5\r\n"
    "Content-Length: 0\r\n\r\n";
const char BOTH_401[] =
    "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"files\"\r\n"
    "WWW-Authenticate: Digest realm=\"files\", nonce=\"n0nce-2\", qop=\"auth\"\r\nContent-Length: 0\r\n\r\n";
const char BOTH_IN_ONE_401[] =
    "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"a, b\", Digest realm=\"files\", "
    "nonce=\"n0nce-3\", qop=\"auth\"\r\nContent-Length: 0\r\n\r\n";
const char BASIC_401[] =
    "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"files\"\r\nContent-Length: 0\r\n\r\n";

std::string body_of(size_t n)
{
    std::string s(n, '\0');
    for (size_t i = 0; i < n; i++)
        s[i] = (char)(i * 13 + 1);
    return s;
}

} // namespace

class DownloadClient : public Sandbox {
protected:
    void SetUp() override
    {
        Sandbox::SetUp();
        ASSERT_EQ(lay_out_sample_gateway(), 0) << read("/sandbox.out");
        use_sample_download_setup();
        setenv("CPE_TIME_SCALE", "10", 1); // the 15 s read wait becomes 1.5 s
        def_level = LOG_DEBUG;
        log_out_mode = 1;
        write("/sim/flash_size", "100000");
    }
    void TearDown() override
    {
        unsetenv("CPE_TIME_SCALE");
        log_out_mode = 0;
        free(dl_buf);
        dl_buf = nullptr;
        Sandbox::TearDown();
    }

    // Serves answers, one per connection (the last one again for any
    // further connection), and runs the download of rec against it; the
    // requests received in requests_. The fault code.
    int fetch(DownloadRecord rec, const std::vector<Answer> &answers, const std::string &path = "/fw.bin")
    {
        LoopPeer peer([&](int fd) {
            std::string req;
            char buf[4096];
            while (req.find("\r\n\r\n") == std::string::npos) {
                ssize_t n = recv(fd, buf, sizeof buf, 0);
                if (n <= 0)
                    return;
                req.append(buf, n);
            }
            std::lock_guard<std::mutex> hold(lock_);
            const Answer &a = answers[std::min(requests_.size(), answers.size() - 1)];
            requests_.push_back(req);
            for (const std::string &p : a.pieces) {
                if (send(fd, p.data(), p.size(), MSG_NOSIGNAL) < 0)
                    break;
                usleep(50000);
            }
            while (a.stall && recv(fd, buf, sizeof buf, 0) > 0) {
            }
        });
        if (!rec.URL[0])
            snprintf(rec.URL, sizeof rec.URL, "http://127.0.0.1:%d%s", peer.port(), path.c_str());
        int start = 0, complete = 0;
        int rc = trf_download(&rec, &start, &complete);
        EXPECT_LE(start, complete);
        connections_ = peer.accepted();
        return rc;
    }
    static DownloadRecord record(const char *type = DL_TYPE_FIRMWARE, uint32_t size = 0)
    {
        DownloadRecord r;
        memset(&r, 0, sizeof r);
        strcpy_s(r.FileType, type, sizeof r.FileType);
        r.FileSize = size;
        return r;
    }
    static DownloadRecord with_creds(DownloadRecord r)
    {
        strcpy_s(r.Username, USER, sizeof r.Username);
        strcpy_s(r.Password, PASSWORD, sizeof r.Password);
        return r;
    }
    std::string image() const { return read("/sim/image"); }

    std::mutex lock_;
    std::vector<std::string> requests_;
    int connections_ = 0;
};

// Bodies that arrive whole, cut or too large, and servers that fail.
TEST_F(DownloadClient, BodyIsStreamedToTheImageBufferOrRefused)
{
    const std::string body = body_of(50000);
    const std::string whole = ok(body);
    struct Case {
        const char *what;
        uint32_t file_size;
        std::vector<Answer> answers;
        int fault;
        size_t stored; // bytes in the image buffer afterwards (ANY: up to FileSize)
    };
    const size_t ANY = (size_t)-1;
    const Case cases[] = {
        {"head split over two reads", 0, {{{whole.substr(0, 10), whole.substr(10)}}}, 0, body.size()},
        {"no length, body to the close", 0, {{{ok(body, false)}}}, 0, body.size()},
        {"exactly FileSize", 50000, {{{whole}}}, 0, body.size()},
        {"one byte over FileSize", 49999, {{{ok(body, false)}}}, 9002, ANY},
        {"Content-Length over FileSize", 49999, {{{whole}}}, 9002, 0},
        {"body cut short of its length", 0, {{{whole.substr(0, whole.size() - 1)}}}, 9010, body.size() - 1},
        {"closed without an answer", 0, {{{}}}, 9010, 0},
        {"stalled after the head", 0, {{{whole.substr(0, 100)}, true}}, 9010, 100 - (whole.size() - body.size())},
        {"not found", 0, {{{"HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n"}}}, 9010, 0},
        {"negative Content-Length", 0, {{{"HTTP/1.1 200 OK\r\nContent-Length: -5\r\n\r\n" + body}}}, 9010, 0},
        {"Content-Length not a number", 0, {{{"HTTP/1.1 200 OK\r\nContent-Length: 5x\r\n\r\n" + body}}}, 9010, 0},
        {"chunked", 0, {{{"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nabcde\r\n0\r\n\r\n"}}}, 9010, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        write("/sim/image", "");
        requests_.clear();
        EXPECT_EQ(fetch(record(DL_TYPE_FIRMWARE, c.file_size), c.answers), c.fault);
        if (c.fault == 0) {
            EXPECT_TRUE(image() == body);
            EXPECT_EQ(dl_total_len, body.size());
            EXPECT_EQ(dl_image_kind, DL_KIND_FIRMWARE);
        } else if (c.stored == ANY) {
            EXPECT_LE(image().size(), c.file_size);
        } else {
            EXPECT_EQ(image().size(), c.stored);
        }
        ASSERT_EQ(requests_.size(), 1u);
        EXPECT_EQ(requests_[0].rfind("GET /fw.bin HTTP/1.1\r\nHost: 127.0.0.1:", 0), 0u) << requests_[0];
        EXPECT_NE(requests_[0].find("Connection: close\r\n\r\n"), std::string::npos);
    }
}

// Challenges: over plain HTTP the first request carries no credentials; a
// Basic challenge is answered with Basic, a Digest one with Digest ("auth"
// picked from the qop list, opaque echoed), Basic and Digest offered
// together with Digest; a second 401 is 9012, a 401 without credentials to
// give 9010.
TEST_F(DownloadClient, ChallengesAreAnsweredOnce)
{
    const std::string body = body_of(3000);
    struct Case {
        const char *what;
        bool creds;
        std::vector<Answer> answers;
        int fault;
        size_t requests;
        const char *second_auth; // the Authorization line's start in the retry
    };
    const Case cases[] = {
        {"Digest, then the file", true, {{{DIGEST_401}}, {{ok(body)}}}, 0, 2, "Authorization: Digest "},
        {"Basic, then the file", true, {{{BASIC_401}}, {{ok(body)}}}, 0, 2, "Authorization: Basic "},
        {"Digest twice", true, {{{DIGEST_401}}, {{DIGEST_401}}}, 9012, 2, "Authorization: Digest "},
        {"Basic twice", true, {{{BASIC_401}}, {{BASIC_401}}}, 9012, 2, "Authorization: Basic "},
        {"Basic and Digest in two headers", true, {{{BOTH_401}}, {{ok(body)}}}, 0, 2, "Authorization: Digest "},
        {"Basic and Digest in one header", true, {{{BOTH_IN_ONE_401}}, {{ok(body)}}}, 0, 2, "Authorization: Digest "},
        {"no credentials to give", false, {{{DIGEST_401}}}, 9010, 1, nullptr},
        {"no challenge header", true, {{{"HTTP/1.1 401 Unauthorized\r\n\r\n"}}}, 9002, 1, nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        requests_.clear();
        DownloadRecord rec = record(DL_TYPE_FIRMWARE);
        EXPECT_EQ(fetch(c.creds ? with_creds(rec) : rec, c.answers), c.fault);
        ASSERT_EQ(requests_.size(), c.requests);
        EXPECT_EQ(requests_[0].find("Authorization"), std::string::npos);
        if (c.second_auth) {
            EXPECT_NE(requests_[1].find(std::string("\r\n") + c.second_auth), std::string::npos) << requests_[1];
        }
    }
    EXPECT_EQ(read("/var/cpe.log").find(PASSWORD), std::string::npos);
    EXPECT_EQ(read("/var/cpe.log").find("Authorization:"), std::string::npos);
}

// The Digest answer: "auth" picked from the qop list, opaque echoed, the
// digest over the path; a realm with an escaped quote goes back as
// written, the digest over its value.
TEST_F(DownloadClient, DigestAnswerPicksAuthAndEchoesOpaque)
{
    const char ESCAPED_401[] =
        "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Digest realm=\"fi\\\"les\", "
        "nonce=\"n0nce-1\", qop=\"auth\", opaque=\"op-42\"\r\nContent-Length: 0\r\n\r\n";
    struct Case {
        const char *challenge;
        const char *realm;   // its value
        const char *written; // as the challenge and the answer write it
    } cases[] = {
        {DIGEST_401, "files", "files"},
        {ESCAPED_401, "fi\"les", "fi\\\"les"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.written);
        requests_.clear();
        EXPECT_EQ(fetch(with_creds(record()), {{{c.challenge}}, {{ok("x")}}}), 0);
        ASSERT_EQ(requests_.size(), 2u);
        const std::string &r = requests_[1];
        size_t at = r.find("\r\nAuthorization: ");
        ASSERT_NE(at, std::string::npos) << r;
        at += strlen("\r\nAuthorization: ");
        const std::string auth = r.substr(at, r.find("\r\n", at) - at);
        EXPECT_NE(auth.find(std::string(", realm=\"") + c.written + "\", "), std::string::npos) << auth;
        EXPECT_EQ(digest_answer_faults(auth, "GET", PASSWORD,
                                       {{"username", USER}, {"realm", c.realm}, {"nonce", "n0nce-1"},
                                        {"qop", "auth"}, {"opaque", "op-42"}, {"uri", "/fw.bin"}}),
                  "")
            << auth;
    }
}

// A server that trickles the body (a byte every 50 ms, each read well
// within its wait) does not hold the download past its deadline: 9010.
// With the time scale 30 (less where the run is slower) the deadline is
// 2 s and each read may wait 500 ms, ten gaps; the body would take twice
// the deadline.
TEST_F(DownloadClient, TricklingServerEndsAtTheDeadline)
{
    setenv("CPE_TIME_SCALE", startup_test::slowed_scale(30).c_str(), 1);
    const std::string body = body_of(80 * (size_t)startup_test::test_slowdown());
    Answer trickle;
    trickle.pieces.push_back("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
                             "\r\n\r\n");
    for (char c : body)
        trickle.pieces.push_back(std::string(1, c));
    EXPECT_EQ(fetch(record(DL_TYPE_FIRMWARE, (uint32_t)body.size()), {trickle}), 9010);
    EXPECT_LT(image().size(), body.size());
    EXPECT_NE(read("/var/cpe.log").find("Download takes longer than its deadline"), std::string::npos);
}

// Refusals before any connection, and the verdicts after the transfer.
TEST_F(DownloadClient, ChecksBeforeAndAfterTheTransfer)
{
    const std::vector<Answer> file = {{{ok("image bytes")}}};
    EXPECT_EQ(fetch(record(DL_TYPE_FIRMWARE, 100000 + 257), file), 9001);
    EXPECT_EQ(connections_, 0);
    EXPECT_EQ(fetch(record(DL_TYPE_FIRMWARE, 100000 + 256), file), 0);
    DownloadRecord blank = record();
    snprintf(blank.URL, sizeof blank.URL, "http://127.0.0.1:1/a b.bin");
    EXPECT_EQ(fetch(blank, file), 9002);
    EXPECT_EQ(connections_, 0);
    EXPECT_EQ(fetch(record(), file, "/"), 9002); // no file name, no TargetFileName
    EXPECT_EQ(connections_, 0);

    EXPECT_EQ(fetch(record("9 Something Else"), file), 9010);
    EXPECT_EQ(image(), "image bytes"); // fetched whole first
    write("/sim/parse_verdict", "0");
    EXPECT_EQ(fetch(record(), file), 9010);
    write("/sim/parse_verdict", "3");
    EXPECT_EQ(fetch(record(DL_TYPE_CONFIG, 100), file), 0);
    ASSERT_NE(dl_buf, nullptr);
    EXPECT_EQ(std::string(dl_buf, dl_total_len), "image bytes");
    EXPECT_EQ(dl_image_kind, DL_KIND_CONFIG);
}

// An HTTPS server that ends the body by closing the connection without a
// TLS close notice (OpenSSL's "unexpected EOF"): a complete body is a
// download like any other, a body short of its Content-Length is 9010.
TEST_F(DownloadClient, HttpsBodyEndedWithoutCloseNotify)
{
    const std::string dir = path("/pki");
    std::filesystem::create_directories(dir);
    ASSERT_TRUE(tls_test::make_ca(dir, "ca"));
    ASSERT_TRUE(tls_test::make_leaf(dir, "srv", "ca", "IP:127.0.0.1"));
    strcpy_s(ca_cert_path, "/pki/ca.pem", sizeof ca_cert_path);
    client_cert_path[0] = client_key_path[0] = '\0';
    SSL_CTX *ctx = SSL_CTX_new(TLS_server_method());
    ASSERT_EQ(SSL_CTX_use_certificate_file(ctx, (dir + "/srv.pem").c_str(), SSL_FILETYPE_PEM), 1);
    ASSERT_EQ(SSL_CTX_use_PrivateKey_file(ctx, (dir + "/srv.key").c_str(), SSL_FILETYPE_PEM), 1);
    const std::string body = body_of(70000);
    for (bool cut : {false, true}) {
        SCOPED_TRACE(cut ? "cut" : "whole");
        std::string answer = ok(body);
        if (cut)
            answer.resize(answer.size() - 1000);
        LoopPeer peer([&](int fd) {
            SSL *s = SSL_new(ctx);
            SSL_set_fd(s, fd);
            char buf[4096];
            std::string req;
            if (SSL_accept(s) == 1)
                while (req.find("\r\n\r\n") == std::string::npos) {
                    int n = SSL_read(s, buf, sizeof buf);
                    if (n <= 0)
                        break;
                    req.append(buf, n);
                }
            SSL_write(s, answer.data(), (int)answer.size());
            SSL_free(s); // no SSL_shutdown: the peer closes the socket bare
        });
        DownloadRecord rec = record(DL_TYPE_FIRMWARE);
        snprintf(rec.URL, sizeof rec.URL, "https://127.0.0.1:%d/fw.bin", peer.port());
        int start = 0, complete = 0;
        EXPECT_EQ(trf_download(&rec, &start, &complete), cut ? 9010 : 0);
        EXPECT_EQ(image().size(), cut ? body.size() - 1000 : body.size());
    }
    SSL_CTX_free(ctx);
}

TEST(DownloadNames, ConfigurationFileNamesAndUrlFileNames)
{
    for (const char *good : {"cfg.xml", "a-b_c.1", "..x"})
        EXPECT_EQ(dl_config_name_ok(good), 1) << good;
    for (const char *bad : {"", ".", "..", "a/b", "a b", "x\n", "c;d", "%2e"})
        EXPECT_EQ(dl_config_name_ok(bad), 0) << bad;
    EXPECT_STREQ(url_file_name("http://h/d/f.bin"), "f.bin");
    EXPECT_EQ(url_file_name("http://h/d/"), nullptr);
    EXPECT_EQ(url_file_name("nothing"), nullptr);
}
