// The client's operation wrappers on their own: the option-43 URL split,
// the argument checks that send nothing, the notices as they land on the
// request queue, the channel files the agent reads back, and the bounded
// answers of requests served by a stand-in of the agent on this root's
// queues.
#include <gtest/gtest.h>

#include <errno.h>
#include <string.h>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "fake_msg_agent.h"
#include "printed_output.h"
#include "test_sandbox.h"
#include "tr069_channel_update.h"
#include "tr069_msgClient.h"

namespace {

const std::string VOICE = "InternetGatewayDevice.Services.VoiceService.1.VoiceProfile.1.";

// The entries of msg as NAME=VALUE texts.
std::vector<std::string> entries(const Tr069Msg &msg)
{
    std::vector<std::string> v;
    for (int i = 0; i < msg.num && i < TR069_MSG_MAX_PARAMS; i++)
        v.push_back(std::string(msg.param[i].paramName) + "=" + msg.param[i].paramValue);
    return v;
}


} // namespace

class ClientWrappers : public Sandbox {};

// scheme://user:password@rest splits into its credentials and the bare URL;
// without '@' the URL passes whole and the credentials stay as they were;
// an '@' in the path is taken for credentials; a URL that cannot fit the
// 512-byte outputs is refused.
TEST_F(ClientWrappers, Option43UrlSplit)
{
    const std::string long_host(480, 'h');
    struct Case {
        std::string url;
        int rc;
        const char *user, *password; // "keep": not written
        std::string out;
        const char *printed;
    } cases[] = {
        {"http://acs:secret@10.0.0.1:7547/acs", 0, "acs", "secret", "http://10.0.0.1:7547/acs", ""},
        {"https://u:p:q@acs.example/", 0, "u", "p:q", "https://acs.example/", ""},
        {"http://:@h", 0, "", "", "http://h", ""},
        {"http://acs.example:7547/acs", 0, "keep", "keep", "http://acs.example:7547/acs", ""},
        {"acs.example", 0, "keep", "keep", "acs.example", ""},
        {"user:pw@acs.example", -1, "keep", "keep", "keep", "No http:// ,error"},
        {"verylongscheme://u:p@h", -1, "keep", "keep", "keep", "No http:// ,error"},
        {"http://user@acs.example/", -1, "keep", "keep", "keep", "No : ,error"},
        {"http://acs.example/a@b", -1, "keep", "keep", "keep", "No : ,error"},
        {"http://acs.example:80/a@b", 0, "acs.example", "80/a", "http://b", ""},
        {"http://u:p@" + long_host.substr(0, 500), 0, "u", "p", "http://" + long_host.substr(0, 500), ""},
        {"http://u:p@" + std::string(501, 'h'), -1, "keep", "keep", "keep", ""},
        {std::string(511, 'a'), 0, "keep", "keep", std::string(511, 'a'), ""},
        {std::string(600, 'a'), -1, "keep", "keep", "keep", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.url.substr(0, 60));
        // Outputs of exactly 512 bytes: an overrun is the sanitizer's.
        std::vector<char> user(512), password(512), out(512);
        for (std::vector<char> *b : {&user, &password, &out})
            strcpy(b->data(), "keep");
        Printed p = printed(
            [&] { return parse_usr_pwd_in_url(c.url.c_str(), user.data(), password.data(), out.data()); });
        EXPECT_EQ(p.rc, c.rc);
        EXPECT_STREQ(user.data(), c.user);
        EXPECT_STREQ(password.data(), c.password);
        EXPECT_EQ(std::string(out.data()), c.out);
        EXPECT_EQ(p.out, c.printed);
    }
    char b[512];
    EXPECT_EQ(parse_usr_pwd_in_url(nullptr, b, b, b), -1);
    EXPECT_EQ(parse_usr_pwd_in_url("http://u:p@h", b, nullptr, b), -1);
}

