// Power cuts across the agent: the real agent in a sandbox, ordered by the
// test ACS, is killed (kill -9) once at a seeded random moment of one of five
// scenarios: bursts of SetParameterValues with attribute changes between
// them, a firmware Download from lighttpd, an Upload of the device log to
// lighttpd, a Reboot, a FactoryReset. The
// moment is drawn within the scenario's span, which starts at the first
// Inform and is measured in units of the agent's own start-up time, so that
// the points land before, during and after the acknowledgements in every
// build. Before the cut the agent is started again after each of its own
// reboots; after it, against a fresh ACS on the same port, until it is idle.
// Then cpe_mib.xml must load, every value and attribute whose response the
// ACS received must be in place (the values in the device stand-in's files,
// the ParameterKey, which the gateway keeps in the value tree alone, in
// cpe_mib.xml as the cut left it, the attributes by
// GetParameterAttributes), every event and TransferComplete must reach the
// ACS once: exactly once for an order whose response the ACS received,
// never again after it was delivered; a download reported done must have
// flashed the whole file, an upload reported done must have put the whole
// file on the server.
//
// CPE_POWER_CUT_POINTS (default 20) points are spread over the scenarios,
// each scenario's points evenly over its span with a seeded jitter;
// CPE_POWER_CUT_SEED (default 1) seeds them. A failure prints the command
// that runs its point again:
//   CPE_POWER_CUT_SEED=S CPE_POWER_CUT_POINTS=N cpe_tests --gtest_filter='PowerCut/PowerCut.Point/reboot_3'
// (ctest lists the points when the test binary is built, so a larger
// CPE_POWER_CUT_POINTS takes effect when the binary is run directly).
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "file_server.h"
#include "mib_create.h"
#include "mib_xml_parse_to_objtree.h"
#include "startup_agent.h"

using startup_test::count_of;
using startup_test::env_number;
using startup_test::lines_of;
using startup_test::wait_until;

