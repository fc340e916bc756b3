// Parameter attributes end to end: the real agent on a sample-gateway root
// against the test ACS. An active notification set by the ACS makes a
// device-side change of the value start a session by itself, and the levels
// (a level switched off included) survive a restart while an access list
// does not. The device-side notice is a value-changed message that the
// test client puts on the agent's local queue.
#include <gtest/gtest.h>

#include <string>

#include "msg_agent.h"

using startup_test::wait_until;

namespace
{

const char DESCRIPTION[] = "InternetGatewayDevice.DeviceInfo.Description";
const char DEVICE_VALUE[] = "GPON home gateway, renamed on the device";

} // namespace

class E2eAttr : public MsgAgent
{
protected:
    E2eAttr() { start_in_setup_ = false; }
    // What the Python expression expr over m gives for the CPE's answer to
    // the run's n-th scripted RPC (1-based, over all sessions).
    std::string answer(int n, const std::string &expr) const
    {
        return acs_eval("next((" + expr +
                        " for m in R if m.get('dir') == 'cpe->acs' and "
                        "m.get('id') == 'acs-" +
                        std::to_string(n) + "'), '<no answer>')");
    }
    // "name notification [access list]" of each entry of a GPA answer.
    std::string attributes(int n) const
    {
        return answer(n, "[(p['name'].split('.')[-1], p['notification'], p['access']) "
                         "for p in m['params']]");
    }
};

TEST_F(E2eAttr, ActiveNotificationStartsASessionAndTheLevelsSurviveARestart)
{
    start_acs({"--script", startup_test::acs_script("rpc_attributes.acs")});
    start_agent();
    ASSERT_TRUE(wait_idle()) << read("/acs.out") << read("/out");
    EXPECT_EQ(answer(1, "m['method']"), "SetParameterAttributesResponse");
    EXPECT_EQ(attributes(2), "[('Description', '2', ['Subscriber']), "
                             "('SoftwareVersion', '0', ['Subscriber']), ('ModelName', '0', [])]");

    // The device changes the value and tells the agent.
    size_t sessions = sessions_ended(), start_informs = informs().size();
    write(std::string("/sim/dev/") + DESCRIPTION, std::string(DEVICE_VALUE) + "\n");
    ASSERT_TRUE(send_notice(2, {DESCRIPTION}));
    ASSERT_TRUE(wait_until([&] { return sessions_ended() > sessions; }, 40000))
        << read("/acs.out") << read("/out");
    ASSERT_EQ(informs().size(), start_informs + 1);
    int change = find_inform("4 VALUE CHANGE", DESCRIPTION, DEVICE_VALUE);
    ASSERT_GE(change, (int)start_informs) << ::testing::PrintToString(informs());
    EXPECT_EQ(informs()[change], "[\"4 VALUE CHANGE\"]");
    EXPECT_EQ(acs_eval("[p['value'] for m in I for p in m['params'] if p['name'] == '" +
                       std::string(DESCRIPTION) + "']"),
              std::string("['") + DEVICE_VALUE + "']");

    // The stop saves the value tree; the restarted agent reads the levels
    // back from it, and every access list is the default again.
    sessions = sessions_ended();
    ASSERT_EQ(stop_agent(), 0);
    start_agent();
    ASSERT_TRUE(wait_until([&] { return sessions_ended() > sessions; }, 40000))
        << read("/acs.out") << read("/out");
    EXPECT_EQ(attributes(3),
              "[('Description', '2', ['Subscriber']), "
              "('SoftwareVersion', '0', ['Subscriber']), ('ModelName', '0', ['Subscriber'])]");
    EXPECT_EQ(
        acs_eval(
            "[(m.get('method'), m.get('schema_error')) for m in R "
            "if m.get('dir') == 'cpe->acs' and m.get('method') and not m.get('schema_ok')] + "
            "[m['reason'] for m in R if m['kind'] == 'session_end' and m['reason'] != 'done']"),
        "[]");
}