// Missing pointers, values out of range and texts longer than their fields
// are refused before anything is queued (and before a channel file is
// written); a request from a sender without a reply type never leaves.
TEST_F(ClientWrappers, BadArgumentsSendNothing)
{
    FakeMsgAgent queues(root_);
    ASSERT_TRUE(queues.ok());
    Tr069Msg msg;
    const std::string too_long(600, 'x');
    const char *big = too_long.c_str();
    char buf[TR069_MSG_PARAM_VALUE_SIZE] = "";
    int n = 0;
    MAS_WAN_SERVICE_INFO svc = {};
    WanMulticastVlanRecord vlan = {};
    struct Case {
        const char *what;
        std::function<int()> call;
        int rc;
    } cases[] = {
        {"enable NULL", [] { return setTr069Enable(4, nullptr); }, -1},
        {"enable no receiver", [] { return setTr069Enable(10, "1"); }, MSG_ERR_NO_RECEIVER},
        {"enable too long", [&] { return setTr069Enable(4, big); }, MSG_ERR_PARAM_NUM},
        {"show enable NULL", [] { return showTr069Enable(4, nullptr); }, -1},
        {"save period NULL", [] { return showCfgSavePeriod(4, nullptr); }, -1},
        {"app case NULL", [] { return setTr069_appcase(4, nullptr); }, -1},
        {"app case empty", [] { return setTr069_appcase(4, ""); }, -1},
        {"show app case NULL", [] { return showTr069_appcase(4, nullptr); }, -1},
        {"option 43 without URL",
         [] { return set_acs_info_all(32, nullptr, "u", "p", nullptr, nullptr, nullptr, nullptr); }, -1},
        {"option 43 not split",
         [] { return set_acs_info_all(32, "http://u@h/", nullptr, nullptr, nullptr, nullptr, nullptr,
                                      nullptr); }, -1},
        {"nothing chosen",
         [] { return set_acs_info_all(4, "", nullptr, nullptr, nullptr, nullptr, "2", "0"); }, 0},
        {"interval negative",
         [] { return set_acs_info_all(4, nullptr, nullptr, nullptr, nullptr, nullptr, "x", "-5"); }, 0},
        {"URL too long",
         [&] { return set_acs_info_all(4, big, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr); },
         MSG_ERR_PARAM_NUM},
        {"show ACS NULL",
         [&] { return show_acs_info_all(4, buf, buf, buf, buf, buf, buf, nullptr); }, -1},
        {"set ACS NULL", [] { return set_acs_info(4, "http://h", nullptr, "p"); }, -1},
        {"device info NULL", [&] { return show_TR069_device_info(4, buf, buf, nullptr, buf, buf); }, -1},
        {"ACS IP NULL", [] { return show_TR069_acs_ip(4, nullptr); }, -1},
        {"manage status NULL", [&] { return show_TR069_remote_manage_status(4, &n, nullptr, 0); }, -1},
        {"request path NULL", [&] { return show_TR069_connectionRequest_path_port(4, buf, nullptr); }, -1},
        {"set request path NULL", [] { return set_TR069_connectionRequest_path_port(4, nullptr, "1"); }, -1},
        {"set request port too long",
         [&] { return set_TR069_connectionRequest_path_port(4, "/p", big); }, MSG_ERR_PARAM_NUM},
        {"service result NULL", [&] { return show_TR069_service_config_result(4, nullptr, &n); }, -1},
        {"RPC methods NULL", [] { return local_get_TR069_RPCMethods(0, nullptr); }, -1},
        {"channel NULL name", [] { return notify_tr069_manage_channel(1, 1, 1, nullptr); }, -1},
        {"channel operation 2", [] { return notify_tr069_manage_channel(2, 1, 1, "nas0"); }, -1},
        {"channel service 0", [] { return notify_tr069_manage_channel(1, 0, 1, "nas0"); }, -1},
        {"channel service 9", [] { return notify_tr069_manage_channel(1, 9, 1, "nas0"); }, -1},
        {"channel mode 0", [] { return notify_tr069_manage_channel(1, 5, 0, "nas0"); }, -1},
        {"channel mode 4", [] { return notify_tr069_manage_channel(1, 5, 4, "nas0"); }, -1},
        {"channel name too long", [&] { return notify_tr069_manage_channel(1, 5, 3, big); },
         MSG_ERR_PARAM_NUM},
        {"address NULL DNS", [] { return notify_tr069_ip_param_change(1, 3, "ppp0", "10.0.0.2",
                                                                      "255.0.0.0", "10.0.0.1",
                                                                      "10.0.0.3", nullptr); }, -1},
        {"address too long", [&] { return notify_tr069_ip_param_change(1, 3, "ppp0", big, "m", "g",
                                                                       "d", "d"); }, MSG_ERR_PARAM_NUM},
        {"gateway NULL", [] { return set_tr069_channel_gateway(nullptr, 0); }, -1},
        {"IPv6 NULL name", [] { return notifyIpv6EnableChange_toTr069(4, nullptr, 1); }, -1},
        {"IPv6 enable 2", [] { return notifyIpv6EnableChange_toTr069(4, "w", 2); }, -1},
        {"VLAN module 8", [&] { return notifyWanMulticastVlanChangeApi(4, 8, 1, "w", &vlan); }, -1},
        {"VLAN operation 0", [&] { return notifyWanMulticastVlanChangeApi(4, 5, 0, "w", &vlan); }, -1},
        {"VLAN operation 3", [&] { return notifyWanMulticastVlanChangeApi(4, 5, 3, "w", &vlan); }, -1},
        {"VLAN NULL name", [&] { return notifyWanMulticastVlanChangeApi(4, 5, 1, nullptr, &vlan); }, -1},
        {"VLAN NULL record", [] { return notifyWanMulticastVlanChangeApi(4, 5, 1, "w", nullptr); }, -1},
        {"WAN module 8", [&] { return notifyWanServiceChangeApi(4, 8, 0, nullptr, &svc); }, -1},
        {"WAN operation -1", [&] { return notifyWanServiceChangeApi(4, 5, -1, nullptr, &svc); }, -1},
        {"WAN operation 3", [&] { return notifyWanServiceChangeApi(4, 5, 3, &svc, &svc); }, -1},
        {"WAN NULL new", [&] { return notifyWanServiceChangeApi(4, 5, 0, &svc, nullptr); }, -1},
        {"WAN change NULL old", [&] { return notifyWanServiceChangeApi(4, 5, 1, nullptr, &svc); }, -1},
        {"voice NULL text", [] { return tr069_operate_URI(0, 4, nullptr); }, -1},
        {"voice NULL port", [] { return tr069_operate_ProxyServerPort(0, 4, nullptr); }, -1},
        {"voice text too long", [&] { return tr069_operate_URI(1, 4, const_cast<char *>(big)); },
         MSG_ERR_PARAM_NUM},
        {"voice operation 2", [&] { return tr069_operate_RegistrarServer(2, 4, buf); }, -1},
        {"voice no receiver", [&] { return tr069_operate_RegistrarServer(0, 10, buf); },
         MSG_ERR_NO_RECEIVER},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(printed(c.call).rc, c.rc);
        EXPECT_EQ(queues.take_notice(&msg), -1);
    }
    EXPECT_EQ(printed([] { return notify_tr069_manage_channel(1, 9, 1, "nas0"); }).out,
              " Input parameter ---serviceType--- ERROR ");
    EXPECT_EQ(journal().find("writeTr069"), std::string::npos) << journal();
}

