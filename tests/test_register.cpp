// Subscriber registration in this process, on the sample gateway's trees:
// register requests handed to the agent's dispatcher (reply on a private
// queue), the exported registrations with the user-information stand-ins
// steered through sim/userinfo and sim/devret, the clear-times thread (in a
// forked child, where it may outlive the test), and the client calls on the
// wire against a stand-in for the agent's queues.
#include <gtest/gtest.h>

#include <semaphore.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <time.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "TRF_param.h"
#include "accessTree_init.h"
#include "boot_version_control.h"
#include "command_implement_register.h"
#include "event.h"
#include "fake_msg_agent.h"
#include "global_res.h"
#include "logger.h"
#include "mib_create.h"
#include "mib_operation.h"
#include "mib_xml_parse_to_objtree.h"
#include "msg_process.h"
#include "test_child.h"
#include "test_sandbox.h"
#include "test_wait.h"
#include "tr069_msgClient.h"
#include "tr069_msgServer.h"
#include "tr069_param_change.h"
#include "utils.h"

namespace {

const std::string TQ = "InternetGatewayDevice.X_TQ-COM_UserInfo.";
const std::string RVMB = "InternetGatewayDevice.X_RVMB_UserInfo.";
const std::string JN = "InternetGatewayDevice.X_JN_UserInfo.";
const std::string PASSWORD = RVMB + "Password";
const char SECRET[] = "Pw-7f3c!secret";
const char LIMIT_TEXT[] = "Agent: Failed, registered 0 times already, exceed limits 0";

typedef std::vector<std::pair<std::string, std::string>> Entries;

std::vector<std::string> events()
{
    std::vector<std::string> out;
    pthread_mutex_lock(&event_list_lock);
    for (event_list_node *n = event_list_head.next; n != &event_list_head; n = n->next)
        out.push_back(std::string(n->event_code) + "|" + n->command_key);
    pthread_mutex_unlock(&event_list_lock);
    return out;
}

std::vector<std::string> changed()
{
    std::vector<std::string> out;
    pthread_mutex_lock(&changed_param_name_list_lock);
    for (param_list_node *n = changed_param_name_list.next; n != &changed_param_name_list; n = n->next)
        out.push_back(n->name);
    pthread_mutex_unlock(&changed_param_name_list_lock);
    return out;
}

void clear_events()
{
    while (event_list_head.next != &event_list_head)
        del_event(event_list_head.next->event_code);
}

unsigned stored_u(const std::string &path)
{
    unsigned v = 12345;
    getParamValue_u(path.c_str(), &v);
    return v;
}

int flag(const int &f)
{
    return __atomic_load_n(&f, __ATOMIC_SEQ_CST);
}

void set_flag(int &f, int v)
{
    __atomic_store_n(&f, v, __ATOMIC_SEQ_CST);
}

} // namespace

