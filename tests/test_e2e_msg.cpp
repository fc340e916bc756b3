// The local message protocol end to end: the real agent on a sample-gateway
// root serves requests that a second process (tools/tr069_msg_tool, linked
// with libtr069_msgClient.so) and raw messages put on the real queues.
#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/wait.h>

#include <string>
#include <utility>
#include <vector>

#include "held_port.h"
#include "msg_agent.h"
#include "tr069_msg.h"

using startup_test::count_of;
using startup_test::wait_until;

using msg_test::field;
using msg_test::LOG;
using msg_test::READY;

namespace {

const char SOFTWARE_VERSION[] = "InternetGatewayDevice.DeviceInfo.SoftwareVersion";

key_t host_key(const std::string &root, int proj) { return ftok((root + "/etc").c_str(), proj); }

int queue_length(int qid)
{
    struct msqid_ds ds;
    return msgctl(qid, IPC_STAT, &ds) == 0 ? (int)ds.msg_qnum : -1;
}

} // namespace

class E2eMsg : public MsgAgent {
protected:
    // Puts size bytes of msg's body on the request queue, waiting while it is
    // full (the system may keep it at its default size).
    void inject(const Tr069Msg &msg, size_t size) const
    {
        int qid = msgget(host_key(root_, MSG_REQ_QUEUE_PROJ_ID), 0);
        ASSERT_GE(qid, 0);
        ASSERT_EQ(msgsnd(qid, &msg, size, 0), 0) << strerror(errno);
    }
};

// Requests of several types and commands from several senders: each is
// answered on its sender's reply type with its own request number and its
// handler's result (a write of a read-only value, a logger set without
// "-module", raw blocks of no known type, an unknown command).
TEST_F(E2eMsg, RequestsAreAnsweredOnTheSendersReplyType)
{
    struct Case {
        const char *sender, *type, *command, *mtype, *result;
    } cases[] = {
        {"4", "0", "24", "12", "0"},     {"3", "1", "10", "11", "-1"},
        {"40", "5", "0", "41", "-1"},    {"20", "9", "0", "21", "-1000"},
        {"18", "10", "0", "19", "-1000"}, {"4", "1", "99", "12", "1010"},
    };
    std::string last_req;
    for (const Case &c : cases) {
        std::string out = ask({"--sender", c.sender, "--type", c.type, "--command", c.command,
                               SOFTWARE_VERSION});
        SCOPED_TRACE(out);
        EXPECT_EQ(field(out, "rc"), "0");
        EXPECT_EQ(field(out, "mtype"), c.mtype);
        EXPECT_EQ(field(out, "type"), c.type);
        EXPECT_EQ(field(out, "command"), c.command);
        EXPECT_EQ(field(out, "result"), c.result);
        EXPECT_EQ(field(out, "num"), "1");
        // Every process numbers its requests apart from the others.
        EXPECT_NE(field(out, "reqId"), last_req);
        EXPECT_GT(atol(field(out, "reqId").c_str()), 0);
        last_req = field(out, "reqId");
    }
}

// Entry counts out of 1 to 11 get 1002, unterminated texts are cut to their
// widths, and a sender without a reply type is refused by the client.
TEST_F(E2eMsg, BadRequestsFromAClientGetAClearCode)
{
    struct Case {
        std::vector<std::string> args;
        const char *rc, *result;
    } cases[] = {
        {{"--num", "0", SOFTWARE_VERSION}, "0", "1002"},
        {{"--num", "12", SOFTWARE_VERSION}, "0", "1002"},
        {{"--type", "1", "--command", "10", "--num", "-5", SOFTWARE_VERSION}, "0", "1002"},
        {{"--fill", "a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k"}, "0", "-1"},
        {{"--sender", "10", SOFTWARE_VERSION}, "1011", "<none>"},
        {{"--sender", "0", SOFTWARE_VERSION}, "1011", "<none>"},
    };
    for (const Case &c : cases) {
        std::string out = ask(c.args);
        SCOPED_TRACE(out);
        EXPECT_EQ(field(out, "rc"), c.rc);
        EXPECT_EQ(field(out, "result"), c.result);
    }
    EXPECT_TRUE(agent_running());
}

// Messages that no client library would send, put on the request queue
// directly: a sender without a reply type, types 6 and 11, a notice, a body
// larger than the record and one shorter than the header (from another
// sender, so that the first reply is not taken as older of its type). Only
// the two read requests are answered; the server goes on.
TEST_F(E2eMsg, MalformedMessagesAreAnsweredOnceOrDroppedAndTheServerGoesOn)
{
    size_t before = handled();
    static char big[sizeof(Tr069Msg) + 100]; // within the system's 8192-byte limit
    Tr069Msg msg = {};
    msg.mtype = 10; // no reply type
    msg.num = 1;
    inject(msg, TR069_MSG_BODY_SIZE);
    msg.mtype = MSG_SENDER_WEB;
    for (int type : {6, 11, (int)MSG_TYPE_VALUE_CHANGED}) {
        msg.msgType = type;
        inject(msg, TR069_MSG_BODY_SIZE);
    }
    Tr069Msg *large = (Tr069Msg *)big;
    memset(big, 'A', sizeof big);
    large->mtype = MSG_SENDER_WEB;
    large->msgType = MSG_TYPE_READ;
    large->command = CMD_OPT_CPEGET;
    large->num = 1;
    large->reqId = 77;
    inject(*large, sizeof big - sizeof(long));
    msg = {};
    msg.mtype = 3; // type 0 and num 0 read from the zero-filled rest
    inject(msg, 2);
    ASSERT_TRUE(wait_until([&] { return handled() == before + 6; })) << read(LOG);

    int rsp = msgget(host_key(root_, MSG_RSP_QUEUE_PROJ_ID), 0);
    EXPECT_EQ(queue_length(rsp), 2);
    std::vector<std::pair<long, int>> results;
    Tr069Msg reply;
    while (msgrcv(rsp, &reply, TR069_MSG_BODY_SIZE, 0, IPC_NOWAIT) >= 0)
        results.push_back({reply.mtype, reply.result});
    EXPECT_EQ(results, (std::vector<std::pair<long, int>>{{12, -1}, {11, MSG_ERR_PARAM_NUM}}));
    EXPECT_NE(read(LOG).find("can't  find receiver by sender  10"), std::string::npos);

    std::string out = ask({SOFTWARE_VERSION});
    EXPECT_EQ(field(out, "rc"), "0") << out;
    EXPECT_TRUE(agent_running());
}