// The notices as the agent receives them: the named ones from the notifier
// (28) or the OMCI process (20) with their entries in order, the WAN records
// at their offsets with names cut to 63 characters and an absent old record
// all zero.
TEST_F(ClientWrappers, NoticesCarryTheirEntriesAndRecords)
{
    FakeMsgAgent queues(root_);
    ASSERT_TRUE(queues.ok());
    Tr069Msg msg;
    struct Named {
        std::function<int()> call;
        long sender;
        std::vector<std::string> entries;
    } named[] = {
        {[] { return notify_tr069_manage_channel(1, 2, 1, "nas0"); }, 28,
         {"MANAGE_CHANNEL_NOTIFY=", "operationType=1", "serviceType=2", "ip_mode=1",
          "interfaceName=nas0"}},
        {[] { return notify_tr069_wan_info(0, 5, 2, "nas1", "ignored"); }, 28,
         {"MANAGE_CHANNEL_NOTIFY=", "operationType=0", "serviceType=5", "ip_mode=2",
          "interfaceName=nas1"}},
        {[] { return set_tr069_channel_gateway("192.168.1.1", 7); }, 20,
         {"GATEWAY_NOTIFY=192.168.1.1"}},
        {[] { return notify_tr069_Voice_Object_add(); }, 28,
         {"VOICE_SERVICE_CHANNEL_NOTIFY=", "=", "=", "=", "="}},
        {[] { return notify_tcp_diagnostic_complete(); }, 28, {"TR143_DIAGNOSTIC_COMPLETE_NOTIFY="}},
        {[] { return notify_traceroute_diagnostic_complete(); }, 28,
         {"TRACEROUTE_DIAGNOSTIC_COMPLETE_NOTIFY="}},
        {[] { return notify_pppoe_emulator_complete(); }, 28, {"PPPOE_EMULATOR_COMPLETE_NOTIFY="}},
        {[] { return notify_ipoe_emulator_complete(); }, 28, {"IPOE_EMULATOR_COMPLETE_NOTIFY="}},
    };
    for (const Named &c : named) {
        SCOPED_TRACE(c.entries[0]);
        ASSERT_EQ(c.call(), 0);
        ASSERT_TRUE(queues.take_notice(&msg) > 0);
        EXPECT_EQ(msg.mtype, c.sender);
        EXPECT_EQ(msg.msgType, MSG_TYPE_CHANGED_VALUE_NOTIFY);
        EXPECT_EQ(entries(msg), c.entries);
    }

    const std::string name100(100, 'n');
    MAS_WAN_SERVICE_INFO svc;
    memset(&svc, 0x5a, sizeof svc);
    ASSERT_EQ(notifyWanServiceChangeApi(3, 5, WAN_UPDATE_NOTIFY_TYPE_DELETE, nullptr, &svc), 0);
    ASSERT_TRUE(queues.take_notice(&msg) > 0);
    EXPECT_EQ(msg.mtype, 3);
    EXPECT_EQ(msg.msgType, MSG_TYPE_RAW_BLOCK_NOTIFY);
    EXPECT_EQ(msg.raw.blockType, RAW_BLOCK_WANSERVICE_CHANGE);
    WanServiceChangeNotice change;
    memcpy(&change, msg.raw.block, sizeof change);
    MAS_WAN_SERVICE_INFO zero = {};
    EXPECT_EQ(change.ucModuleId, 5);
    EXPECT_EQ(change.optFlag, 2);
    EXPECT_EQ(memcmp(&change.stOldWanService, &zero, sizeof zero), 0);
    EXPECT_EQ(memcmp(&change.stNewWanService, &svc, sizeof svc), 0);

    WanMulticastVlanRecord vlan;
    memset(&vlan, 0x33, sizeof vlan);
    vlan.usMultiVlan = 100;
    ASSERT_EQ(notifyWanMulticastVlanChangeApi(4, 5, 1, name100.c_str(), &vlan), 0);
    ASSERT_TRUE(queues.take_notice(&msg) > 0);
    EXPECT_EQ(msg.raw.blockType, RAW_BLOCK_WAN_MULTICAST_VLAN_CHANGE);
    WanMulticastVlanNotice m;
    memcpy(&m, msg.raw.block, sizeof m);
    EXPECT_EQ(std::string(m.aucWanName), name100.substr(0, 63));
    EXPECT_EQ(memcmp(&m.stMultiVlan, &vlan, sizeof vlan), 0);
    EXPECT_EQ(msg.raw.block[sizeof m], 0); // nothing past the record

    ASSERT_EQ(notifyIpv6EnableChange_toTr069(4, name100.c_str(), 1), 0);
    ASSERT_TRUE(queues.take_notice(&msg) > 0);
    EXPECT_EQ(msg.raw.blockType, RAW_BLOCK_IPV6_ENABLE_CHANGE);
    Ipv6EnableChangeNotice v6;
    memcpy(&v6, msg.raw.block, sizeof v6);
    EXPECT_EQ(std::string(v6.aucWanName), name100.substr(0, 63));
    EXPECT_EQ(v6.enable, 1);

    for (auto call : {notify_tr069_dump_wan_map, notify_tr069_dump_wanservice}) {
        ASSERT_EQ(call(9), 0);
        ASSERT_TRUE(queues.take_notice(&msg) > 0);
        EXPECT_EQ(msg.mtype, 9);
        EXPECT_TRUE(msg.raw.blockType == RAW_BLOCK_DUMP_WAN_MAP ||
                    msg.raw.blockType == RAW_BLOCK_DUMP_WANSERVICE);
    }
}

