// The agent's answer to the ACS's challenge, end to end: the real agent on a
// sample-gateway root against the test ACS over plain HTTP, with challenges
// that a simple reader gets wrong. The ACS takes Digest only, so a session
// that passes shows that Digest was answered and its realm sent back as the
// ACS wrote it.
#include <gtest/gtest.h>

#include <ctype.h>

#include <string>

#include "startup_agent.h"

using startup_test::wait_until;

namespace {

const char ACS_USER[] = "cpe-auth";
const char ACS_PASSWORD[] = "e2e-auth-secret-19";

} // namespace

class E2eAcsAuth : public StartupAgent, public ::testing::WithParamInterface<const char *> {
protected:
    std::vector<std::string> sandbox_args() const override
    {
        return {"--acs-user", ACS_USER, "--acs-password", ACS_PASSWORD};
    }
};

// basic+digest: one header offering Basic, then Digest (Basic would put the
// password on the wire); digest-quoted: a realm with an escaped quote.
TEST_P(E2eAcsAuth, DigestIsAnsweredWithTheRealmAsWritten)
{
    start_acs({"--auth", GetParam(), "--user", ACS_USER, "--password", ACS_PASSWORD, "--sessions",
               "1", "--timeout", std::to_string(startup_test::slow_ms(30000) / 1000)});
    start_agent();
    ASSERT_TRUE(wait_until(
        [&] { return read("/acs.jsonl").find("\"kind\": \"stop\"") != std::string::npos; }, 40000))
        << read("/acs.out") << read("/out");
    // The first request went without credentials; the retry passed.
    EXPECT_EQ(acs_eval("[m['reason'] for m in R if m['kind'] == 'auth']"),
              "['no Authorization header']");
    EXPECT_EQ(acs_eval("[m['reason'] for m in R if m['kind'] == 'session_end']"), "['done']");
    EXPECT_EQ(requests("Inform").size(), 1u);
    for (const char *file : {"/acs.out", "/acs.jsonl", "/out", "/var/cpe.log"})
        EXPECT_EQ(read(file).find(ACS_PASSWORD), std::string::npos) << file;
}

INSTANTIATE_TEST_SUITE_P(Challenges, E2eAcsAuth, ::testing::Values("basic+digest", "digest-quoted"),
                         [](const ::testing::TestParamInfo<const char *> &i) {
                             std::string name = i.param;
                             for (char &c : name)
                                 if (!isalnum((unsigned char)c))
                                     c = '_';
                             return name;
                         });