class RegisterInProcess : public Sandbox {
protected:
    void SetUp() override
    {
        Sandbox::SetUp();
        ASSERT_NO_FATAL_FAILURE(load_sample_gateway_trees());
        sendmid = msgget(IPC_PRIVATE, IPC_CREAT | 0600);
        ASSERT_GE(sendmid, 0);
        ASSERT_EQ(init_event_list(), 0);
        ASSERT_EQ(init_changed_param_name_list(), 0);
        ASSERT_EQ(sem_init(&SEM_INFORM, 0, 0), 0);
        ASSERT_EQ(set_logger(4, 1, 0, "all"), 0);
        edition_ = U_ISP_NAME;
        minor_ = U_ISP_MINOR_NAME;
        set_edition(1, 0);
        // A clear-times thread "runs": no registration here starts one
        // (the thread's own test runs in a child).
        set_flag(times_flag, 1);
    }
    void TearDown() override
    {
        clear_events();
        init_changed_param_name_list();
        set_flag(register_flag, 0);
        set_flag(register_reboot_flag, 0);
        set_flag(times_flag, 0);
        set_edition(edition_, minor_);
        msgctl(sendmid, IPC_RMID, nullptr);
        sendmid = -1;
        freeObjTree(&cpe_mib_root);
        free_trf_tree(&param_root_obj);
        Sandbox::TearDown();
    }
    static void set_edition(int edition, int minor)
    {
        U_ISP_NAME = edition;
        U_ISP_MINOR_NAME = minor;
    }
    // Forgets what earlier registrations left: events, flags, journal,
    // stored values.
    void reset()
    {
        clear_events();
        init_changed_param_name_list();
        set_flag(register_flag, 0);
        set_flag(register_reboot_flag, 0);
        std::filesystem::remove(path("/sim/journal"));
        std::filesystem::remove_all(path("/sim/userinfo"));
        std::filesystem::remove_all(path("/sim/devret"));
    }
    // Dispatches a register request of num entries from the web interface;
    // the reply's result (-9999 when none came). The reply stays in reply_.
    int request(const Entries &entries, int num = -1)
    {
        Tr069Msg msg;
        memset(&msg, 0, sizeof msg);
        msg.mtype = MSG_SENDER_WEB;
        msg.msgType = MSG_TYPE_WRITE;
        msg.command = CMD_OPT_DEVICE_REGISTER;
        msg.num = num < 0 ? (int)entries.size() : num;
        for (size_t i = 0; i < entries.size(); ++i) {
            strcpy_s(msg.param[i].paramName, entries[i].first.c_str(), TR069_MSG_PARAM_NAME_SIZE);
            strcpy_s(msg.param[i].paramValue, entries[i].second.c_str(), TR069_MSG_PARAM_VALUE_SIZE);
        }
        tr069_msg_dispatch(&msg);
        if (msgrcv(sendmid, &reply_, TR069_MSG_BODY_SIZE, 0, IPC_NOWAIT) < 0)
            return -9999;
        return reply_.result;
    }
    static Entries user(const std::string &prefix, const std::string &name = "alice",
                        const std::string &id = "ID-0042")
    {
        return {{prefix + "UserName", name}, {prefix + "UserId", id}};
    }
    std::string log() const { return read("/var/cpe.log"); }

    Tr069Msg reply_{};
    int edition_ = 0, minor_ = 0;
};

// Requests that are not a registration of this edition are answered with
// their code and store nothing.
TEST_F(RegisterInProcess, MalformedRequestsAreRefusedAndStoreNothing)
{
    Entries three = user(TQ);
    three.push_back({TQ + "Status", "1"});
    struct Case {
        const char *what;
        int edition;
        Entries entries;
        int result;
    } cases[] = {
        {"num 3", 1, three, MSG_ERR_REPLY_NUM},
        {"edition 5 has no user form", 5, user(TQ), MSG_ERR_BAD_PARAM_ID},
        {"user id first", 1, {user(TQ)[1], user(TQ)[0]}, MSG_ERR_BAD_PARAM_ID},
        {"another edition's names", 1, user(JN), MSG_ERR_BAD_PARAM_ID},
        {"password form, wrong name", 1, {{TQ + "UserName", SECRET}}, MSG_ERR_BAD_PARAM_ID},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        reset();
        set_edition(c.edition, 0);
        EXPECT_EQ(request(c.entries), c.result);
        EXPECT_EQ(journal(), "");
        EXPECT_TRUE(events().empty());
        EXPECT_EQ(flag(register_flag), 0);
    }
}