// The channel notice writes the channel file (only for the management
// service types 1, 5 and 6) and the address notice the PPPoE file, each
// exactly as the agent's readers take them back; a channel that is gone
// removes the file. A write that fails, or a name the reader could not take
// back, suppresses the notice.
TEST_F(ClientWrappers, ChannelFilesAreWhatTheAgentReadsBack)
{
    FakeMsgAgent queues(root_);
    ASSERT_TRUE(queues.ok());
    Tr069Msg msg;
    int type = 0, mode = 0;
    char ifname[TR069_IFNAME_SIZE] = "";
    ASSERT_EQ(notify_tr069_manage_channel(1, 5, 3, "ppp0"), 0);
    EXPECT_TRUE(queues.take_notice(&msg) > 0);
    ASSERT_EQ(read_tr069_channel_file(&type, &mode, ifname), 0);
    EXPECT_EQ(type, 5);
    EXPECT_EQ(mode, 3);
    EXPECT_STREQ(ifname, "ppp0");
    for (int service : {2, 3, 4, 7, 8}) {
        ASSERT_EQ(notify_tr069_manage_channel(1, service, 1, "nas9"), 0);
        EXPECT_TRUE(queues.take_notice(&msg) > 0);
    }
    ASSERT_EQ(notify_tr069_manage_channel(1, 6, 2, "nas1"), 0);
    EXPECT_TRUE(queues.take_notice(&msg) > 0);
    ASSERT_EQ(read_tr069_channel_file(&type, &mode, ifname), 0);
    EXPECT_EQ(type, 6);
    EXPECT_STREQ(ifname, "nas1");
    ASSERT_EQ(notify_tr069_manage_channel(0, 1, 1, "nas1"), 0);
    EXPECT_TRUE(queues.take_notice(&msg) > 0);
    EXPECT_FALSE(exists(TR069_CHANNEL_FILE));
    std::string j = journal();
    EXPECT_NE(j.find("writeTr069ChannelFile 1 5 3 ppp0 -> 0"), std::string::npos) << j;
    EXPECT_NE(j.find("writeTr069ChannelFile 0 1 1 nas1 -> 0"), std::string::npos) << j;
    EXPECT_EQ(j.find("nas9"), std::string::npos) << j;

    ASSERT_EQ(notify_tr069_ip_param_change(1, 3, "ppp0", "10.0.0.5", "255.255.255.255", "10.0.0.1",
                                           "8.8.8.8", "8.8.4.4"),
              0);
    ASSERT_TRUE(queues.take_notice(&msg) > 0);
    EXPECT_EQ(msg.num, 9);
    EXPECT_STREQ(msg.param[0].paramName, "IP_CHANGE_NOTIFY");
    EXPECT_STREQ(msg.param[8].paramName, "dns2");
    EXPECT_STREQ(msg.param[8].paramValue, "8.8.4.4");
    char w[6][TR069_IP_TEXT_SIZE];
    ASSERT_EQ(read_tr069_pppoe_param_file(w[0], w[1], w[2], w[3], w[4], w[5]), 0);
    const char *want[] = {"ppp0", "10.0.0.5", "255.255.255.255", "10.0.0.1", "8.8.8.8", "8.8.4.4"};
    for (int i = 0; i < 6; i++)
        EXPECT_STREQ(w[i], want[i]);

    struct Refused {
        const char *what;
        std::function<int()> call;
    } refused[] = {
        {"name too long for the reader", [] { return notify_tr069_manage_channel(1, 1, 3, "ppp0123456"); }},
        {"empty name", [] { return notify_tr069_manage_channel(1, 1, 3, ""); }},
        {"address with a blank", [] { return notify_tr069_ip_param_change(1, 3, "ppp0", "10.0.0.5 x",
                                                                          "m", "g", "d", "d"); }},
        {"empty DNS", [] { return notify_tr069_ip_param_change(1, 3, "ppp0", "10.0.0.5", "m", "g",
                                                               "d", ""); }},
    };
    for (const Refused &c : refused) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.call(), -1);
        EXPECT_EQ(queues.take_notice(&msg), -1);
    }
    write("/sim/devret/writeTr069ChannelFile", "7");
    write("/sim/devret/writeTr069PPPoEParam", "7");
    Printed p = printed([] { return notify_tr069_manage_channel(1, 1, 3, "ppp1"); });
    EXPECT_EQ(p.rc, -1);
    EXPECT_EQ(p.out, "write Tr069 Channel File failed...");
    EXPECT_EQ(notify_tr069_ip_param_change(1, 3, "ppp1", "10.0.0.6", "m", "g", "d", "d"), -1);
    EXPECT_EQ(queues.take_notice(&msg), -1);
    EXPECT_NE(journal().find("writeTr069ChannelFile 1 1 3 ppp1 -> 7"), std::string::npos);
    ASSERT_EQ(read_tr069_pppoe_param_file(w[0], w[1], w[2], w[3], w[4], w[5]), 0);
    EXPECT_STREQ(w[1], "10.0.0.5"); // not rewritten
}

