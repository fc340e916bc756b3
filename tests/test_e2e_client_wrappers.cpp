// The client's operation wrappers against the real agent in a sandbox,
// called in this process on the agent's queues: the start-up guard of the
// OMCI process, the option-43 ACS setter, the ACS read-back, the channel and
// address notices, a WAN raw-block notice and the voice operations.
#include <gtest/gtest.h>

#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "msg_agent.h"
#include "printed_output.h"
#include "tr069_channel_update.h"
#include "tr069_msgClient.h"

using startup_test::count_of;
using startup_test::wait_until;

namespace {

const char STOPRCV[] = "/kvconf/stoprcv.tmp";
const char ACS_USER[] = "acs-user";
const char ACS_PASSWORD[] = "acs-pw-4711";

// Runs calls, in order, in a child process (whose once-flags are fresh);
// their results.
std::vector<int> in_fresh_process(const std::vector<std::function<int()>> &calls)
{
    int fds[2];
    if (pipe(fds) != 0)
        return {};
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        for (const auto &call : calls) {
            int rc = call();
            if (write(fds[1], &rc, sizeof rc) != sizeof rc)
                _exit(1);
        }
        _exit(0);
    }
    close(fds[1]);
    std::vector<int> out;
    for (int rc; read(fds[0], &rc, sizeof rc) == sizeof rc;)
        out.push_back(rc);
    close(fds[0]);
    waitpid(pid, nullptr, 0);
    return out;
}


} // namespace

class E2eClientWrappers : public MsgAgent {
protected:
    void SetUp() override
    {
        start_in_setup_ = false;
        MsgAgent::SetUp();
    }
    // Starts the ACS and the agent; waits for the message server and the
    // end of the boot session.
    void begin()
    {
        start();
        ASSERT_TRUE(wait_until([&] { return ready_count() == 1; })) << read("/out");
    }
    // Waits until the server has handled count messages more than before
    // (a count of handled_settled()); false when it handled another number.
    bool handled_since(size_t before, size_t count) const
    {
        wait_until([&] { return handled() >= before + count; });
        return handled() == before + count;
    }
    // Switches the agent's debug records on (the client's logger call).
    void debug_log() const
    {
        EXPECT_EQ(printed([] { return setTr069Logger(4, 1, 0, "all"); }).rc, 0);
    }
};

// The OMCI process's first setTr069Enable and its first set_acs_info_all
// are dropped while the agent's guard file exists, each once; their second
// calls go out, and so does every call of another sender. Without the file
// the first call goes out too.
TEST_F(E2eClientWrappers, StartUpGuardHoldsTheOmciProcessesFirstCalls)
{
    begin();
    ASSERT_TRUE(wait_until([&] { return !exists(STOPRCV); })) << "the agent's guard ended";
    write(STOPRCV, "");
    size_t before = handled_settled();
    EXPECT_EQ(setTr069Enable(MSG_SENDER_WEB, "1"), 0);
    EXPECT_TRUE(handled_since(before, 1));

    before = handled_settled();
    auto enable = [] { return setTr069Enable(MSG_SENDER_OMCI, "1"); };
    auto acs = [] {
        return set_acs_info_all(MSG_SENDER_OMCI, nullptr, nullptr, nullptr, nullptr, nullptr,
                                nullptr, "3600");
    };
    EXPECT_EQ(in_fresh_process({enable, acs, enable, acs}), (std::vector<int>{0, 0, 0, 0}));
    EXPECT_TRUE(handled_since(before, 2));

    unlink(path(STOPRCV).c_str());
    before = handled_settled();
    EXPECT_EQ(in_fresh_process({enable}), std::vector<int>{0});
    EXPECT_TRUE(handled_since(before, 1));
}

