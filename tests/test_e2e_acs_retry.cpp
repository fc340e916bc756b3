// Sessions that fail after their Inform, and challenges that an ACS sends
// later, end to end: the real agent against the test ACS misbehaving in
// every session. A failed session is retried after the growing waits of
// failed sessions whether or not its Inform was answered, and each retry's
// Inform reports the count; a password fixed on an ACS whose nonces
// expire gets in at the next retry; a stale nonce is answered anew.
#include <gtest/gtest.h>

#include <stdio.h>
#include <unistd.h>

#include <ostream>
#include <string>
#include <vector>

#include "startup_agent.h"

using startup_test::wait_until;

namespace {

const char ACS_USER[] = "cpe-retry";
const char ACS_PASSWORD[] = "e2e-retry-secret-31";
// Failed sessions that fit in 600 s of the device's time at the shortest
// waits (3 s, ten more for every ten failures), the first session included.
const size_t SESSIONS_IN_600_S = 37;

std::vector<std::string> digest_acs(std::vector<std::string> more)
{
    std::vector<std::string> args = {"--auth", "digest", "--user", ACS_USER, "--password",
                                     ACS_PASSWORD};
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

} // namespace

class RetryAgent : public StartupAgent {
protected:
    std::vector<std::string> sandbox_args() const override
    {
        return {"--acs-user", ACS_USER, "--acs-password", ACS_PASSWORD};
    }
    std::vector<double> times_of(const std::string &filter) const
    {
        std::vector<double> out;
        for (const std::string &l :
             startup_test::lines_of(acs_eval("'\\n'.join('%.3f' % m['t'] for m in R if " + filter + ")")))
            out.push_back(atof(l.c_str()));
        return out;
    }
    std::string refusals_logged() const
    {
        std::string log = read("/var/cpe.log");
        return std::to_string(startup_test::count_of(log, "refused the credentials")) + " refusals, " +
               std::to_string(startup_test::count_of(log, "stale again")) + " stale again";
    }
};

// How the ACS makes every session fail after its Inform.
struct FailMode {
    const char *name;
    std::vector<std::string> options; // test_acs.py options
    size_t posts_per_session;         // at most
};

void PrintTo(const FailMode &mode, std::ostream *os)
{
    *os << mode.name;
}

const FailMode FAIL_MODES[] = {
    {"closes after the InformResponse", {"--close-after-inform"}, 1},
    {"closes in place of its empty answer", {"--drop-empty"}, 2},
    // The Inform, the empty POST and its repeat with the answer.
    {"challenges every request after the Inform", digest_acs({"--refuse-after-inform"}), 3},
};

class E2eFailAfterInform : public RetryAgent, public ::testing::WithParamInterface<FailMode> {
protected:
    const char *time_scale() const override { return startup_test::WINDOW_SCALE; }
};

// 600 s of the device's time: no more sessions than the growing waits of
// failed sessions allow, and the RetryCount of each retry's Inform is the
// number of failed sessions before it.
TEST_P(E2eFailAfterInform, RetriesWaitAsFailedSessionsAndCountUp)
{
    const int scale = std::stoi(time_scale());
    const double window = 600.0 / scale; // real seconds
    std::vector<std::string> options = GetParam().options;
    options.insert(options.end(), {"--timeout", std::to_string((int)window * 4)});
    start_acs(options);
    start_agent();
    ASSERT_TRUE(wait_until([&] { return !requests("Inform").empty(); })) << read("/acs.out") << read("/out");
    usleep((useconds_t)(window * 1e6) + 500000);
    stop_acs();
    ASSERT_EQ(stop_agent(), 0);

    std::vector<double> informs = times_of("m.get('method') == 'Inform' and m['dir'] == 'cpe->acs'");
    std::vector<double> posts = times_of("(m['kind'] == 'message' and m['dir'] == 'cpe->acs') or "
                                         "m['kind'] == 'auth'");
    ASSERT_GE(informs.size(), 3u) << read("/acs.out");
    size_t sessions = 0, posted = 0;
    for (double t : informs)
        sessions += t <= informs[0] + window;
    for (double t : posts)
        posted += t >= informs[0] && t <= informs[0] + window;
    EXPECT_LE(sessions, SESSIONS_IN_600_S);
    EXPECT_LE(posted, SESSIONS_IN_600_S * GetParam().posts_per_session);

    std::vector<std::string> counts = startup_test::lines_of(acs_eval(
        "'\\n'.join(m['RetryCount'] for m in R if m.get('method') == 'Inform' and m['dir'] == 'cpe->acs')"));
    for (size_t i = 0; i < counts.size(); i++)
        ASSERT_EQ(counts[i], std::to_string(i)) << "Inform " << i;
}

INSTANTIATE_TEST_SUITE_P(Modes, E2eFailAfterInform, ::testing::ValuesIn(FAIL_MODES),
                         [](const ::testing::TestParamInfo<FailMode> &i) {
                             std::string name = i.param.name;
                             for (char &c : name)
                                 if (!isalnum((unsigned char)c))
                                     c = '_';
                             return name;
                         });

// The agent at a time scale whose second outlasts the set-up of a session,
// so that a nonce lives longer than the retry after 1 s and shorter than
// the shortest wait after a failed session.
class SlowRetryAgent : public RetryAgent {
protected:
    const char *time_scale() const override
    {
        static const std::string scale = startup_test::slowed_scale(4);
        return scale.c_str();
    }
    // Real seconds of s seconds of the device's time.
    double real(double s) const { return s / std::stoi(time_scale()); }
};

// An ACS that closes after each 401 and whose nonces expire within the
// wait after a failed session refuses the password for a while, then takes
// it: the agent is in at the next retry, within one wait of failed
// sessions after the password was fixed (the answer kept across a wait
// finds its nonce expired, which is a first challenge, not a refusal).
TEST_F(SlowRetryAgent, FixedPasswordGetsInAtTheNextRetry)
{
    const double lifetime = real(2), spell = real(30);
    start_acs(digest_acs({"--auth-close", "--nonce-lifetime", std::to_string(lifetime),
                          "--refuse-for", std::to_string(spell), "--sessions", "1", "--timeout",
                          std::to_string((int)(spell * 4 + 30))}));
    start_agent();
    ASSERT_TRUE(wait_until([&] { return acs_log().find("\"kind\": \"auth\"") != std::string::npos; }))
        << read("/acs.out") << read("/out");
    double started = times_of("m['kind'] == 'start'").at(0);
    // Up to ten failed runs fit in the spell: the wait after it is 8 s at
    // most, then 1 s to the answer of the new challenge.
    double in_by = started + spell + real(8 + 1) + startup_test::slow_ms(2000) / 1000.0;
    ASSERT_TRUE(wait_until([&] { return !requests("Inform").empty(); },
                           (int)((in_by - started) * 1000 / startup_test::test_slowdown()) + 2000))
        << read("/acs.out") << refusals_logged();
    std::vector<double> in = times_of("m.get('method') == 'Inform' and m['dir'] == 'cpe->acs'");
    EXPECT_LE(in.at(0), in_by) << refusals_logged();
    EXPECT_GT(in.at(0), started + spell);
}

// A 401 with stale=true to an answer: a new challenge, answered on the
// connection that the ACS keeps open, or after 1 s by the next session when
// it closes; never a refusal of the credentials.
class E2eStale : public SlowRetryAgent, public ::testing::WithParamInterface<bool> {};

TEST_P(E2eStale, StaleNonceIsAnsweredAnew)
{
    const bool closes = GetParam();
    std::vector<std::string> options = digest_acs(
        {"--nonce-uses", "2", "--stale", "--script", startup_test::acs_script("rpc_values.acs"),
         "--sessions", closes ? "2" : "1", "--timeout",
         std::to_string(startup_test::slow_ms(40000) / 1000)});
    if (closes)
        options.push_back("--auth-close");
    start_acs(options);
    start_agent();
    ASSERT_TRUE(wait_until([&] { return acs_log().find("\"kind\": \"stop\"") != std::string::npos; },
                           40000))
        << read("/acs.out") << read("/out");
    EXPECT_NE(acs_eval("[m['reason'] for m in R if m['kind'] == 'auth']").find("stale nonce"),
              std::string::npos);
    EXPECT_EQ(refusals_logged(), "0 refusals, 0 stale again");
    std::string ends = acs_eval("[m['reason'] for m in R if m['kind'] == 'session_end']");
    EXPECT_EQ(ends, closes ? "['closed', 'done']" : "['done']");
}

INSTANTIATE_TEST_SUITE_P(Connection, E2eStale, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool> &i) {
                             return std::string(i.param ? "closed_after_401" : "kept_open");
                         });
