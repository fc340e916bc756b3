// The real agent against a misbehaving test ACS: sessions that the ACS
// drops, answers with garbage, leaves unanswered or floods are retried with
// back-off and lose no event; connection requests arrive over the wire from
// curl with right, wrong and replayed Digest credentials.
//
// Times: the agent runs with CPE_TIME_SCALE 20 (less where the run is
// slower, so that its waits keep their distance from the work it waits
// for), so the shortest retry delay of 3 s becomes 150 ms and the 60 s read
// time-out 3 s. The back-off is measured from the failed session's end as
// the ACS saw it.
#include <gtest/gtest.h>

#include <ctype.h>
#include <fcntl.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

#include "startup_agent.h"
#include "test_child.h"

using startup_test::wait_until;

namespace {

// The agent's time scale and what it makes of its waits.
const int SCALE = std::stoi(startup_test::slowed_scale(20));
const double MIN_RETRY_S = 3.0 / SCALE; // shortest retry delay
const double READ_TIMEOUT_S = 60.0 / SCALE;
// The ACS closes at once: the session ends well before the agent's read
// time-out would end it.
const double PROMPT_END_S = startup_test::slow_ms(2000) / 1000.0;
// A stalled session must end by the agent's read time-out, well before the
// ACS's own read time-out (ACS_READ_TIMEOUT_S) would end it.
const double STALL_END_S = READ_TIMEOUT_S + startup_test::slow_ms(4000) / 1000.0;
const double ACS_READ_TIMEOUT_S = STALL_END_S + 3;
const char CR_USER[] = "cr-e2e";
const char CR_PASS[] = "Cr-E2e-Pw-9";
const char INFORM_RECORD[] = "\"method\": \"Inform\""; // not InformResponse
const char END_RECORD[] = "\"kind\": \"session_end\"";

// One Inform as the ACS logged it.
struct InformSeen {
    double t;
    int retry_count;
    std::string events; // "0 BOOTSTRAP,1 BOOT"
};

// One misbehaviour and what the agent must do about it.
struct FaultCase {
    const char *name;
    const char *script;     // test ACS script
    int failures;           // failed sessions before the one that succeeds
    const char *reason;     // session_end reason of a failed session (NULL: any)
    double max_end_s;       // longest time from the misbehaviour to the session's end
    bool inform_unanswered; // the failure came before the InformResponse
};

// Names the case in gtest's messages.
void PrintTo(const FaultCase &c, std::ostream *os)
{
    *os << c.name;
}

// The events of the list want ("A,B") that the list got lacks, as "A,B".
std::string missing_events(const std::string &want, const std::string &got)
{
    std::string missing;
    std::stringstream list(want);
    for (std::string event; std::getline(list, event, ',');)
        if (("," + got + ",").find("," + event + ",") == std::string::npos)
            missing += (missing.empty() ? "" : ",") + event;
    return missing;
}

// The text of key's value in one record of the ACS's log (JSON on one
// line): a number, a string without its quotes, or a list of strings as
// "a,b"; "" when the record has no such key.
std::string json_value(const std::string &line, const std::string &key)
{
    std::string k = "\"" + key + "\": ";
    size_t at = line.find(k);
    if (at == std::string::npos)
        return "";
    at += k.size();
    if (line[at] == '"')
        return line.substr(at + 1, line.find('"', at + 1) - at - 1);
    if (line[at] != '[')
        return line.substr(at, line.find_first_of(",}", at) - at);
    std::string list = line.substr(at + 1, line.find(']', at) - at - 1), out;
    for (char ch : list)
        if (ch != '"')
            out += ch;
    for (size_t comma; (comma = out.find(", ")) != std::string::npos;)
        out.erase(comma + 1, 1);
    return out;
}

// The records of the ACS's log that these tests look at.
struct AcsLog {
    std::vector<InformSeen> informs;
    std::vector<double> faults;  // times of misbehaviours and padded answers
    std::vector<double> end_times; // times of the sessions' ends
    std::vector<std::string> padded; // padded_to of the padded answers
    std::string ends;            // "1:done 2:scripted drop"
    bool informs_schema_ok = true;
    bool violations = false;

    void add(const std::string &l)
    {
        double t = atof(json_value(l, "t").c_str());
        std::string kind = json_value(l, "kind");
        if (json_value(l, "method") == "Inform" && json_value(l, "dir") == "cpe->acs") {
            informs.push_back({t, atoi(json_value(l, "RetryCount").c_str()), json_value(l, "events")});
            informs_schema_ok &= json_value(l, "schema_ok") == "true";
        }
        if (kind == "misbehave" || !json_value(l, "padded_to").empty())
            faults.push_back(t);
        if (!json_value(l, "padded_to").empty())
            padded.push_back(json_value(l, "padded_to"));
        if (kind == "session_end") {
            end_times.push_back(t);
            ends += (ends.empty() ? "" : " ") + json_value(l, "session") + ":" + json_value(l, "reason");
        }
        violations |= l.find("\"violations\": [") != std::string::npos;
    }
};

} // namespace

