// ACSs that close the connection around a challenge without saying so, end
// to end over HTTP and HTTPS: one that closes after a keep-alive 401, one
// that closes on the repeat of the challenged request, and one that binds
// its nonces to their connection and drops a wrong answer without a 401.
// A wrong password costs at most two sessions a failed run, with the
// growing waits of failed sessions between runs; the right one gets in at
// once (the second session where the first one's repeat was cut off); a
// password fixed on the ACS gets in at the next retry.
#include <gtest/gtest.h>

#include <ctype.h>
#include <stdlib.h>
#include <unistd.h>

#include <ostream>
#include <string>
#include <vector>

#include "startup_agent.h"
#include "tls_test_certs.h"

using startup_test::wait_until;

namespace {

const char ACS_USER[] = "cpe-close";
const char ACS_PASSWORD[] = "e2e-close-secret-43";
const char OTHER_PASSWORD[] = "e2e-close-acs-side-58";
// Failed runs that fit in 600 s of the device's time at the shortest waits
// (3 s, ten more for every ten failures), each of at most two sessions.
const int SESSIONS_IN_600_S = 2 * 37;

struct CloseMode {
    const char *name;
    std::vector<std::string> options; // test_acs.py options
    bool tls;
    int sessions_to_get_in; // with the right password
};

void PrintTo(const CloseMode &mode, std::ostream *os)
{
    *os << mode.name << (mode.tls ? " over HTTPS" : " over HTTP");
}

const std::vector<std::string> CLOSE_AFTER_401 = {"--close-after-401"};
const std::vector<std::string> CLOSE_ON_REPEAT = {"--close-on-repeat"};
const std::vector<std::string> DROP_WRONG = {"--bind-nonces", "--drop-wrong"};

const CloseMode CLOSE_MODES[] = {
    {"closes after a keep-alive 401", CLOSE_AFTER_401, false, 2},
    {"closes on the repeat", CLOSE_ON_REPEAT, false, 2},
    {"drops a wrong answer", DROP_WRONG, false, 1},
    {"closes after a keep-alive 401", CLOSE_AFTER_401, true, 2},
    {"closes on the repeat", CLOSE_ON_REPEAT, true, 2},
    {"drops a wrong answer", DROP_WRONG, true, 1},
};

std::string mode_name(const ::testing::TestParamInfo<CloseMode> &i)
{
    std::string name = i.param.name;
    for (char &c : name)
        if (!isalnum((unsigned char)c))
            c = '_';
    return name + (i.param.tls ? "_https" : "_http");
}

class E2eAuthClose : public StartupAgent, public ::testing::WithParamInterface<CloseMode> {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(pki_.empty());
        if (GetParam().tls) {
            ASSERT_TRUE(tls_test::make_ca(pki_, "ca"));
            ASSERT_TRUE(tls_test::make_leaf(pki_, "good", "ca", "IP:127.0.0.1"));
        }
        StartupAgent::SetUp();
    }
    std::vector<std::string> sandbox_args() const override
    {
        std::vector<std::string> args = {"--acs-user", ACS_USER, "--acs-password", ACS_PASSWORD};
        if (GetParam().tls)
            args.insert(args.end(), {"--ca", pki_ + "/ca.pem"});
        return args;
    }
    // The test ACS with Digest for the agent's user and password, the
    // mode's options and extra.
    void start_digest_acs(const char *password, std::vector<std::string> extra)
    {
        extra.insert(extra.begin(), {"--auth", "digest", "--user", ACS_USER, "--password", password});
        extra.insert(extra.end(), GetParam().options.begin(), GetParam().options.end());
        if (GetParam().tls)
            extra.insert(extra.end(), {"--tls", pki_ + "/good.pem", pki_ + "/good.key"});
        start_acs(extra);
    }
    const char *time_scale() const override { return scale_.c_str(); }
    double real(double device_seconds) const { return device_seconds / std::stoi(time_scale()); }
    int number(const std::string &expr) const { return atoi(acs_eval(expr).c_str()); }
    int connections() const
    {
        return number("max([m['connections'] for m in R if m['kind'] == 'stop'] or [-1])");
    }
    std::string story() const { return read("/acs.out").substr(0, 6000); }
    // 600 s of the device's time against the ACS that takes no answer with
    // password: at most two sessions a failed run, the RetryCount of the
    // refused Informs rising with the failed runs, and at most one line a
    // failed session about refused credentials.
    void refused_for_600_s(const char *password)
    {
        scale_ = startup_test::WINDOW_SCALE;
        const double window = real(600);
        start_digest_acs(password, {"--timeout", std::to_string((int)window * 4)});
        start_agent();
        ASSERT_TRUE(wait_until([&] { return acs_log().find("\"kind\": \"auth\"") != std::string::npos; }))
            << story() << read("/out");
        usleep((useconds_t)(window * 1e6));
        stop_acs();
        ASSERT_EQ(stop_agent(), 0);

        int conns = connections();
        int counted = number("max([m['retry_count'] or 0 for m in R if m['kind'] == 'auth'] or [0])");
        RecordProperty("sessions", conns);
        RecordProperty("retry_count", counted);
        EXPECT_LE(conns, SESSIONS_IN_600_S) << "RetryCount reached " << counted;
        EXPECT_GE(2 * (counted + 1), conns - 2) << conns << " sessions";
        size_t refused = startup_test::count_of(read("/var/cpe.log"), "refused the credentials");
        EXPECT_LE(refused, (size_t)counted + 1);
    }

