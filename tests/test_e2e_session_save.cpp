// The value tree is saved when a session that changed it ends: the real
// agent on a sample-gateway root against the test ACS sets an attribute and
// adds an object instance, which live in the value tree, and loses its
// power (kill -9) as soon as the session's connection is closed, well
// inside the save thread's period. Both are on storage and the restarted
// agent reports the attribute.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <string>

#include "startup_agent.h"

using startup_test::count_of;
using startup_test::wait_until;

class E2eSessionSave : public StartupAgent {
};

TEST_F(E2eSessionSave, AttributeOfAnEndedSessionSurvivesAPowerCut)
{
    start_acs({"--script", startup_test::acs_script("attr_power_cut.acs"), "--sessions", "2",
               "--timeout", "60"});
    // At log level 4 the transport says when it has closed the connection,
    // which follows the session's end.
    agent_ = start_child_program({path("/start"), "-L", "4"}, path("/out"),
                                 {{"CPE_TIME_SCALE", startup_test::TIME_SCALE}});
    ASSERT_TRUE(wait_until([&] { return count_of(read("/out"), "comm stop.") >= 1; }, 40000))
        << read("/acs.out") << read("/out");
    kill(agent_, SIGKILL);
    waitpid(agent_, nullptr, 0);
    agent_ = -1;
    EXPECT_EQ(acs_eval("[m['method'] for m in R if m.get('id') in ('acs-1', 'acs-2') and "
                       "m['dir'] == 'cpe->acs']"),
              "['SetParameterAttributesResponse', 'AddObjectResponse']");
    std::string mib = read(startup_test::MIB);
    EXPECT_NE(mib.find("<param name=\"Description\" noti=\"2\">"), std::string::npos);
    size_t devices = mib.find("<obj name=\"WANConnectionDevice\">");
    ASSERT_NE(devices, std::string::npos);
    std::string table = mib.substr(devices, mib.find("\n            </obj>", devices) - devices);
    EXPECT_NE(table.find("\n                <instance id=\"3\">"), std::string::npos) << table;

    start_agent();
    ASSERT_TRUE(wait_until(
        [&] { return read("/acs.jsonl").find("\"kind\": \"stop\"") != std::string::npos; }, 40000))
        << read("/acs.out") << read("/out");
    EXPECT_EQ(acs_eval("[(p['name'], p['notification']) for m in R if m.get('id') == 'acs-3' "
                       "and m['dir'] == 'cpe->acs' for p in m['params']]"),
              "[('InternetGatewayDevice.DeviceInfo.Description', '2')]");
}
