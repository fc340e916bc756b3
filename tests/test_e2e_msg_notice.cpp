// Change notices and the logger switch from a second process over the real
// queues: names whose values changed (type 2), names with their new values
// (type 4) and the logger settings (type 5).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "msg_agent.h"

using msg_test::field;
using msg_test::IGD;
using msg_test::PROVISIONING;
using msg_test::DESCRIPTION;
using msg_test::values;
using startup_test::count_of;
using startup_test::wait_until;

namespace {

const std::string NTP1 = std::string(IGD) + "Time.NTPServer1";                     // noti 0
const std::string NTP2 = std::string(IGD) + "Time.NTPServer2"; // made passive by the ACS
const std::string VOIP_MASK = std::string(IGD) + "X_KVT_VOIP_IPPARAMS.SubnetMask";
const std::string UNKNOWN = std::string(IGD) + "DeviceInfo.NoSuchName";
const std::string SIP = std::string(IGD) + "Services.VoiceService.1.VoiceProfile.1.SIP.";

bool has_event(const std::string &events, const std::string &code)
{
    return ("|" + events + "|").find("|" + code + "|") != std::string::npos;
}

} // namespace

class E2eMsgNotice : public MsgAgent {
protected:
    E2eMsgNotice() { start_in_setup_ = false; }
    // Waits until the server has handled n messages in all.
    void wait_handled(size_t n) const
    {
        ASSERT_TRUE(wait_until([&] { return handled() >= n; })) << read(msg_test::LOG);
    }
};

// The device changed a value itself and names it among others: the unknown
// name (first) is skipped, the active one starts a session that reports it
// with the device's value.
TEST_F(E2eMsgNotice, ValueChangedNamesRaiseTheirNotification)
{
    write("/active.acs", "SetParameterAttributes " + NTP1 + "=2\n");
    start({"--script", path("/active.acs")});
    ASSERT_TRUE(wait_idle()) << read("/acs.out");
    write("/sim/dev/" + NTP1, "ntp.device\n");
    // A count past the record's eleven entries reads no further than them.
    std::string out = ask({"--notice", "--type", "2", "--num", "40", UNKNOWN, DESCRIPTION, NTP1});
    ASSERT_EQ(field(out, "rc"), "0") << out;
    ASSERT_TRUE(wait_inform("4 VALUE CHANGE", NTP1)) << read("/acs.out");
    EXPECT_EQ(inform_events()[find_inform("4 VALUE CHANGE", NTP1)], "4 VALUE CHANGE");
    EXPECT_EQ(find_inform("4 VALUE CHANGE", DESCRIPTION), -1);
    EXPECT_EQ(acs_eval("[p['value'] for m in R if m.get('method') == 'Inform' for p in m['params'] "
                       "if p['name'] == '" + NTP1 + "']"),
              "['ntp.device']");
}

// New values are stored, unchanged ones and the voice addresses are not; only
// a passive or active parameter joins the report.
TEST_F(E2eMsgNotice, ChangedValuesAreStoredAndOnlyNotifiedLevelsAreReported)
{
    write("/passive.acs", "SetParameterAttributes " + NTP2 + "=1\n");
    start({"--script", path("/passive.acs")});
    size_t before = handled();
    ASSERT_TRUE(send_notice(4, {NTP1 + "=ntp.changed", NTP2 + "=ntp2.changed", VOIP_MASK + "=255.0.0.0",
                           UNKNOWN + "=x", DESCRIPTION + "=GPON home gateway", PROVISIONING + "="}));
    wait_handled(before + 1);
    ASSERT_TRUE(send_notice(4, {PROVISIONING + "=PC-9"}));
    // The start's own address report may open a second session, which the
    // notices join or follow: the report is looked for in every Inform.
    auto in_a_report = [&](const std::string &name) {
        return acs_eval("any('" + name + "' in [p['name'] for p in m['params']] for m in R if "
                        "m.get('method') == 'Inform' and '4 VALUE CHANGE' in m.get('events', []))") == "True";
    };
    ASSERT_TRUE(wait_until([&] { return in_a_report(NTP2) && sessions_ended() == inform_events().size(); },
                           40000))
        << read("/acs.out");
    EXPECT_FALSE(in_a_report(NTP1));
    EXPECT_FALSE(in_a_report(VOIP_MASK));

    ASSERT_EQ(stop_agent(), 0);
    EXPECT_EQ(saved_value(NTP1), "ntp.changed");
    EXPECT_EQ(saved_value(NTP2), "ntp2.changed");
    EXPECT_EQ(saved_value(PROVISIONING), "PC-9");
    EXPECT_NE(saved_value(VOIP_MASK), "255.0.0.0");
    EXPECT_EQ(saved_value(UNKNOWN), "<missing>");
}