namespace {

const char DL_CONF[] = "/kvconf/dl.conf";
const char CUT_LOG[] = "/acs-cut.jsonl"; // the ACS log up to the cut
const char LOG[] = "/acs.jsonl";         // the ACS log after the cut
const char DEV[] = "/sim/dev/InternetGatewayDevice.";
const char KEY_PARAM[] = "ManagementServer.ParameterKey";

enum ScenarioId { BURST, DOWNLOAD, UPLOAD, REBOOT, FACTORY_RESET, SCENARIOS };

struct Scenario {
    const char *name;
    // The span of the cut after the first Inform, in start-up times: past
    // the last acknowledgement, the reboot that follows it and the report
    // after that reboot.
    double span;
};

const Scenario SCENARIO[SCENARIOS] = {
    {"burst", 1.0}, {"download", 3.0}, {"upload", 1.0}, {"reboot", 2.5}, {"factory_reset", 2.5}};

// The values of the bursts (string parameters under InternetGatewayDevice.).
const char *const VALUE_NAMES[] = {"Time.NTPServer1", "Time.NTPServer2", "Time.LocalTimeZoneName",
                                   "DeviceInfo.ProvisioningCode"};
// The attributes that the bursts change.
const char *const ATTRIBUTE_NAMES[] = {"Time.NTPServer1", "DeviceInfo.Description"};
// The one-shot events: each reaches the ACS once.
const char *const ONCE_EVENTS[] = {"0 BOOTSTRAP", "7 TRANSFER COMPLETE", "M Reboot", "M Download",
                                   "M Upload"};

// The agent's longest wait before it retries a failed session (s, before
// the time scale).
const double RETRY_WAIT_MAX_S = 8;
// How long a session that the agent has begun may take to reach the ACS's
// log on a quiet machine (connection, Inform, the ACS's schema check), s.
const double SESSION_SHOWS_S = 1;

const char FIRMWARE_KEY[] = "fw-cut";
const size_t FIRMWARE_SIZE = 100000;
const char UPLOAD_KEY[] = "ul-cut";
const char UPLOAD_FILE[] = "open/ul.log"; // on the file server
const char DEVICE_LOG[] = "<6>boot\n<4>link up\n"; // the file the upload sends
const char REBOOT_KEY[] = "rb-cut";

struct CutPoint {
    ScenarioId scenario;
    int index; // of count points of the scenario
    int count;
};

void PrintTo(const CutPoint &p, std::ostream *os)
{
    *os << SCENARIO[p.scenario].name << " point " << p.index << " of " << p.count;
}

std::vector<CutPoint> cut_points()
{
    int per = (std::max((int)env_number("CPE_POWER_CUT_POINTS", 20), 1) + SCENARIOS - 1) / SCENARIOS;
    std::vector<CutPoint> out;
    for (int s = 0; s < SCENARIOS; s++)
        for (int i = 0; i < per; i++)
            out.push_back({(ScenarioId)s, i, per});
    return out;
}

std::string point_name(const ::testing::TestParamInfo<CutPoint> &info)
{
    return std::string(SCENARIO[info.param.scenario].name) + "_" + std::to_string(info.param.index);
}

double now_s()
{
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// The fields of a tab-separated line.
std::vector<std::string> fields_of(const std::string &line)
{
    std::vector<std::string> out;
    std::istringstream in(line);
    for (std::string f; std::getline(in, f, '\t');)
        out.push_back(f);
    if (!line.empty() && line.back() == '\t')
        out.push_back("");
    return out;
}

// One fact of tests/power_cut_facts.py.
struct Fact {
    std::vector<std::string> f;
    const std::string &kind() const { return f[0]; }
};

// A report that must reach the ACS once: an event code with its key, or the
// TransferComplete (code "") with its key.
struct Report {
    std::string code, key;

    bool operator<(const Report &o) const { return code != o.code ? code < o.code : key < o.key; }
    bool carried_by(const Fact &f) const
    {
        return code.empty() ? f.kind() == "transfer" && f.f[2] == key
                            : f.kind() == "event" && f.f[3] == code && f.f[4] == key;
    }
    // What delivers it: its own Inform or TransferComplete, but the events of
    // a TransferComplete come again until the TransferComplete itself is
    // delivered.
    Report delivered_with() const
    {
        return code == "7 TRANSFER COMPLETE" || code == "M Download" || code == "M Upload"
                   ? Report{"", key}
                   : *this;
    }
    std::string name() const { return (code.empty() ? "TransferComplete" : code) + " '" + key + "'"; }
};

std::string joined(const std::set<std::string> &values)
{
    std::string out;
    for (const std::string &v : values)
        out += (out.empty() ? "'" : ", '") + v + "'";
    return "{" + out + "}";
}

} // namespace

class PowerCut : public StartupAgent, public ::testing::WithParamInterface<CutPoint> {
protected:
    void SetUp() override
    {
        if (uses_file_server()) {
            ASSERT_EQ(files_.start(), "");
        }
        StartupAgent::SetUp();
        write("/sim/flash_size", std::to_string(1 << 20));
        write("/sim/upload/log", DEVICE_LOG);
        // A gateway installed before: its only "0 BOOTSTRAP" is a reset's.
        write("/sim/installed", "1");
        // The save thread waits an hour between its checks: what the agent
        // acknowledged must reach storage through its own saves.
        write("/sim/dev/InternetGatewayDevice.X_KVT_AGENT.CfgSavePeriod", "3600");
    }
    void TearDown() override
    {
        StartupAgent::TearDown();
        files_.stop();
    }
    std::vector<std::string> sandbox_args() const override
    {
        if (uses_file_server())
            return {"--ca", files_.ca_file()};
        return {};
    }
    ScenarioId scenario() const { return GetParam().scenario; }
    bool uses_file_server() const { return scenario() == DOWNLOAD || scenario() == UPLOAD; }

