// The client's service wrappers against the real agent in a sandbox, called
// in this process over the agent's queues: the QoS switch and mode, the
// command-line accounts, the LAN multicast VLANs, the OMCI configuration
// notice, the configuration manager's resets and the pre-configuration
// path; the command requests on the wire against a stand-in for the
// agent's queues; the CA certificate store.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "fake_msg_agent.h"
#include "msg_agent.h"
#include "tr069_msgClient.h"

using msg_test::IGD;
using startup_test::count_of;

namespace {

const std::string QOS = std::string(IGD) + "X_TQ-COM_UplinkQoS.";
const std::string ACCOUNT = std::string(IGD) + "DeviceInfo.X_KV_Account.";
const std::string LAN = std::string(IGD) + "LANDevice.1.";
const std::string LAN_PORT = LAN + "LANEthernetInterfaceConfig.";
const int WEB = MSG_SENDER_WEB;
const int NO_RECEIVER = 10; // a sender id without a reply type

} // namespace

class E2eClientService : public MsgAgent {
protected:
    // Local messages the agent has begun to handle (logged before the
    // handler runs, so a request whose reply came is counted).
    size_t begun() const { return count_of(read(msg_test::LOG), "begin Msg process"); }
    bool logged(const std::string &text) const
    {
        return read(msg_test::LOG).find(text) != std::string::npos;
    }
};

// The switch travels as decimal text and is read back as a number; the
// mode is cut to the caller's size on a read and to 511 characters on a
// write.
TEST_F(E2eClientService, QosSwitchAndModeAreWrittenAndReadBack)
{
    EXPECT_EQ(set_qos_enable(WEB, 1), 0);
    int enable = -5;
    EXPECT_EQ(get_qos_enable(WEB, &enable), 0);
    EXPECT_EQ(enable, 1);
    EXPECT_EQ(set_qos_mode(WEB, "INTERNET,TR069", 7), 0);
    char mode[4] = "xxx";
    EXPECT_EQ(get_qos_mode(WEB, mode, sizeof mode), 0);
    EXPECT_STREQ(mode, "INT");
    std::string longMode(600, 'm');
    EXPECT_EQ(set_qos_mode(WEB, longMode.c_str(), 0), 0);
    std::vector<char> back(TR069_MSG_PARAM_VALUE_SIZE);
    EXPECT_EQ(get_qos_mode(WEB, back.data(), (int)back.size()), 0);
    EXPECT_EQ(std::string(back.data()), longMode.substr(0, 511));

    size_t before = begun();
    EXPECT_EQ(get_qos_enable(WEB, nullptr), -1);
    EXPECT_EQ(set_qos_mode(WEB, nullptr, 0), -1);
    EXPECT_EQ(get_qos_mode(WEB, nullptr, 4), -1);
    EXPECT_EQ(get_qos_mode(WEB, mode, 0), -1);
    EXPECT_EQ(begun(), before);
    // Failures of the exchange: the writes pass the code on, the reads
    // reduce them to -1.
    EXPECT_EQ(set_qos_enable(NO_RECEIVER, 0), MSG_ERR_NO_RECEIVER);
    EXPECT_EQ(set_qos_mode(NO_RECEIVER, "INTERNET", 0), MSG_ERR_NO_RECEIVER);
    EXPECT_EQ(get_qos_enable(NO_RECEIVER, &enable), -1);
    EXPECT_EQ(get_qos_mode(NO_RECEIVER, mode, sizeof mode), -1);
    EXPECT_EQ(enable, 1);

    ASSERT_EQ(stop_agent(), 0);
    EXPECT_EQ(saved_value(QOS + "Enable"), "1");
    EXPECT_EQ(saved_value(QOS + "Mode"), longMode.substr(0, 511));
}

