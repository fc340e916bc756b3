// Reads and writes by name and the agent's private settings, from a second
// process over the real queues: per-entry results, what a write makes the
// agent tell the ACS, and the gateway calls that follow a new
// connection-request port.
#include <gtest/gtest.h>

#include <unistd.h>

#include <string>
#include <vector>

#include "msg_agent.h"

using msg_test::field;
using msg_test::IGD;
using msg_test::values;
using startup_test::count_of;
using startup_test::wait_until;

namespace {

const std::string NTP1 = std::string(IGD) + "Time.NTPServer1";
const std::string NTP2 = std::string(IGD) + "Time.NTPServer2";
const std::string URL = std::string(IGD) + "ManagementServer.URL";
const std::string USERNAME = std::string(IGD) + "ManagementServer.Username";
const std::string AGENT = std::string(IGD) + "X_KVT_AGENT.";
const std::string REQ_PORT = AGENT + "X_KVT_COM_connect_req_port";
const std::string REQ_PATH = AGENT + "X_KVT_COM_connect_req_path";

std::vector<std::string> write_args(const std::vector<std::string> &entries,
                                    const std::string &sender = "4", const char *command = "10")
{
    std::vector<std::string> args = {"--sender", sender, "--type", "1", "--command", command};
    args.insert(args.end(), entries.begin(), entries.end());
    return args;
}

std::vector<std::string> read_args(const std::vector<std::string> &names, const char *command = "24")
{
    std::vector<std::string> args = {"--type", "0", "--command", command};
    args.insert(args.end(), names.begin(), names.end());
    return args;
}

} // namespace

class E2eMsgParam : public MsgAgent {
protected:
    E2eMsgParam() { start_in_setup_ = false; }
};

// Every entry gets its own result; one failed entry fails the request and
// the others are still done. A setter that asks for a reboot ("1") counts as
// done; the OMCI process may not set the ACS settings in this edition.
TEST_F(E2eMsgParam, ReadAndWriteByNameGivePerEntryResults)
{
    start();
    write("/sim/devret/dev_Time_NTPServer2", "1");
    struct Case {
        const char *what;
        std::vector<std::string> args;
        std::vector<std::string> values;
        const char *result;
    } cases[] = {
        {"read", read_args({IGD + std::string("DeviceInfo.SoftwareVersion"), IGD + std::string("No.Such"),
                            IGD + std::string("ManagementServer.Password"), IGD + std::string("Time.")}),
         {"V1.0.0", "1007", "", "1007"}, "-1"}, // the tool never shows a password's value
        {"write", write_args({NTP1 + "=ntp.example", IGD + std::string("No.Such=1"),
                              IGD + std::string("DeviceInfo.SoftwareVersion=V9"),
                              IGD + std::string("UDPEchoConfig.UDPPort=port"), NTP2 + "=ntp2.example"}),
         {"0", "1007", "1015", "9007", "1"}, "-1"},
        {"reboot asked", write_args({NTP2 + "=ntp3.example"}), {"1"}, "0"},
        {"omci skips", write_args({USERNAME + "=omci-user"}, "20"), {""}, "0"},
        {"web writes", write_args({USERNAME + "=web-user"}), {"0"}, "0"},
        // A write-only parameter's stored value cannot be read: an empty
        // one is written again, not refused with 1014.
        {"empty write-only", write_args({IGD + std::string("ManagementServer.Password=")}), {""}, "0"},
        {"empty write-only again", write_args({IGD + std::string("ManagementServer.Password=")}), {""},
         "0"},
        {"read with a write command", read_args({NTP1}, "10"), {""}, "1010"},
        {"register with another name", write_args({NTP1 + "=x"}, "4", "14"), {""}, "1016"},
    };
    for (const Case &c : cases) {
        std::string out = ask(c.args);
        SCOPED_TRACE(std::string(c.what) + "\n" + out);
        EXPECT_EQ(field(out, "rc"), "0");
        EXPECT_EQ(field(out, "result"), c.result);
        EXPECT_EQ(values(out), c.values);
    }
    EXPECT_NE(read(msg_test::LOG).find(
                  "result =1014,  param path=InternetGatewayDevice.ManagementServer.Password"),
              std::string::npos);
    unlink(path("/sim/devret/dev_Time_NTPServer2").c_str());
    std::string out = ask(read_args({NTP1, NTP2}));
    EXPECT_EQ(values(out), (std::vector<std::string>{"ntp.example", "ntp3.example"})) << out;
    EXPECT_EQ(count_of(journal(), "omci-user"), 0u);
    EXPECT_EQ(count_of(journal(), "set " + USERNAME + " web-user"), 1u);
    // An unchanged value is not written again.
    EXPECT_EQ(values(ask(write_args({NTP1 + "=ntp.example"}))), std::vector<std::string>{"0"});
    EXPECT_EQ(count_of(journal(), "set " + NTP1), 1u);
    // The same value once the device holds another (the ACS or a gateway
    // program changed it there) is written again.
    write("/sim/dev/" + NTP1, "ntp.elsewhere");
    EXPECT_EQ(values(ask(write_args({NTP1 + "=ntp.example"}))), std::vector<std::string>{"0"});
    EXPECT_EQ(count_of(journal(), "set " + NTP1), 2u);
    EXPECT_EQ(read("/sim/dev/" + NTP1), "ntp.example");
    // What the device took is in the saved value tree too.
    ASSERT_EQ(stop_agent(), 0);
    EXPECT_EQ(saved_value(NTP1), "ntp.example");
    EXPECT_EQ(saved_value(USERNAME), "web-user");
}

