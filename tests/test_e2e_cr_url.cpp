// The ConnectionRequestURL that the Inform announces follows the management
// address: the real agent on a sample-gateway root against the test ACS,
// the WAN manager's management service moved to another loopback address
// between two sessions. The URL of the next Inform is answered by the
// connection-request server (curl as the ACS, Digest), the old one no more;
// churn of connections without a request, and strangers' malformed
// requests, leave the server's status and the log as they were.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "conn_req_server.h"
#include "crs_clients.h"
#include "startup_agent.h"

using startup_test::wait_until;

namespace {

const char CR_USER[] = "acs-cr";
const char CR_PASSWORD[] = "e2e-cr-secret-58";
const char ACS_SIDE[] = "127.0.0.1"; // the test ACS and curl
const char CR_URL[] = "InternetGatewayDevice.ManagementServer.ConnectionRequestURL";

} // namespace

class E2eCrUrl : public StartupAgent {
protected:
    // The agent's session reads (60 s, 3 s at scale 20) race the test ACS's
    // schema check of each message, which no scale shortens.
    const char *time_scale() const override { return scale_.c_str(); }
    const std::string scale_ = startup_test::slowed_scale(20);
    std::vector<std::string> sandbox_args() const override
    {
        return {"--cr-user", CR_USER, "--cr-password", CR_PASSWORD};
    }
    // The HTTP status of a Digest connection request to url, sent from the
    // ACS's address ("000" when no answer came).
    std::string connection_request(const std::string &url) const
    {
        run_command({"curl", "-s", "--noproxy", "*", "--max-time",
                     std::to_string(startup_test::slow_ms(10000) / 1000), "--interface", ACS_SIDE,
                     "--digest", "-u", std::string(CR_USER) + ":" + CR_PASSWORD, "-o", "/dev/null",
                     "-w", "%{http_code}", url},
                    path("/curl.out"));
        return read("/curl.out");
    }
};

TEST_F(E2eCrUrl, NextInformAnnouncesAUrlThatIsAnswered)
{
    start_acs({"--timeout", std::to_string(startup_test::slow_ms(60000) / 1000)});
    start_agent();
    ASSERT_TRUE(wait_idle()) << read("/acs.out") << read("/out");
    const std::string port = std::to_string(cr_port_);
    EXPECT_EQ(find_inform("1 BOOT", CR_URL, "http://127.0.0.1:" + port + "/tr069"), 0);

    // The WAN-address watcher finds the new address and reports the change.
    const std::string url = "http://127.0.0.2:" + port + "/tr069";
    set_wan_address("127.0.0.2");
    ASSERT_TRUE(wait_inform("4 VALUE CHANGE", CR_URL, url)) << read("/acs.out") << read("/out");

    EXPECT_EQ(connection_request("http://127.0.0.1:" + port + "/tr069"), "000");
    EXPECT_EQ(connection_request(url), "200");
    ASSERT_TRUE(wait_session_with(startup_test::CONNECTION_REQUEST, 0)) << read("/acs.out") << read("/out");
    EXPECT_EQ(informs_with(startup_test::CONNECTION_REQUEST), 1u);
    for (const char *file : {"/acs.jsonl", "/out", "/var/cpe.log", "/sim/journal"})
        EXPECT_EQ(read(file).find(CR_PASSWORD), std::string::npos) << file;
}

// A sandbox laid out with another management address, as the README says:
// an ACS on this machine (which connects from 127.0.0.1) wakes it with a
// connection request to the ConnectionRequestURL that the Inform
// announces.
class E2eSandboxMgmtIp : public E2eCrUrl {
protected:
    static constexpr const char *MGMT_IP = "127.0.0.3";
    void SetUp() override
    {
        E2eCrUrl::SetUp();
        // Laid out again: the fixture's own management service (127.0.0.1)
        // gives way to the sandbox's.
        std::vector<std::string> options = sandbox_args();
        options.insert(options.end(), {"--cr-port", std::to_string(cr_port_), "--mgmt-ip", MGMT_IP});
        ASSERT_EQ(lay_out_sample_gateway(options), 0) << read("/sandbox.out");
    }
};

TEST_F(E2eSandboxMgmtIp, LocalAcsWakesTheSandboxWithAConnectionRequest)
{
    const std::string url = std::string("http://") + MGMT_IP + ":" + std::to_string(cr_port_) + "/tr069";
    start_acs({"--cr-url", url, "--cr-user", CR_USER, "--cr-password", CR_PASSWORD, "--timeout",
               std::to_string(startup_test::slow_ms(60000) / 1000)});
    start_agent();
    ASSERT_TRUE(wait_session_with(startup_test::CONNECTION_REQUEST, 0)) << read("/acs.out") << read("/out");
    EXPECT_EQ(find_inform("1 BOOT", CR_URL, url), 0);
    EXPECT_EQ(acs_eval("[m['status'] for m in R if m['kind'] == 'connection_request']"), "[200]");
}