// The account switches go as sender 2 whatever the first argument (10 has
// no reply type); the names and passwords go as the caller's sender, and no
// password reaches the client's output, the agent's log or the journal.
TEST_F(E2eClientService, CommandLineAccountsOfTelnetAndSsh)
{
    struct Account {
        const char *object;
        int (*enable)(char, int, int *);
        int (*user)(char, int, char *, int);
        int (*password)(char, int, char *, int);
    } accounts[] = {
        {"X_KV_CLITelnetAccess.", tr069_operate_telnet_cli_enable,
         tr069_operate_telnet_cli_username, tr069_operate_telnet_cli_password},
        {"X_KV_CLISSHControl.", tr069_operate_ssh_cli_enable, tr069_operate_ssh_cli_username,
         tr069_operate_ssh_cli_password},
    };
    for (const Account &a : accounts) {
        SCOPED_TRACE(a.object);
        std::string base = ACCOUNT + a.object;
        int on = 1, got = 0;
        EXPECT_EQ(a.enable(NO_RECEIVER, 1, &on), 0);
        EXPECT_EQ(a.enable(4, 0, &got), 0);
        EXPECT_EQ(got, 1);
        EXPECT_EQ(a.enable(4, 0, nullptr), -1);
        EXPECT_EQ(a.enable(4, 2, &got), -1);

        char user[16] = "admin-user";
        EXPECT_EQ(a.user(WEB, 1, user, 0), 0);
        char cut[6] = "";
        EXPECT_EQ(a.user(WEB, 0, cut, sizeof cut), 0);
        EXPECT_STREQ(cut, "admin");
        EXPECT_EQ(a.user(NO_RECEIVER, 0, cut, sizeof cut), -1);

        char secret[] = "Zq8-secret";
        testing::internal::CaptureStdout();
        int wrote = a.password(WEB, 1, secret, 0);
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(wrote, 0);
        EXPECT_EQ(out.find(secret), std::string::npos) << out;
        EXPECT_EQ(count_of(journal(), "set " + base + "Password"), 1u) << journal();
    }
    // A failed read leaves the caller's number as it was.
    write("/sim/devret/dev_X_KV_Account_X_KV_CLITelnetAccess_Enable", "5");
    int got = 7;
    EXPECT_NE(tr069_operate_telnet_cli_enable(WEB, 0, &got), 0);
    EXPECT_EQ(got, 7);
    EXPECT_EQ(count_of(journal(), "Zq8-secret"), 0u);
    EXPECT_FALSE(logged("Zq8-secret"));
    ASSERT_EQ(stop_agent(), 0);
    EXPECT_EQ(saved_value(ACCOUNT + "X_KV_CLITelnetAccess.Enable"), "1");
    EXPECT_EQ(saved_value(ACCOUNT + "X_KV_CLISSHControl.Username"), "admin-user");
}

// Ports 0 to 4 are asked for (the template's 0 included), 5 and above are
// refused before sending; the switch is an integer.
TEST_F(E2eClientService, MulticastVlansOfTheLanPorts)
{
    char vlan[TR069_MSG_PARAM_VALUE_SIZE] = "300,301";
    EXPECT_EQ(tr069_operate_multicast_vlan(1, WEB, 2, vlan), 0);
    char back[TR069_MSG_PARAM_VALUE_SIZE] = "";
    EXPECT_EQ(tr069_operate_multicast_vlan(0, WEB, 2, back), 0);
    EXPECT_STREQ(back, "300,301");

    size_t before = begun();
    EXPECT_EQ(tr069_operate_multicast_vlan(0, WEB, 5, back), -1);
    EXPECT_EQ(tr069_operate_multicast_vlan(1, WEB, 0xffffffffu, vlan), -1);
    EXPECT_EQ(tr069_operate_multicast_vlan(0, WEB, 1, nullptr), -1);
    EXPECT_EQ(tr069_operate_multicast_vlan_enable(0, WEB, nullptr), -1);
    EXPECT_EQ(begun(), before);

    strcpy(back, "stale");
    EXPECT_NE(tr069_operate_multicast_vlan(0, WEB, 0, back), 0);
    EXPECT_EQ(begun(), before + 1);
    EXPECT_TRUE(logged(LAN_PORT + "0.X_KV_MulticastVlan")) << read(msg_test::LOG);
    EXPECT_STRNE(back, "stale"); // the agent's answer is copied back, failure or not

    int on = 1, got = 0;
    EXPECT_EQ(tr069_operate_multicast_vlan_enable(1, WEB, &on), 0);
    EXPECT_EQ(tr069_operate_multicast_vlan_enable(0, WEB, &got), 0);
    EXPECT_EQ(got, 1);
    ASSERT_EQ(stop_agent(), 0);
    EXPECT_EQ(saved_value(LAN + "X_KV_MulticastVlanEnable"), "1");
    EXPECT_EQ(saved_value(LAN_PORT + "2.X_KV_MulticastVlan"), "300,301");
}