    // The seeded moment of this point within the span, 0 to 1: the point's
    // share of the span plus a seeded jitter within it.
    double span_fraction() const
    {
        const CutPoint &p = GetParam();
        std::seed_seq seq{(unsigned)env_number("CPE_POWER_CUT_SEED", 1), (unsigned)p.scenario,
                          (unsigned)p.index};
        std::mt19937 gen(seq);
        return (p.index + std::uniform_real_distribution<double>(0, 1)(gen)) / p.count;
    }

    // The first session's RPCs. The session goes on after a deferred order,
    // as an ACS's may, so that cuts also land between the order's
    // acknowledgement and its run at the session's end.
    std::string order_script() const
    {
        const std::string more = "GetParameterValues InternetGatewayDevice.DeviceInfo.\n";
        switch (scenario()) {
        case BURST:
            return burst(1) + attributes(1, 2) + burst(2) + burst(3) + attributes(2, 1) + burst(4);
        case DOWNLOAD:
            return std::string("Download CommandKey=") + FIRMWARE_KEY +
                   " 'FileType=1 Firmware Upgrade Image' URL=" + files_.url("open/fw.bin") +
                   " FileSize=" + std::to_string(FIRMWARE_SIZE) + "\n" + more + more;
        case UPLOAD:
            return std::string("Upload CommandKey=") + UPLOAD_KEY + " 'FileType=2 Vendor Log File' URL=" +
                   files_.url(UPLOAD_FILE) + "\n" + more + more;
        case REBOOT:
            return std::string("Reboot ") + REBOOT_KEY + "\n" + more + more;
        default:
            return "FactoryReset\n" + more + more;
        }
    }
    // After the cut: the attributes read back in the first session.
    std::string verify_script() const
    {
        if (scenario() != BURST)
            return "";
        std::string line = "GetParameterAttributes";
        for (const char *n : ATTRIBUTE_NAMES)
            line += std::string(" InternetGatewayDevice.") + n;
        return line + "\n";
    }
    // Round r of the bursts: a value for each name and a ParameterKey.
    static std::string burst(int r)
    {
        std::string line = "SetParameterValues --key=pk-" + std::to_string(r);
        for (size_t i = 0; i < sizeof VALUE_NAMES / sizeof *VALUE_NAMES; i++)
            line += std::string(" InternetGatewayDevice.") + VALUE_NAMES[i] + "=string:r" +
                    std::to_string(r) + "-" + std::to_string(i);
        return line + "\n";
    }
    static std::string attributes(int first, int second)
    {
        return std::string("SetParameterAttributes InternetGatewayDevice.") + ATTRIBUTE_NAMES[0] + "=" +
               std::to_string(first) + " InternetGatewayDevice." + ATTRIBUTE_NAMES[1] + "=" +
               std::to_string(second) + "\n";
    }

    // ---- running ----