// A user-form request of editions 1 to 3: the credentials stored (edition
// 2: the user name as the password), Status and Result 99, the edition's
// BIND event queued with an empty key, the flags set; the reply 0.
TEST_F(RegisterInProcess, UserFormGoesAheadWithTheEditionsNamesAndEvent)
{
    struct Case {
        int edition, minor;
        std::string prefix, event, journal;
        std::string status; // the value-tree Status parameter, "" when not in the model
    } cases[] = {
        {1, 0, TQ, "X TQ-COM BIND",
         "dev_X_UserInfo_UserName 1 ***\ndev_X_UserInfo_UserId 1 ***\n", TQ + "Status"},
        {1, 101, TQ, "X TQ-COM BIND2",
         "dev_X_UserInfo_UserName 1 ***\ndev_X_UserInfo_UserId 1 ***\n", TQ + "Status"},
        {2, 0, RVMB, "X RVMB BIND", "dev_X_RVMB_UserInfo_Password 1 ***\n", RVMB + "Status"},
        {3, 0, JN, "X JN BIND", "dev_X_UserInfo_UserName 1 ***\ndev_X_UserInfo_UserId 1 ***\n", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.event);
        reset();
        set_edition(c.edition, c.minor);
        ASSERT_EQ(request(user(c.prefix)), 0);
        EXPECT_EQ(journal(), c.journal + "dev_X_UserInfo_Result 1 99\n_func_addBindEvent " + c.event + "\n");
        if (c.edition == 2) {
            EXPECT_EQ(read("/sim/userinfo/Password"), "alice");
            EXPECT_FALSE(exists("/sim/userinfo/UserId"));
        } else {
            EXPECT_EQ(read("/sim/userinfo/UserName"), "alice");
            EXPECT_EQ(read("/sim/userinfo/UserId"), "ID-0042");
        }
        if (!c.status.empty()) {
            EXPECT_EQ(stored_u(c.status), 99u);
        }
        EXPECT_EQ(events(), std::vector<std::string>{c.event + "|"});
        EXPECT_TRUE(changed().empty());
        EXPECT_EQ(flag(register_flag), 1);
        EXPECT_EQ(flag(register_reboot_flag), 1);
    }
    EXPECT_EQ(log().find("alice"), std::string::npos);
    EXPECT_EQ(log().find("ID-0042"), std::string::npos);
}

// The password form, in every edition: the password stored, the RVMB Status
// 99, the password parameter joins the next Inform's changed parameters with
// the BIND event. The password shows in no log line, journal line or reply.
TEST_F(RegisterInProcess, PasswordFormReportsThePasswordParameterAndNeverShowsIt)
{
    struct Case {
        int edition;
        const char *event;
    } cases[] = {{1, "X TQ-COM BIND"}, {4, "X WEXFORA BIND"}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.edition);
        reset();
        set_edition(c.edition, 0);
        ASSERT_EQ(request({{PASSWORD, SECRET}}), 0);
        EXPECT_EQ(read("/sim/userinfo/Password"), SECRET);
        EXPECT_EQ(stored_u(RVMB + "Status"), 99u);
        EXPECT_EQ(changed(), std::vector<std::string>{PASSWORD});
        EXPECT_EQ(events(), std::vector<std::string>{std::string(c.event) + "|"});
        EXPECT_EQ(flag(register_flag), 1);
        EXPECT_EQ(journal().find(SECRET), std::string::npos) << journal();
        EXPECT_EQ(std::string(reply_.mtext, sizeof reply_.mtext).find(SECRET), std::string::npos);
    }
    EXPECT_EQ(log().find(SECRET), std::string::npos);
    EXPECT_NE(log().find(" Password authentication"), std::string::npos);
}

// Times at or above Limit: the credentials stay stored, nothing else
// happens, the registration answers 2 and logs at level 0; the command's
// reply still carries 0. One below the limit goes ahead.
TEST_F(RegisterInProcess, LimitReachedStopsAfterTheCredentials)
{
    struct Case {
        const char *times, *limit;
        int result;
    } cases[] = {{"0", "0", 2}, {"5", "5", 2}, {"9", "5", 2}, {"4", "5", 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.times) + "/" + c.limit);
        for (bool password : {false, true}) {
            reset();
            write("/sim/userinfo/Times", c.times);
            write("/sim/userinfo/Limit", c.limit);
            int rc = password ? new_Add_BIND_Passowrd(SECRET) : new_Add_BIND("alice", "ID-0042");
            EXPECT_EQ(rc, c.result);
            bool ahead = c.result == 0;
            EXPECT_EQ(journal().find("dev_X_UserInfo_Result") != std::string::npos, ahead);
            EXPECT_EQ(events().size(), ahead ? 1u : 0u);
            EXPECT_EQ(changed().size(), ahead && password ? 1u : 0u);
            EXPECT_EQ(flag(register_flag), ahead ? 1 : 0);
            EXPECT_EQ(read(password ? "/sim/userinfo/Password" : "/sim/userinfo/UserName"),
                      password ? SECRET : "alice");
        }
    }
    reset();
    write("/sim/userinfo/Limit", "0");
    EXPECT_EQ(request(user(TQ)), 0);
    EXPECT_TRUE(events().empty());
    EXPECT_NE(log().find(LIMIT_TEXT), std::string::npos) << log();
}