// Command 29 re-applies the stored VLANs and answers the gateway's result.
TEST_F(E2eClientService, ConfigModuleNoticeReappliesTheVlans)
{
    char vlan[] = "700";
    ASSERT_EQ(tr069_operate_multicast_vlan(1, WEB, 3, vlan), 0);
    EXPECT_EQ(config_module_notify_tr069(MSG_SENDER_OMCI), 0);
    EXPECT_EQ(count_of(journal(), "lan_ethernetconfig_multicastvlan 1 3 700\n"), 1u) << journal();
    EXPECT_EQ(count_of(journal(), "lan_ethernetconfig_multicastvlan 2 3 700\n"), 1u) << journal();
    write("/sim/devret/lan_ethernetconfig_multicastvlan", "7");
    EXPECT_EQ(config_module_notify_tr069(MSG_SENDER_OMCI), 7);
    EXPECT_EQ(config_module_notify_tr069(NO_RECEIVER), MSG_ERR_NO_RECEIVER);
}

// Kinds other than 0 to 2 send nothing; kind 0 is the local reset as
// sender 40. Every kind returns 0.
TEST_F(E2eClientService, ConfigurationManagerResets)
{
    size_t before = begun();
    EXPECT_EQ(tr069_module_factory_reset_by_cm(3), 0);
    EXPECT_EQ(tr069_module_factory_reset_by_cm(-1), 0);
    int enable = 0;
    ASSERT_EQ(get_qos_enable(WEB, &enable), 0);
    EXPECT_EQ(begun(), before + 1);
    EXPECT_EQ(count_of(journal(), "factory_reset"), 0u);

    EXPECT_EQ(tr069_module_factory_reset_by_cm(0), 0);
    EXPECT_EQ(begun(), before + 2);
    EXPECT_EQ(count_of(journal(), "factory_reset"), 1u) << journal();
    EXPECT_EQ(read("/kvconf/factory_reset_type").substr(0, 1), "0");
}

// The private read of the pre-configuration directory.
TEST_F(E2eClientService, PreconfigurationPathIsRead)
{
    std::vector<char> dir(511, 'x');
    EXPECT_EQ(show_TR069_preconf_path(WEB, dir.data()), 0);
    EXPECT_EQ(std::string(dir.data()), path("/kvrom/kvconf/tr069/kvconf") + "/VS7350K/X_TQ_ARDEN");
    EXPECT_EQ(show_TR069_preconf_path(WEB, nullptr), -1);
    EXPECT_EQ(show_TR069_preconf_path(NO_RECEIVER, dir.data()), MSG_ERR_NO_RECEIVER);
}

// The command requests on the wire, against a stand-in for the agent's
// queues that answers 5: they carry no entries; the configuration
// manager's resets do not pass the answer on.
class ClientServiceWire : public FakeAgentTest {};

