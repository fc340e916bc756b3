// What keeps the local message service and the agent's start-up going when
// its peers misbehave, seen from outside: replies that nobody reads on a
// full reply queue, a client that takes the client semaphore and stops,
// change notices with values that the data model cannot take, and bad
// settings left in the stored value tree before a start.
#include <gtest/gtest.h>

#include <signal.h>
#include <string.h>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "msg_agent.h"
#include "tr069_msg.h"

using msg_test::field;
using msg_test::LOG;
using startup_test::count_of;
using startup_test::wait_until;

namespace {

const char SOFTWARE_VERSION[] = "InternetGatewayDevice.DeviceInfo.SoftwareVersion";
const char MS[] = "InternetGatewayDevice.ManagementServer.";
const char PROVISIONING_CODE[] = "InternetGatewayDevice.DeviceInfo.ProvisioningCode";
const char CR_USER[] = "cr-user";
const char CR_PASSWORD[] = "cr-secret-58";

int queue_length(int qid)
{
    struct msqid_ds ds;
    return msgctl(qid, IPC_STAT, &ds) == 0 ? (int)ds.msg_qnum : -1;
}

// How long a client polls for its reply at the time scale scale, in ms:
// 3000 sleeps of 20 ms, each scaled and at least 1 ms.
long reply_timeout_ms(const std::string &scale)
{
    return 3000L * std::max(1L, 20L / std::max(1L, atol(scale.c_str())));
}

} // namespace

class E2eMsgReliability : public MsgAgent {
protected:
    std::vector<std::string> sandbox_args() const override
    {
        return {"--cr-user", CR_USER, "--cr-password", CR_PASSWORD};
    }
    int queue(int proj) const { return msgget(ftok((root_ + "/etc").c_str(), proj), 0); }

    // The HTTP status of a Digest connection request by curl from 127.0.0.2
    // (the server drops requests from the management address) (0: none).
    int connection_request() const
    {
        std::string url = "http://127.0.0.1:" + std::to_string(cr_port_) + "/tr069";
        std::string userpass = std::string(CR_USER) + ":" + CR_PASSWORD;
        run_in_child([&] {
            execlp("curl", "curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", "--noproxy", "*",
                   "--max-time", "20", "--interface", "127.0.0.2", "--digest", "-u", userpass.c_str(), url.c_str(), nullptr);
            return 127;
        }, path("/curl.out"));
        std::string code = read("/curl.out");
        return code.empty() ? 0 : std::stoi(code);
    }
    // Runs the test client with args like ask(), but gives it at most ms to
    // end (it is then killed); its output, "<hung>" when it was killed.
    std::string ask_within(const std::vector<std::string> &args, int ms) const
    {
        std::vector<std::string> argv = {msg_test::TOOL};
        argv.insert(argv.end(), args.begin(), args.end());
        pid_t pid = start_child_program(argv, path("/tool.out"),
                                        {{"CPE_ROOT", root_}, {"CPE_TIME_SCALE", scale_}});
        if (!wait_until([&] { return waitpid(pid, nullptr, WNOHANG) == pid; }, ms)) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
            return "<hung>";
        }
        return read("/tool.out");
    }
    bool inform_with(const std::string &event) const
    {
        for (const std::string &events : inform_events())
            if (events.find(event) != std::string::npos)
                return true;
        return false;
    }
};

// Two replies that nobody reads fill the reply queue (lowered to two
// messages, as a device's small default would hold); a third reply is
// dropped instead of stopping the server under the lock that the sessions
// take, so a connection request still gets its session. Once the unread
// replies have waited past twice the clients' reply time-out, the server
// removes them and a read by name is answered again.
TEST_F(E2eMsgReliability, RepliesNobodyReadsDoNotStopTheAgent)
{
    int req = queue(MSG_REQ_QUEUE_PROJ_ID), rsp = queue(MSG_RSP_QUEUE_PROJ_ID);
    struct msqid_ds ds;
    ASSERT_EQ(msgctl(rsp, IPC_STAT, &ds), 0);
    ds.msg_qbytes = 2 * TR069_MSG_BODY_SIZE;
    ASSERT_EQ(msgctl(rsp, IPC_SET, &ds), 0);

    size_t before = handled();
    Tr069Msg msg = {};
    msg.mtype = 3; // replies of type 11, which no one polls for
    msg.msgType = MSG_TYPE_READ;
    msg.command = CMD_OPT_CPEGET;
    msg.num = 1;
    strcpy(msg.param[0].paramName, SOFTWARE_VERSION);
    for (int id : {101, 102, 103}) {
        msg.reqId = id;
        ASSERT_EQ(msgsnd(req, &msg, TR069_MSG_BODY_SIZE, IPC_NOWAIT), 0) << strerror(errno);
    }
    auto queued = std::chrono::steady_clock::now();
    ASSERT_TRUE(wait_until([&] { return handled() == before + 3; })) << read(LOG);
    EXPECT_EQ(queue_length(rsp), 2);
    EXPECT_NE(read(LOG).find("(request 103) dropped"), std::string::npos);

    // The connection-request server answers once the start has found the
    // management address; the boot session's end says it has.
    ASSERT_TRUE(wait_until([&] { return sessions_ended() >= 1; }, 40000)) << read(LOG);
    EXPECT_EQ(connection_request(), 200);
    EXPECT_TRUE(wait_until([&] { return inform_with("6 CONNECTION REQUEST"); })) << read(LOG);

    std::this_thread::sleep_until(queued + std::chrono::milliseconds(2 * reply_timeout_ms(scale_) + 500));
    std::string out = ask({SOFTWARE_VERSION});
    EXPECT_EQ(field(out, "rc"), "0") << out << read(LOG);
    EXPECT_EQ(field(out, "result"), "0") << out;
    EXPECT_NE(read(LOG).find("2 stale replies of type 11 removed"), std::string::npos);
    EXPECT_TRUE(agent_running());
}

