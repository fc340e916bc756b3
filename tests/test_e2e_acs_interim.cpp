// Interim responses of the ACS, end to end: the real agent on a
// sample-gateway root against the test ACS, which writes interim (1xx)
// responses before each of its answers, as HTTP lets a server do unasked.
#include <gtest/gtest.h>

#include <string>

#include "startup_agent.h"

using startup_test::wait_until;

namespace {

const char ACS_USER[] = "cpe-interim";
const char ACS_PASSWORD[] = "e2e-interim-secret-31";

} // namespace

class E2eAcsInterim : public StartupAgent, public ::testing::WithParamInterface<const char *> {
protected:
    std::vector<std::string> sandbox_args() const override
    {
        return {"--acs-user", ACS_USER, "--acs-password", ACS_PASSWORD};
    }
};

// "continue": a 100 Continue before each answer; "hints": then also a 103
// with a header line. The Digest challenge (on the kept connection), the
// InformResponse, five methods and the closing 204 each come behind them,
// and the session runs to its end as it does without them: one Inform,
// only the first request refused, nothing answered as unusable.
TEST_P(E2eAcsInterim, SessionWithInterimResponsesBeforeEachAnswerEndsWell)
{
    start_acs({"--auth", "digest", "--user", ACS_USER, "--password", ACS_PASSWORD, "--interim",
               GetParam(), "--script", startup_test::acs_script("rpc_values.acs"), "--sessions",
               "1", "--timeout", std::to_string(startup_test::slow_ms(30000) / 1000)});
    start_agent();
    ASSERT_TRUE(wait_until(
        [&] { return read("/acs.jsonl").find("\"kind\": \"stop\"") != std::string::npos; }, 40000))
        << read("/acs.out") << read("/out");
    EXPECT_EQ(acs_eval("[m['reason'] for m in R if m['kind'] == 'auth']"),
              "['no Authorization header']");
    EXPECT_EQ(acs_eval("[(m['reason'], m['rpcs_sent']) for m in R if m['kind'] == 'session_end']"),
              "[('done', 5)]");
    EXPECT_EQ(acs_eval("[m['timed_out'] for m in R if m['kind'] == 'stop']"), "[False]");
    EXPECT_EQ(requests("Inform").size(), 1u);
    EXPECT_EQ(read("/var/cpe.log").find("not usable"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Interims, E2eAcsInterim, ::testing::Values("continue", "hints"),
                         [](const ::testing::TestParamInfo<const char *> &i) {
                             return std::string(i.param);
                         });