    std::string scale_ = startup_test::TIME_SCALE;
    tls_test::PkiDir pki_dir_; // removed after TearDown has stopped the agent
    const std::string &pki_ = pki_dir_.path();
};

// A wrong password for 600 s of the device's time: at most two sessions a
// failed run, the RetryCount that each refused Inform reports rising with
// the failed runs, and at most one line a failed session about refused
// credentials.
TEST_P(E2eAuthClose, WrongPasswordCostsAtMostTwoSessionsAFailedRun)
{
    refused_for_600_s(OTHER_PASSWORD);
}

// The right password: in at once, or in the second session when the first
// one's repeat was cut off by the close.
TEST_P(E2eAuthClose, RightPasswordGetsIn)
{
    start_digest_acs(ACS_PASSWORD, {"--sessions", "1", "--timeout",
                                    std::to_string(startup_test::slow_ms(30000) / 1000)});
    start_agent();
    ASSERT_TRUE(wait_until([&] { return acs_log().find("\"kind\": \"stop\"") != std::string::npos; },
                           40000))
        << story() << read("/out");
    EXPECT_EQ(acs_eval("[m['reason'] for m in R if m['kind'] == 'session_end']"), "['done']");
    EXPECT_EQ(connections(), GetParam().sessions_to_get_in);
}

// The ACS refuses every answer for a spell, then takes the password: the
// agent is in at the next retry after the spell, and that Inform reports
// the failed sessions before it.
TEST_P(E2eAuthClose, FixedPasswordGetsInAtTheNextRetry)
{
    const double spell = real(60);
    start_digest_acs(ACS_PASSWORD, {"--refuse-for", std::to_string(spell), "--sessions", "1",
                                    "--timeout", std::to_string((int)(spell * 4 + 30))});
    start_agent();
    ASSERT_TRUE(wait_until([&] { return acs_log().find("\"kind\": \"auth\"") != std::string::npos; }))
        << story() << read("/out");
    double started = atof(acs_eval("[m['t'] for m in R if m['kind'] == 'start'][0]").c_str());
    // The wait after the last failed run is 8 s at most, then 1 s to the
    // answer of a new challenge.
    double in_by = started + spell + real(8 + 1) + startup_test::slow_ms(2000) / 1000.0;
    ASSERT_TRUE(wait_until([&] { return !requests("Inform").empty(); },
                           (int)((in_by - started) * 1000 / startup_test::test_slowdown()) + 2000))
        << story();
    double in = atof(acs_eval("[m['t'] for m in R if m.get('method') == 'Inform' and "
                              "m['dir'] == 'cpe->acs'][0]").c_str());
    EXPECT_LE(in, in_by);
    EXPECT_GT(in, started + spell);
    EXPECT_GE(number("[m['RetryCount'] for m in R if m.get('method') == 'Inform' and "
                     "m['dir'] == 'cpe->acs'][0]"),
              1);
}

// An ACS that calls every answer stale and closes after each 401 without
// saying so: the stale challenge carried over by the retry after 1 s fails
// its session, so a failed run costs two sessions here too, and the
// second stale=true in a row is logged.
class E2eStaleEveryTime : public E2eAuthClose {};

TEST_P(E2eStaleEveryTime, CostsAtMostTwoSessionsAFailedRun)
{
    refused_for_600_s(ACS_PASSWORD);
    EXPECT_GE(startup_test::count_of(read("/var/cpe.log"), "stale again"), 1u);
}

INSTANTIATE_TEST_SUITE_P(Stale, E2eStaleEveryTime,
                         ::testing::Values(CloseMode{"calls every answer stale",
                                                     {"--close-after-401", "--stale", "--nonce-uses", "0"},
                                                     false, 0}),
                         mode_name);

INSTANTIATE_TEST_SUITE_P(Modes, E2eAuthClose, ::testing::ValuesIn(CLOSE_MODES), mode_name);

} // namespace