    void start_run()
    {
        runs_.push_back(now_s());
        start_agent();
    }
    // Reaps the agent when it has ended by itself; a status other than 0
    // (the stand-in's reboot) fails the point. True when it had ended.
    bool agent_ended()
    {
        int status = 0;
        if (agent_ <= 0 || waitpid(agent_, &status, WNOHANG) != agent_)
            return false;
        agent_ = -1;
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << "the agent ended with status " << status << ":\n" << read("/out");
        return true;
    }
    // Starts the scenario, keeps the agent going through its own reboots,
    // cuts the power at the seeded moment and stops the ACS.
    void run_to_the_cut()
    {
        write("/order.acs", order_script());
        std::string url;
        ASSERT_NO_FATAL_FAILURE(launch_acs({"--script", path("/order.acs"), "--sessions", "100"}, url));
        set_acs_url(url);
        port_ = url.substr(url.rfind(':') + 1);
        port_.pop_back(); // the URL's final '/'
        start_run();
        ASSERT_TRUE(wait_until([&] { return count_of(read(LOG), "\"method\": \"Inform\"") > 0; }, 60000))
            << read("/out");
        double first_inform = now_s();
        unit_ = first_inform - runs_[0];
        double cut = first_inform + span_fraction() * SCENARIO[scenario()].span * unit_;
        while (now_s() < cut) {
            if (agent_ended())
                start_run();
            usleep(2000);
        }
        if (agent_ > 0)
            cut_power();
        stop_acs();
        std::filesystem::rename(path(LOG), path(CUT_LOG));
    }
    // True when the agent runs, every session of the ACS log has ended,
    // there was one, and "dl.conf" owes the ACS nothing.
    bool idle(const std::string &log)
    {
        size_t informs = count_of(log, "\"method\": \"Inform\"");
        return agent_ > 0 && informs > 0 && informs == count_of(log, "\"kind\": \"session_end\"") &&
               read(DL_CONF).empty();
    }
    // Starts the agent again (and after each of its reboots) against a
    // fresh ACS on the same port, until it has been idle, the ACS log
    // unchanged, for longer than a retried session could take to come and
    // show in the log.
    void run_until_idle()
    {
        const double quiet = RETRY_WAIT_MAX_S / atof(time_scale()) +
                             startup_test::slow_ms((int)(SESSION_SHOWS_S * 1000)) / 1000.0;
        write("/verify.acs", verify_script());
        std::string url;
        ASSERT_NO_FATAL_FAILURE(launch_acs(
            {"--port", port_, "--script", path("/verify.acs"), "--sessions", "100"}, url));
        start_run();
        double deadline = now_s() + startup_test::slow_ms(20000) / 1000.0 + 30 * unit_, quiet_since = now_s();
        std::string seen;
        for (; now_s() < deadline; usleep(20000)) {
            if (agent_ended())
                start_run();
            std::string log = read(LOG);
            if (!idle(log) || log != seen) {
                seen = log;
                quiet_since = now_s();
            } else if (now_s() - quiet_since >= quiet) {
                break;
            }
        }
        ASSERT_TRUE(idle(read(LOG))) << "the agent did not come to rest:\n" << read("/out");
        stop_acs();
    }

    // ---- checks ----