// Read answers reach the caller bounded by its buffer: a voice text by 64
// bytes, the ACS address by 33; numbers are parsed; the names go out as
// the operations name them, and a voice password is never printed.
TEST_F(ClientWrappers, RequestAnswersAreBoundedByTheCallersBuffers)
{
    const std::string long_value(100, 'v');
    std::map<std::string, std::string> answers = {
        {VOICE + "SIP.RegistrarServer", long_value},
        {VOICE + "SIP.ProxyServerPort", "5060"},
        {VOICE + "Line.2.SIP.AuthPassword", "voice-secret"},
        {"InternetGatewayDevice.X_KVT_AGENT.X_KVT_COM_acs_ip", std::string(40, '9')},
        {"InternetGatewayDevice.X_TQ-COM_UserInfo.Result", "1"},
        {"InternetGatewayDevice.X_TQ-COM_UserInfo.Status", "0"},
        {"InternetGatewayDevice.X_KVT_AGENT.CfgSavePeriod", "77"},
    };
    FakeMsgAgent agent(root_);
    ASSERT_TRUE(agent.ok());
    // Serves the next request (once the one before was served) with the
    // answers' values for its names.
    auto serve = [&] {
        agent.request();
        agent.serve_one([&](Tr069Msg &reply) {
            for (int i = 0; i < reply.num; i++)
                snprintf(reply.param[i].paramValue, TR069_MSG_PARAM_VALUE_SIZE, "%s",
                         answers[reply.param[i].paramName].c_str());
        });
    };

    std::vector<char> value(64, 'x'); // exactly the caller's 64 bytes
    value[63] = '\0';
    serve();
    EXPECT_EQ(tr069_operate_RegistrarServer(0, 4, value.data()), 0);
    EXPECT_EQ(std::string(value.data()), long_value.substr(0, 63));
    serve();
    int port = 0;
    EXPECT_EQ(tr069_operate_ProxyServerPort(0, 4, &port), 0);
    EXPECT_EQ(port, 5060);
    serve();
    Printed p = printed([&] { return tr069_operate_AuthPasswordNew(0, 2, 4, value.data()); });
    EXPECT_EQ(p.rc, 0);
    EXPECT_EQ(entries(agent.request())[0], VOICE + "Line.2.SIP.AuthPassword=");
    EXPECT_STREQ(value.data(), "voice-secret");
    EXPECT_EQ(p.out.find("voice-secret"), std::string::npos) << p.out;
    EXPECT_NE(p.out.find("opt_flag:0 result =0 value:\n"), std::string::npos) << p.out;

    serve();
    std::vector<char> ip(33);
    EXPECT_EQ(show_TR069_acs_ip(4, ip.data()), 0);
    EXPECT_EQ(std::string(ip.data()), std::string(32, '9'));
    EXPECT_EQ(agent.request().command, CMD_OPT_PRIVATE_PARAM_GET);
    serve();
    int service = -1, result = -1;
    p = printed([&] { return show_TR069_service_config_result(4, &service, &result); });
    EXPECT_EQ(p.rc, 0);
    EXPECT_EQ(agent.request().command, CMD_OPT_CPEGET);
    EXPECT_EQ(result, 1);
    EXPECT_EQ(service, 0);
    EXPECT_NE(p.out.find("out service result status:1 out service status:0\n"), std::string::npos);
    serve();
    int period = 0;
    EXPECT_EQ(showCfgSavePeriod(4, &period), 0);
    EXPECT_EQ(period, 77);
    serve();
    strcpy(value.data(), "sip.example");
    EXPECT_EQ(tr069_operate_StandbyRegistrarServer(1, 4, value.data()), 0);
    EXPECT_EQ(agent.request().msgType, MSG_TYPE_WRITE);
    EXPECT_EQ(entries(agent.request()),
              std::vector<std::string>{VOICE + "SIP.X_TQ-COM_Standby-RegistrarServer=sip.example"});
}