// The ACS-information setter's URL carries the credentials of a new ACS:
// one write sets the bare URL, the user name and the password (and a valid
// periodic-inform switch), and the agent reaches that ACS with them. Bad
// periodic-inform values are left out; with nothing else nothing is sent.
// Reading the settings back delivers every value (the write-only passwords
// as their failure code) and prints no password; neither the agent's log
// nor the journal shows it.
TEST_F(E2eClientWrappers, Option43SetterSplitsTheUrlInOneWrite)
{
    begin();
    second_acs_ = start_child_program(
        {CPE_PYTHON_ARGV, std::string(CPE_SOURCE_DIR) + "/tools/test_acs.py", "--port", "0", "--log",
         path(msg_test::SECOND_LOG), "--read-timeout", "10", "--auth", "digest", "--user", ACS_USER,
         "--password", ACS_PASSWORD},
        path("/acs2.out"));
    ASSERT_TRUE(wait_until([&] { return read(msg_test::SECOND_LOG).find("\"url\": ") != std::string::npos; }))
        << read("/acs2.out");
    std::string url = acs_eval("R[0]['url']", msg_test::SECOND_LOG);
    size_t scheme = url.find("://");
    ASSERT_NE(scheme, std::string::npos) << url;
    std::string with_credentials = url.substr(0, scheme + 3) + ACS_USER + ":" + ACS_PASSWORD +
                                   "@" + url.substr(scheme + 3);

    size_t before = handled_settled();
    Printed p = printed([&] {
        return set_acs_info_all(MSG_SENDER_ACS_INFO, with_credentials.c_str(), "not-used",
                                "not-used", nullptr, nullptr, "1", "0");
    });
    EXPECT_EQ(p.rc, 0);
    std::string out = p.out;
    EXPECT_NE(out.find("TR069 parsed option43 ACS URL =" + url + "\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Illegal number, informPeriod shouldn't less than 1! informPeriod = 0"),
              std::string::npos) << out;
    EXPECT_TRUE(handled_since(before, 1));
    ASSERT_TRUE(wait_until([&] { return sessions_ended(msg_test::SECOND_LOG) >= 1; }, 40000))
        << read("/acs2.out");
    std::vector<std::string> moved = inform_events(msg_test::SECOND_LOG);
    ASSERT_FALSE(moved.empty());
    EXPECT_NE(("|" + moved[0] + "|").find("|0 BOOTSTRAP|"), std::string::npos) << moved[0];

    before = handled_settled();
    p = printed([] {
        return set_acs_info_all(MSG_SENDER_WEB, nullptr, nullptr, nullptr, nullptr, nullptr, "2",
                                "-5");
    });
    EXPECT_EQ(p.rc, 0);
    out = p.out;
    EXPECT_NE(out.find("illegal number ,informPeriod should be 0 or 1!"), std::string::npos) << out;
    EXPECT_NE(out.find("no para to set "), std::string::npos) << out;
    EXPECT_TRUE(handled_since(before, 0));

    char v[7][TR069_MSG_PARAM_VALUE_SIZE];
    p = printed([&] { return show_acs_info_all(MSG_SENDER_WEB, v[0], v[1], v[2], v[3], v[4], v[5], v[6]); });
    EXPECT_EQ(p.rc, -1); // the passwords are write-only: their entries fail
    out = p.out;
    EXPECT_EQ(std::string(v[0]), url);
    EXPECT_STREQ(v[1], ACS_USER);
    EXPECT_STREQ(v[2], "1014");
    EXPECT_STREQ(v[4], "1014");
    EXPECT_STREQ(v[5], "1");
    EXPECT_STREQ(v[6], "3600");
    for (const std::string &text : {out, read(msg_test::LOG), journal()})
        EXPECT_EQ(text.find(ACS_PASSWORD), std::string::npos);
}

// The channel notice writes the channel file only for the management
// service types; the agent takes a management channel and leaves any other
// alone.
TEST_F(E2eClientWrappers, ManageChannelNoticeWritesTheFileForManagementTypes)
{
    begin();
    debug_log();
    const char TAKEN[] = " serviceType=6 ,ip_mode=3 ,interfaceName=ppp0 \n";
    size_t before = handled_settled();
    EXPECT_EQ(notify_tr069_manage_channel(1, 2, 1, "nas0"), 0);
    EXPECT_TRUE(handled_since(before, 1));
    EXPECT_FALSE(exists(TR069_CHANNEL_FILE));
    EXPECT_EQ(read(msg_test::LOG).find("serviceType=2 ,"), std::string::npos);

    EXPECT_EQ(notify_tr069_manage_channel(1, 6, 3, "ppp0"), 0);
    EXPECT_TRUE(handled_since(before, 2));
    EXPECT_EQ(read(TR069_CHANNEL_FILE), "6 3 ppp0\n");
    EXPECT_EQ(count_of(read(msg_test::LOG), TAKEN), 1u) << read(msg_test::LOG);
}