// A failing device function ends the registration with its code; the steps
// before it stay, none after it runs. Missing texts give -1.
TEST_F(RegisterInProcess, DeviceFailuresEndTheRegistrationWithTheirCode)
{
    struct Case {
        const char *function;
        bool password;
        int code;
        const char *journal; // what was written before the failure
    } cases[] = {
        {"dev_X_UserInfo_UserName", false, 5, ""},
        {"dev_X_UserInfo_UserId", false, 6, "dev_X_UserInfo_UserName 1 ***\n"},
        {"dev_X_UserInfo_Times", false, 7, "dev_X_UserInfo_UserName 1 ***\ndev_X_UserInfo_UserId 1 ***\n"},
        {"dev_X_UserInfo_Limit", true, 8, "dev_X_RVMB_UserInfo_Password 1 ***\n"},
        {"dev_X_UserInfo_Result", true, 9, "dev_X_RVMB_UserInfo_Password 1 ***\n"},
        {"dev_X_RVMB_UserInfo_Password", true, 10, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.function);
        reset();
        write(std::string("/sim/devret/") + c.function, std::to_string(c.code));
        EXPECT_EQ(c.password ? new_Add_BIND_Passowrd(SECRET) : new_Add_BIND("alice", "ID-0042"), c.code);
        EXPECT_EQ(journal(), c.journal);
        EXPECT_TRUE(events().empty());
        EXPECT_TRUE(changed().empty());
        EXPECT_EQ(flag(register_flag), 0);
    }
    EXPECT_EQ(new_Add_BIND(nullptr, "id"), -1);
    EXPECT_EQ(new_Add_BIND("name", nullptr), -1);
    EXPECT_EQ(new_Add_BIND_Passowrd(nullptr), -1);
}

// The start-up re-runs take the stored credentials through the whole
// registration.
TEST_F(RegisterInProcess, StartUpReRunsRegisterTheStoredCredentials)
{
    set_edition(3, 302);
    write("/sim/userinfo/UserName", "bob");
    write("/sim/userinfo/UserId", "ID-7");
    raiseXJNBindEvent();
    EXPECT_EQ(events(), std::vector<std::string>{"X JN BIND|"});
    EXPECT_EQ(read("/sim/userinfo/UserId"), "ID-7");
    reset();
    set_edition(2, 0);
    write("/sim/userinfo/Password", SECRET);
    raiseXRVMBBindEvent();
    EXPECT_EQ(events(), std::vector<std::string>{"X RVMB BIND|"});
    EXPECT_EQ(changed(), std::vector<std::string>{PASSWORD});
}

// The clear-times thread (time scaled by 1000): two registrations start one
// thread, which posts SEM_INFORM while register_flag is 1; once Times
// reaches Limit it resets Times after the wait (printing its two lines) and
// ends, and the next registration starts a new one.
TEST_F(RegisterInProcess, TwoRegistrationsStartOneThreadUntilTheCounterIsReset)
{
    std::string out = path("/child.out");
    int rc = run_in_child([&] {
        setenv("CPE_TIME_SCALE", "1000", 1);
        set_flag(times_flag, 0);
        new_Add_BIND("alice", "ID-1");
        new_Add_BIND("alice", "ID-2");
        printf("times_flag=%d\n", flag(times_flag));
        struct timespec deadline;
        clock_gettime(CLOCK_REALTIME, &deadline);
        deadline.tv_sec += startup_test::slow_ms(10000) / 1000;
        printf("posted=%d\n", sem_timedwait(&SEM_INFORM, &deadline) == 0 ? 1 : 0);
        set_flag(register_flag, 0); // what the Inform builder does
        write("/sim/userinfo/Times", "5");
        // The thread clears the flag before it writes the counter and says
        // so: wait for its last line.
        startup_test::wait_until([&] {
            return read("/child.out").find("clear register times success\n") != std::string::npos;
        }, 10000);
        printf("ended=%d times=%s\n", flag(times_flag) == 0 ? 1 : 0, read("/sim/userinfo/Times").c_str());
        new_Add_BIND("alice", "ID-3");
        printf("again=%d\n", flag(times_flag));
        return 0;
    }, out);
    ASSERT_EQ(rc, 0);
    std::string text = read("/child.out");
    // A second thread would have printed its start within a poll (5 ms) of
    // the first, long before the first one's reset.
    EXPECT_EQ(text, "times_flag=1\nposted=1\n"
                    "start to clear register times after 3 minutes\n"
                    "clear register times success\n"
                    "ended=1 times=0\nagain=1\n");
}