class AcsFaults : public StartupAgent {
protected:
    std::vector<std::string> sandbox_args() const override
    {
        return {"--cr-user", CR_USER, "--cr-password", CR_PASS};
    }
    const char *time_scale() const override { return scale_.c_str(); }

    // Writes an ACS script into the sandbox; its host path.
    std::string script(const std::string &text)
    {
        write("/faults.acs", text);
        return path("/faults.acs");
    }
    void start_with_script(const std::string &text)
    {
        start_acs({"--script", script(text), "--read-timeout", std::to_string(ACS_READ_TIMEOUT_S)});
        start_agent();
    }

    // What the ACS's log tells, read in C++ (a Python run per question
    // costs seconds on a busy host).
    AcsLog acs_log() const
    {
        AcsLog log;
        std::istringstream lines(read("/acs.jsonl"));
        for (std::string l; std::getline(lines, l);)
            log.add(l);
        return log;
    }
    // Cheap tests of the ACS's log, for conditions polled every 20 ms.
    size_t log_count(const char *what) const
    {
        return startup_test::count_of(read("/acs.jsonl"), what);
    }
    bool informs_at_least(size_t n) const { return log_count(INFORM_RECORD) >= n; }
    bool ends_at_least(size_t n) const { return log_count(END_RECORD) >= n; }

    void check_retried(const FaultCase &c);

    const std::string scale_ = std::to_string(SCALE);
};

// Every event of the first Inform is in each retried one, the retry counts
// run 0, 1, ... and are 0 again after the session that succeeded.
void AcsFaults::check_retried(const FaultCase &c)
{
    size_t want = (size_t)c.failures + 2; // the failures, the success, the scheduled one
    ASSERT_TRUE(wait_until([&] { return informs_at_least(want); }, 30000))
        << c.name << "\n" << read("/acs.out") << read("/var/devicelog.log");
    ASSERT_TRUE(wait_until([&] { return ends_at_least(want); })) << acs_log().ends;
    AcsLog log = acs_log();
    const std::vector<InformSeen> &seen = log.informs;
    ASSERT_EQ(log.faults.size(), (size_t)c.failures);
    for (int i = 0; i < c.failures; i++) {
        SCOPED_TRACE(std::string(c.name) + ", retry " + std::to_string(i + 1));
        const InformSeen &retried = seen[(size_t)i + 1];
        EXPECT_EQ(retried.retry_count, i + 1);
        EXPECT_LE(log.end_times[(size_t)i] - log.faults[(size_t)i], c.max_end_s);
        EXPECT_GE(retried.t - log.end_times[(size_t)i], MIN_RETRY_S) << "no back-off";
        if (c.inform_unanswered) {
            EXPECT_EQ(missing_events(seen[0].events, retried.events), "") << retried.events;
        }
        if (c.reason) {
            EXPECT_NE(log.ends.find(std::to_string(i + 1) + ":" + c.reason), std::string::npos)
                << log.ends;
        }
    }
    EXPECT_EQ(seen[0].retry_count, 0);
    EXPECT_EQ(seen[want - 1].retry_count, 0) << "after the session that succeeded";
    EXPECT_NE(seen[want - 1].events.find("M ScheduleInform"), std::string::npos);
    for (const InformSeen &inform : seen)
        EXPECT_EQ(inform.events.find("RETRY"), std::string::npos) << inform.events;
    EXPECT_TRUE(log.informs_schema_ok);
    EXPECT_TRUE(agent_running());
}

// ---- Retry after each misbehaviour -----------------------------------------

class AcsFaultRetry : public AcsFaults, public ::testing::WithParamInterface<FaultCase> {};

// The case's name with every character but letters and digits as "_".
static std::string case_name(const ::testing::TestParamInfo<FaultCase> &info)
{
    std::string name = info.param.name;
    for (char &ch : name)
        if (!isalnum((unsigned char)ch))
            ch = '_';
    return name;
}

TEST_P(AcsFaultRetry, FailedSessionsAreRetriedWithBackOffAndLoseNoEvent)
{
    const FaultCase &c = GetParam();
    start_with_script(c.script);
    check_retried(c);
}

// Two failed sessions in a row, then one that succeeds and schedules the
// Inform that must carry RetryCount 0.
#define TWICE(line) line "\nsession\n" line "\nsession\nScheduleInform 1 e2e-after\nsession\n"

const FaultCase FAULT_CASES[] = {
    {"drop", TWICE("drop"), 2, "scripted drop", PROMPT_END_S, true},
    {"stall", TWICE("stall"), 2, "scripted stall", STALL_END_S, true},
    {"drop after an RPC", "GetRPCMethods\ndrop\nsession\nScheduleInform 1 e2e-after\nsession\n", 1,
     "scripted drop", PROMPT_END_S, false},
    {"garbage", TWICE("garbage"), 2, "scripted garbage", PROMPT_END_S, true},
    // Above the joined-message bound: refused unread.
    {"oversize above 4 MiB", TWICE("oversize 5000000"), 2, nullptr, PROMPT_END_S, true},
};
INSTANTIATE_TEST_SUITE_P(Faults, AcsFaultRetry, ::testing::ValuesIn(FAULT_CASES),
                         case_name);