    // The facts of the ACS log at log, also kept in the text facts (for a
    // failure's report).
    std::vector<Fact> facts(const char *log, std::string &text) const
    {
        std::string out = path("/facts.out");
        EXPECT_EQ(run_command({CPE_PYTHON_ARGV, std::string(CPE_SOURCE_DIR) + "/tests/power_cut_facts.py",
                               path(log)},
                              out),
                  0);
        text = read("/facts.out");
        std::vector<Fact> facts;
        for (const std::string &line : lines_of(text))
            facts.push_back({fields_of(line)});
        return facts;
    }
    // The file loads with the agent's own reader; the ParameterKey it holds.
    std::string expect_mib_loads() const
    {
        ObjNode *root = (ObjNode *)calloc(1, sizeof *root);
        EXPECT_EQ(load_cpe_xml_mib(root, startup_test::MIB), 0) << read(startup_test::MIB);
        ParamNode *key = paramNodeSpecifyTree_search(
            (std::string("InternetGatewayDevice.") + KEY_PARAM).c_str(), root);
        std::string value = key ? key->value : "(missing)";
        free_specify_cpe_xml_mib(root);
        return value;
    }
    void expect_no_state_file_set_aside() const
    {
        EXPECT_FALSE(exists("/kvconf/cpe_mib.xml_lasterror")) << "a start could not load cpe_mib.xml";
        for (const auto &e : std::filesystem::directory_iterator(path("/kvconf")))
            EXPECT_NE(e.path().extension(), ".bad") << e.path() << " was damaged";
    }
    // Each value and attribute holds what its last acknowledged request
    // wrote, or what the request after it (cut off before its response)
    // may have written; so does the value tree's ParameterKey as the cut
    // left it (tree_key).
    void expect_acknowledged_writes(const std::vector<Fact> &cut, const std::vector<Fact> &after,
                                    const std::map<std::string, std::string> &before,
                                    const std::string &tree_key) const
    {
        std::map<std::string, std::set<std::string>> allowed;
        for (const auto &b : before)
            allowed[b.first] = {b.second};
        for (const Fact &f : cut) {
            if (f.kind() != "rpc" || (f.f[2] != "SetParameterValues" && f.f[2] != "SetParameterAttributes"))
                continue;
            std::string name = f.f[2] == "SetParameterAttributes" ? "attribute " + f.f[3]
                               : f.f[3] == "ParameterKey"         ? std::string(KEY_PARAM)
                                                                  : f.f[3].substr(22);
            if (f.f[1] == "1")
                allowed[name].clear();
            allowed[name].insert(f.f[4]);
        }
        std::map<std::string, std::string> found;
        for (const auto &a : allowed)
            if (a.first.rfind("attribute ", 0) != 0)
                found[a.first] = read(DEV + a.first);
        for (const Fact &f : after)
            if (f.kind() == "attribute")
                found["attribute " + f.f[1]] = f.f[2];
        found[std::string("cpe_mib.xml ") + KEY_PARAM] = tree_key;
        allowed[std::string("cpe_mib.xml ") + KEY_PARAM] = allowed[KEY_PARAM];
        for (const auto &a : allowed) {
            auto it = found.find(a.first);
            ASSERT_NE(it, found.end()) << a.first << " was not read back";
            EXPECT_EQ(a.second.count(it->second), 1u)
                << a.first << " holds '" << it->second << "', not one of " << joined(a.second);
        }
    }
    // Whether the ACS received the response to the first order by method.
    static bool acknowledged(const std::vector<Fact> &cut, const std::string &method)
    {
        for (const Fact &f : cut)
            if (f.kind() == "rpc" && f.f[2] == method)
                return f.f[1] == "1";
        return false;
    }
    static bool confirmed(const Fact &f) { return f.f[f.kind() == "event" ? 2 : 1] == "1"; }
    // How often the ACS received r, and how often again after r had been
    // delivered.
    static std::pair<int, int> arrivals(const std::vector<Fact> &all, const Report &r)
    {
        Report by = r.delivered_with();
        bool delivered = false;
        int reached = 0, again = 0;
        for (const Fact &f : all) {
            if (r.carried_by(f)) {
                reached++;
                again += delivered;
            }
            delivered = delivered || (by.carried_by(f) && confirmed(f));
        }
        return {reached, again};
    }
    // Each run of the agent reports "1 BOOT" once; the last one did.
    void expect_one_boot_per_run(const std::vector<Fact> &all) const
    {
        std::vector<int> delivered(runs_.size()), after_delivery(runs_.size());
        for (const Fact &f : all) {
            if (f.kind() != "event" || f.f[3] != "1 BOOT")
                continue;
            double t = std::stod(f.f[1]);
            size_t run = 0;
            while (run + 1 < runs_.size() && runs_[run + 1] <= t)
                run++;
            after_delivery[run] += delivered[run] > 0;
            delivered[run] += f.f[2] == "1";
        }
        for (size_t r = 0; r < runs_.size(); r++)
            EXPECT_EQ(after_delivery[r], 0) << "run " << r << " reported 1 BOOT again";
        EXPECT_EQ(delivered.back(), 1) << "the last run's 1 BOOT";
    }
    // The events and transfers of both ACS logs: none comes again once
    // delivered, and each acknowledged order's reports reached the ACS.
    void expect_reports(const std::vector<Fact> &cut, std::vector<Fact> all) const
    {
        all.insert(all.begin(), cut.begin(), cut.end());
        std::set<Report> seen = {{"", FIRMWARE_KEY}, {"", UPLOAD_KEY}};
        for (const Fact &f : all)
            for (const char *once : ONCE_EVENTS)
                if (f.kind() == "event" && f.f[3] == once)
                    seen.insert({f.f[3], f.f[4]});
        for (const Report &r : seen)
            EXPECT_EQ(arrivals(all, r).second, 0) << r.name() << " came again after it was delivered";
        std::vector<Report> owed;
        if (acknowledged(cut, "Download"))
            owed = {{"", FIRMWARE_KEY}, {"M Download", FIRMWARE_KEY}, {"7 TRANSFER COMPLETE", FIRMWARE_KEY}};
        if (acknowledged(cut, "Upload"))
            owed = {{"", UPLOAD_KEY}, {"M Upload", UPLOAD_KEY}, {"7 TRANSFER COMPLETE", UPLOAD_KEY}};
        if (acknowledged(cut, "Reboot"))
            owed.push_back({"M Reboot", REBOOT_KEY});
        if (acknowledged(cut, "FactoryReset"))
            owed.push_back({"0 BOOTSTRAP", ""});
        for (const Report &r : owed)
            EXPECT_GE(arrivals(all, r).first, 1) << r.name() << " of an acknowledged order never came";
        expect_one_boot_per_run(all);
    }
    // A download reported done (fault code 0) flashed the whole file; an
    // upload reported done put the whole device log on the server.
    void expect_done_transfers_whole(const std::vector<Fact> &cut, const std::vector<Fact> &after) const
    {
        for (const std::vector<Fact> *facts : {&cut, &after}) {
            for (const Fact &f : *facts) {
                if (f.kind() != "transfer" || f.f[3] != "0")
                    continue;
                bool upload = f.f[2] == UPLOAD_KEY;
                std::string got = upload ? files_.get(UPLOAD_FILE) : read("/sim/flash/image");
                EXPECT_TRUE(got == (upload ? std::string(DEVICE_LOG) : firmware()))
                    << "a transfer reported done moved " << got.size() << " bytes";
            }
        }
    }
    static std::string firmware() { return file_bytes(FIRMWARE_SIZE); }