// ---- client calls ----

class RegisterClient : public FakeAgentTest {
protected:
    void TearDown() override
    {
        unsetenv("TR069_USERINFO_OBJECT");
        FakeAgentTest::TearDown();
    }
};

// The user form names the edition-1 UserInfo parameters unless the
// environment names another object; credentials are cut to 511 characters;
// the reply's result is returned.
TEST_F(RegisterClient, RequestsCarryTheirFormAndReturnTheReplysResult)
{
    std::string longId(600, 'i');
    agent_->serve_one([](Tr069Msg &r) { r.result = 7; });
    EXPECT_EQ(device_register(MSG_SENDER_WEB, "alice", longId.c_str()), 7);
    const Tr069Msg &user = agent_->request();
    EXPECT_EQ(user.msgType, MSG_TYPE_WRITE);
    EXPECT_EQ(user.command, CMD_OPT_DEVICE_REGISTER);
    EXPECT_EQ(user.num, 2);
    EXPECT_STREQ(user.param[0].paramName, (TQ + "UserName").c_str());
    EXPECT_STREQ(user.param[0].paramValue, "alice");
    EXPECT_STREQ(user.param[1].paramName, (TQ + "UserId").c_str());
    EXPECT_EQ(std::string(user.param[1].paramValue), std::string(511, 'i'));

    setenv("TR069_USERINFO_OBJECT", JN.c_str(), 1);
    agent_->serve_one();
    EXPECT_EQ(device_register(MSG_SENDER_WEB, "alice", "ID"), 0);
    EXPECT_STREQ(agent_->request().param[1].paramName, (JN + "UserId").c_str());

    agent_->serve_one();
    testing::internal::CaptureStdout();
    EXPECT_EQ(device_password_register(MSG_SENDER_OMCI, SECRET), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout().find(SECRET), std::string::npos);
    const Tr069Msg &pw = agent_->request();
    EXPECT_EQ(pw.num, 1);
    EXPECT_STREQ(pw.param[0].paramName, PASSWORD.c_str());
    EXPECT_STREQ(pw.param[0].paramValue, SECRET);
}

TEST_F(RegisterClient, BadArgumentsAreRefusedBeforeAnythingIsSent)
{
    EXPECT_EQ(device_register(MSG_SENDER_WEB, nullptr, "id"), -1);
    EXPECT_EQ(device_register(MSG_SENDER_WEB, "name", nullptr), -1);
    EXPECT_EQ(device_register(10, "name", "id"), MSG_ERR_NO_RECEIVER);
    EXPECT_EQ(device_password_register(MSG_SENDER_WEB, nullptr), -1);
    EXPECT_EQ(device_password_register(1, "pw"), MSG_ERR_NO_RECEIVER);
    EXPECT_EQ(remote_get_reg_status(nullptr), -1);
    EXPECT_TRUE(nothing_sent());
}

// The registration result is the UserInfo Result read as sender 5: 1 means
// registered, anything else (a failed read included) not.
TEST_F(RegisterClient, RegistrationStatusIsResultOne)
{
    struct Case {
        const char *value;
        int result, registered;
    } cases[] = {{"1", 0, 1}, {"99", 0, 0}, {"0", 0, 0}, {"1", -1, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.value) + " " + std::to_string(c.result));
        agent_->serve_one([&](Tr069Msg &r) {
            strcpy(r.param[0].paramValue, c.value);
            r.result = c.result;
        });
        int registered = -5;
        EXPECT_EQ(remote_get_reg_status(&registered), c.result);
        EXPECT_EQ(registered, c.registered);
        const Tr069Msg &req = agent_->request();
        EXPECT_EQ(req.mtype, 5);
        EXPECT_EQ(req.command, CMD_OPT_CPEGET);
        EXPECT_STREQ(req.param[0].paramName, (TQ + "Result").c_str());
    }
}
