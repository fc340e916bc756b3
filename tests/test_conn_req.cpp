// The connection-request server, driven from outside over loopback: curl as
// a real Digest client, raw sockets for what curl will not send or not time
// (replays, forged nonces, late answers, segments, malformed headers, silent
// clients).
//
// The server listens on the management address 127.0.0.1; clients connect
// from 127.0.0.2, since the server drops connections that come from the
// management address itself. The server thread runs for the life of the
// test process (its port is read once, at thread start), so it is started
// once and every test sets the credentials it needs.
#include <arpa/inet.h>
#include <dlfcn.h>
#include <errno.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <semaphore.h>
#include <stdio.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "agent_conf.h"
#include "auth.h"
#include "conn_req_server.h"
#include "crs_clients.h"
#include "event.h"
#include "kv_cfg.h"
#include "held_port.h"
#include "logger.h"
#include "remote_manage_status.h"
#include "sync_and_mutex.h"
#include "test_sandbox.h"
#include "test_wait.h"
#include "tr069_channel_update.h"

// accept4 of the whole test process, counted, so that a test can bound how
// often the server tries to accept. Every call goes to the C library's.
static std::atomic<long> accept_calls{0};

extern "C" __attribute__((visibility("default"))) int accept4(int fd, struct sockaddr *addr,
                                                              socklen_t *len, int flags)
{
    static auto real =
        (int (*)(int, struct sockaddr *, socklen_t *, int))dlsym(RTLD_NEXT, "accept4");
    accept_calls++;
    return real(fd, addr, len, flags);
}