// The spellings of a connection request that HTTP allows and curl does not
// write, sent from the ACS's address with a right Digest answer: each gets
// its challenge at once, then its 200 and a session.
TEST_F(E2eSandboxMgmtIp, RightDigestInAnySpellingHttpAllowsStartsASession)
{
    start_acs({"--timeout", std::to_string(startup_test::slow_ms(60000) / 1000)});
    start_agent();
    ASSERT_TRUE(wait_idle()) << read("/acs.out") << read("/out");
    crs_test::DigestFields d;
    d.user = CR_USER;
    d.pass = CR_PASSWORD;
    d.uri = "/tr069";
    for (const crs_test::RequestForm &f : crs_test::SPELLINGS) {
        SCOPED_TRACE(f.what);
        size_t sessions = informs_with(startup_test::CONNECTION_REQUEST);
        std::string a = crs_test::exchange_after(ACS_SIDE, MGMT_IP, cr_port_,
                                                 crs_test::request_in(f, d.uri), 0);
        ASSERT_EQ(a.rfind("HTTP/1.1 401 ", 0), 0u) << a;
        a = crs_test::exchange_after(
            ACS_SIDE, MGMT_IP, cr_port_,
            crs_test::request_in(f, d.uri, crs_test::digest_pairs(d, crs_test::nonce_of(a))), 0);
        EXPECT_EQ(a.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << a;
        EXPECT_TRUE(wait_session_with(startup_test::CONNECTION_REQUEST, sessions))
            << read("/acs.out");
    }
}

// The same sandbox with the device's 30 KiB log, flooded from eight other
// addresses at 200 connections a second for 4 s (each of them used to
// leave about 190 bytes at error level, some 150 KB in all): a connection
// request sent meanwhile reaches its session, and afterwards the status
// still reads "2" and the log (with its backup) still holds the start-up's
// records.
class E2eConnReqChurn : public E2eSandboxMgmtIp {
protected:
    std::vector<std::string> sandbox_args() const override
    {
        std::vector<std::string> args = E2eSandboxMgmtIp::sandbox_args();
        args.insert(args.end(), {"--log-kb", "30"});
        return args;
    }
    std::string url() const
    {
        return std::string("http://") + MGMT_IP + ":" + std::to_string(cr_port_) + "/tr069";
    }
    // Starts the agent and waits until it is idle, its start-up in the log.
    void start()
    {
        start_acs({"--timeout", std::to_string(startup_test::slow_ms(60000) / 1000)});
        start_agent();
        ASSERT_TRUE(wait_idle()) << read("/acs.out") << read("/out");
        for (const char *record : STARTUP_RECORDS)
            ASSERT_NE(read("/var/cpe.log").find(record), std::string::npos) << record;
    }
    // A flood from eight addresses to dst at 200 connections a second
    // together for seconds: each address sends requests[host % size] on
    // every connection ("" sends nothing); a Digest connection request after
    // its first second must reach its session. Afterwards the status must
    // read status and the log (with its backup) still hold the start-up's
    // records. With by_count the flood is judged by the connections it
    // opened, not by its rate: it goes on past its seconds (up to the
    // suite's slowdown of them) until it has opened what 80 % of the rate
    // gives in them, since a client that writes a request waits for its
    // connection to be taken, which a loaded machine slows.
    struct Flood {
        std::vector<std::string> requests;
        bool by_count = false;
        std::string dst = MGMT_IP;
        int seconds = 4;
        const char *status = "2";
    };
    void flood(const std::vector<std::string> &requests, bool by_count = false)
    {
        flood(Flood{requests, by_count});
    }
    void flood(const Flood &f)
    {
        const int rate = 200, addresses = 8;
        const long wanted = (long)(rate * f.seconds * 0.8);
        size_t sessions = informs_with(startup_test::CONNECTION_REQUEST);
        auto begin = std::chrono::steady_clock::now();
        long opened = 0;
        {
            std::vector<std::unique_ptr<crs_test::Churn>> churn;
            for (int host = 1; host <= addresses; host++)
                churn.push_back(std::make_unique<crs_test::Churn>(
                    "127.0.10." + std::to_string(host), f.dst, cr_port_, rate / addresses,
                    f.requests[(size_t)host % f.requests.size()]));
            usleep(1000 * 1000);
            EXPECT_EQ(connection_request(url()), "200");
            EXPECT_TRUE(wait_session_with(startup_test::CONNECTION_REQUEST, sessions))
                << read("/acs.out");
            std::this_thread::sleep_until(begin + std::chrono::seconds(f.seconds));
            auto total = [&] {
                long n = 0;
                for (auto &c : churn)
                    n += c->opened();
                return n;
            };
            if (f.by_count)
                startup_test::wait_until([&] { return total() >= wanted; }, f.seconds * 1000);
            opened = total();
        }
        double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
        if (f.by_count)
            EXPECT_GE(opened, wanted) << "the flood reached its count";
        else
            EXPECT_GE(opened, (long)(rate * took * 0.8)) << "churn ran at its rate";
        EXPECT_NE(read("/var/hgstatus").find(std::string("connectionrequeststatus=") + f.status),
                  std::string::npos)
            << read("/var/hgstatus");
        std::string log = read("/var/cpe.log") + read("/var/cpe.log.bak");
        for (const char *record : STARTUP_RECORDS)
            EXPECT_NE(log.find(record), std::string::npos) << record;
    }
    static constexpr const char *STARTUP_RECORDS[] = {"tr069 Msg server start",
                                                      "Msg server ready"};
};

TEST_F(E2eConnReqChurn, ChurnLeavesTheStatusAndTheStartUpRecords)
{
    start();
    flood({""});
}

// Strangers' malformed requests: an over-long header, a request line that
// is no HTTP, an Authorization of another scheme. None of them is the
// ACS's, so none of them is logged above debug level, and the status that
// the ACS's last request left stays.
TEST_F(E2eConnReqChurn, StrangersRequestsLeaveTheStatusAndTheStartUpRecords)
{
    start();
    ASSERT_EQ(connection_request(url()), "200");
    ASSERT_TRUE(wait_session_with(startup_test::CONNECTION_REQUEST, 0)) << read("/acs.out");
    flood({"GET /tr069 HTTP/1.1\r\nX-Pad: " + std::string(3000, 'p') + "\r\n\r\n",
           "XYZZY\r\n\r\n",
           "GET /tr069 HTTP/1.1\r\nAuthorization: Bearer e2e-token\r\n\r\n"},
          true);
    std::string log = read("/var/cpe.log") + read("/var/cpe.log.bak");
    EXPECT_EQ(log.find("Invoke verify_conn_req() error."), std::string::npos);
}

// Floods that anyone can send and that the server once logged at error
// level each time: connections to another local address than the
// management one, request lines it refuses (another method with a path, a
// method of ten characters, an echo line), and malformed Digest requests
// naming the configured user (each sets the status "1", as decided, and
// only a few a minute are logged at error level). Each leaves the start-up
// records in the 30 KiB log, and the line it raises above debug level at
// most that often.
struct FloodCase {
    const char *name;
    std::vector<std::string> requests;
    std::string dst;  // the connections' destination; "" for the management address
    const char *status;
    const char *line; // of each connection: at debug level, or (few_a_minute) at error level
    bool few_a_minute;
};

void PrintTo(const FloodCase &c, std::ostream *os)
{
    *os << c.name;
}

class E2eConnReqChurnFloods : public E2eConnReqChurn,
                              public testing::WithParamInterface<FloodCase> {
};

TEST_P(E2eConnReqChurnFloods, LeaveTheStartUpRecords)
{
    const FloodCase &c = GetParam();
    auto started = std::chrono::steady_clock::now();
    start();
    ASSERT_EQ(connection_request(url()), "200");
    ASSERT_TRUE(wait_session_with(startup_test::CONNECTION_REQUEST, 0)) << read("/acs.out");
    Flood f{c.requests, true, c.dst.empty() ? MGMT_IP : c.dst, 5, c.status};
    flood(f);
    std::string log = read("/var/cpe.log") + read("/var/cpe.log.bak");
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    double device_minutes = seconds * std::stoi(scale_) * 1000 / CRS_STRAY_SUMMARY_MS;
    long most = c.few_a_minute ? (long)(CRS_FAILURE_LINES_MAX * (1 + device_minutes)) : 0;
    EXPECT_LE((long)startup_test::count_of(log, c.line), most)
        << "in " << device_minutes << " device minutes";
}

const std::string MALFORMED_DIGEST =
    std::string("GET /tr069 HTTP/1.1\r\nAuthorization: Digest username=\"") + CR_USER +
    "\", nonce=, uri\r\n\r\n";

INSTANTIATE_TEST_SUITE_P(
    Floods, E2eConnReqChurnFloods,
    testing::Values(
        FloodCase{"OnAnotherLocalAddress", {"", "GET /tr069 HTTP/1.1\r\n\r\n"}, "127.0.0.2", "2",
                  "connection not on the management address", false},
        FloodCase{"RefusedRequestLines",
                  {"POST /tr069 HTTP/1.1\r\n\r\n", "GETGETGETGET /tr069 HTTP/1.1\r\n\r\n",
                   "GET /echo HTTP/1.1\r\n\r\n"},
                  "", "2", "NOT GET request.", false},
        FloodCase{"MalformedDigestOfTheConfiguredUser", {MALFORMED_DIGEST}, "", "1",
                  "Invoke verify_conn_req() error.", true}),
    [](const testing::TestParamInfo<FloodCase> &info) { return std::string(info.param.name); });