// A written parameter that the ACS made active makes the agent open a
// session by itself, with "4 VALUE CHANGE" and the parameter in the Inform.
TEST_F(E2eMsgParam, AWriteOfAnActiveParameterStartsAValueChangeSession)
{
    write("/active.acs", "SetParameterAttributes " + NTP2 + "=2\n");
    start({"--script", path("/active.acs")});
    ASSERT_TRUE(wait_idle()) << read("/acs.out");
    std::string out = ask(write_args({NTP2 + "=ntp2.example", NTP1 + "=ntp.example"}));
    EXPECT_EQ(field(out, "result"), "0") << out;
    ASSERT_TRUE(wait_inform("4 VALUE CHANGE", NTP2, "ntp2.example")) << read("/acs.out");
    EXPECT_EQ(inform_events()[find_inform("4 VALUE CHANGE", NTP2)], "4 VALUE CHANGE");
    EXPECT_EQ(find_inform("4 VALUE CHANGE", NTP1), -1);
}

// A new ACS URL moves the agent to that ACS with "0 BOOTSTRAP"; the same URL
// again writes nothing.
TEST_F(E2eMsgParam, AWriteOfTheAcsUrlMovesTheAgentWithBootstrap)
{
    start();
    ASSERT_TRUE(wait_idle()) << read("/acs.out");
    std::string url = start_second_acs();
    ASSERT_FALSE(url.empty());
    std::string out = ask(write_args({URL + "=" + url}));
    EXPECT_EQ(field(out, "result"), "0") << out;
    EXPECT_EQ(values(out), std::vector<std::string>{"0"});
    ASSERT_TRUE(wait_until([&] { return sessions_ended(msg_test::SECOND_LOG) >= 1; }, 40000))
        << read("/out") << read("/acs2.out");
    std::vector<std::string> moved = inform_events(msg_test::SECOND_LOG);
    ASSERT_EQ(moved.size(), 1u);
    EXPECT_NE(("|" + moved[0] + "|").find("|0 BOOTSTRAP|"), std::string::npos) << moved[0];

    out = ask(write_args({URL + "=" + url}));
    EXPECT_EQ(values(out), std::vector<std::string>{"0"}) << out;
    EXPECT_EQ(count_of(journal(), "set " + URL), 1u);
    ASSERT_EQ(stop_agent(), 0);
    EXPECT_EQ(saved_value(URL), url);
}

// The private settings: a port outside 1-65535 ends the request at once
// (later entries untouched); a good one is stored and handed, as the number
// read, to the firewall and the DMZ settings, whose failure is only logged.
TEST_F(E2eMsgParam, PrivateSettingsAreReadAndSetWithACheckedPort)
{
    start();
    write("/sim/devret/dmz_change_port_by_tr069", "-5");
    struct Case {
        std::vector<std::string> entries;
        std::vector<std::string> values;
        const char *result;
    } cases[] = {
        {{REQ_PATH + "=/cr", REQ_PORT + "=08080x", AGENT + "X_KVT_COM_acs_ip=1.2.3.4"},
         {"0", "0", "-1"}, "-1"},
        {{REQ_PORT + "=0", REQ_PATH + "=/zero"}, {"", ""}, "-1"},
        {{REQ_PORT + "=70000", REQ_PATH + "=/big"}, {"", ""}, "-1"},
        {{REQ_PORT + "=none"}, {""}, "-1"},
    };
    for (const Case &c : cases) {
        std::string out = ask(write_args(c.entries, "4", "23"));
        SCOPED_TRACE(out);
        EXPECT_EQ(field(out, "result"), c.result);
        EXPECT_EQ(values(out), c.values);
    }
    EXPECT_EQ(count_of(journal(), "gl3_firewall_set_tr069_rule 8080\n"), 1u) << journal();
    EXPECT_EQ(count_of(journal(), "gl3_firewall_set_tr069_rule 0\n"), 0u) << journal();
    EXPECT_EQ(count_of(journal(), "gl3_firewall_set_tr069_rule 70000\n"), 0u) << journal();
    EXPECT_EQ(count_of(journal(), "dmz_change_port_by_tr069"), 1u) << journal();
    EXPECT_EQ(count_of(journal(), "dmz_change_port_by_tr069 8080\n"), 1u) << journal();
    EXPECT_NE(read(msg_test::LOG).find("dmz_change_port_by_tr069 failed : result =-5"),
              std::string::npos);

    std::string out = ask(read_args({REQ_PATH, REQ_PORT, AGENT + "X_KVT_COM_inform_status",
                                     AGENT + "X_KVT_COM_acs_ip", "get_preconf_path", "no_such"},
                                    "25"));
    EXPECT_EQ(field(out, "result"), "-1") << out;
    std::vector<std::string> got = values(out);
    ASSERT_EQ(got.size(), 6u) << out;
    EXPECT_EQ(got[0], "/cr");
    EXPECT_EQ(got[1], "8080");
    EXPECT_EQ(got[2], "10"); // the first session's Inform completed
    EXPECT_EQ(got[3], "127.0.0.1");
    EXPECT_EQ(got[4], path("/kvrom/kvconf/tr069/kvconf") + "/VS7350K/X_TQ_ARDEN");
    EXPECT_EQ(got[5], "-1");
}
