// The forced Inform, the local resets, the re-applied multicast VLANs and
// the channel and diagnostics notices end to end: the real agent against
// the test ACS, a second process on its queues.
#include <gtest/gtest.h>

#include <errno.h>
#include <string.h>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "msg_agent.h"
#include "tr069_msg.h"

using msg_test::field;
using msg_test::FORCE_INFORM;
using msg_test::session_scale;
using startup_test::count_of;
using startup_test::wait_until;

namespace {

const char MIB[] = "/kvconf/cpe_mib.xml";
const char LASTOK[] = "/kvconf/cpe_mib.xml_lastok";
const char WAN_VALUE[] = "wan.reset.example";
const char SAVE_PERIOD[] = "/sim/dev/InternetGatewayDevice.X_KVT_AGENT.CfgSavePeriod";

// The arguments of a write request with command c.
std::vector<std::string> write_command(int c)
{
    return {"--type", "1", "--command", std::to_string(c), "X"};
}

// A notice of type 4 whose first entry is name, then the values in order.
std::vector<std::string> notice(const std::string &name, const std::vector<std::string> &values)
{
    std::vector<std::string> args = {"--notice", "--type", "4", name};
    for (size_t i = 0; i < values.size(); i++)
        args.push_back("v" + std::to_string(i + 1) + "=" + values[i]);
    return args;
}

// An address notice: serviceType, ip_mode and address as given.
std::vector<std::string> ip_change(const std::string &service, const std::string &mode,
                                   const std::string &ip)
{
    return notice("IP_CHANGE_NOTIFY",
                  {service, mode, "ppp0", ip, "255.0.0.0", "127.0.0.254", "10.0.0.1", "10.0.0.2"});
}

} // namespace

class E2eMsgChannel : public MsgAgent {
protected:
    // The root only: each test starts the ACS and the agent itself.
    void SetUp() override { StartupAgent::SetUp(); }
    void wait_ready()
    {
        ASSERT_TRUE(wait_until([&] { return ready_count() == 1; })) << read("/out");
    }
    // Starts the ACS (script text when given) and the agent (further agent
    // options in options); waits for the message server and the boot
    // session's end.
    void start(const std::string &script = "", const std::vector<std::string> &options = {})
    {
        std::vector<std::string> extra;
        if (!script.empty()) {
            write("/channel.acs", script);
            extra = {"--script", path("/channel.acs")};
        }
        start_acs(extra);
        std::vector<std::string> argv = {path("/start")};
        argv.insert(argv.end(), options.begin(), options.end());
        agent_ = start_child_program(argv, path("/out"), {{"CPE_TIME_SCALE", scale_}});
        wait_ready();
        ASSERT_TRUE(wait_until([&] { return sessions_ended() >= 1; })) << read("/acs.out");
    }
    // Puts msg (whole body) on the request queue.
    void inject(const Tr069Msg &msg) const
    {
        int qid = msgget(ftok(path("/etc").c_str(), MSG_REQ_QUEUE_PROJ_ID), 0);
        ASSERT_GE(qid, 0);
        ASSERT_EQ(msgsnd(qid, &msg, TR069_MSG_BODY_SIZE, 0), 0) << strerror(errno);
    }
    bool journal_has(const std::string &line) const
    {
        return ("\n" + journal()).find("\n" + line + "\n") != std::string::npos;
    }
    // The count of one-second waits in a forced Inform's reply.
    std::string reply_waits(const std::string &out) const
    {
        size_t at = out.find("paramName=");
        return at == std::string::npos ? "<none>"
                                       : out.substr(at + 10, out.find(' ', at) - at - 10);
    }
};

// The forced Inform raises "6 CONNECTION REQUEST" and answers 10 once that
// session has published its status: the Inform is in the ACS's log by the
// time the answer comes (a status of the boot session does not end the wait),
// and the wait ended before its time-out.
TEST_F(E2eMsgChannel, ForcedInformAnswersWithTheSessionsStatus)
{
    scale_ = session_scale();
    start();
    ASSERT_TRUE(wait_idle()) << read("/acs.out");
    size_t before = informs().size();
    std::string out = ask(FORCE_INFORM);
    EXPECT_EQ(field(out, "result"), "10") << out;
    EXPECT_EQ(field(out, "mtype"), "33") << out;
    EXPECT_EQ(informs_after("6 CONNECTION REQUEST", before).size(), 1u) << out;
    EXPECT_LT(atoi(reply_waits(out).c_str()), 10) << out;
}