TEST_F(ClientServiceWire, CommandRequestsAndTheConfigurationManagersResets)
{
    struct Case {
        const char *what;
        std::function<int()> call;
        int rc;
        long sender;
        int msgType, command;
    } cases[] = {
        {"zpms reset", client_zpms_factory_reset, 5, MSG_SENDER_NOTIFIER, MSG_TYPE_WRITE,
         CMD_OPT_DEVICE_LOCAL_ZPMS_FACTORY_RESET},
        {"configuration notice", [] { return config_module_notify_tr069(MSG_SENDER_OMCI); }, 5,
         MSG_SENDER_OMCI, MSG_TYPE_WRITE, CMD_OPT_DEVICE_OMCI_NOTIFY_TR069_CONFIG},
        {"cm 0", [] { return tr069_module_factory_reset_by_cm(0); }, 0, MSG_SENDER_CM,
         MSG_TYPE_WRITE, CMD_OPT_DEVICE_LOCAL_FACTORY_RESET},
        {"cm 1", [] { return tr069_module_factory_reset_by_cm(1); }, 0, MSG_SENDER_NOTIFIER,
         MSG_TYPE_WRITE, CMD_OPT_DEVICE_LOCAL_ZPMS_FACTORY_RESET},
        {"cm 2", [] { return tr069_module_factory_reset_by_cm(2); }, 0, MSG_SENDER_CM,
         MSG_TYPE_SET_RAW_BLOCK, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        agent_->serve_one([](Tr069Msg &reply) { reply.result = 5; });
        EXPECT_EQ(c.call(), c.rc);
        const Tr069Msg &sent = agent_->request();
        EXPECT_EQ(sent.mtype, c.sender);
        EXPECT_EQ(sent.msgType, c.msgType);
        EXPECT_EQ(sent.command, c.command);
        EXPECT_EQ(sent.num, 0);
        if (c.msgType == MSG_TYPE_SET_RAW_BLOCK) {
            EXPECT_EQ(sent.raw.blockType, RAW_BLOCK_LOCAL_FACTORY_RESET_ALL);
        }
    }
}

// CA certificates are files of "/kvconf/ssl", made in the caller's process
// (no agent needed): 1 byte to 1 MiB, a plain name, the whole device path
// cut to 31 characters.
class ClientCaStore : public Sandbox {
protected:
    const std::string DIR = "/kvconf/ssl";
    long size_of(const std::string &name) const
    {
        struct stat st;
        return stat(path(DIR + "/" + name).c_str(), &st) == 0 ? (long)st.st_size : -1;
    }
};

TEST_F(ClientCaStore, CertificatesAreStoredWithinTheLimits)
{
    std::vector<char> data(1048577, 'c');
    ASSERT_FALSE(exists(DIR));
    EXPECT_EQ(web_ssl_certificate(data.data(), "ca.pem", 1048576), 0);
    struct stat st;
    ASSERT_EQ(stat(path(DIR).c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(size_of("ca.pem"), 1048576);
    EXPECT_EQ(web_ssl_certificate("abc", "ca.pem", 3), 0); // emptied first
    EXPECT_EQ(read(DIR + "/ca.pem"), "abc");

    // 12 characters of directory and '/' leave 19 for the name.
    EXPECT_EQ(web_ssl_certificate("x", "exactly-19-chars.pe", 1), 0);
    EXPECT_EQ(size_of("exactly-19-chars.pe"), 1);
    EXPECT_EQ(web_ssl_certificate("y", "a-name-of-25-characters.p", 1), 0);
    EXPECT_EQ(read(DIR + "/a-name-of-25-charac"), "y");
    EXPECT_EQ(size_of("a-name-of-25-characters.p"), -1);

    struct Case {
        const void *data;
        const char *name;
        int len;
    } invalid[] = {
        {data.data(), "big.pem", 1048577}, {data.data(), "a/b", 3}, {data.data(), "../up", 3},
        {data.data(), ".", 3},             {data.data(), "..", 3},  {data.data(), "", 3},
        {nullptr, "n.pem", 3},             {data.data(), nullptr, 3}, {data.data(), "z.pem", 0},
        {data.data(), "z.pem", -1},
    };
    for (const Case &c : invalid) {
        testing::internal::CaptureStdout();
        int rc = web_ssl_certificate(c.data, c.name, c.len);
        std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(rc, -1) << (c.name ? c.name : "(null)") << " " << c.len;
        EXPECT_EQ(out, "\r CA File is invalid");
    }
    EXPECT_EQ(size_of("big.pem"), -1);
    EXPECT_EQ(size_of("z.pem"), -1);
    EXPECT_FALSE(exists("/kvconf/up"));
    EXPECT_EQ(read(DIR + "/ca.pem"), "abc");
}

// Without "/kvconf" the directory cannot be made.
TEST_F(ClientCaStore, AMissingParentDirectoryFails)
{
    std::filesystem::remove_all(path("/kvconf"));
    EXPECT_EQ(web_ssl_certificate("abc", "ca.pem", 3), -1);
    EXPECT_FALSE(exists(DIR));
}
