// Subscriber registration against the real agent and the test ACS: the
// client's register calls from this process, the BIND event of the sample's
// edition (regional 101: "X TQ-COM BIND2") in an Inform that the
// clear-times thread forces, the password in that Inform and in no log
// line, and the thread's reset of the registration counter (waits scaled by
// 20: 3 s, 5 s and 180 s become 150 ms, 250 ms and 9 s).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "msg_agent.h"
#include "tr069_msgClient.h"

using msg_test::IGD;
using startup_test::count_of;
using startup_test::wait_until;

namespace {

const char BIND[] = "X TQ-COM BIND2";
const std::string PASSWORD = std::string(IGD) + "X_RVMB_UserInfo.Password";
const std::string USER_NAME = std::string(IGD) + "X_TQ-COM_UserInfo.UserName";
const std::string USER_ID = std::string(IGD) + "X_TQ-COM_UserInfo.UserId";
const char SECRET[] = "Pw-91e2!bind";
const char CLEAR_TEXT[] = "start to clear register times after 3 minutes";

} // namespace

class E2eRegister : public MsgAgent {
protected:
    E2eRegister() { start_in_setup_ = false; }
    // Starts the ACS and the agent, waits until the start's sessions are
    // over (a session holds the server up past the client's reply time-out)
    // and turns on every log line of the agent with the log in mode.
    void start_logging_all(int mode = 1)
    {
        start();
        ASSERT_TRUE(wait_idle()) << read("/acs.out");
        ASSERT_EQ(setTr069Logger(4, mode, 0, "all"), 0);
    }
    // Waits until more Informs than before carried the BIND event and their
    // sessions ended: found by the event, whatever other sessions (the
    // start's WAN check) came between.
    void expect_bind_session(size_t before = 0)
    {
        ASSERT_TRUE(wait_session_with(BIND, before))
            << read("/acs.out") << read(msg_test::LOG) << ::testing::PrintToString(informs());
    }
};

// The user form: the reply is 0, the thread forces the session whose Inform
// carries the BIND event, and the stored name is what the data model shows.
// The result reads registered once the platform's Result is 1.
TEST_F(E2eRegister, UserRegistrationRaisesBindInAForcedSession)
{
    start_logging_all();
    ASSERT_EQ(device_register(MSG_SENDER_WEB, "alice", "ID-0042"), 0);
    expect_bind_session();
    char value[TR069_MSG_PARAM_VALUE_SIZE] = "";
    EXPECT_EQ(general_set_or_get_one_param(0, MSG_SENDER_WEB, USER_NAME.c_str(), value), 0);
    EXPECT_STREQ(value, "alice");
    int registered = -1;
    EXPECT_EQ(remote_get_reg_status(&registered), 0);
    EXPECT_EQ(registered, 0) << "Result 99: under way";
    write("/sim/userinfo/Result", "1");
    EXPECT_EQ(remote_get_reg_status(&registered), 0);
    EXPECT_EQ(registered, 1);
    EXPECT_EQ(read(msg_test::LOG).find("ID-0042"), std::string::npos);
}

// The registration's user name and id read by name at log level 4, with
// the log going to the file and to the agent's output: the reply carries
// both, neither the log nor the output shows them, though both reads are
// logged.
TEST_F(E2eRegister, UserNameAndIdReadByNameReachNoLog)
{
    write("/sim/userinfo/UserName", "sub-name-73");
    write("/sim/userinfo/UserId", "sub-id-73");
    start_logging_all(2);
    char name[TR069_MSG_PARAM_VALUE_SIZE] = "", id[TR069_MSG_PARAM_VALUE_SIZE] = "";
    std::string name_path = USER_NAME, id_path = USER_ID;
    char *names[] = {&name_path[0], &id_path[0]}, *values[] = {name, id};
    ASSERT_EQ(getParamVaules_fromTr069(MSG_SENDER_WEB, names, values, 2), 0);
    EXPECT_STREQ(name, "sub-name-73");
    EXPECT_STREQ(id, "sub-id-73");
    for (const std::string &path : {USER_NAME, USER_ID})
        EXPECT_NE(read(msg_test::LOG).find("param path=" + path + ", param value=\n"), std::string::npos)
            << path;
    for (const char *file : {msg_test::LOG, "/out"})
        for (const char *value : {"sub-name-73", "sub-id-73"})
            EXPECT_EQ(read(file).find(value), std::string::npos) << file << ": " << value;
}

