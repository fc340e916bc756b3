// Informs over time and management settings changed by the ACS, seen from
// outside: the real agent on a sandbox root against the test ACS over
// loopback. The ACS changes the settings with SetParameterValues; the tests
// watch their effect on later sessions, after a restart of the agent, and
// check that the new secrets never reach the agent's logs.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "startup_agent.h"

using startup_test::acs_script;
using startup_test::lines_of;
using startup_test::wait_until;

namespace {

const char OLD_ACS_PASSWORD[] = "old-acs-secret-19";
const char OLD_CR_PASSWORD[] = "old-cr-secret-37";
// The values that the scripts under tests/data/acs/ set.
const char NEW_ACS_USER[] = "new-acs-user";
const char NEW_ACS_PASSWORD[] = "new-acs-secret-53";
const char NEW_CR_USER[] = "new-cr-user";
const char NEW_CR_PASSWORD[] = "new-cr-secret-71";

const char SECOND_LOG[] = "/acs2.jsonl";

// Content of the host file at p ("" when missing).
std::string host_file(const std::string &p)
{
    std::ifstream in(p);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

bool has_event(const std::string &events, const std::string &code)
{
    return ("|" + events + "|").find("|" + code + "|") != std::string::npos;
}

// The seconds since the epoch of an xsd:dateTime in UTC without a zone
// ("YYYY-MM-DDTHH:MM:SS", as the agent writes CurrentTime); -1 otherwise.
double utc_seconds(const std::string &text)
{
    struct tm tm = {};
    const char *end = strptime(text.c_str(), "%Y-%m-%dT%H:%M:%S", &tm);
    return end && *end == '\0' ? (double)timegm(&tm) : -1;
}

} // namespace

class InformAgent : public StartupAgent {
protected:
    std::vector<std::string> sandbox_args() const override
    {
        return {"--acs-user", "old-acs-user", "--acs-password", OLD_ACS_PASSWORD,
                "--cr-user",  "old-cr-user",  "--cr-password",  OLD_CR_PASSWORD};
    }
    void SetUp() override
    {
        StartupAgent::SetUp();
        // Debug level, so that the secret checks see every log line, and a
        // log that holds the whole test (not rotated).
        replace_in("/start", "\"$@\"", "-L 4 -S 4000 \"$@\"", 0755);
    }
    void TearDown() override
    {
        if (second_acs_ > 0) {
            kill(second_acs_, SIGKILL);
            waitpid(second_acs_, nullptr, 0);
        }
        StartupAgent::TearDown();
    }

    // The times of the Informs in the ACS log that carry "2 PERIODIC".
    std::vector<double> periodic_times() const
    {
        std::vector<double> out;
        for (const std::string &t : lines_of(acs_eval(
                 "'\\n'.join(str(m['t']) for m in R if m.get('dir') == 'cpe->acs' and "
                 "m.get('method') == 'Inform' and '2 PERIODIC' in m.get('events', []))")))
            out.push_back(std::stod(t));
        return out;
    }
    // The agent's own times of the Informs that carry "2 PERIODIC": each
    // one's CurrentTime (UTC, whole seconds), read from the ACS log with
    // the Inform itself. The ACS's times come after its schema check, late
    // by as much as the machine is busy.
    std::vector<double> agent_periodic_times() const
    {
        std::vector<double> out;
        for (const std::string &t : lines_of(acs_eval(
                 "'\\n'.join(m['CurrentTime'] for m in I if '2 PERIODIC' in m['events'])")))
            out.push_back(utc_seconds(t));
        return out;
    }
    // The number of Informs in the ACS log that carry "2 PERIODIC".
    size_t periodic_count() const
    {
        return startup_test::count_of(read("/acs.jsonl"), "\"2 PERIODIC\"");
    }
    // The time of the first message in the ACS log that calls method.
    double time_of(const std::string &method) const
    {
        std::string t = acs_eval("[m['t'] for m in R if m.get('method') == '" + method + "'][0]");
        return t.empty() ? 0 : std::stod(t);
    }

    // Starts a second test ACS logging to SECOND_LOG (further options in
    // extra); its URL.
    std::string start_second_acs(const std::vector<std::string> &extra)
    {
        std::vector<std::string> argv = {CPE_PYTHON_ARGV,
                                         std::string(CPE_SOURCE_DIR) + "/tools/test_acs.py",
                                         "--port", "0", "--log", path(SECOND_LOG),
                                         "--read-timeout", "10"};
        argv.insert(argv.end(), extra.begin(), extra.end());
        second_acs_ = start_child_program(argv, path("/acs2.out"));
        EXPECT_TRUE(wait_until([&] {
            return read(SECOND_LOG).find("\"url\": ") != std::string::npos;
        })) << read("/acs2.out");
        return acs_eval("R[0]['url']", SECOND_LOG);
    }

