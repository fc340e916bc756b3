// An ACS that trickles its answer: the real agent on a sample-gateway root
// against an ACS peer of this test on loopback, whose answer to the first
// Inform sends its header whole and then its body one byte every ten device
// seconds. No read times out, so only the deadline of the whole message
// ends that session; a connection request sent meanwhile (curl as the ACS,
// Digest) is answered and carried by the next session.
#include <gtest/gtest.h>

#include <netinet/tcp.h>
#include <poll.h>

#include <chrono>
#include <mutex>
#include <string>
#include <vector>

#include "comm_test_helpers.h"
#include "rpc_test_helpers.h"
#include "startup_agent.h"

using startup_test::wait_until;

namespace {

const char CR_USER[] = "acs-cr";
const char CR_PASSWORD[] = "e2e-trickle-secret-41";
const char MGMT_IP[] = "127.0.0.3"; // curl and the peer connect from 127.0.0.1

const std::string INFORM_RESPONSE = [] {
    std::string body = rpc_test::envelope(
        "<cwmp:InformResponse><MaxEnvelopes>1</MaxEnvelopes></cwmp:InformResponse>");
    return "HTTP/1.1 200 OK\r\nContent-Type: text/xml; charset=utf-8\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
}();
const char NO_CONTENT[] = "HTTP/1.1 204 No Content\r\nContent-Length: 0\r\n\r\n";

long long now_ms()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// The ACS: on its first connection it reads the Inform and trickles the
// body of its answer, a byte every byte_ms, until the agent closes the
// connection or give_up_ms have passed since the first byte; every later
// connection is served at once (InformResponse, then 204 to the empty POST).
class TrickleAcs {
public:
    TrickleAcs(long byte_ms, long give_up_ms) : byte_ms_(byte_ms), give_up_ms_(give_up_ms) {}
    int port() const { return peer_.port(); }
    bool trickling() const { return first_byte_ms_ > 0; }
    // How long the agent kept the trickled answer's connection from its
    // first byte; -1 while it is open.
    long long held_ms() const { return held_ms_; }
    std::vector<std::string> informs()
    {
        std::lock_guard<std::mutex> g(mu_);
        return informs_;
    }

private:
    void keep_inform(const std::string &request)
    {
        std::lock_guard<std::mutex> g(mu_);
        informs_.push_back(request);
    }
    // True once the agent has closed fd (it sends nothing while it waits).
    static bool closed_within(int fd, long ms)
    {
        struct pollfd p = {fd, POLLIN, 0};
        char c;
        return poll(&p, 1, (int)ms) > 0 && recv(fd, &c, 1, MSG_DONTWAIT) <= 0;
    }
    void trickle(int fd)
    {
        std::string inform = read_request(fd);
        if (inform.empty())
            return;
        keep_inform(inform);
        int on = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        const size_t body = INFORM_RESPONSE.find("\r\n\r\n") + 4;
        if (!write_all(fd, INFORM_RESPONSE.substr(0, body + 1)))
            return;
        const long long first = now_ms();
        first_byte_ms_ = first;
        for (size_t at = body + 1; at < INFORM_RESPONSE.size(); at++) {
            if (closed_within(fd, byte_ms_) || now_ms() - first >= give_up_ms_ ||
                !write_all(fd, INFORM_RESPONSE.substr(at, 1)))
                break;
        }
        held_ms_ = now_ms() - first;
    }
    void serve(int fd)
    {
        if (connections_++ == 0)
            return trickle(fd);
        for (std::string r; !(r = read_request(fd)).empty();) {
            bool inform = r.find("<cwmp:Inform>") != std::string::npos;
            if (inform)
                keep_inform(r);
            if (!write_all(fd, inform ? INFORM_RESPONSE : NO_CONTENT))
                return;
        }
    }
    const long byte_ms_;
    const long give_up_ms_;
    std::atomic<long long> first_byte_ms_{0};
    std::atomic<long long> held_ms_{-1};
    int connections_ = 0; // the peer's thread only
    std::mutex mu_;
    std::vector<std::string> informs_;
    LoopPeer peer_{[this](int fd) { serve(fd); }}; // last: its thread uses the members above
};

} // namespace

class E2eAcsTrickle : public StartupAgent {
protected:
    void SetUp() override
    {
        StartupAgent::SetUp();
        // Laid out again with the management address that lets a local ACS
        // reach the connection-request server.
        ASSERT_EQ(lay_out_sample_gateway({"--cr-user", CR_USER, "--cr-password", CR_PASSWORD,
                                          "--cr-port", std::to_string(cr_port_), "--mgmt-ip",
                                          MGMT_IP}),
                  0)
            << read("/sandbox.out");
        set_acs_url("http://127.0.0.1:" + std::to_string(acs_.port()) + "/acs");
    }
    const char *time_scale() const override { return scale_.c_str(); }
    // Device milliseconds as the agent at its scale takes them.
    long device_ms(long ms) const { return ms / std::stol(scale_); }

    const std::string scale_ = startup_test::slowed_scale(20);
    // A byte every ten device seconds; the peer gives up after three deadlines.
    TrickleAcs acs_{device_ms(10000), device_ms(3 * COMM_MSG_TIMEOUT * 1000L)};
};

// The session of the trickled answer ends at the deadline of the whole
// message, counted from its first byte, and is retried as a failed session;
// a connection request answered meanwhile is carried by that next session.
TEST_F(E2eAcsTrickle, TrickledAnswerEndsByItsDeadlineAndTheConnectionRequestFollows)
{
    start_agent();
    ASSERT_TRUE(wait_until([&] { return acs_.trickling(); })) << read("/out");
    const std::string url =
        std::string("http://") + MGMT_IP + ":" + std::to_string(cr_port_) + "/tr069";
    run_command({"curl", "-s", "--noproxy", "*", "--max-time",
                 std::to_string(startup_test::slow_ms(10000) / 1000), "--digest", "-u",
                 std::string(CR_USER) + ":" + CR_PASSWORD, "-o", "/dev/null", "-w", "%{http_code}",
                 url},
                path("/curl.out"));
    EXPECT_EQ(read("/curl.out"), "200");

    const long deadline = device_ms(COMM_MSG_TIMEOUT * 1000L);
    ASSERT_TRUE(wait_until([&] { return acs_.informs().size() >= 2; }, 3 * deadline + 20000))
        << read("/out");
    EXPECT_GE(acs_.held_ms(), deadline - deadline / 10);
    EXPECT_LE(acs_.held_ms(), deadline + startup_test::slow_ms(3000));
    const std::string next = acs_.informs()[1];
    EXPECT_NE(next.find(std::string("<EventCode>") + startup_test::CONNECTION_REQUEST), std::string::npos)
        << next;
    EXPECT_NE(next.find("<RetryCount>1</RetryCount>"), std::string::npos) << next;
}
