// Optical alarms end to end: the real agent on a sample-gateway root takes
// alarm notices from a second process (tools/tr069_msg_tool --alarm) and
// reports each accepted one to the test ACS in the next Inform, with
// "M X_JN_ALARM" and the AlarmInfo parameters that the device library
// reads from the agent's history.
#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <string>
#include <vector>

#include "startup_agent.h"

using startup_test::count_of;
using startup_test::wait_until;

namespace {

const char TOOL[] = CPE_BUILD_DIR "/tools/tr069_msg_tool";
const char LOG[] = "/var/cpe.log";
const char READY[] = "Msg server ready";
const char ALARM_INFO[] = "InternetGatewayDevice.X_JN_Function.Log.AlarmInfo.";

} // namespace

class E2eAlarm : public StartupAgent {
protected:
    void SetUp() override
    {
        StartupAgent::SetUp();
        start_acs();
        start_agent();
        ASSERT_TRUE(ready(1));
    }
    // The gateway's alarm setting (AlarmEnable, AlarmLevel or
    // NumberOfAlarmInfo), kept by the device library.
    void set_log(const std::string &setting, const std::string &value) const
    {
        write("/sim/dev/InternetGatewayDevice.X_JN_Function.Log." + setting, value + "\n");
    }
    bool ready(size_t starts) const
    {
        return wait_until([&] { return count_of(read(LOG), READY) == starts; });
    }
    // Sends the alarm notice (private code, status) and waits until the
    // agent has handled it.
    void report(int code, int status)
    {
        size_t before = count_of(read(LOG), "after Msg process");
        ASSERT_EQ(run_command({TOOL, "--alarm", std::to_string(code), std::to_string(status)},
                              path("/tool.out"),
                              {{"CPE_ROOT", root_}, {"CPE_TIME_SCALE", startup_test::TIME_SCALE}}),
                  0)
            << read("/tool.out");
        ASSERT_TRUE(wait_until([&] { return count_of(read(LOG), "after Msg process") > before; }));
    }
    // The Python list of the Informs that carry "M X_JN_ALARM", each as a
    // dict of its AlarmInfo parameters by the name after the table path
    // ("1.AlarmID").
    std::string alarm_informs_expr() const
    {
        std::string at = std::to_string(sizeof ALARM_INFO - 1);
        return "[{p['name'][" + at + ":]: p['value'] for p in m['params'] if p['name'].startswith('" +
               ALARM_INFO + "')} for m in R if m.get('method') == 'Inform' and "
                            "'M X_JN_ALARM' in m['events']]";
    }
    size_t alarm_informs() const
    {
        return (size_t)atoi(acs_eval("len(" + alarm_informs_expr() + ")").c_str());
    }
    // Waits for the count-th such Inform.
    bool alarm_inform_came(size_t count) const
    {
        return wait_until([&] { return alarm_informs() >= count; });
    }
    // The value of param ("1.AlarmID") in the i-th such Inform (0-based).
    std::string value(size_t i, const std::string &param) const
    {
        return acs_eval(alarm_informs_expr() + "[" + std::to_string(i) + "].get('" + param +
                        "', '<none>')");
    }
    // The instance numbers whose parameters the i-th such Inform carries.
    std::string instances(size_t i) const
    {
        return acs_eval("sorted({k.split('.')[0] for k in " + alarm_informs_expr() + "[" +
                        std::to_string(i) + "]})");
    }
};