// The password form: the Inform carries the password parameter with the
// password as its value; neither the agent's log, its output nor the
// stand-ins' journal holds it, and as a write-only parameter it cannot be
// read back by name (1014).
TEST_F(E2eRegister, PasswordReachesTheAcsInTheInformAndNoLog)
{
    start_logging_all();
    ASSERT_EQ(device_password_register(MSG_SENDER_WEB, SECRET), 0);
    expect_bind_session();
    EXPECT_TRUE(reported(BIND, PASSWORD));
    // The ACS's log masks the value and keeps its digest.
    EXPECT_EQ(acs_eval("[p.get('value_sha256') == __import__('hashlib').sha256(b'" + std::string(SECRET) +
                       "').hexdigest() for m in R if m.get('method') == 'Inform' for p in m['params'] "
                       "if p['name'] == '" + PASSWORD + "']"),
              "[True]");
    char value[TR069_MSG_PARAM_VALUE_SIZE] = "";
    EXPECT_NE(general_set_or_get_one_param(0, MSG_SENDER_WEB, PASSWORD.c_str(), value), 0);
    EXPECT_STREQ(value, "1014");
    for (const char *file : {msg_test::LOG, "/out", "/var/devicelog.log", "/sim/journal"})
        EXPECT_EQ(read(file).find(SECRET), std::string::npos) << file;
    EXPECT_NE(read(msg_test::LOG).find(" Password authentication"), std::string::npos);
}

// Two registrations in a row start one thread. When Times reaches Limit the
// thread resets it after the scaled 180 s and ends; the next registration
// starts a new thread, which forces the next session.
TEST_F(E2eRegister, TimesAtLimitIsResetOnceAndTheNextRegistrationStartsAThread)
{
    start();
    ASSERT_EQ(device_register(MSG_SENDER_WEB, "alice", "ID-1"), 0);
    ASSERT_EQ(device_register(MSG_SENDER_WEB, "alice", "ID-2"), 0);
    expect_bind_session();
    write("/sim/userinfo/Times", "5"); // the limit (default 5)
    ASSERT_TRUE(wait_until([&] { return journal().find("dev_X_UserInfo_Times 1 0") != std::string::npos; },
                           40000))
        << read("/out");
    EXPECT_EQ(read("/sim/userinfo/Times"), "0");
    // A second thread would have seen the limit within one poll of the first.
    EXPECT_EQ(count_of(read("/out"), CLEAR_TEXT), 1u) << read("/out");
    size_t binds = informs_with(BIND);
    ASSERT_EQ(device_register(MSG_SENDER_WEB, "alice", "ID-3"), 0);
    expect_bind_session(binds);
}

// A clear-times thread that cannot be created leaves times_flag 0: the
// registration still answers 0, and the next one creates the thread, which
// forces the session with the BIND event.
TEST_F(E2eRegister, FailedThreadCreationLetsTheNextRegistrationTryAgain)
{
    std::string preload = std::string(CPE_FIXTURE_DIR) + "/libfixture_preload_no_clear_times.so";
    replace_in("/start", "exec ",
               "LD_PRELOAD=" + preload + "\nASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}"
               "verify_asan_link_order=0\nexport LD_PRELOAD ASAN_OPTIONS\nexec ", 0755);
    write("/no_clear_times", "");
    start_logging_all();
    ASSERT_EQ(device_register(MSG_SENDER_WEB, "alice", "ID-1"), 0);
    ASSERT_TRUE(wait_until([&] {
        return read(msg_test::LOG).find("Thread clear_limit create failed") != std::string::npos;
    })) << read(msg_test::LOG);
    std::remove(path("/no_clear_times").c_str());
    ASSERT_EQ(device_register(MSG_SENDER_WEB, "alice", "ID-2"), 0);
    expect_bind_session();
}