    // The HTTP status that the connection-request server gives curl, a
    // Digest client on 127.0.0.2, for these credentials (0: no answer).
    int connection_request(const std::string &user, const std::string &password) const
    {
        std::string url = "http://127.0.0.1:" + std::to_string(cr_port_) + "/tr069";
        std::string userpass = user + ":" + password;
        std::string out = path("/curl.out");
        run_in_child([&] {
            execlp("curl", "curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", "--noproxy", "*",
                   "--max-time", "20", "--interface", "127.0.0.2", "--digest", "-u",
                   userpass.c_str(), url.c_str(), nullptr);
            return 127;
        }, out);
        std::string code = read("/curl.out");
        return code.empty() ? 0 : std::stoi(code);
    }

    // The ManagementServer parameter's text in the saved value tree.
    std::string saved_ms_value(const std::string &name) const
    {
        std::string mib = read(startup_test::MIB);
        size_t obj = mib.find("<obj name=\"ManagementServer\">");
        std::string open = "<param name=\"" + name + "\">";
        size_t at = obj == std::string::npos ? obj : mib.find(open, obj);
        if (at == std::string::npos)
            return "<missing>";
        at += open.size();
        return mib.substr(at, mib.find('<', at) - at);
    }

    // The agent's log files and its standard output hold none of secrets.
    void expect_hidden(const std::vector<std::string> &secrets) const
    {
        for (const char *file :
             {"/var/devicelog.log", "/var/cpe.log", "/var/cpe.log.bak", "/out"}) {
            std::string text = read(file);
            for (const std::string &s : secrets)
                EXPECT_EQ(text.find(s), std::string::npos) << s << " in " << file;
        }
    }

