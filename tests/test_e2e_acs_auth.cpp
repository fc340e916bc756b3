// The agent's answer to the ACS's challenge, end to end: the real agent on a
// sample-gateway root against the test ACS over plain HTTP, with challenges
// that a simple reader gets wrong, the ways real ACSs keep their Digest
// nonces and connections, and a password the ACS refuses. The ACS takes
// Digest only, so a session that passes shows that Digest was answered and
// its realm sent back as the ACS wrote it.
#include <gtest/gtest.h>

#include <ctype.h>
#include <stdio.h>
#include <unistd.h>

#include <algorithm>

#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "startup_agent.h"

using startup_test::wait_until;

namespace {

const char ACS_USER[] = "cpe-auth";
const char ACS_PASSWORD[] = "e2e-auth-secret-19";
const char OTHER_PASSWORD[] = "e2e-acs-side-secret-27";

// A test parameter's name as gtest takes it.
std::string test_name(const char *text)
{
    std::string name = text;
    for (char &c : name)
        if (!isalnum((unsigned char)c))
            c = '_';
    return name;
}

// The shortest wait, in the device's seconds, after the k-th failed
// session in a row: 3 s, ten more for every ten failures, at most 150 more.
double shortest_retry_wait(int k)
{
    return 3 + 10 * std::min(k / 10, 15);
}

} // namespace

// The agent with the ACS user name and password of these tests.
class AcsAuthAgent : public StartupAgent {
protected:
    std::vector<std::string> sandbox_args() const override
    {
        return {"--acs-user", ACS_USER, "--acs-password", ACS_PASSWORD};
    }
    // Waits until the test ACS has stopped by itself (its session count
    // reached); false when it did not within 40 s.
    bool acs_stopped() const
    {
        return wait_until(
            [&] { return read("/acs.jsonl").find("\"kind\": \"stop\"") != std::string::npos; },
            40000);
    }
    // Why the ACS refused each request it refused, in order.
    std::string refusals() const
    {
        return acs_eval("[m['reason'] for m in R if m['kind'] == 'auth']");
    }
};

class E2eAcsAuth : public AcsAuthAgent, public ::testing::WithParamInterface<const char *> {};

// basic+digest: one header offering Basic, then Digest (Basic would put the
// password on the wire); digest-quoted: a realm with an escaped quote.
TEST_P(E2eAcsAuth, DigestIsAnsweredWithTheRealmAsWritten)
{
    start_acs({"--auth", GetParam(), "--user", ACS_USER, "--password", ACS_PASSWORD, "--sessions",
               "1", "--timeout", std::to_string(startup_test::slow_ms(30000) / 1000)});
    start_agent();
    ASSERT_TRUE(acs_stopped()) << read("/acs.out") << read("/out");
    // The first request went without credentials; the retry passed.
    EXPECT_EQ(refusals(), "['no Authorization header']");
    EXPECT_EQ(acs_eval("[m['reason'] for m in R if m['kind'] == 'session_end']"), "['done']");
    EXPECT_EQ(requests("Inform").size(), 1u);
    for (const char *file : {"/acs.out", "/acs.jsonl", "/out", "/var/cpe.log"})
        EXPECT_EQ(read(file).find(ACS_PASSWORD), std::string::npos) << file;
}

INSTANTIATE_TEST_SUITE_P(Challenges, E2eAcsAuth, ::testing::Values("basic+digest", "digest-quoted"),
                         [](const ::testing::TestParamInfo<const char *> &i) {
                             return test_name(i.param);
                         });

// How the ACS keeps its Digest nonces and its connection after a 401.
struct AcsMode {
    const char *name;
    std::vector<std::string> options; // test_acs.py options
};

void PrintTo(const AcsMode &mode, std::ostream *os)
{
    *os << mode.name;
}

const AcsMode ACS_MODES[] = {
    // A 401 on a kept connection, its nonce good on that connection only.
    {"nonces bound to the connection", {"--bind-nonces"}},
    // A 401 that closes the connection: the answer comes on a new one.
    {"401 with close", {"--auth-close"}},
};

class E2eAcsAuthMode : public AcsAuthAgent, public ::testing::WithParamInterface<AcsMode> {
protected:
    const char *time_scale() const override { return scale_.c_str(); }
    // Starts the test ACS with Digest for the agent's user and password,
    // the mode's options and extra.
    void start_digest_acs(const char *password, std::vector<std::string> extra)
    {
        extra.insert(extra.begin(), {"--auth", "digest", "--user", ACS_USER, "--password", password});
        extra.insert(extra.end(), GetParam().options.begin(), GetParam().options.end());
        start_acs(extra);
    }
    void expect_no_password_in_logs() const
    {
        for (const char *file : {"/acs.out", "/acs.jsonl", "/out", "/var/cpe.log"}) {
            for (const char *secret : {ACS_PASSWORD, OTHER_PASSWORD})
                EXPECT_EQ(read(file).find(secret), std::string::npos) << file;
        }
    }
    std::string scale_ = startup_test::TIME_SCALE;
};