// A raise and its clear reach the ACS, each with its record; with a smaller
// limit the oldest record makes room for the next; the next alarm id is
// saved and taken up again after a power cut.
TEST_F(E2eAlarm, AnAlarmRaisedAndClearedReachesTheAcsWithItsRecord)
{
    report(1, 1);
    ASSERT_TRUE(alarm_inform_came(1)) << read("/acs.out");
    EXPECT_EQ(instances(0), "['1']");
    std::string raised = value(0, "1.AlarmRaisedTime");
    EXPECT_EQ(raised.size(), 24u) << raised;
    struct Want {
        const char *param, *value;
    } raise[] = {{"1.AlarmID", "1"}, {"1.AlarmCode", "104001"}, {"1.AlarmStatus", "1"},
                 {"1.PerceivedSeverity", "2"}, {"1.AlarmClearedTime", ""},
                 {"1.AlarmDetail", "TXPowerHighAlarm"}};
    for (const Want &w : raise)
        EXPECT_EQ(value(0, w.param), w.value) << w.param;

    report(1, 3);
    ASSERT_TRUE(alarm_inform_came(2)) << read("/acs.out");
    EXPECT_EQ(instances(1), "['2']");
    Want clear[] = {{"2.AlarmID", "1"}, {"2.AlarmStatus", "3"}, {"2.AlarmCode", "104001"},
                    {"2.AlarmDetail", "TXPowerHighAlarm"}};
    for (const Want &w : clear)
        EXPECT_EQ(value(1, w.param), w.value) << w.param;
    EXPECT_EQ(value(1, "2.AlarmRaisedTime"), raised);
    EXPECT_EQ(value(1, "2.AlarmClearedTime").size(), 24u);

    // Limit 2 with two records: the raise drops the oldest and is number 2.
    set_log("NumberOfAlarmInfo", "2");
    report(3, 1);
    ASSERT_TRUE(alarm_inform_came(3)) << read("/acs.out");
    EXPECT_EQ(value(2, "2.AlarmID"), "2");
    EXPECT_EQ(value(2, "2.AlarmDetail"), "RXPowerHighAlarm");
    EXPECT_EQ(value(2, "2.PerceivedSeverity"), "3");

    // The save thread writes the next id; a power cut keeps it, the lists
    // start empty.
    ASSERT_TRUE(wait_until([&] {
        return read(startup_test::MIB).find("<param name=\"lastest_alarm_id\">3</param>") !=
               std::string::npos;
    }));
    kill(agent_, SIGKILL);
    waitpid(agent_, nullptr, 0);
    start_agent();
    ASSERT_TRUE(ready(2)) << read("/out");
    report(4, 1);
    ASSERT_TRUE(alarm_inform_came(4)) << read("/acs.out");
    EXPECT_EQ(instances(3), "['1']");
    EXPECT_EQ(value(3, "1.AlarmID"), "3");
    EXPECT_EQ(value(3, "1.AlarmDetail"), "RXPowerLowAlarm");
}

// Reports that the switch, the level, an unknown code, a clear without a
// raise or a repeated raise refuse add no record, take no id and raise no
// event: the next accepted ones are numbers 1 and 2 with ids 1 and 2.
TEST_F(E2eAlarm, RefusedReportsRaiseNothing)
{
    set_log("AlarmEnable", "0");
    report(1, 1);
    set_log("AlarmEnable", "1");
    set_log("AlarmLevel", "1");
    report(1, 1); // severity 2
    set_log("AlarmLevel", "4");
    report(6, 1);
    report(2, 3);
    report(3, 1);
    ASSERT_TRUE(alarm_inform_came(1)) << read("/acs.out");
    report(3, 1);
    report(2, 1);
    ASSERT_TRUE(alarm_inform_came(2)) << read("/acs.out");
    EXPECT_EQ(alarm_informs(), 2u);
    EXPECT_EQ(instances(0), "['1']");
    EXPECT_EQ(value(0, "1.AlarmID"), "1");
    EXPECT_EQ(value(0, "1.AlarmDetail"), "RXPowerHighAlarm");
    EXPECT_EQ(instances(1), "['2']");
    EXPECT_EQ(value(1, "2.AlarmID"), "2");
    EXPECT_EQ(value(1, "2.AlarmDetail"), "TXPowerLowAlarm");
    EXPECT_EQ(acs_eval("all(m.get('schema_ok', True) for m in R)"), "True");
    EXPECT_NE(read(LOG).find("can nt  find  alarmName by private alarm code =6."), std::string::npos);
}