// Another process changed the ACS URL: the agent moves there with
// "0 BOOTSTRAP", and again when the same URL is named once more.
TEST_F(E2eMsgNotice, AChangedAcsUrlMovesTheAgentWithBootstrap)
{
    start();
    ASSERT_TRUE(wait_idle()) << read("/acs.out");
    size_t first_informs = inform_events().size();
    std::string url = start_second_acs();
    ASSERT_FALSE(url.empty());
    for (size_t n = 1; n <= 2; ++n) {
        ASSERT_TRUE(send_notice(4, {std::string(IGD) + "ManagementServer.URL=" + url}));
        ASSERT_TRUE(wait_until([&] { return sessions_ended(msg_test::SECOND_LOG) >= n; }, 40000))
            << read("/out") << read("/acs2.out");
        std::vector<std::string> moved = inform_events(msg_test::SECOND_LOG);
        ASSERT_EQ(moved.size(), n);
        EXPECT_TRUE(has_event(moved.back(), "0 BOOTSTRAP")) << moved.back();
    }
    EXPECT_EQ(inform_events().size(), first_informs); // the first ACS heard nothing more
}

// The voice stack's names: the operator's standby-proxy names are stored
// under the agent's, the registrar's keep theirs, the voice addresses are
// never stored. The sample model has no voice service: this root's model
// gets one.
TEST_F(E2eMsgNotice, VoiceNamesAreMappedOrIgnored)
{
    std::string params;
    for (const char *name : {"X_KV_Standby-ProxyServer", "X_KV_Standby-ProxyServerPort",
                             "X_TQ-COM_Standby-RegistrarServer", "VLANIDMark", "RegistrarServer"})
        params += std::string("<param name=\"") + name + "\" type=\"s\" rw=\"2\" dev_func=\"dev_voice_" +
                  name + "\"/>\n";
    replace_in("/kvconf/param.xml", "<obj name=\"X_KVT_AGENT\"",
               "<obj name=\"Services\" rw=\"0\"><obj name=\"VoiceService\" rw=\"0\"><obj name=\"1\" "
               "rw=\"0\"><obj name=\"VoiceProfile\" rw=\"0\"><obj name=\"1\" rw=\"0\"><obj "
               "name=\"SIP\" rw=\"0\">\n" + params +
                   "</obj></obj></obj></obj></obj></obj>\n<obj name=\"X_KVT_AGENT\"");
    start();
    struct Case {
        const char *sent, *stored_as, *value, *saved;
    } cases[] = {
        {"X_TQ-COM_Standby-ProxyServer", "X_KV_Standby-ProxyServer", "10.0.0.5", "10.0.0.5"},
        {"X_TQ-COM_Standby-ProxyServerPort", "X_KV_Standby-ProxyServerPort", "5070", "5070"},
        {"X_TQ-COM_Standby-RegistrarServer", "X_TQ-COM_Standby-RegistrarServer", "10.0.0.6",
         "10.0.0.6"},
        {"RegistrarServer", "RegistrarServer", "10.0.0.7", "10.0.0.7"},
        {"VLANIDMark", "VLANIDMark", "46", ""},
    };
    std::vector<std::string> entries;
    for (const Case &c : cases)
        entries.push_back(SIP + c.sent + "=" + c.value);
    size_t before = handled();
    ASSERT_TRUE(send_notice(4, entries));
    wait_handled(before + 1);
    ASSERT_EQ(stop_agent(), 0);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.sent);
        std::string saved = saved_value(SIP + c.stored_as);
        EXPECT_TRUE(saved == c.saved || (!c.saved[0] && saved == "<missing>")) << saved;
    }
}

// The logger switch takes level, mode and modules together or not at all.
TEST_F(E2eMsgNotice, TheLoggerIsSwitchedOnlyWithGoodSettings)
{
    start();
    const char DEBUG_LINE[] = "After   __msg_read_process";
    struct Case {
        std::vector<std::string> entries;
        const char *result;
        bool debug_logged; // a level-4 line of the next read reaches the log
    } cases[] = {
        {{"-level=0", "-mode=1", "-module=all"}, "0", false},
        {{"-level=7", "-mode=1", "-module=all"}, "-1", false},
        {{"-level=4", "-mode=1"}, "-1", false},
        {{"-level=4", "-mode=1", "-module=all", "-file_size=0"}, "0", true},
        {{"-level=4", "-mode=3", "-module=all"}, "-1", true},
    };
    for (const Case &c : cases) {
        std::vector<std::string> args = {"--sender", "30", "--type", "5"};
        args.insert(args.end(), c.entries.begin(), c.entries.end());
        std::string out = ask(args);
        SCOPED_TRACE(out);
        EXPECT_EQ(field(out, "mtype"), "31");
        EXPECT_EQ(field(out, "result"), c.result);
        EXPECT_EQ(values(out), std::vector<std::string>(c.entries.size(), ""));
        size_t debug = count_of(read(msg_test::LOG), DEBUG_LINE);
        size_t done = handled_settled();
        EXPECT_EQ(field(ask({std::string(IGD) + "DeviceInfo.SoftwareVersion"}), "result"), "0");
        ASSERT_TRUE(wait_until([&] { return handled() > done; }));
        EXPECT_EQ(count_of(read(msg_test::LOG), DEBUG_LINE) > debug, c.debug_logged);
    }
}