// Without a management WAN (1) or with the address 0.0.0.0 (5) the forced
// Inform writes that status and answers it without starting a session.
TEST_F(E2eMsgChannel, ForcedInformWithoutAnAddressAnswersItsStatus)
{
    start();
    ASSERT_TRUE(wait_idle()) << read("/acs.out");
    size_t before = informs().size();
    struct Case {
        const char *services, *result;
    } cases[] = {
        {"", "1"},
        {"mode=2 name=1_TR069_INTERNET_R_VID_ ip=0.0.0.0 mask=255.0.0.0 ifname=lo\n", "5"},
    };
    for (const Case &c : cases) {
        write("/sim/wan_services", c.services);
        std::string out = ask(FORCE_INFORM);
        EXPECT_EQ(field(out, "result"), c.result) << out;
        EXPECT_EQ(reply_waits(out), "") << out;
    }
    // A status that cannot be read back answers what its empty text reads: 0.
    std::filesystem::remove(path("/var/hgstatus"));
    std::filesystem::create_directory(path("/var/hgstatus"));
    EXPECT_EQ(field(ask(FORCE_INFORM), "result"), "0");
    EXPECT_EQ(informs().size(), before);
}

// Command 22 with unsaved changes (an ACS write of a value that the device
// library keeps in the value tree, in a session the forced Inform opens
// after the save thread's first check; it checks only once an
// hour here, and the agent logs its debug records to show the check): refused
// while the value tree cannot be saved, refused while the last good copy
// cannot be written, then done: the tree saved first, the last good copy
// equal to it, the reset kind 0 recorded and the gateway's reset journalled.
TEST_F(E2eMsgChannel, LocalFactoryResetSavesTheTreeFirstAndStopsOnAFailedStep)
{
    write(SAVE_PERIOD, "3600");
    scale_ = session_scale();
    start("", {"-L", "4", "-S", "4000"});
    // After the save thread's first check, a changed-value notice (which
    // gets no answer) leaves the tree marked for the next one, an hour away;
    // a session that changes nothing leaves it marked too.
    ASSERT_TRUE(wait_until([&] {
        return read(msg_test::LOG).find("period check  mib need") != std::string::npos;
    }));
    ASSERT_TRUE(wait_idle()) << read("/acs.out");
    size_t before = sessions_ended();
    const std::string description = "InternetGatewayDevice.WANDevice.1.WANConnectionDevice.1."
                                    "WANIPConnection.1.PortMapping.1.PortMappingDescription";
    ASSERT_TRUE(send_notice(4, {description + "=" + WAN_VALUE}));
    EXPECT_EQ(field(ask(FORCE_INFORM), "result"), "10");
    ASSERT_TRUE(wait_until([&] { return sessions_ended() == before + 1; }));
    ASSERT_EQ(read(MIB).find(WAN_VALUE), std::string::npos);

    // The save checks the tree against the model file, which is gone.
    std::string model = read("/kvconf/param.xml");
    ASSERT_EQ(unlink(path("/kvconf/param.xml").c_str()), 0);
    EXPECT_EQ(field(ask(write_command(22)), "result"), "-1");
    EXPECT_EQ(read(MIB).find(WAN_VALUE), std::string::npos);

    write("/kvconf/param.xml", model);
    ASSERT_EQ(mkdir(path(std::string(LASTOK) + ".tmp").c_str(), 0755), 0);
    EXPECT_EQ(field(ask(write_command(22)), "result"), "-1");
    EXPECT_NE(read(MIB).find(WAN_VALUE), std::string::npos);
    EXPECT_EQ(read(LASTOK).find(WAN_VALUE), std::string::npos);
    EXPECT_FALSE(journal_has("factory_reset"));

    ASSERT_EQ(rmdir(path(std::string(LASTOK) + ".tmp").c_str()), 0);
    std::string out = ask(write_command(22));
    EXPECT_EQ(field(out, "result"), "0") << out;
    EXPECT_EQ(read(LASTOK), read(MIB));
    EXPECT_EQ(file_mode(LASTOK), 0600);
    EXPECT_EQ(read("/kvconf/factory_reset_type").substr(0, 1), "0");
    EXPECT_TRUE(journal_has("factory_reset"));
    EXPECT_EQ(count_of(read(msg_test::LOG), "before  factory reset   ,save   mib"), 2u);
    EXPECT_NE(read(msg_test::LOG).find("LOCAL   FACTORY RESET  successful"), std::string::npos);
    EXPECT_TRUE(agent_running());
}