// The first boot of a new sandbox registers and its session, RPCs and all,
// runs to its end over HTTP with Digest: only the first Inform goes
// without credentials.
TEST_P(E2eAcsAuthMode, FirstBootRegistersAndItsSessionRunsToTheEnd)
{
    start_digest_acs(ACS_PASSWORD, {"--script", startup_test::acs_script("rpc_values.acs"),
                                    "--sessions", "1", "--timeout",
                                    std::to_string(startup_test::slow_ms(30000) / 1000)});
    start_agent();
    ASSERT_TRUE(acs_stopped()) << read("/acs.out") << read("/out");
    EXPECT_EQ(refusals(), "['no Authorization header']");
    EXPECT_EQ(acs_eval("[(m['reason'], m['rpcs_sent']) for m in R if m['kind'] == 'session_end']"),
              "[('done', 5)]");
    EXPECT_EQ(find_inform("0 BOOTSTRAP"), 0);
    expect_no_password_in_logs();
}

// A password the ACS refuses: every session fails, and the next one
// follows the waits of failed sessions, which grow with their count, so
// that 600 s of the device's time see at most a few tens of POSTs (a retry
// 1 s after each 401 would make some six hundred). The agent's log says
// once per failed session that the ACS refused the credentials.
TEST_P(E2eAcsAuthMode, RefusedPasswordIsRetriedWithGrowingWaits)
{
    scale_ = startup_test::WINDOW_SCALE;
    const int scale = std::stoi(time_scale());
    const double window = 600.0 / scale; // real seconds
    start_digest_acs(OTHER_PASSWORD, {"--timeout", std::to_string((int)window * 4)});
    start_agent();
    ASSERT_TRUE(wait_until([&] { return acs_log().find("\"kind\": \"auth\"") != std::string::npos; }))
        << read("/acs.out") << read("/out");
    usleep((useconds_t)(window * 1e6) + 500000); // the window the test measures
    stop_acs();
    ASSERT_EQ(stop_agent(), 0);

    // Each refused POST: its time, its connection (one per session), and
    // the connection whose 401 issued the nonce it answered (-1: none).
    struct Post {
        double t;
        int conn;
        int nonce_conn;
    };
    std::vector<Post> posts;
    for (const std::string &l : startup_test::lines_of(acs_eval(
             "'\\n'.join('%.3f %d %d' % (m['t'], m['conn'], m['nonce_conn'] or -1) for m in R "
             "if m['kind'] == 'auth')"))) {
        Post p{};
        if (sscanf(l.c_str(), "%lf %d %d", &p.t, &p.conn, &p.nonce_conn) == 3)
            posts.push_back(p);
    }
    ASSERT_GE(posts.size(), 3u) << read("/acs.out");
    size_t in_window = 0;
    for (const Post &p : posts)
        in_window += p.t <= posts[0].t + window;
    // At the shortest waits 37 failed runs fit in 600 s, each of at most
    // two POSTs (the one with an old answer or none, and the one with the
    // answer to its challenge, on the same connection or the next).
    EXPECT_LE(in_window, 74u);

    // A session failed when one of its POSTs answered a new challenge: one
    // that its own connection received, or the connection before when that
    // session did not fail (its challenge was answered after 1 s, not kept
    // across the wait of a failed session).
    std::map<int, bool> session_failed;
    for (const Post &p : posts) {
        bool answered_new = p.nonce_conn == p.conn ||
                            (p.nonce_conn == p.conn - 1 && !session_failed[p.conn - 1]);
        session_failed[p.conn] = session_failed[p.conn] || answered_new;
    }
    int failed = 0;
    std::vector<std::string> short_waits;
    for (size_t i = 0; i < posts.size(); i++) {
        bool last_of_session = i + 1 == posts.size() || posts[i + 1].conn != posts[i].conn;
        if (!last_of_session || !session_failed[posts[i].conn])
            continue;
        failed++;
        double wait = i + 1 < posts.size() ? posts[i + 1].t - posts[i].t : 1e9;
        if (wait < shortest_retry_wait(failed) / scale - 0.005)
            short_waits.push_back(std::to_string(failed) + ": " + std::to_string(wait) + " s");
    }
    EXPECT_TRUE(short_waits.empty()) << short_waits.size() << " waits after failed sessions too "
                                        "short, the first " << short_waits[0];
    size_t logged = startup_test::count_of(read("/var/cpe.log"), "refused the credentials");
    EXPECT_LE(logged, (size_t)failed);
    EXPECT_GE(logged + 1, (size_t)failed); // the last may have been cut by the stop
    expect_no_password_in_logs();
}

INSTANTIATE_TEST_SUITE_P(Modes, E2eAcsAuthMode, ::testing::ValuesIn(ACS_MODES),
                         [](const ::testing::TestParamInfo<AcsMode> &i) {
                             return test_name(i.param.name);
                         });