// The address notice: the PPPoE file holds the six texts, and the agent
// takes a new address of the management channel (a value change and a
// session); a non-management service type reaches it and is refused there.
TEST_F(E2eClientWrappers, AddressNoticeReachesTheAgent)
{
    begin();
    ASSERT_TRUE(wait_idle()) << read("/acs.out");
    size_t changes = informs_with("4 VALUE CHANGE");
    EXPECT_EQ(notify_tr069_ip_param_change(2, 3, "ppp0", "127.0.0.3", "255.0.0.0", "127.0.0.254",
                                           "127.0.0.53", "127.0.0.54"),
              0);
    ASSERT_TRUE(wait_until([&] {
        return read(msg_test::LOG).find("Service type do not match") != std::string::npos;
    }));
    EXPECT_EQ(notify_tr069_ip_param_change(1, 3, "ppp0", "127.0.0.2", "255.0.0.0", "127.0.0.254",
                                           "127.0.0.53", "127.0.0.54"),
              0);
    ASSERT_TRUE(wait_session_with("4 VALUE CHANGE", changes)) << read("/acs.out");
    EXPECT_EQ(read(TR069_PPPOE_PARAM_FILE),
              "ppp0 127.0.0.2 255.0.0.0 127.0.0.254 127.0.0.53 127.0.0.54\n");
}

// WAN raw-block notices reach the agent's handlers: a deleted service of the
// command line is dumped (the old record absent) and the value tree saved;
// an IPv6 switch goes to the gateway with the WAN's name.
TEST_F(E2eClientWrappers, RawBlockNoticesReachTheAgent)
{
    begin();
    MAS_WAN_SERVICE_INFO svc = {};
    snprintf(svc.stWanCfg.aucName, sizeof svc.stWanCfg.aucName, "7_CLI_R_VID_70");
    struct stat st;
    ASSERT_EQ(stat(path(startup_test::MIB).c_str(), &st), 0);
    ino_t saved = st.st_ino;
    size_t before = handled_settled();
    EXPECT_EQ(notifyWanServiceChangeApi(MSG_SENDER_WEB, MAS_MODULE_CLI,
                                        WAN_UPDATE_NOTIFY_TYPE_DELETE, nullptr, &svc),
              0);
    EXPECT_TRUE(handled_since(before, 1));
    EXPECT_TRUE(wait_until([&] { return read("/out").find("name=7_CLI_R_VID_70") != std::string::npos; }))
        << read("/out");
    ASSERT_EQ(stat(path(startup_test::MIB).c_str(), &st), 0);
    EXPECT_NE(st.st_ino, saved);

    EXPECT_EQ(notifyIpv6EnableChange_toTr069(MSG_SENDER_WEB, "9_IPV6_WAN", 1), 0);
    EXPECT_TRUE(handled_since(before, 2));
    EXPECT_NE(journal().find("setIpv6Info2CfgFile name=9_IPV6_WAN enable=1 path= -> 0"),
              std::string::npos) << journal();
}

// A voice parameter of this root's model (backed by a text of the device
// library) is written and read back through the voice operations, the read
// bounded to 63 characters; one the model lacks is answered with a failure
// and the caller's value stays.
TEST_F(E2eClientWrappers, VoiceOperationsReadWhatTheAgentAnswers)
{
    add_voice_registrar_server();
    begin();
    std::string server(100, 'r');
    std::vector<char> value(server.begin(), server.end());
    value.push_back('\0');
    EXPECT_EQ(tr069_operate_RegistrarServer(1, MSG_SENDER_WEB, value.data()), 0);
    std::vector<char> back(64, 'x');
    back[63] = '\0';
    EXPECT_EQ(tr069_operate_RegistrarServer(0, MSG_SENDER_WEB, back.data()), 0);
    EXPECT_EQ(std::string(back.data()), server.substr(0, 63));

    char uri[64] = "keep";
    EXPECT_EQ(tr069_operate_URI(0, MSG_SENDER_WEB, uri), -1);
    EXPECT_STREQ(uri, "keep");
    int port = 5;
    EXPECT_EQ(tr069_operate_StandbyRegistrarServerPort(0, MSG_SENDER_WEB, &port), -1);
    EXPECT_EQ(port, 5);
}