    pid_t second_acs_ = -1;
};

// Periodic inform on, every 2 seconds.
class PeriodicAgent : public InformAgent {
protected:
    std::vector<std::string> sandbox_args() const override
    {
        std::vector<std::string> args = InformAgent::sandbox_args();
        args.insert(args.end(), {"--periodic", "2"});
        return args;
    }
};

// Periodic inform off, the timer checking the switch every second.
class PeriodicOffAgent : public InformAgent {
protected:
    std::vector<std::string> sandbox_args() const override
    {
        std::vector<std::string> args = InformAgent::sandbox_args();
        args.insert(args.end(), {"--periodic", "1"});
        return args;
    }
    void SetUp() override
    {
        InformAgent::SetUp();
        replace_in(startup_test::MIB, "<param name=\"PeriodicInformEnable\">1<",
                   "<param name=\"PeriodicInformEnable\">0<");
        write("/sim/dev/InternetGatewayDevice.ManagementServer.PeriodicInformEnable", "0", 0600);
    }
};

namespace {

// Every gap between two successive times lies within [low, high] seconds.
// Times of whole seconds read a gap up to a second off: the bounds take
// that in.
void expect_spacing(const std::vector<double> &times, double low, double high)
{
    for (size_t i = 1; i < times.size(); ++i) {
        EXPECT_GE(times[i] - times[i - 1], low) << "gap " << i;
        EXPECT_LE(times[i] - times[i - 1], high) << "gap " << i;
    }
}

} // namespace

TEST_F(InformAgent, FirstStartBootstrapsAndARestartOnlyBoots)
{
    start_acs();
    start_agent();
    ASSERT_TRUE(wait_session_with("1 BOOT", 0)) << read("/out");
    int first = find_inform("1 BOOT");
    ASSERT_GE(first, 0);
    std::string boot = inform_events()[(size_t)first];
    EXPECT_TRUE(has_event(boot, "0 BOOTSTRAP")) << boot;

    EXPECT_EQ(stop_agent(), 0);
    EXPECT_FALSE(exists("/kvconf/tr069.lock"));
    start_agent();
    ASSERT_TRUE(wait_session_with("1 BOOT", 1)) << read("/out");
    int again = find_inform("1 BOOT", "", "", (size_t)first + 1);
    ASSERT_GT(again, first);
    std::string restart = inform_events()[(size_t)again];
    EXPECT_FALSE(has_event(restart, "0 BOOTSTRAP")) << restart;
    EXPECT_EQ(informs_with("0 BOOTSTRAP"), 1u);
}

// The interval is the data model's, in real seconds, whatever the time scale.
TEST_F(PeriodicAgent, PeriodicInformsFollowTheInterval)
{
    start_acs();
    start_agent();
    ASSERT_TRUE(wait_until([&] { return periodic_count() >= 3; }, 30000)) << read("/out");
    std::vector<std::string> events = inform_events();
    EXPECT_TRUE(has_event(events[0], "1 BOOT")) << events[0];
    EXPECT_EQ(events.back(), "2 PERIODIC");
    expect_spacing(agent_periodic_times(), 1.0, 7.0);
    EXPECT_EQ(acs_eval("all(m.get('schema_ok', True) for m in R)"), "True");
}

TEST_F(PeriodicOffAgent, AcsTurnsOnPeriodicInformsAndTheyOutlastARestart)
{
    start_acs({"--script", acs_script("inform_periodic_on.acs")});
    start_agent();
    ASSERT_TRUE(wait_until([&] { return periodic_count() >= 4; }, 30000)) << read("/out");
    std::vector<std::string> answers = requests("SetParameterValuesResponse");
    ASSERT_EQ(answers.size(), 1u) << read("/acs.out");
    EXPECT_GT(periodic_times()[0], time_of("SetParameterValuesResponse")); // none while it was off
    // The first periodic Inform after the switch waits for the session that
    // turned it on and for the timer's restart: the interval shows from the
    // second on.
    std::vector<double> times = agent_periodic_times();
    expect_spacing(std::vector<double>(times.begin() + 1, times.end()), 2.0, 7.0);

    ASSERT_EQ(stop_agent(), 0);
    EXPECT_EQ(saved_ms_value("PeriodicInformEnable"), "1");
    EXPECT_EQ(saved_ms_value("PeriodicInformInterval"), "3");
    size_t before = periodic_times().size();
    start_agent();
    ASSERT_TRUE(wait_until([&] { return periodic_count() >= before + 3; }, 30000))
        << read("/out");
    times = agent_periodic_times();
    ASSERT_GE(times.size(), before + 3);
    expect_spacing(std::vector<double>(times.begin() + (long)before + 1, times.end()), 2.0, 7.0);
}

TEST_F(InformAgent, AcsMovesTheAgentToAnotherAcsThatWantsTheNewCredentials)
{
    std::string url = start_second_acs({"--auth", "digest", "--user", NEW_ACS_USER, "--password",
                                        NEW_ACS_PASSWORD});
    ASSERT_FALSE(url.empty());
    std::string script = host_file(acs_script("inform_move_acs.acs"));
    size_t at = script.find("@URL@");
    ASSERT_NE(at, std::string::npos);
    write("/move.acs", script.replace(at, 5, url));
    start_acs({"--script", path("/move.acs")});
    start_agent();

    ASSERT_TRUE(wait_until([&] { return sessions_ended(SECOND_LOG) >= 1; })) << read("/out");
    EXPECT_EQ(requests("SetParameterValuesResponse").size(), 1u) << read("/acs.out");
    EXPECT_EQ(inform_events().size(), 1u);
    std::vector<std::string> moved = inform_events(SECOND_LOG);
    ASSERT_EQ(moved.size(), 1u);
    EXPECT_TRUE(has_event(moved[0], "0 BOOTSTRAP")) << moved[0];
    expect_hidden({OLD_ACS_PASSWORD, NEW_ACS_PASSWORD});

    ASSERT_EQ(stop_agent(), 0);
    EXPECT_EQ(saved_ms_value("URL"), url);
    EXPECT_EQ(saved_ms_value("Username"), NEW_ACS_USER);
    EXPECT_EQ(saved_ms_value("Password"), NEW_ACS_PASSWORD);
    start_agent();
    ASSERT_TRUE(wait_until([&] { return sessions_ended(SECOND_LOG) >= 2; })) << read("/out");
    moved = inform_events(SECOND_LOG);
    ASSERT_EQ(moved.size(), 2u);
    EXPECT_TRUE(has_event(moved[1], "1 BOOT")) << moved[1];
    EXPECT_FALSE(has_event(moved[1], "0 BOOTSTRAP")) << moved[1];
    EXPECT_EQ(inform_events().size(), 1u); // the first ACS heard nothing more
    expect_hidden({OLD_ACS_PASSWORD, NEW_ACS_PASSWORD});
}

TEST_F(InformAgent, AcsChangesTheConnectionRequestCredentials)
{
    start_acs({"--script", acs_script("inform_cr_credentials.acs")});
    start_agent();
    for (size_t run = 1; run <= 2; ++run) {
        SCOPED_TRACE(run == 1 ? "after the change" : "after a restart");
        // Each run's boot session ends before the requests are sent.
        ASSERT_TRUE(wait_session_with("1 BOOT", run - 1)) << read("/out");
        if (run == 1) {
            ASSERT_EQ(requests("SetParameterValuesResponse").size(), 1u) << read("/acs.out");
        }
        size_t requested = informs_with(startup_test::CONNECTION_REQUEST);
        EXPECT_EQ(connection_request("old-cr-user", OLD_CR_PASSWORD), 401);
        int status = connection_request(NEW_CR_USER, NEW_CR_PASSWORD);
        EXPECT_TRUE(status == 200 || status == 204) << status;
        ASSERT_TRUE(wait_session_with(startup_test::CONNECTION_REQUEST, requested)) << read("/out");
        expect_hidden({OLD_CR_PASSWORD, NEW_CR_PASSWORD});
        if (run == 1) {
            ASSERT_EQ(stop_agent(), 0);
            EXPECT_EQ(saved_ms_value("ConnectionRequestUsername"), NEW_CR_USER);
            EXPECT_EQ(saved_ms_value("ConnectionRequestPassword"), NEW_CR_PASSWORD);
            start_agent();
        }
    }
}

// 64 ScheduleInforms come due while the ACS cannot be reached (it ended
// after the session that ordered them): once it is back on its port, no
// Inform carries more than the 64 EventStructs the CWMP schema allows (each
// Inform passes the schema check), and every "M ScheduleInform" arrives
// once, in the order the requests were accepted, "3 SCHEDULED" once.
TEST_F(InformAgent, ScheduleInformsDueInAnOutageArriveAtMost64AnInform)
{
    const int REQUESTS = 64;
    HeldPort port;
    ASSERT_GT(port.take(), 0);
    std::string script;
    for (int i = 1; i <= REQUESTS; i++)
        script += "ScheduleInform 3 sched-" + std::to_string(i) + "\n";
    write("/sched.acs", script);
    start_acs({"--port", std::to_string(port.number()), "--script", path("/sched.acs"),
               "--sessions", "1"});
    start_agent();
    // A session of 64 requests and their answers, each message of the
    // agent checked against the schema by the ACS: on a busy machine it
    // takes longer than one wait.
    ASSERT_TRUE(wait_until([&] { return read("/acs.jsonl").find("\"kind\": \"stop\"") !=
                                        std::string::npos; }, 60000))
        << read("/acs.out");
    ASSERT_EQ(acs_eval("len([m for m in R if m.get('method') == 'ScheduleInformResponse'])"),
              std::to_string(REQUESTS));
    ASSERT_TRUE(wait_until([&] {
        return startup_test::count_of(read("/var/cpe.log"), "time wait 3 seconds success!") ==
               (size_t)REQUESTS;
    }))
        << read("/out");
    // The ACS comes back on its port, logging afresh.
    ASSERT_EQ(rename(path("/acs.jsonl").c_str(), path("/acs-before.jsonl").c_str()), 0);
    std::string url;
    launch_acs({"--port", std::to_string(port.number())}, url);
    const std::string keys = "[k for m in I for e, k in zip(m['events'], m['command_keys']) "
                             "if e == 'M ScheduleInform']";
    ASSERT_TRUE(wait_until([&] { return acs_eval("len(" + keys + ")") == std::to_string(REQUESTS) &&
                                        sessions_over(); },
                           60000))
        << acs_eval(keys) << read("/out");
    EXPECT_EQ(acs_eval("max(len(m['events']) for m in I) <= 64"), "True")
        << acs_eval("[len(m['events']) for m in I]");
    EXPECT_EQ(acs_eval(keys + " == ['sched-%d' % i for i in range(1, 65)]"), "True")
        << acs_eval(keys);
    EXPECT_EQ(acs_eval("len([e for m in I for e in m['events'] if e == '3 SCHEDULED'])"), "1")
        << acs_eval("[[e for e in m['events'] if e != 'M ScheduleInform'] for m in I]");
}