// Command 26 resets with kind 1 and reboots: the reboot stand-in ends the
// agent with status 0 before a reply is sent.
TEST_F(E2eMsgChannel, ZpmsFactoryResetRecordsKindOneAndReboots)
{
    start();
    Tr069Msg msg = {};
    msg.mtype = MSG_SENDER_WEB;
    msg.msgType = MSG_TYPE_WRITE;
    msg.command = CMD_OPT_DEVICE_LOCAL_ZPMS_FACTORY_RESET;
    msg.num = 1;
    inject(msg);
    int status = -1;
    ASSERT_TRUE(wait_until([&] { return waitpid(agent_, &status, WNOHANG) == agent_; }));
    agent_ = -1;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    std::string j = journal();
    size_t reset = j.find("\nfactory_reset\n");
    ASSERT_NE(reset, std::string::npos) << j;
    EXPECT_NE(j.find("\nreboot ", reset), std::string::npos) << j;
    EXPECT_EQ(read("/kvconf/factory_reset_type").substr(0, 1), "1");
    EXPECT_EQ(read(LASTOK), read(MIB));
}

// Command 29 hands the multicast VLANs of LAN ports 2 and 4 to the gateway,
// operations 1 and 2 each, and answers the last call's result.
TEST_F(E2eMsgChannel, MulticastVlansOfTheLanPortsAreAppliedAgain)
{
    std::string mib = read(MIB);
    const std::string empty = "<param name=\"X_KV_MulticastVlan\"></param>";
    std::vector<size_t> at;
    for (size_t p = mib.find(empty); p != std::string::npos; p = mib.find(empty, p + 1))
        at.push_back(p);
    ASSERT_EQ(at.size(), 4u);
    mib.replace(at[3], empty.size(), "<param name=\"X_KV_MulticastVlan\">400,401</param>");
    mib.replace(at[1], empty.size(), "<param name=\"X_KV_MulticastVlan\">200</param>");
    write(MIB, mib, 0600);
    write("/sim/devret/lan_ethernetconfig_multicastvlan", "7");
    start();
    std::string out = ask(write_command(29));
    EXPECT_EQ(field(out, "result"), "7") << out;
    std::vector<std::string> calls;
    for (const std::string &l : startup_test::lines_of(journal()))
        if (l.rfind("lan_ethernetconfig_multicastvlan ", 0) == 0)
            calls.push_back(l.substr(33));
    EXPECT_EQ(calls, (std::vector<std::string>{"1 2 200", "2 2 200", "1 4 400,401", "2 4 400,401"}));
}

// Address notices of the PPPoE management channel, on an agent that starts
// without a management WAN: a wrong service type or IP mode changes
// nothing; the first accepted notice only starts a session (no earlier
// address); a different address then raises "4 VALUE CHANGE" in a session
// bound to it.
TEST_F(E2eMsgChannel, AddressNoticesRaiseAValueChangeForANewAddress)
{
    write("/sim/wan_services", "");
    start_acs();
    start_agent();
    wait_ready();
    ask(ip_change("2", "3", "127.0.0.8"));
    ask(ip_change("1", "1", "127.0.0.9"));
    ASSERT_TRUE(wait_until([&] {
        return read(msg_test::LOG).find("Ip mode do not match ,should be PPPoE") != std::string::npos;
    }));
    EXPECT_NE(read(msg_test::LOG).find("Service type do not match"), std::string::npos);

    ask(ip_change("1", "3", "127.0.0.1"));
    ASSERT_TRUE(wait_until([&] { return sessions_ended() == 1; })) << read("/acs.out");
    std::vector<std::string> seen = informs();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].find("4 VALUE CHANGE"), std::string::npos) << seen[0];

    ask(ip_change("6", "3", "127.0.0.2"));
    ASSERT_TRUE(wait_until([&] { return sessions_ended() == 2; })) << read("/acs.out");
    seen = informs();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_NE(seen[1].find("4 VALUE CHANGE"), std::string::npos) << seen[1];
}

// The end of a PPPoE-emulator test raises "8 DIAGNOSTICS COMPLETE" in a new
// session and renews the traceroute hops.
TEST_F(E2eMsgChannel, DiagnosticsCompleteNoticeRaisesItsEvent)
{
    start();
    ASSERT_TRUE(wait_idle()) << read("/acs.out");
    size_t before = informs().size();
    ask(notice("PPPOE_EMULATOR_COMPLETE_NOTIFY", {}));
    EXPECT_NE(wait_inform_with("8 DIAGNOSTICS COMPLETE", before), "");
    EXPECT_TRUE(journal_has("update_TraceRoute_RouteHops_Instance"));
}
