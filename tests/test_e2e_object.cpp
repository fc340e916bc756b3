// AddObject and DeleteObject end to end: the real agent on a sample-gateway
// root against the test ACS, judged by the ACS's log, the device stand-in's
// files and journal, and the saved value tree, across a restart.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "object_test_helpers.h"
#include "startup_agent.h"

using object_test::WCD;
using startup_test::count_of;
using startup_test::lines_of;
using startup_test::wait_until;

namespace {

// The instance ids of the connection-device table in a value-tree file.
const char FILE_INSTANCES_PY[] = R"PY(
import sys, xml.etree.ElementTree as ET
text = open(sys.argv[1], 'rb').read().decode('gb2312')
top = ET.fromstring(text[text.index('?>') + 2:])
wan = next(o for o in top if o.get('name') == 'WANDevice')
wcd = next(o for o in wan.find('instance') if o.get('name') == 'WANConnectionDevice')
print(' '.join(i.get('id') for i in wcd if i.tag == 'instance'))
)PY";

class E2eObject : public StartupAgent {
protected:
    // The agent's session reads (60 s, 3 s at scale 20) race the test ACS's
    // schema check of each message, which no scale shortens.
    const char *time_scale() const override { return scale_.c_str(); }
    const std::string scale_ = startup_test::slowed_scale(20);
    // Starts the ACS playing the script of tests/data/acs/ for sessions
    // sessions and the agent, and waits until the ACS stops. The log of an
    // earlier run is dropped first; the agent must not be running.
    void run_script(const std::string &script, int sessions)
    {
        if (acs_ > 0) {
            waitpid(acs_, nullptr, 0);
            acs_ = -1;
        }
        unlink(path("/acs.jsonl").c_str());
        start_acs({"--script", startup_test::acs_script(script), "--sessions",
                   std::to_string(sessions), "--timeout",
                   std::to_string(startup_test::slow_ms(60000) / 1000)});
        start_agent();
        ASSERT_TRUE(wait_until(
            [&] { return read("/acs.jsonl").find("\"kind\": \"stop\"") != std::string::npos; },
            40000))
            << read("/acs.out") << read("/out");
        EXPECT_EQ(acs_eval("[m.get('method') for m in R if m.get('schema_ok') is False] + "
                           "[m['kind'] for m in R if m['kind'] in "
                           "('garbage', 'timeout', 'connection_error', 'internal_error')]"),
                  "[]");
    }
    // The Python expression expr over m for the CPE's answer to the run's
    // n-th scripted RPC.
    std::string answer(int n, const std::string &expr) const
    {
        return acs_eval("next((" + expr +
                        " for m in R if m.get('dir') == 'cpe->acs' and m.get('id') == 'acs-" +
                        std::to_string(n) + "'), '<no answer>')");
    }
    std::string fault(int n) const
    {
        return answer(n, "m['fault']['code'] if m.get('fault') else m['method']");
    }
    // The names (or name=value) listed by the n-th answer.
    std::vector<std::string> names(int n) const
    {
        return lines_of(answer(n, "'\\n'.join(p['name'] for p in m.get('params') or [])"));
    }
    // The connection-device instances that the n-th answer (GetParameterNames
    // of the table, next level) lists.
    std::string listed_instances(int n) const
    {
        return answer(n, "' '.join(p['name'][" + std::to_string(WCD.size()) +
                             ":-1] for p in m['params'] if p['name'].endswith('.'))");
    }
    std::string file_instances() const
    {
        run_command({CPE_PYTHON_ARGV, "-c", FILE_INSTANCES_PY, path(startup_test::MIB)},
                    path("/python.out"));
        std::string text = read("/python.out");
        return text.substr(0, text.find('\n'));
    }
    // The agent's log records: the sandbox's log is never moved to its
    // backup file in a test, so one read of the live file holds them all.
    std::string log() const { return read("/var/cpe.log"); }
};

TEST_F(E2eObject, AddedInstanceIsListedReadAndKeptUntilDeletedAcrossARestart)
{
    run_script("object_add.acs", 2);
    EXPECT_EQ(answer(1, "[m['method'], m.get('instancenumber'), m.get('status')]"),
              "['AddObjectResponse', '3', '0']");
    EXPECT_EQ(listed_instances(2), "1 2 3");
    std::vector<std::string> values = names(3);
    EXPECT_FALSE(values.empty());
    for (const std::string &v : values)
        EXPECT_EQ(v.rfind(WCD + "3.", 0), 0u) << v;
    EXPECT_EQ(answer(4, "[p['value'] for p in m['params']]"), "['e2e-add-1']");
    std::vector<std::string> later = names(6); // the later session
    ASSERT_FALSE(later.empty());
    EXPECT_EQ(later.front(), WCD + "3.");
    EXPECT_NE(std::find(later.begin(), later.end(), WCD + "3.WANIPConnectionNumberOfEntries"),
              later.end());
    EXPECT_EQ(read("/sim/dev/" + WCD), "1 2 3");
    ASSERT_EQ(stop_agent(), 0);
    EXPECT_EQ(file_instances(), "1 2 3");

    // After the restart every view starts with the instance.
    run_script("object_delete.acs", 1);
    EXPECT_NE(log().find("access obj tree wcd num=3"), std::string::npos);
    EXPECT_EQ(listed_instances(1), "1 2 3");
    EXPECT_EQ(answer(2, "[m['method'], m.get('status')]"), "['DeleteObjectResponse', '0']");
    EXPECT_EQ(listed_instances(3), "1 2");
    EXPECT_EQ(fault(4), "9005");
    EXPECT_EQ(answer(5, "[p['value'] for p in m['params']]"), "['e2e-del-1']");
    EXPECT_EQ(read("/sim/dev/" + WCD), "1 2");
    ASSERT_EQ(stop_agent(), 0);
    EXPECT_EQ(file_instances(), "1 2"); // not brought back by the next start
}

TEST_F(E2eObject, RefusedRequestsAreFaultsAndNeverReachTheDevice)
{
    run_script("object_refused.acs", 1);
    for (int n : {1, 2, 3, 5, 6})
        EXPECT_EQ(fault(n), "9005") << n;
    EXPECT_EQ(fault(4), "9004"); // WANIPConnection: max 1, holds 1
    EXPECT_EQ(listed_instances(7), "1 2");
    EXPECT_EQ(object_test::device_calls(journal()), std::vector<std::string>{}) << journal();
}

TEST_F(E2eObject, DeviceAskingForARebootGivesStatusOneAndOneRebootTask)
{
    write("/sim/devret/dev_obj_WANConnectionDevice", "1");
    write("/sim/devret/dev_ManagementServer_ParameterKey", "1");
    run_script("object_reboot.acs", 1);
    EXPECT_EQ(answer(1, "[m['method'], m.get('instancenumber'), m.get('status')]"),
              "['AddObjectResponse', '3', '1']");
    // The session's end hands the queue to the runners: one reboot task,
    // run by the reboot stand-in (journalled, the agent then exits).
    auto reboots = [&] {
        std::vector<std::string> lines = lines_of(journal());
        return (size_t)std::count(lines.begin(), lines.end(), "dev_reboot");
    };
    ASSERT_TRUE(wait_until([&] { return reboots() > 0; })) << log();
    EXPECT_EQ(reboots(), 1u);
    EXPECT_EQ(read("/sim/dev/" + WCD), "1 2 3");
}

} // namespace