namespace {

using crs_test::connect_from;
using crs_test::nonce_of;
using crs_test::read_to_close;
using crs_test::request_in;
using crs_test::set_credentials;

const char *const MGMT_IP = "127.0.0.1";
const char *const CLIENT_IP = "127.0.0.2";
const char *const OTHER_IP = "127.0.0.3"; // a local address that is not the management one
const char *const USER = "acs-user";
const char *const PASS = "Crq-Secret-77";
const char *const PATH = "/crq";
const std::string PLAIN_GET = std::string("GET ") + PATH + " HTTP/1.1\r\nHost: cpe\r\n\r\n";
const std::string BASE64 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The device's uptime in milliseconds, as the agent reads it.
long long uptime_ms()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (long long)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

int server_port()
{
    static HeldPort held; // the in-process server's port for the whole run
    static const int port = [] {
        int p = held.take();
        set_credentials(p, USER, PASS);
        init_event_list();
        def_level = LOG_DEBUG; // before the server thread logs

        EXPECT_EQ(init_CRS(), 0);
        // Wait until it listens; a connection from the management address
        // itself is dropped without a trace.
        for (int i = 0; i < 500; i++) {
            int fd = connect_from(MGMT_IP, MGMT_IP, p);
            if (fd >= 0) {
                close(fd);
                break;
            }
            usleep(10000);
        }
        return p;
    }();
    return port;
}

// One connection: sends the segments gap_ms apart and reads the whole answer.
std::string exchange(const std::vector<std::string> &segments, const char *dst = MGMT_IP,
                     const char *src = CLIENT_IP, int gap_ms = 0)
{
    int fd = connect_from(src, dst, server_port());
    if (fd < 0)
        return "connect failed";
    for (size_t i = 0; i < segments.size(); i++) {
        if (i > 0 && gap_ms > 0)
            usleep((useconds_t)gap_ms * 1000);
        send(fd, segments[i].data(), segments[i].size(), MSG_NOSIGNAL);
    }
    std::string text = read_to_close(fd);
    close(fd);
    return text;
}

// A Digest answer of the configured user to a GET of PATH; every field as
// sent.
struct DigestAnswer : crs_test::DigestFields {
    DigestAnswer()
    {
        user = USER;
        pass = PASS;
        uri = PATH;
    }
};

std::string authorization(const DigestAnswer &d, const std::string &nonce)
{
    return "Authorization: Digest " + crs_test::digest_pairs(d, nonce);
}

std::string authorized_get(const DigestAnswer &d, const std::string &nonce)
{
    return std::string("GET ") + PATH + " HTTP/1.1\r\nHost: cpe\r\n" + authorization(d, nonce) +
           "\r\n\r\n";
}

// curl's answer text and status ("...\nHTTP=200").
std::string curl_get(const char *user, const char *pass)
{
    char cmd[512];
    snprintf(cmd, sizeof cmd,
             "curl -s -S --noproxy '*' --max-time 30 --interface %s --digest -u '%s:%s' "
             "-w '\\nHTTP=%%{http_code}' http://%s:%d%s 2>&1",
             CLIENT_IP, user, pass, MGMT_IP, server_port(), PATH);
    FILE *p = popen(cmd, "r");
    std::string out;
    char buf[512];
    size_t n;
    while (p && (n = fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    if (p)
        pclose(p);
    return out;
}

// Waits for an Inform post, at most seconds of a quiet machine.
bool wait_inform(int seconds)
{
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    ts.tv_sec += startup_test::slow_ms(seconds * 1000) / 1000;
    while (sem_timedwait(&SEM_INFORM, &ts) != 0)
        if (errno != EINTR)
            return false;
    return true;
}

int inform_posts()
{
    int v = 0;
    sem_getvalue(&SEM_INFORM, &v);
    return v;
}

// Sets the time scale at which a nonce lives 3 s (longer where the run is
// slower, since a connection gets a fifteenth of that) and sleeps until the
// nonces issued before have outlived it.
void outlive_nonces()
{
    std::string scale = startup_test::slowed_scale(10);
    setenv("CPE_TIME_SCALE", scale.c_str(), 1);
    usleep((useconds_t)(CRS_NONCE_LIFETIME_MS / std::stoi(scale) + 300) * 1000);
}

bool connection_request_queued()
{
    bool found = false;
    pthread_mutex_lock(&event_list_lock);
    for (event_list_node *n = event_list_head.next; n != &event_list_head; n = n->next)
        found = found || strcmp(n->event_code, EVENT_CONNECTION_REQUEST) == 0;
    pthread_mutex_unlock(&event_list_lock);
    return found;
}

// The server thread's logging reads the mode under log_mutex.
void set_log_mode(int mode)
{
    pthread_mutex_lock(&log_mutex);
    log_out_mode = mode;
    pthread_mutex_unlock(&log_mutex);
}

// How often what occurs in text.
size_t count_in(const std::string &text, const std::string &what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        n++;
    return n;
}

class ConnReq : public Sandbox {
protected:
    void SetUp() override
    {
        Sandbox::SetUp();
        setenv("CPE_TIME_SCALE", "2", 1); // connection deadline 1 s
        sem_init(&SEM_INFORM, 0, 0);
        set_credentials(server_port(), USER, PASS);
        Tr069IpInfo ip = {};
        strcpy(ip.ip, MGMT_IP);
        strcpy(ip.interfaceName, "lo");
        set_tr069_ipaddr1(&ip);
    }
    void TearDown() override
    {
        while (del_event(EVENT_CONNECTION_REQUEST) == 0) {
        }
        Sandbox::TearDown();
    }

    std::string status() const
    {
        char v[16];
        return getcfgx("/var/hgstatus", "connectionrequeststatus", v, sizeof v) == 0 ? v : "";
    }
    // A fresh challenge.
    std::string challenge() const { return nonce_of(exchange({PLAIN_GET})); }
    void expect_nothing_queued() const
    {
        EXPECT_FALSE(connection_request_queued());
        EXPECT_EQ(inform_posts(), 0);
    }
};

TEST_F(ConnReq, ChallengeCarriesDigestParametersAndRecordsNothing)
{
    std::string a = exchange({PLAIN_GET});
    EXPECT_EQ(a.rfind("HTTP/1.1 401 Authorization Required\r\n", 0), 0u) << a;
    EXPECT_NE(a.find("WWW-Authenticate: Digest realm=\"DigAuth\", nonce=\""), std::string::npos);
    EXPECT_NE(a.find("\", algorithm=MD5, domain=\"/\", qop=\"auth\"\r\n"), std::string::npos);
    std::string nonce = nonce_of(a);
    EXPECT_EQ(nonce.size(), 63u);
    EXPECT_EQ(nonce.find_first_not_of(BASE64), std::string::npos);
    EXPECT_NE(challenge(), nonce); // every challenge draws a new nonce
    EXPECT_EQ(status(), "");
    expect_nothing_queued();
}

TEST_F(ConnReq, CurlWithTheRightPasswordQueuesTheConnectionRequest)
{
    set_log_mode(1);
    std::string out = curl_get(USER, PASS);
    EXPECT_NE(out.find("Connection Request OK\nHTTP=200"), std::string::npos) << out;
    ASSERT_TRUE(wait_inform(10));
    EXPECT_TRUE(connection_request_queued());
    EXPECT_EQ(status(), "2");
    EXPECT_EQ(get_connreq_status(), CONNREQ_STATUS_OK);
    set_log_mode(0);
    std::string log = read("/var/cpe.log");
    EXPECT_NE(log.find("<handler>"), std::string::npos); // the exchange was logged...
    EXPECT_EQ(log.find(PASS), std::string::npos);        // ...without the password
}

TEST_F(ConnReq, CurlWithAWrongPasswordGetsOnly401)
{
    std::string out = curl_get(USER, "not-the-password");
    EXPECT_NE(out.find("HTTP=401"), std::string::npos) << out;
    challenge();
    EXPECT_EQ(status(), "");
    expect_nothing_queued();
}

TEST_F(ConnReq, AcceptedNonceCannotBeReplayed)
{
    std::string nonce = challenge();
    std::string request = authorized_get(DigestAnswer(), nonce);
    std::string first = exchange({request});
    EXPECT_EQ(first.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << first;
    EXPECT_NE(first.find("Content-Length: 21\r\n"), std::string::npos);
    ASSERT_TRUE(wait_inform(10));
    EXPECT_EQ(del_event(EVENT_CONNECTION_REQUEST), 0);

    DigestAnswer next_count;
    next_count.nc = "00000002";
    for (const std::string &replay : {request, authorized_get(next_count, nonce)}) {
        std::string a = exchange({replay});
        EXPECT_EQ(a.rfind("HTTP/1.1 401 ", 0), 0u) << a;
    }
    challenge();
    expect_nothing_queued();
}

// Challenges asked for from other addresses, as fast as the server answers
// them, take nothing from the ACS: every one of its requests passes.
TEST_F(ConnReq, OtherClientsAskingForChallengesDoNotStopTheAcs)
{
    std::atomic<bool> stop{false};
    std::atomic<int> challenged{0};
    std::thread flood([&] {
        for (int i = 0; !stop && i < 20000; i++) {
            std::string src = "127.0.1." + std::to_string(1 + i % 8);
            if (nonce_of(exchange({PLAIN_GET}, MGMT_IP, src.c_str())).size() == 63)
                challenged++;
        }
    });
    const int requests = 10;
    int passed = 0;
    for (int i = 0; i < requests; i++)
        passed += curl_get(USER, PASS).find("HTTP=200") != std::string::npos;
    int during = challenged;
    stop = true;
    flood.join();
    EXPECT_EQ(passed, requests);
    EXPECT_GE(during, requests); // the flood ran between the ACS's two connections
}

// An address of 127.0.<net>.<host>, a client of its own.
std::string client_address(int net, int host)
{
    return "127.0." + std::to_string(net) + "." + std::to_string(host);
}

TEST_F(ConnReq, NonceAnswersOnlyFromItsAddressAndWithinItsLifetime)
{
    std::string nonce = challenge();
    std::string elsewhere = exchange({authorized_get(DigestAnswer(), nonce)}, MGMT_IP,
                                     client_address(4, 1).c_str());
    EXPECT_EQ(elsewhere.rfind("HTTP/1.1 401 ", 0), 0u) << elsewhere;
    std::string own = exchange({authorized_get(DigestAnswer(), nonce)});
    EXPECT_EQ(own.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << own;
    ASSERT_TRUE(wait_inform(10));
    EXPECT_EQ(del_event(EVENT_CONNECTION_REQUEST), 0);

    nonce = challenge();
    outlive_nonces();
    std::string late = exchange({authorized_get(DigestAnswer(), nonce)});
    EXPECT_EQ(late.rfind("HTTP/1.1 401 ", 0), 0u) << late;
    challenge();
    expect_nothing_queued();
}

// Strangers ask for challenges as fast as the server answers them while the
// ACS answers each of its challenges 100 ms later, once the flood has asked
// at least once per flood address since: the ACS's nonces stay good. Fewer
// flooders than the listen backlog, so that the ACS's connections always
// find room in the queue; what is measured is the nonces, not the queue.
TEST_F(ConnReq, ChallengeFloodsDoNotVoidTheAcsNonces)
{
    std::vector<std::string> others;
    for (int host = 3; host < 3 + 64; host++)
        others.push_back(client_address(0, host));
    struct Flood {
        const char *what;
        std::vector<std::string> sources;
    };
    const Flood floods[] = {{"64 other addresses", others}, {"the ACS's own address", {CLIENT_IP}}};
    const int flooders = 4, requests = 20;
    const long asks_between = (long)others.size();
    for (const Flood &f : floods) {
        SCOPED_TRACE(f.what);
        std::atomic<bool> stop{false};
        std::atomic<long> challenged{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < flooders; t++)
            threads.emplace_back([&, t] {
                for (size_t i = (size_t)t; !stop; i += flooders) {
                    const std::string &src = f.sources[i % f.sources.size()];
                    if (nonce_of(exchange({PLAIN_GET}, MGMT_IP, src.c_str())).size() == 63)
                        challenged++;
                }
            });
        int served = 0;
        long covered = 0; // answers with a whole round of the flood before them
        for (int r = 0; r < requests; r++) {
            std::string nonce = challenge();
            long before = challenged;
            usleep(100 * 1000);
            for (int ms = 0; challenged < before + asks_between && ms < 10000; ms++)
                usleep(1000);
            covered += challenged >= before + asks_between;
            std::string a = exchange({authorized_get(DigestAnswer(), nonce)});
            served += a.rfind("HTTP/1.1 200 OK\r\n", 0) == 0;
        }
        stop = true;
        for (std::thread &t : threads)
            t.join();
        EXPECT_GE(served * 100, requests * 95) << served << " of " << requests;
        EXPECT_EQ(covered, requests);
        EXPECT_TRUE(wait_inform(10));
    }
}

// Once CRS_ACCEPTED_NONCES_MAX accepted nonces are recorded within their
// lifetime, a further right answer gets a new challenge; no recorded nonce
// is forgotten to make room (it could be replayed). Entries whose lifetime
// has passed make room again.
TEST_F(ConnReq, FullRecordOfAcceptedNoncesRefusesRatherThanForgets)
{
    setenv("CPE_TIME_SCALE", "1", 1); // lifetime 30 s: nothing expires while filling
    std::string first, refused;
    for (int i = 0; i <= CRS_ACCEPTED_NONCES_MAX && refused.empty(); i++) {
        std::string request = authorized_get(DigestAnswer(), challenge());
        std::string a = exchange({request});
        if (a.rfind("HTTP/1.1 200 OK\r\n", 0) != 0)
            refused = a;
        else if (first.empty())
            first = request;
    }
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(refused.rfind("HTTP/1.1 401 ", 0), 0u) << refused;
    EXPECT_EQ(nonce_of(refused).size(), 63u);
    std::string replay = exchange({first});
    EXPECT_EQ(replay.rfind("HTTP/1.1 401 ", 0), 0u) << replay;

    outlive_nonces();
    std::string after = exchange({authorized_get(DigestAnswer(), challenge())});
    EXPECT_EQ(after.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << after;
    EXPECT_TRUE(wait_inform(10));
}

// The bytes that the base64 text holds (no padding, whole bytes only).
std::vector<unsigned char> decoded(const std::string &text)
{
    std::vector<unsigned char> out;
    unsigned bits = 0, held = 0;
    for (char ch : text) {
        bits = bits << 6 | (unsigned)BASE64.find(ch);
        held += 6;
        if (held >= 8) {
            held -= 8;
            out.push_back((unsigned char)(bits >> held));
        }
    }
    return out;
}

// Every 4- and 8-byte window of bytes, read in both byte orders; with it
// the window's width in bits.
std::vector<std::pair<uint64_t, int>> windows(const std::vector<unsigned char> &bytes)
{
    std::vector<std::pair<uint64_t, int>> out;
    for (size_t width : {4, 8})
        for (size_t at = 0; at + width <= bytes.size(); at++) {
            uint64_t big = 0, little = 0;
            for (size_t i = 0; i < width; i++) {
                big = big << 8 | bytes[at + i];
                little = little << 8 | bytes[at + width - 1 - i];
            }
            out.push_back({big, (int)width * 8});
            out.push_back({little, (int)width * 8});
        }
    return out;
}


// Two challenges a second apart: no field of either nonce reads as the
// uptime, and no field differs between them by the time or the count of
// challenges between them.
TEST_F(ConnReq, NoncesHideTheirIssueTimeAndCount)
{
    long long before = uptime_ms();
    std::string first = challenge();
    usleep(1000 * 1000);
    std::string second = challenge();
    long long after = uptime_ms();
    auto a = windows(decoded(first)), b = windows(decoded(second));
    ASSERT_EQ(a.size(), b.size());
    for (size_t i = 0; i < a.size(); i++) {
        uint64_t mask = a[i].second == 64 ? ~0ULL : (1ULL << a[i].second) - 1;
        uint64_t diff = (b[i].first - a[i].first) & mask;
        SCOPED_TRACE("window " + std::to_string(i));
        for (uint64_t v : {a[i].first, b[i].first})
            EXPECT_FALSE(v >= ((uint64_t)before & mask) && v <= ((uint64_t)after & mask));
        EXPECT_FALSE(diff >= 900 && diff <= (uint64_t)(after - before)) << "time apart";
        EXPECT_FALSE(diff >= 1 && diff <= 3) << "count apart";
    }
}

// nonce with the character at `at` replaced by the next one of the base64
// alphabet.
std::string bumped(std::string nonce, size_t at)
{
    nonce.at(at) = BASE64[(BASE64.find(nonce[at]) + 1) % BASE64.size()];
    return nonce;
}

TEST_F(ConnReq, DigestAnswersThatDoNotMatchTheChallengeGet401)
{
    struct Case {
        const char *what;
        DigestAnswer d;
        size_t forged_at; // the nonce's character changed, or npos
    };
    std::vector<Case> cases;
    auto add = [&](const char *what, auto change, size_t forged_at = std::string::npos) {
        DigestAnswer d;
        change(d);
        cases.push_back({what, d, forged_at});
    };
    add("wrong password", [](DigestAnswer &d) { d.pass = "guess"; });
    add("wrong user", [](DigestAnswer &d) { d.user = "someone"; });
    add("other realm", [](DigestAnswer &d) { d.realm = "Other"; });
    add("lower-case algorithm", [](DigestAnswer &d) { d.algorithm = "md5"; });
    add("no algorithm", [](DigestAnswer &d) { d.algorithm = nullptr; });
    add("uri not the request path", [](DigestAnswer &d) { d.uri = "/elsewhere"; });
    add("nc zero", [](DigestAnswer &d) { d.nc = "00000000"; });
    add("nc not eight hex digits", [](DigestAnswer &d) { d.nc = "1"; });
    auto same = [](DigestAnswer &) {};
    add("nonce with another issue time", same, 5);
    add("nonce with another hash", same, 40);
    add("nonce spelt with the last character's spare bits set", same, 62);

    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::string nonce = challenge();
        if (c.forged_at != std::string::npos)
            nonce = bumped(nonce, c.forged_at);
        std::string a = exchange({authorized_get(c.d, nonce)});
        EXPECT_EQ(a.rfind("HTTP/1.1 401 ", 0), 0u) << a;
        EXPECT_EQ(nonce_of(a).size(), 63u);
    }
    challenge();
    EXPECT_EQ(status(), "");
    expect_nothing_queued();
}

TEST_F(ConnReq, EmptyCredentialsStillNeedTheMatchingResponse)
{
    set_credentials(server_port(), "", "");
    DigestAnswer guess;
    guess.user = "";
    guess.pass = "x";
    EXPECT_EQ(exchange({authorized_get(guess, challenge())}).rfind("HTTP/1.1 401 ", 0), 0u);

    DigestAnswer empty;
    empty.user = "";
    empty.pass = "";
    EXPECT_EQ(exchange({authorized_get(empty, challenge())}).rfind("HTTP/1.1 200 OK", 0), 0u);
    EXPECT_TRUE(wait_inform(10));
}

// Sets the status as an accepted request leaves it, so that a test can see
// that what follows leaves it as it is.
void record_accepted()
{
    setcfgx("/var/hgstatus", "connectionrequeststatus", "2");
    ReverseConnSucceedEventHandle();
}

// None of these is a request of the ACS: each gets its 400 and leaves the
// status as it was.
TEST_F(ConnReq, UnusableRequestLinesGet400)
{
    record_accepted();
    const char *lines[] = {
        "POST /crq HTTP/1.1",
        "GETGETGETG /crq HTTP/1.1", // method of ten characters
        "GET /crq",                 // no HTTP version
        "GET /echo HTTP/1.1",
        "XYZZY",
        "",
    };
    for (const char *line : lines) {
        SCOPED_TRACE(line);
        std::string a = exchange({std::string(line) + "\r\nHost: cpe\r\n\r\n"});
        EXPECT_EQ(a.rfind("HTTP/1.1 400 Bad Request\r\n", 0), 0u) << a;
        EXPECT_EQ(a.substr(a.size() - 21), "Connection Request OK");
        EXPECT_EQ(status(), "2");
    }
    EXPECT_EQ(get_connreq_status(), CONNREQ_STATUS_OK);
    expect_nothing_queued();
}

// An Authorization the server cannot use gets no answer. It fails the
// ACS's request ("1") only when it names the configured user; any other
// is a stranger's and leaves the status.
TEST_F(ConnReq, UnusableAuthorizationIsClosedWithoutAnswer)
{
    std::string nonce = challenge();
    const std::string long_value = std::string(150, 'u');
    const struct {
        std::string header;
        const char *status;
    } cases[] = {
        {"Authorization: Basic YWNzLXVzZXI6Q3JxLVNlY3JldC03Nw==", "2"},
        {"Authorization: Bearer YWNzLXVzZXI6Q3JxLVNlY3JldC03Nw==", "2"},
        {"Authorization: Digest realm=\"DigAuth\", username=\"acs-user", "2"}, // quote never closed
        {"Authorization: Digest username=\"" + long_value + "\", nonce=\"" + nonce + "\"", "2"},
        {"Authorization: Digest username", "2"},
        {"Authorization: Digest username=\"acs-user\", realm=\"DigAuth", "1"},
        {"Authorization: Digest username=\"acs-user\", nonce=\"" + long_value + "\"", "1"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.header);
        record_accepted();
        EXPECT_EQ(exchange({"GET /crq HTTP/1.1\r\n" + c.header + "\r\n\r\n"}), "");
        EXPECT_EQ(status(), c.status);
        EXPECT_EQ(get_connreq_status(), c.status[0] == '1' ? CONNREQ_STATUS_FAILED : CONNREQ_STATUS_OK);
    }
    expect_nothing_queued();
}

TEST_F(ConnReq, HeaderArrivingInSegmentsIsReadWhole)
{
    std::string a = exchange({"GET /c", "rq HTTP/1.1\r", "\nHost: cpe\r\n", "\r\n"}, MGMT_IP,
                             CLIENT_IP, 50);
    ASSERT_EQ(a.rfind("HTTP/1.1 401 ", 0), 0u) << a;
    std::string req = authorized_get(DigestAnswer(), nonce_of(a));
    size_t cut = req.find("response=") + 12; // inside the Authorization line
    a = exchange({req.substr(0, cut), req.substr(cut, 10), req.substr(cut + 10)}, MGMT_IP,
                 CLIENT_IP, 50);
    EXPECT_EQ(a.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << a;
    EXPECT_TRUE(wait_inform(10));
}

// Each spelling that HTTP allows gets its challenge at once and then,
// answered rightly, its 200 and a session.
TEST_F(ConnReq, RightDigestInAnySpellingHttpAllowsIsServed)
{
    for (const crs_test::RequestForm &f : crs_test::SPELLINGS) {
        SCOPED_TRACE(f.what);
        std::string a = exchange({request_in(f, PATH)});
        ASSERT_EQ(a.rfind("HTTP/1.1 401 ", 0), 0u) << a;
        a = exchange({request_in(f, PATH, crs_test::digest_pairs(DigestAnswer(), nonce_of(a)))});
        EXPECT_EQ(a.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << a;
        EXPECT_TRUE(wait_inform(10));
        EXPECT_TRUE(connection_request_queued());
        EXPECT_EQ(status(), "2");
        while (del_event(EVENT_CONNECTION_REQUEST) == 0) {
        }
    }
}

TEST_F(ConnReq, OverlongHeaderGets400AndNoSession)
{
    record_accepted(); // a header the server cannot read whole is not taken for the ACS's
    std::string nonce = challenge();
    std::string req = "GET /crq HTTP/1.1\r\nX-Pad: " + std::string(3000, 'p') + "\r\n" +
                      authorization(DigestAnswer(), nonce) + "\r\n\r\n";
    std::string a = exchange({req});
    EXPECT_EQ(a.rfind("HTTP/1.1 400 Bad Request\r\n", 0), 0u) << a;
    EXPECT_EQ(status(), "2");
    expect_nothing_queued();
}

TEST_F(ConnReq, SilentClientTimesOutAndTheNextIsServed)
{
    int silent = connect_from(CLIENT_IP, MGMT_IP, server_port());
    ASSERT_GE(silent, 0);
    std::string out = curl_get(USER, PASS); // served while the silent client waits
    EXPECT_NE(out.find("HTTP=200"), std::string::npos) << out;
    EXPECT_EQ(read_to_close(silent), ""); // closed by the server, no answer
    close(silent);
    EXPECT_TRUE(wait_inform(10));
    EXPECT_TRUE(connection_request_queued());
}

TEST_F(ConnReq, TricklingClientIsCutOffAtItsDeadline)
{
    // A full buffer, then one byte every 5 ms (well within the drain's
    // pause of 100 ms, unscaled here) for longer than the 2 s deadline, by
    // more where the run is slower: the drain alone would follow it to the
    // end. The trickle measures the longest its sends can have been apart
    // (from before one send to after the next): below the pause the server
    // must cut it off without an answer and no sooner than the deadline; a
    // trickle that a busy machine held up for a whole pause may get its 400
    // then, as any client that pauses.
    const long long drain_pause_ms = 100;
    setenv("CPE_TIME_SCALE", "1", 1);
    long long opened = uptime_ms(); // the server's deadline runs from later
    int slow = connect_from(CLIENT_IP, MGMT_IP, server_port());
    ASSERT_GE(slow, 0);
    int one = 1; // each byte its own segment, not held back for an ACK
    setsockopt(slow, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::string head = "GET /crq HTTP/1.1\r\nX-Pad: " + std::string(CRS_BUF_SIZE, 'p');
    long long before_last = uptime_ms();
    ASSERT_EQ(send(slow, head.data(), head.size(), MSG_NOSIGNAL), (ssize_t)head.size());
    const int bytes = 1000 * startup_test::test_slowdown();
    std::atomic<int> sent{0};
    long long longest_gap_ms = 0, cut_ms = 0;
    std::thread trickler([&] {
        char c;
        while (sent < bytes) {
            long long before = uptime_ms();
            if (send(slow, "p", 1, MSG_NOSIGNAL) != 1)
                break;
            longest_gap_ms = std::max(longest_gap_ms, uptime_ms() - before_last);
            before_last = before;
            sent++;
            ssize_t n = recv(slow, &c, 1, MSG_DONTWAIT | MSG_PEEK);
            if (!(n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)))
                break; // answered or closed
            usleep(5000);
        }
        cut_ms = uptime_ms();
    });
    std::string out = curl_get(USER, PASS); // served while the trickle goes on
    int sent_when_answered = sent;
    trickler.join();
    EXPECT_NE(out.find("HTTP=200"), std::string::npos) << out;
    EXPECT_LT(sent_when_answered, bytes);
    EXPECT_LT(sent, bytes); // the server closed it before the trickle ended
    std::string answer = read_to_close(slow);
    if (longest_gap_ms < drain_pause_ms) {
        EXPECT_EQ(answer, ""); // cut off without an answer...
        EXPECT_GE(cut_ms - opened, CRS_DEADLINE_MS); // ...at its deadline
    } else {
        EXPECT_TRUE(answer.empty() || answer.rfind("HTTP/1.1 400 ", 0) == 0) << answer;
    }
    close(slow);
    EXPECT_TRUE(wait_inform(10));
}

// Holds a mutex until released or destroyed.
class Held {
public:
    explicit Held(pthread_mutex_t *m) : m_(m) { pthread_mutex_lock(m_); }
    ~Held() { release(); }
    void release()
    {
        if (m_)
            pthread_mutex_unlock(m_);
        m_ = nullptr;
    }

private:
    pthread_mutex_t *m_;
};

// Reads from fd until text holds what; false when the connection ended or
// its receive time-out passed first.
bool read_until(int fd, const std::string &what, std::string *text)
{
    char buf[4096];
    ssize_t n;
    while (text->find(what) == std::string::npos)
        if ((n = recv(fd, buf, sizeof buf, 0)) <= 0)
            return false;
        else
            text->append(buf, (size_t)n);
    return true;
}

// A request that comes just before its connection's deadline while the
// server is held up elsewhere, so that the server first looks at the
// connection after the deadline, is served. The server is held by the
// Inform path's lock (a session building its Inform) while it records
// another client's accepted request.
TEST_F(ConnReq, RequestWrittenJustBeforeItsDeadlineIsServed)
{
    setenv("CPE_TIME_SCALE", "1", 1); // a deadline of 2 s
    std::string nonce = challenge();
    int late = connect_from(client_address(13, 1).c_str(), MGMT_IP, server_port());
    ASSERT_GE(late, 0);
    long long opened = uptime_ms();
    usleep(100 * 1000); // in the server's table before the next one, so looked at after it
    int holder = connect_from(CLIENT_IP, MGMT_IP, server_port());
    ASSERT_GE(holder, 0);
    usleep(100 * 1000);
    Held inform_path(&process_inform_mutex_lock);
    std::string req = authorized_get(DigestAnswer(), nonce), accepted;
    send(holder, req.data(), req.size(), MSG_NOSIGNAL);
    // Once the 200 has come the server records it, and waits for the lock.
    EXPECT_TRUE(read_until(holder, s_display_text, &accepted)) << accepted;
    send(late, PLAIN_GET.data(), PLAIN_GET.size(), MSG_NOSIGNAL);
    long long sent = uptime_ms() - opened;
    ASSERT_LT(sent, CRS_DEADLINE_MS / 2) << "the request came too late to tell";
    usleep((useconds_t)(CRS_DEADLINE_MS + 300 - sent) * 1000);
    inform_path.release();
    std::string a = read_to_close(late);
    EXPECT_EQ(a.rfind("HTTP/1.1 401 ", 0), 0u) << a;
    close(late);
    read_to_close(holder);
    close(holder);
    EXPECT_TRUE(wait_inform(10));
}

// Ends a connection the server still holds: the server takes the end as
// the end of the connection (a request cut short), records it and closes,
// and only then does this return, so that nothing it records falls into a
// later test.
void end_held(int fd)
{
    shutdown(fd, SHUT_WR);
    read_to_close(fd);
    close(fd);
}

// True while the server holds fd open without having answered.
bool held_open(int fd)
{
    char c;
    ssize_t n = recv(fd, &c, 1, MSG_DONTWAIT);
    return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
}

// Connections that never finish their request: each sends one byte a second
// from its own source address, and one the server closes is opened again at
// once, so that the server always has all of them to deal with.
class Tricklers {
public:
    explicit Tricklers(std::vector<std::string> sources)
        : sources_(std::move(sources)), thread_([this] { run(); })
    {
    }
    ~Tricklers()
    {
        stop_ = true;
        thread_.join();
    }

private:
    struct Held {
        int fd = -1;
        size_t sent = 0;
        std::chrono::steady_clock::time_point next;
    };
    void run()
    {
        const std::string text = "GET /crq HTTP/1.1\r\nX-Slow: " + std::string(4096, 'p');
        std::vector<Held> held(sources_.size());
        while (!stop_) {
            auto now = std::chrono::steady_clock::now();
            for (size_t i = 0; i < held.size(); i++) {
                Held &h = held[i];
                if (h.fd >= 0 && !held_open(h.fd)) {
                    close(h.fd);
                    h.fd = -1;
                }
                if (h.fd < 0) {
                    h = Held();
                    h.fd = connect_from(sources_[i].c_str(), MGMT_IP, server_port());
                }
                if (h.fd >= 0 && now >= h.next && h.sent < text.size()) {
                    send(h.fd, &text[h.sent++], 1, MSG_NOSIGNAL);
                    h.next = now + std::chrono::seconds(1);
                }
            }
            usleep(20000);
        }
        for (Held &h : held)
            if (h.fd >= 0)
                end_held(h.fd);
    }
    std::vector<std::string> sources_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// 16 connections from 4 addresses trickle for ever while the ACS makes its
// connection requests at real timing, answering each challenge 100 ms
// later: the ACS is served at once, not after the tricklers.
TEST_F(ConnReq, TricklingClientsDoNotHoldOffTheAcs)
{
    setenv("CPE_TIME_SCALE", "1", 1);
    std::vector<std::string> sources;
    for (int host = 1; host <= 4; host++)
        for (int k = 0; k < 4; k++)
            sources.push_back(client_address(5, host));
    Tricklers tricklers(sources);
    usleep(500 * 1000); // let them take their places
    const int requests = 20;
    int served = 0, missed = 0;
    for (int r = 0; r < requests && missed <= requests / 20; r++) {
        auto start = std::chrono::steady_clock::now();
        std::string nonce = challenge();
        usleep(100 * 1000);
        std::string a = exchange({authorized_get(DigestAnswer(), nonce)});
        auto took = std::chrono::steady_clock::now() - start;
        bool in_time = a.rfind("HTTP/1.1 200 OK\r\n", 0) == 0 && took <= std::chrono::seconds(2);
        served += in_time;
        missed += !in_time;
    }
    EXPECT_GE(served * 100, requests * 95) << served << " of " << requests;
    EXPECT_TRUE(wait_inform(10));
}

// A connection from each of sources in turn, each accepted before the next
// (the listen queue is short); -1 for one that failed.
std::vector<int> connect_each(const std::vector<std::string> &sources)
{
    std::vector<int> fds;
    for (const std::string &src : sources) {
        usleep(20000);
        fds.push_back(connect_from(src.c_str(), MGMT_IP, server_port()));
    }
    return fds;
}

// One address may hold CRS_CONNS_PER_ADDR unfinished connections and all
// together CRS_CONNS_MAX: one more takes the place of the oldest, which is
// closed without an answer, and is served as usual.
TEST_F(ConnReq, ConnectionsBeyondTheLimitsReplaceTheOldest)
{
    setenv("CPE_TIME_SCALE", "1", 1); // 2 s for a request: none runs out here
    std::vector<std::string> one_address(CRS_CONNS_PER_ADDR + 1, client_address(6, 1));
    std::vector<std::string> many_addresses;
    for (int i = 0; i <= CRS_CONNS_MAX; i++)
        many_addresses.push_back(client_address(7, 1 + i / CRS_CONNS_PER_ADDR));
    struct Case {
        const char *what;
        const std::vector<std::string> &sources;
    };
    for (const Case &c : {Case{"one address", one_address}, Case{"a full table", many_addresses}}) {
        SCOPED_TRACE(c.what);
        std::vector<int> fds = connect_each(c.sources);
        ASSERT_EQ(std::count(fds.begin(), fds.end(), -1), 0);
        auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(read_to_close(fds[0]), "");
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1))
            << "closed by its time limit, not replaced";
        close(fds[0]);
        for (size_t i = 1; i + 1 < fds.size(); i++)
            EXPECT_TRUE(held_open(fds[i])) << i;
        send(fds.back(), PLAIN_GET.data(), PLAIN_GET.size(), MSG_NOSIGNAL);
        std::string a = read_to_close(fds.back());
        EXPECT_EQ(a.rfind("HTTP/1.1 401 ", 0), 0u) << a;
        close(fds.back());
        for (size_t i = 1; i + 1 < fds.size(); i++)
            end_held(fds[i]);
    }
}

// A full table: the place goes from the address that holds the most
// places (its oldest connection), never from an address's only one; when
// every address holds one, the new connection is closed and the others
// stay.
TEST_F(ConnReq, FullTableTakesThePlaceFromTheAddressHoldingMost)
{
    setenv("CPE_TIME_SCALE", "1", 1); // 2 s for a request: none runs out here
    std::vector<std::string> crowded = {client_address(8, 1)}; // the oldest, alone
    for (int host = 2; host <= 4; host++)
        for (int k = 0; k < CRS_CONNS_PER_ADDR; k++)
            crowded.push_back(client_address(8, host));
    while (crowded.size() < CRS_CONNS_MAX)
        crowded.push_back(client_address(8, 5));
    crowded.push_back(client_address(8, 6));
    std::vector<std::string> singles;
    for (int host = 1; host <= CRS_CONNS_MAX + 1; host++)
        singles.push_back(client_address(9, host));
    struct Case {
        const char *what;
        const std::vector<std::string> &sources;
        size_t closed; // the connection that gives way
    };
    for (const Case &c : {Case{"one address holds most", crowded, 1},
                          Case{"every address holds one", singles, CRS_CONNS_MAX}}) {
        SCOPED_TRACE(c.what);
        std::vector<int> fds = connect_each(c.sources);
        ASSERT_EQ(std::count(fds.begin(), fds.end(), -1), 0);
        EXPECT_EQ(read_to_close(fds[c.closed]), "");
        usleep(100 * 1000);
        for (size_t i = 0; i < fds.size(); i++)
            EXPECT_TRUE(i == c.closed || held_open(fds[i])) << i;
        if (c.closed + 1 < fds.size()) { // the new one is served as usual
            send(fds.back(), PLAIN_GET.data(), PLAIN_GET.size(), MSG_NOSIGNAL);
            std::string a = read_to_close(fds.back());
            EXPECT_EQ(a.rfind("HTTP/1.1 401 ", 0), 0u) << a;
        }
        for (size_t i = 0; i < fds.size(); i++) {
            if (i == c.closed || i + 1 == fds.size())
                close(fds[i]);
            else
                end_held(fds[i]);
        }
    }
}

// One exchange of an ACS a round trip away: it connects, and its request
// arrives rtt later.
std::string exchange_after(const std::string &request, int rtt_ms)
{
    return crs_test::exchange_after(CLIENT_IP, MGMT_IP, server_port(), request, rtt_ms);
}

// Connections that send nothing, from two and from eight addresses at 200
// a second, while an ACS 150 ms away makes 20 connection requests (its
// challenge and its answer each on a connection of its own): at least 19
// of them are answered 200 within 10 s.
TEST_F(ConnReq, ChurnFromOtherAddressesDoesNotKeepTheAcsOut)
{
    setenv("CPE_TIME_SCALE", "1", 1); // the device's 2 s for a request
    const int rate = 200, rtt_ms = 150, requests = 20;
    for (int addresses : {2, 8}) {
        SCOPED_TRACE(std::to_string(addresses) + " addresses");
        std::vector<std::unique_ptr<crs_test::Churn>> churn;
        for (int host = 1; host <= addresses; host++)
            churn.push_back(std::make_unique<crs_test::Churn>(client_address(10, host), MGMT_IP,
                                                             server_port(), rate / addresses));
        usleep(500 * 1000); // the table fills
        auto begin = std::chrono::steady_clock::now();
        long opened_before = 0;
        for (auto &c : churn)
            opened_before += c->opened();
        int served = 0;
        for (int r = 0; r < requests; r++) {
            auto start = std::chrono::steady_clock::now();
            std::string nonce = nonce_of(exchange_after(PLAIN_GET, rtt_ms));
            std::string a = exchange_after(authorized_get(DigestAnswer(), nonce), rtt_ms);
            served += a.rfind("HTTP/1.1 200 OK\r\n", 0) == 0 &&
                      std::chrono::steady_clock::now() - start <= std::chrono::seconds(10);
        }
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
        long opened = -opened_before;
        for (auto &c : churn)
            opened += c->opened();
        churn.clear();
        EXPECT_GE(served, requests - 1) << served << " of " << requests;
        EXPECT_GE(opened, (long)(rate * seconds * 0.8)) << "churn ran at its rate";
        EXPECT_TRUE(wait_inform(10));
    }
}

// After a served request, clients that send no request (nothing, then
// closed; silent until their time runs out; replaced by newer ones; ended
// inside a header line) leave the status as it was.
TEST_F(ConnReq, ClientsWithoutARequestLeaveTheStatus)
{
    std::string out = curl_get(USER, PASS);
    ASSERT_NE(out.find("HTTP=200"), std::string::npos) << out;
    ASSERT_TRUE(wait_inform(10)); // recorded after the answer went out
    ASSERT_EQ(status(), "2");
    EXPECT_EQ(del_event(EVENT_CONNECTION_REQUEST), 0);
    const std::string partial = "GET /crq HTTP/1.1\r\nHost: cp";
    struct Stray {
        const char *what;
        int connections;
        const std::string &text; // sent, then the sending side ended when end is set
        bool end;
    };
    const std::string none;
    const Stray strays[] = {{"closed at once", 1, none, true},
                            {"silent until its time runs out", 1, none, false},
                            {"replaced by newer ones", CRS_CONNS_PER_ADDR + 1, none, false},
                            {"ended inside a header line", 1, partial, true}};
    for (const Stray &st : strays) {
        SCOPED_TRACE(st.what);
        std::vector<int> fds;
        for (int i = 0; i < st.connections; i++) {
            fds.push_back(connect_from(CLIENT_IP, MGMT_IP, server_port()));
            ASSERT_GE(fds.back(), 0);
            send(fds.back(), st.text.data(), st.text.size(), MSG_NOSIGNAL);
            if (st.end)
                shutdown(fds.back(), SHUT_WR);
        }
        for (int fd : fds) {
            EXPECT_EQ(read_to_close(fd), "");
            close(fd);
        }
        EXPECT_EQ(status(), "2");
        EXPECT_EQ(get_connreq_status(), CONNREQ_STATUS_OK);
    }
    challenge(); // served after the strays were recorded
    EXPECT_EQ(status(), "2");
    expect_nothing_queued();
}

// The status file is written only when the key's value changes: a second
// refused request leaves the file as the first one left it.
TEST_F(ConnReq, StatusFileIsWrittenOnlyWhenItsValueChanges)
{
    const std::string refused =
        "GET /crq HTTP/1.1\r\nAuthorization: Digest username=\"acs-user\", realm=\"DigAuth\r\n\r\n";
    exchange({refused});
    ASSERT_EQ(status(), "1");
    struct stat first, again;
    ASSERT_EQ(stat(path("/var/hgstatus").c_str(), &first), 0);
    usleep(50 * 1000); // a rewrite would show in the modification time
    EXPECT_EQ(exchange({refused}), "");
    ASSERT_EQ(stat(path("/var/hgstatus").c_str(), &again), 0);
    EXPECT_EQ(again.st_ino, first.st_ino);
    EXPECT_EQ(again.st_mtim.tv_sec, first.st_mtim.tv_sec);
    EXPECT_EQ(again.st_mtim.tv_nsec, first.st_mtim.tv_nsec);
    expect_nothing_queued();
}

// The server's records above debug level in the log file, with the
// summaries of connections without a request (or with a stranger's) a
// second apart (scale 60): begin() starts from a summary of what earlier
// tests left, summed_up() waits for the one of what came since and gives
// the log.
class SummaryLog {
public:
    SummaryLog(std::function<void()> challenge, std::function<std::string()> log)
        : challenge_(std::move(challenge)), log_(std::move(log))
    {
    }
    ~SummaryLog() { end(); }
    void begin()
    {
        setenv("CPE_TIME_SCALE", "60", 1);
        challenge_(); // the server has dealt with every connection before this one
        set_log_mode(1);
        level_ = __atomic_load_n(&def_level, __ATOMIC_RELAXED);
        __atomic_store_n(&def_level, LOG_INFO, __ATOMIC_RELAXED);
        usleep(1100 * 1000);
        challenge_(); // what earlier tests left is summed up before the strays come
    }
    std::string summed_up(const std::string &summary)
    {
        usleep(1100 * 1000);
        challenge_(); // wakes the server after the second; it sums up after serving
        startup_test::wait_until([&] { return log_().find(summary) != std::string::npos; }, 2000);
        end();
        return log_();
    }

private:
    void end()
    {
        if (level_ < 0)
            return;
        __atomic_store_n(&def_level, level_, __ATOMIC_RELAXED);
        set_log_mode(0);
        level_ = -1;
    }
    std::function<void()> challenge_;
    std::function<std::string()> log_;
    int level_ = -1;
};

// A connection from src that ends without sending anything.
void stray_from(const std::string &src)
{
    int fd = connect_from(src.c_str(), MGMT_IP, server_port());
    ASSERT_GE(fd, 0);
    shutdown(fd, SHUT_WR);
    EXPECT_EQ(read_to_close(fd), "");
    close(fd);
}

// Connections without a request are logged at debug level only; once the
// minute (here a second, scaled) since the first of them has passed, one
// error-level line counts them and their addresses.
TEST_F(ConnReq, ConnectionsWithoutARequestAreSummedUp)
{
    SummaryLog summaries([this] { challenge(); }, [this] { return read("/var/cpe.log"); });
    summaries.begin();
    for (int i = 0; i < 5; i++)
        stray_from(client_address(11, 1 + i % 3));
    const std::string summary = "5 connections without a request from 3 addresses\n";
    std::string log = summaries.summed_up(summary);
    EXPECT_EQ(count_in(log, "<handler>"),
              count_in(log, " connections without a request from ")) << log;
    EXPECT_EQ(log.size() - log.rfind(summary), summary.size()) << log; // the last record
}

// Strangers' requests (malformed, of another scheme, naming another user)
// get their answers and are logged at debug level only, counted in the
// summary beside the connections without a request; the ACS's rejected
// Digest answer is neither.
TEST_F(ConnReq, StrangersRequestsAreSummedUpWithoutOtherRecords)
{
    SummaryLog summaries([this] { challenge(); }, [this] { return read("/var/cpe.log"); });
    summaries.begin();
    stray_from(client_address(12, 1));
    stray_from(client_address(12, 1));
    const std::string stranger = client_address(12, 2), other = client_address(12, 3);
    EXPECT_EQ(exchange({"XYZZY\r\n\r\n"}, MGMT_IP, stranger.c_str()).rfind("HTTP/1.1 400 ", 0), 0u);
    EXPECT_EQ(exchange({"GET /crq HTTP/1.1\r\nAuthorization: Bearer x\r\n\r\n"}, MGMT_IP,
                       stranger.c_str()),
              "");
    std::string nonce = nonce_of(exchange({PLAIN_GET}, MGMT_IP, other.c_str()));
    DigestAnswer someone;
    someone.user = "someone";
    EXPECT_EQ(exchange({authorized_get(someone, nonce)}, MGMT_IP, other.c_str()).rfind("HTTP/1.1 401 ", 0), 0u);
    std::string overlong = "GET /crq HTTP/1.1\r\nX-Pad: " + std::string(3000, 'p') + "\r\n\r\n";
    EXPECT_EQ(exchange({overlong}, MGMT_IP, other.c_str()).rfind("HTTP/1.1 400 ", 0), 0u);
    DigestAnswer wrong_password;
    wrong_password.pass = "guess";
    EXPECT_EQ(exchange({authorized_get(wrong_password, challenge())}).rfind("HTTP/1.1 401 ", 0), 0u);
    const std::string summary =
        "2 connections without a request and 4 requests not from the ACS from 3 addresses\n";
    std::string log = summaries.summed_up(summary);
    EXPECT_EQ(count_in(log, "<handler>"),
              count_in(log, " not from the ACS from ")) << log;
    EXPECT_EQ(log.size() - log.rfind(summary), summary.size()) << log;
    EXPECT_EQ(status(), "");
}

// What anyone can send as often as they like is logged at error level a
// few times a minute at most, the rest only counted in the summary:
// connections on another local address (none), connections while no
// management address is usable, and requests of the configured user that
// fail (each still sets the status "1").
TEST_F(ConnReq, FloodableRecordsAreLoggedAFewTimesAMinuteAndSummedUp)
{
    SummaryLog summaries([this] { challenge(); }, [this] { return read("/var/cpe.log"); });
    summaries.begin();
    long long begun = uptime_ms();
    for (int i = 0; i < 2; i++)
        EXPECT_EQ(exchange({PLAIN_GET}, OTHER_IP, client_address(13, 1).c_str()), "");
    Tr069IpInfo none = {};
    set_tr069_ipaddr1(&none);
    const int without_address = 5, failed = 10;
    for (int i = 0; i < without_address; i++)
        EXPECT_EQ(exchange({PLAIN_GET}, MGMT_IP, client_address(13, 2).c_str()), "");
    Tr069IpInfo ip = {};
    strcpy(ip.ip, MGMT_IP);
    strcpy(ip.interfaceName, "lo");
    set_tr069_ipaddr1(&ip);
    const std::string malformed =
        "GET /crq HTTP/1.1\r\nAuthorization: Digest username=\"acs-user\", nonce=, uri\r\n\r\n";
    for (int i = 0; i < failed; i++)
        EXPECT_EQ(exchange({malformed}, MGMT_IP, client_address(13, 3).c_str()), "");
    // Each was recorded before its connection was closed. The first few of
    // a minute (a second here) are logged, more only where a second passed.
    long long took_ms = uptime_ms() - begun;
    std::string log = read("/var/cpe.log");
    const long allowed = CRS_FAILURE_LINES_MAX * (1 + took_ms / 1000);
    long failed_lines = (long)count_in(log, "Invoke verify_conn_req() error.");
    long no_address_lines = (long)count_in(log, "no usable management address");
    for (long lines : {failed_lines, no_address_lines}) {
        EXPECT_GE(lines, CRS_FAILURE_LINES_MAX);
        EXPECT_LE(lines, allowed) << "in " << took_ms << " ms";
    }
    const std::string summary =
        "2 connections not on the management address, " +
        std::to_string(without_address - no_address_lines) +
        " more connections while no management address was usable and " +
        std::to_string(failed - failed_lines) + " more failed requests of the ACS from 3 addresses\n";
    log = summaries.summed_up(summary);
    EXPECT_EQ(count_in(log, "<handler>"), (size_t)(failed_lines + no_address_lines + 1)) << log;
    EXPECT_EQ(log.size() - log.rfind(summary), summary.size()) << log;
    EXPECT_EQ(status(), "1");
    EXPECT_EQ(get_connreq_status(), CONNREQ_STATUS_FAILED);
}

// The most accepts that the pause after failed ones allows within ms at
// scale: one, then one after each pause (CRS_ACCEPT_RETRY_MIN_MS, doubled
// after each further failure up to CRS_ACCEPT_RETRY_MAX_MS, scaled).
long accepts_allowed(long long ms, long scale)
{
    long n = 1;
    long pause = CRS_ACCEPT_RETRY_MIN_MS;
    for (long long t = 0; (t += pause / scale) <= ms; n++)
        pause = std::min(pause * 2, (long)CRS_ACCEPT_RETRY_MAX_MS);
    return n;
}

// The process's soft limit of open files held at what it uses for a while,
// with connections waiting: every accept fails (about a dozen times, ever
// longer apart, at this scale), each logged once, and no more often than
// the pause allows; once the limit is raised the waiting connections and a
// new connection request are served. The log file is open before the
// limit falls, so that the logger needs no descriptor.
TEST_F(ConnReq, ServesAgainAfterASpellOfFailedAccepts)
{
    const long scale = 10;
    setenv("CPE_TIME_SCALE", std::to_string(scale).c_str(), 1); // accepts at most 500 ms apart
    set_log_mode(1);
    std::vector<int> waiting;
    for (int i = 0; i < 3; i++) {
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        struct timeval tv = {10, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        struct sockaddr_in a = {};
        a.sin_family = AF_INET;
        inet_pton(AF_INET, CLIENT_IP, &a.sin_addr);
        ASSERT_EQ(bind(fd, (struct sockaddr *)&a, sizeof a), 0);
        waiting.push_back(fd);
    }
    challenge(); // the server's start-up is over: it holds only its listening socket
    struct rlimit old;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &old), 0);
    int lowest_free = socket(AF_INET, SOCK_STREAM, 0); // what the next accept would take
    close(lowest_free);
    struct rlimit low = {(rlim_t)lowest_free, old.rlim_max};
    long calls_before = accept_calls;
    long long spell_begin = uptime_ms();
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
    struct sockaddr_in server = {};
    server.sin_family = AF_INET;
    server.sin_port = htons((uint16_t)server_port());
    inet_pton(AF_INET, MGMT_IP, &server.sin_addr);
    int connected = 0;
    for (int fd : waiting)
        if (connect(fd, (struct sockaddr *)&server, sizeof server) == 0 &&
            send(fd, PLAIN_GET.data(), PLAIN_GET.size(), MSG_NOSIGNAL) > 0)
            connected++;
    usleep(4000 * 1000); // the old count ended the server by its sixth failure
    bool none_served = true;
    for (int fd : waiting)
        none_served = none_served && held_open(fd);
    long calls = accept_calls - calls_before;
    long long spell_ms = uptime_ms() - spell_begin;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &old), 0);
    set_log_mode(0);
    EXPECT_EQ(connected, 3);
    EXPECT_TRUE(none_served);
    // One more for an accept that failed between the count and the limit's rise.
    long allowed = accepts_allowed(spell_ms, scale) + 1;
    EXPECT_LE(calls, allowed) << "in " << spell_ms << " ms";
    size_t failures =
        count_in(read("/var/cpe.log") + read("/var/cpe.log.bak"), "accept CRS messege error.");
    EXPECT_GE(failures, 1u);
    EXPECT_LE((long)failures, allowed) << "in " << spell_ms << " ms";
    for (int fd : waiting) {
        std::string a = read_to_close(fd);
        EXPECT_EQ(a.rfind("HTTP/1.1 401 ", 0), 0u) << a;
        close(fd);
    }
    std::string out = curl_get(USER, PASS);
    EXPECT_NE(out.find("HTTP=200"), std::string::npos) << out;
    EXPECT_TRUE(wait_inform(10));
}

TEST_F(ConnReq, ConnectionsOffTheManagementAddressAreDropped)
{
    EXPECT_EQ(exchange({PLAIN_GET}, MGMT_IP, MGMT_IP), "");  // from the address itself
    EXPECT_EQ(exchange({PLAIN_GET}, OTHER_IP, CLIENT_IP), ""); // on another local address
    challenge();
    EXPECT_EQ(status(), "");
    expect_nothing_queued();
}

} // namespace