// A late reply of an earlier request waiting on the reply queue is removed
// before the next request is sent; the client takes only its own reply.
TEST_F(E2eMsg, AStaleReplyIsNotTakenForTheNextOne)
{
    int rsp = msgget(host_key(root_, MSG_RSP_QUEUE_PROJ_ID), 0);
    Tr069Msg stale = {};
    stale.mtype = 12;
    stale.result = 4242;
    stale.reqId = 5;
    ASSERT_EQ(msgsnd(rsp, &stale, TR069_MSG_BODY_SIZE, IPC_NOWAIT), 0);
    std::string out = ask({SOFTWARE_VERSION});
    EXPECT_EQ(field(out, "result"), "0") << out;
    EXPECT_EQ(queue_length(rsp), 0);
}

// A second sandbox has queues of its own: each agent serves only the
// requests of clients on its root.
TEST_F(E2eMsg, TwoSandboxesDoNotShareQueues)
{
    std::string other = root_ + "/other";
    HeldPort cr_port;
    ASSERT_EQ(run_command({std::string(CPE_SOURCE_DIR) + "/tools/sandbox", other, "--build",
                           CPE_BUILD_DIR, "--acs-url", "http://127.0.0.1:9/acs", "--cr-port",
                           std::to_string(cr_port.take())},
                          root_ + "/other.out"),
              0);
    std::ofstream(other + "/sim/wan_services")
        << "mode=2 name=1_TR069_INTERNET_R_VID_ ip=127.0.0.1 mask=255.0.0.0 gw=127.0.0.254 ifname=lo\n";
    pid_t second = start_child_program({other + "/start"}, other + "/out",
                                       {{"CPE_ROOT", other}, {"CPE_TIME_SCALE", startup_test::TIME_SCALE}});
    auto other_log = [&] {
        std::ifstream in(other + LOG);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    };
    bool ready = wait_until([&] { return other_log().find(READY) != std::string::npos; });
    EXPECT_TRUE(ready);
    if (ready) {
        EXPECT_NE(host_key(root_, MSG_REQ_QUEUE_PROJ_ID), host_key(other, MSG_REQ_QUEUE_PROJ_ID));
        size_t mine = handled();
        EXPECT_EQ(field(ask({SOFTWARE_VERSION}, other), "rc"), "0");
        EXPECT_EQ(field(ask({SOFTWARE_VERSION}, other), "rc"), "0");
        EXPECT_TRUE(wait_until([&] { return count_of(other_log(), "after Msg process") == 2; }));
        EXPECT_EQ(handled(), mine);
        EXPECT_EQ(field(ask({SOFTWARE_VERSION}), "rc"), "0");
        EXPECT_TRUE(wait_until([&] { return handled() == mine + 1; }));
        EXPECT_EQ(count_of(other_log(), "after Msg process"), 2u);
    }
    kill(second, SIGKILL);
    waitpid(second, nullptr, 0);
    remove_local_ipc(other);
}

// A client that dies holding the client semaphore gives it back; the next
// request goes through.
TEST_F(E2eMsg, AClientKilledWhileHoldingTheSemaphoreDoesNotBlockTheNext)
{
    int rc = run_in_child([] {
        int semid = -1;
        if (SemaphoreInit("/etc", &semid, MSG_CLIENT_SEM_PROJ_ID) != 0 || GetSemaphore(semid) != 0)
            return 1;
        _exit(0); // no release
    });
    ASSERT_EQ(rc, 0);
    std::string out = ask({SOFTWARE_VERSION});
    EXPECT_EQ(field(out, "rc"), "0") << out;
}

// A new start removes the queues of the last one with what waited on them;
// clients open the queues by key and reach the new ones.
TEST_F(E2eMsg, ARestartReplacesTheQueuesAndTheirMessages)
{
    kill(agent_, SIGKILL);
    waitpid(agent_, nullptr, 0);
    int old_qid = msgget(host_key(root_, MSG_REQ_QUEUE_PROJ_ID), 0);
    Tr069Msg msg = {};
    msg.mtype = MSG_SENDER_WEB;
    msg.num = 1;
    inject(msg, TR069_MSG_BODY_SIZE);
    start_agent();
    ASSERT_TRUE(wait_until([&] { return count_of(read(LOG), READY) == 2; })) << read("/out");
    EXPECT_NE(msgget(host_key(root_, MSG_REQ_QUEUE_PROJ_ID), 0), old_qid);
    std::string out = ask({SOFTWARE_VERSION});
    EXPECT_EQ(field(out, "rc"), "0") << out;
    EXPECT_TRUE(wait_until([&] { return handled() == 1; }));
}