// A process that takes the client semaphore and stops holds up every other
// request no longer than a reply would take (1003 then); once it goes on
// and gives the semaphore back, requests go through again.
TEST_F(E2eMsgReliability, AStoppedSemaphoreHolderCostsOthers1003NotTheirThread)
{
    pid_t holder = fork();
    if (holder == 0) {
        int semid = -1;
        if (SemaphoreInit("/etc", &semid, MSG_CLIENT_SEM_PROJ_ID) != 0 || GetSemaphore(semid) != 0)
            _exit(1);
        raise(SIGSTOP);
        _exit(ReleaseSemaphore(semid) == 0 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(holder, &status, WUNTRACED), holder);
    ASSERT_TRUE(WIFSTOPPED(status));

    std::string out = ask_within({SOFTWARE_VERSION}, 4 * (int)reply_timeout_ms(scale_));
    // The failure text has no line end of its own.
    EXPECT_NE(out.find("get Semaphore failedrc=" + std::to_string(MSG_ERR_SEND)), std::string::npos)
        << out;

    kill(holder, SIGCONT);
    EXPECT_EQ(wait_child_status(holder), 0);
    out = ask({SOFTWARE_VERSION});
    EXPECT_EQ(field(out, "rc"), "0") << out;
    EXPECT_EQ(field(out, "result"), "0") << out;
}

// A changed-value notice's entries pass the type checks of a write by name
// one by one: a time, a number and a switch that do not parse are refused
// (logged) and not stored, the valid entry beside them is stored and
// notified; the agent starts again on what it saved.
TEST_F(E2eMsgReliability, NoticeValuesPassTheChecksOfAWriteByName)
{
    const std::string time = std::string(MS) + "PeriodicInformTime";
    const std::string interval = std::string(MS) + "PeriodicInformInterval";
    const std::string enable = std::string(MS) + "PeriodicInformEnable";
    ASSERT_TRUE(send_notice(MSG_TYPE_CHANGED_VALUE_NOTIFY,
                            {time + "=,,,,", interval + "=12x", enable + "=maybe",
                             std::string(PROVISIONING_CODE) + "=PC-19"}));
    ASSERT_TRUE(wait_until([&] { return inform_with("4 VALUE CHANGE"); })) << read(LOG);
    EXPECT_TRUE(reported("4 VALUE CHANGE", PROVISIONING_CODE));
    for (const std::string &name : {time, interval, enable})
        EXPECT_NE(read(LOG).find(" set param=" + name + "  value ="), std::string::npos) << name;

    ASSERT_EQ(stop_agent(), 0);
    EXPECT_EQ(saved_value(time), "0001-01-01T00:00:00Z");
    EXPECT_EQ(saved_value(interval), "3600");
    EXPECT_EQ(saved_value(enable), "0");
    EXPECT_EQ(saved_value(PROVISIONING_CODE), "PC-19");

    size_t sessions = sessions_ended();
    start_agent();
    EXPECT_TRUE(wait_until([&] { return sessions_ended() > sessions; })) << read("/out");
}

// Settings in the stored value tree that the agent cannot use do not stop
// its start: a PeriodicInformTime that does not parse is taken as unset,
// and with an ACS URL that does not resolve the agent keeps running and
// tries again (logged) until a good URL comes.
TEST_F(E2eMsgReliability, BadStoredSettingsDoNotStopTheStart)
{
    std::string acs = acs_eval("R[0]['url']");
    ASSERT_EQ(stop_agent(), 0);
    replace_in(startup_test::MIB, "<param name=\"PeriodicInformTime\">0001-01-01T00:00:00Z<",
               "<param name=\"PeriodicInformTime\">,,,,<");
    set_acs_url("%%%");
    size_t tries = count_of(read(LOG), "dev_get_acs_ip_path() failure.");

    start_agent();
    EXPECT_TRUE(wait_until([&] { return ready_count() == 2; })) << read("/out");
    EXPECT_TRUE(wait_until(
        [&] { return count_of(read(LOG), "dev_get_acs_ip_path() failure.") >= tries + 2; }))
        << read(LOG);
    EXPECT_TRUE(agent_running());
    EXPECT_NE(read(LOG).find("PeriodicInformTime ,,,, is not valid: taken as unset"),
              std::string::npos);

    size_t sessions = sessions_ended();
    ASSERT_TRUE(send_notice(MSG_TYPE_CHANGED_VALUE_NOTIFY, {std::string(MS) + "URL=" + acs}));
    EXPECT_TRUE(wait_until([&] { return sessions_ended() > sessions; })) << read(LOG);
    EXPECT_TRUE(inform_with("0 BOOTSTRAP"));
}