// ---- Large answers within the bound ----------------------------------------

TEST_F(AcsFaults, OversizeAnswersWithinTheJoinBoundAreAnswered)
{
    // A padded InformResponse, then a padded GetParameterValues: each spans
    // several of the agent's 358,400-byte reads.
    start_with_script("oversize 1000000\nGetRPCMethods\noversize 3000000\n"
                      "GetParameterValues InternetGatewayDevice.ManagementServer.URL\n");
    ASSERT_TRUE(wait_until([&] { return ends_at_least(1); }, 30000))
        << read("/acs.out") << read("/var/devicelog.log");
    AcsLog log = acs_log();
    EXPECT_EQ(log.ends, "1:done");
    EXPECT_EQ(log.padded, (std::vector<std::string>{"1000000", "3000000"}));
    std::vector<std::string> gpv = requests("GetParameterValuesResponse");
    ASSERT_EQ(gpv.size(), 1u);
    EXPECT_NE(gpv[0].find("InternetGatewayDevice.ManagementServer.URL"), std::string::npos);
    EXPECT_FALSE(log.violations) << read("/acs.out");
    usleep(startup_test::slow_ms(1000) * 1000); // a retry would follow within 400 ms
    EXPECT_EQ(log_count(INFORM_RECORD), 1u);
    EXPECT_TRUE(agent_running());
}

// ---- Connection requests on the wire ---------------------------------------

class AcsFaultConnReq : public AcsFaults {
protected:
    // curl GET of the connection-request URL from 127.0.0.2 with the extra
    // arguments; the HTTP status text ("200"). The -v trace goes to
    // /curl.err.
    std::string curl(const std::vector<std::string> &extra)
    {
        std::vector<std::string> args = {"curl", "-s", "-v", "--noproxy", "*", "--max-time", "20",
                                         "--interface", "127.0.0.2", "-o", "/dev/null",
                                         "-w", "%{http_code}"};
        args.insert(args.end(), extra.begin(), extra.end());
        args.push_back("http://127.0.0.1:" + std::to_string(cr_port_) + "/tr069");
        std::vector<char *> argv;
        for (std::string &a : args)
            argv.push_back(&a[0]);
        argv.push_back(nullptr);
        std::string err = path("/curl.err");
        run_in_child([&] {
            int fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(fd, STDERR_FILENO);
            execvp("curl", argv.data());
            return 127;
        }, path("/curl.out"));
        return read("/curl.out");
    }
    std::string digest(const std::string &password)
    {
        return curl({"--digest", "-u", std::string(CR_USER) + ":" + password});
    }
    // The last Authorization header curl sent, as "Authorization: ...".
    std::string sent_authorization() const
    {
        std::string trace = read("/curl.err");
        size_t at = trace.rfind("> Authorization: ");
        if (at == std::string::npos)
            return "";
        at += 2;
        return trace.substr(at, trace.find_first_of("\r\n", at) - at);
    }
    // No new Inform after a second (a session would start within 0.2 s).
    void expect_no_new_session(size_t informs_before)
    {
        usleep(startup_test::slow_ms(1000) * 1000);
        EXPECT_EQ(log_count(INFORM_RECORD), informs_before);
    }
};

TEST_F(AcsFaultConnReq, OnlyTheRightFreshDigestStartsASession)
{
    start_acs();
    start_agent();
    ASSERT_TRUE(wait_until([&] { return ends_at_least(1); }))
        << read("/acs.out") << read("/var/devicelog.log");

    EXPECT_EQ(digest("not-the-password"), "401");
    expect_no_new_session(1);

    EXPECT_EQ(digest(CR_PASS), "200") << read("/curl.err");
    std::string replay = sent_authorization();
    ASSERT_NE(replay.find("Digest "), std::string::npos) << read("/curl.err");
    ASSERT_TRUE(wait_until([&] { return informs_at_least(2); })) << read("/var/devicelog.log");
    ASSERT_TRUE(wait_until([&] { return ends_at_least(2); })) << acs_log().ends;
    AcsLog log = acs_log();
    EXPECT_NE(log.informs[1].events.find("6 CONNECTION REQUEST"), std::string::npos)
        << log.informs[1].events;
    EXPECT_EQ(log.ends, "1:done 2:done");

    EXPECT_EQ(curl({"-H", replay}), "401") << read("/curl.err");
    expect_no_new_session(2);
    EXPECT_TRUE(agent_running());
    EXPECT_EQ(read("/acs.out").find(CR_PASS), std::string::npos);
}