// set_acs_info lists its entries after the call; when the agent is not
// there the values are those sent, and the password is shown empty.
TEST_F(ClientWrappers, SetAcsInfoNeverPrintsThePassword)
{
    Printed p = printed([] { return set_acs_info(4, "http://acs.example/", "acsuser", "pw-123"); });
    EXPECT_EQ(p.rc, MSG_ERR_GET_MSGID);
    const std::string &out = p.out;
    EXPECT_NE(out.find("paramName=InternetGatewayDevice.ManagementServer.Username   , "
                       "paramValue=acsuser\n"),
              std::string::npos) << out;
    EXPECT_NE(out.find("paramName=InternetGatewayDevice.ManagementServer.Password   , paramValue=\n"),
              std::string::npos) << out;
    EXPECT_EQ(out.find("pw-123"), std::string::npos) << out;
}

// The local method list: five rows of names joined by two tabs, no final
// line end, and the caller's 512 bytes zero after the text.
TEST_F(ClientWrappers, LocalRpcMethodsText)
{
    std::vector<char> methods(512, 'x');
    EXPECT_EQ(local_get_TR069_RPCMethods(0, methods.data()), 0);
    const std::string want = "GetRPCMethods\t\tSetParameterValues\t\tGetParameterValues\n"
                             "GetParameterNames\t\tGetParameterAttributes\t\tSetParameterAttributes\n"
                             "AddObject\t\tDeleteObject\t\tReboot\n"
                             "Download\t\tUpload\t\tFactoryReset\n"
                             "ScheduleInform";
    EXPECT_EQ(std::string(methods.data()), want);
    for (size_t i = want.size(); i < methods.size(); i++)
        ASSERT_EQ(methods[i], '\0') << i;
}
