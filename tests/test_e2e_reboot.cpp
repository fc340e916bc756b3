// Reboot and FactoryReset end to end: the real agent on a sample-gateway
// root against the test ACS. The device stand-in's reboot ends the agent
// with status 0, as a power cycle would; the test then starts it again and
// reads what the next start reported and left on disk.
#include <gtest/gtest.h>

#include <stdint.h>
#include <string.h>

#include <string>

#include "cpe_task_list.h"
#include "startup_agent.h"

using startup_test::wait_until;

namespace {

const char FR_CONF[] = "/kvconf/fr.conf";
const char TASK_FILE[] = "/kvconf/tasklist_conf.conf";
const char KEY_32[] = "reboot-key-0123456789-abcdefghij"; // 32 characters

std::string int32_image(int32_t v) { return std::string((const char *)&v, sizeof v); }

} // namespace

class E2eReboot : public StartupAgent {
protected:
    // Starts the ACS playing the script text.
    void start_acs_script(const std::string &text)
    {
        write("/reboot.acs", text, 0600);
        start_acs({"--script", path("/reboot.acs")});
    }
    // [code, key] of every event of the first Inform from the first-th on
    // that carries event (there must be one).
    std::string inform_events(const std::string &event, size_t first = 0) const
    {
        std::string m = "I[" + std::to_string(find_inform(event, "", "", first)) + "]";
        return acs_eval("[list(e) for e in zip(" + m + "['events'], " + m + "['command_keys'])]");
    }
    // The saved value of the value tree's X_KVT_AGENT parameter leaf.
    std::string saved_agent_value(const std::string &leaf) const
    {
        std::string text = read(startup_test::MIB);
        std::string open = "<param name=\"" + leaf + "\">";
        size_t at = text.find(open);
        if (at == std::string::npos)
            return "<missing>";
        at += open.size();
        return text.substr(at, text.find('<', at) - at);
    }
    bool journal_has(const std::string &line) const
    {
        return ("\n" + journal()).find("\n" + line + "\n") != std::string::npos;
    }
};

// The Reboot comes in a later session, long after the save thread's first
// check (its period is an hour here): only the runner's own save can bring
// the key and the flag through the reboot.
TEST_F(E2eReboot, RebootIsReportedWithItsCommandKeyAfterThePowerCycle)
{
    write("/sim/dev/InternetGatewayDevice.X_KVT_AGENT.CfgSavePeriod", "3600");
    start_acs_script(std::string("ScheduleInform 2 sched\nsession M ScheduleInform\nReboot ") + KEY_32 +
                     "\n");
    start_agent();
    ASSERT_EQ(wait_agent_exit(), 0) << read("/out");
    EXPECT_TRUE(journal_has("dev_reboot"));
    EXPECT_EQ(saved_agent_value("X_KVT_COM_flag_reboot"), "1");
    EXPECT_EQ(saved_agent_value("X_KVT_COM_command_key"), KEY_32);
    EXPECT_EQ(requests("RebootResponse").size(), 1u);

    start_agent();
    ASSERT_TRUE(wait_session_with("M Reboot", 0)) << read("/acs.out");
    std::string events = inform_events("M Reboot");
    EXPECT_NE(events.find("['1 BOOT', '']"), std::string::npos) << events;
    EXPECT_NE(events.find(std::string("['M Reboot', '") + KEY_32 + "']"), std::string::npos)
        << events;
    EXPECT_EQ(events.find("BOOTSTRAP"), std::string::npos) << events;
    EXPECT_EQ(events.find("ScheduleInform"), std::string::npos) << events;

    ASSERT_EQ(stop_agent(), 0); // the stop saves the value tree
    EXPECT_EQ(saved_agent_value("X_KVT_COM_flag_reboot"), "0");
    EXPECT_EQ(saved_agent_value("X_KVT_COM_command_key"), "");
}

// FactoryReset after Reboot in one session: the factory reset runs first,
// leaves "fr.conf" with 1 and the reboot task in the task file, and reboots;
// the next start bootstraps, writes 0 and drops the saved reboot task.
TEST_F(E2eReboot, FactoryResetBootstrapsAfterThePowerCycle)
{
    start_acs_script("Reboot fr-key\nFactoryReset\n");
    start_agent();
    ASSERT_EQ(wait_agent_exit(), 0) << read("/out");
    EXPECT_EQ(requests("RebootResponse").size(), 1u);
    EXPECT_EQ(requests("FactoryResetResponse").size(), 1u);
    std::string journal_text = journal();
    size_t reset = journal_text.find("dev_factory_reset -> 0\n");
    ASSERT_NE(reset, std::string::npos) << journal_text;
    EXPECT_NE(journal_text.find("\ndev_reboot\n", reset), std::string::npos) << journal_text;
    EXPECT_EQ(read(FR_CONF), int32_image(1));
    std::string record(TASK_RECORD_SIZE, '\0');
    record.replace(0, 10, "dev_reboot");
    EXPECT_EQ(read(TASK_FILE), int32_image(1) + record);

    // The first start bootstrapped too: the restart's Inform is one more.
    size_t bootstraps = informs_with("0 BOOTSTRAP"), first = informs().size();
    start_agent();
    ASSERT_TRUE(wait_session_with("0 BOOTSTRAP", bootstraps)) << read("/acs.out");
    std::string events = inform_events("0 BOOTSTRAP", first);
    EXPECT_NE(events.find("['1 BOOT', '']"), std::string::npos) << events;
    EXPECT_EQ(read(FR_CONF), int32_image(0));
    EXPECT_EQ(read(TASK_FILE), "");
    EXPECT_TRUE(agent_running());
}

// A setter that asks for a diagnostic, then a Reboot, in one session: the
// diagnostic runs at its end and its result goes out in the next session;
// the reboot queued behind it is kept and runs when that session ends.
TEST_F(E2eReboot, RebootQueuedBehindADiagnosticRunsAfterTheResultIsReported)
{
    write("/sim/devret/dev_Time_NTPServer2", "2"); // done; a diagnostic is to be queued
    start_acs_script("SetParameterValues InternetGatewayDevice.Time.NTPServer2=string:diag.example\n"
                     "Reboot diag-key\n");
    start_agent();
    ASSERT_EQ(wait_agent_exit(), 0) << read("/out");
    ASSERT_TRUE(wait_session_with("8 DIAGNOSTICS COMPLETE", 0)) << read("/acs.out");
    std::string events = inform_events("8 DIAGNOSTICS COMPLETE");
    EXPECT_NE(events.find("['8 DIAGNOSTICS COMPLETE', '']"), std::string::npos) << events;
    std::string journal_text = journal();
    size_t diag = journal_text.find("dev_diagnostic -> 0\n");
    ASSERT_NE(diag, std::string::npos) << journal_text;
    EXPECT_NE(journal_text.find("\ndev_reboot\n", diag), std::string::npos) << journal_text;
    EXPECT_EQ(saved_agent_value("X_KVT_COM_command_key"), "diag-key");
}