    FileServer files_;
    std::vector<double> runs_; // the start of each run of the agent (s)
    double unit_ = 0;          // the first run's time to its first Inform (s)
    std::string port_;         // the ACS's
};

TEST_P(PowerCut, Point)
{
    SCOPED_TRACE("at " + std::to_string(span_fraction()) + " of the span; again with CPE_POWER_CUT_SEED=" +
                 std::to_string(env_number("CPE_POWER_CUT_SEED", 1)) + " CPE_POWER_CUT_POINTS=" +
                 std::to_string(GetParam().count * SCENARIOS) +
                 " cpe_tests --gtest_filter='PowerCut/PowerCut.Point/" + point_name({GetParam(), 0}) + "'");
    if (scenario() == DOWNLOAD)
        files_.put("open/fw.bin", firmware());
    std::map<std::string, std::string> before;
    if (scenario() == BURST) {
        for (const char *n : VALUE_NAMES)
            before[n] = read(DEV + std::string(n));
        before[KEY_PARAM] = read(DEV + std::string(KEY_PARAM));
        for (const char *n : ATTRIBUTE_NAMES)
            before[std::string("attribute InternetGatewayDevice.") + n] = "0";
    }
    ASSERT_NO_FATAL_FAILURE(run_to_the_cut());
    std::string tree_key = expect_mib_loads();
    ASSERT_NO_FATAL_FAILURE(run_until_idle());
    std::string cut_text, after_text;
    std::vector<Fact> cut = facts(CUT_LOG, cut_text), after = facts(LOG, after_text);
    expect_no_state_file_set_aside();
    if (scenario() == BURST)
        expect_acknowledged_writes(cut, after, before, tree_key);
    expect_reports(cut, after);
    expect_done_transfers_whole(cut, after);
    if (HasFailure()) {
        std::cout << "Starts of the agent (s):" << std::fixed;
        for (double t : runs_)
            std::cout << ' ' << t;
        std::cout << "\nWhat the ACS saw before the cut:\n" << cut_text << "and after it:\n" << after_text;
    }
}

INSTANTIATE_TEST_SUITE_P(PowerCut, PowerCut, ::testing::ValuesIn(cut_points()), point_name);
