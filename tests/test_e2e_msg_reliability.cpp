// What keeps the local message service and the agent's start-up going when
// its peers misbehave, seen from outside: replies that nobody reads on a
// full reply queue, a program that sends requests and never reads their
// replies, a client that takes the client semaphore and stops or dies,
// change notices with values that the data model cannot take, and bad
// settings left in the stored value tree before a start.
#include <gtest/gtest.h>

#include <signal.h>
#include <string.h>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/sem.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "msg_agent.h"
#include "tr069_msgClient.h"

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

// Lowers the queue qid to two messages, as a device's small default would
// hold; true when done.
bool hold_two_messages(int qid)
{
    struct msqid_ds ds;
    if (msgctl(qid, IPC_STAT, &ds) != 0)
        return false;
    ds.msg_qbytes = 2 * TR069_MSG_BODY_SIZE;
    return msgctl(qid, IPC_SET, &ds) == 0;
}

// A read by name of the software version from sender, as a program that
// bypasses the client library sends it.
Tr069Msg read_request(long sender)
{
    Tr069Msg msg = {};
    msg.mtype = sender;
    msg.msgType = MSG_TYPE_READ;
    msg.command = CMD_OPT_CPEGET;
    msg.num = 1;
    strcpy(msg.param[0].paramName, SOFTWARE_VERSION);
    return msg;
}

// Removes the waiting messages of type from the queue qid; how many.
int take_all(int qid, long type)
{
    Tr069Msg msg;
    int n = 0;
    while (msgrcv(qid, &msg, TR069_MSG_BODY_SIZE, type, MSG_NOERROR | IPC_NOWAIT) >= 0)
        n++;
    return n;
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
        std::string max_time = std::to_string(startup_test::slow_ms(20000) / 1000);
        run_in_child([&] {
            execlp("curl", "curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", "--noproxy", "*",
                   "--max-time", max_time.c_str(),
                   "--interface", "127.0.0.2", "--digest", "-u", userpass.c_str(), url.c_str(), nullptr);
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
    bool inform_with(const std::string &event) const { return find_inform(event) >= 0; }
};

// Two replies that nobody reads, of two reply types, fill the reply queue
// (lowered to two messages); a third reply, of a third type, is dropped
// instead of stopping the server under the lock that the sessions take, so
// a connection request still gets its session. Once the unread replies have
// waited past the clients' reply time-out, the server removes them and a
// read by name is answered again.
TEST_F(E2eMsgReliability, RepliesNobodyReadsDoNotStopTheAgent)
{
    int req = queue(MSG_REQ_QUEUE_PROJ_ID), rsp = queue(MSG_RSP_QUEUE_PROJ_ID);
    ASSERT_TRUE(hold_two_messages(rsp)) << strerror(errno);
    // A session's end sweeps stale replies: the replies go in once the
    // start's sessions are over, so that only the time-out removes them.
    // The connection-request server answers once the start has found the
    // management address; the boot session's end says it has.
    ASSERT_TRUE(wait_idle()) << read(LOG);

    size_t before = handled();
    // Replies of types 11, 13 and 14, which no one polls for.
    for (auto [sender, id] : {std::pair<long, int>{3, 101}, {5, 102}, {6, 103}}) {
        Tr069Msg msg = read_request(sender);
        msg.reqId = id;
        ASSERT_EQ(msgsnd(req, &msg, TR069_MSG_BODY_SIZE, IPC_NOWAIT), 0) << strerror(errno);
    }
    auto queued = std::chrono::steady_clock::now();
    ASSERT_TRUE(wait_until([&] { return handled() == before + 3; })) << read(LOG);
    EXPECT_EQ(queue_length(rsp), 2);
    EXPECT_NE(read(LOG).find("(request 103) dropped"), std::string::npos);

    EXPECT_EQ(connection_request(), 200);
    EXPECT_TRUE(wait_until([&] { return inform_with("6 CONNECTION REQUEST"); })) << read(LOG);

    std::this_thread::sleep_until(
        queued + std::chrono::milliseconds(reply_timeout_ms(scale_) + startup_test::slow_ms(500)));
    std::string out = ask({SOFTWARE_VERSION});
    EXPECT_EQ(field(out, "rc"), "0") << out << read(LOG);
    EXPECT_EQ(field(out, "result"), "0") << out;
    for (int type : {11, 13})
        EXPECT_NE(read(LOG).find("1 stale replies of type " + std::to_string(type) + " removed"),
                  std::string::npos)
            << type;
    EXPECT_TRUE(agent_running());
}

// A program that sends a read by name every (scaled) second and never reads
// the replies, beside a program that reads by name: only the newest unread
// reply waits, so the reply queue (lowered to two messages) keeps room and
// every read is answered. The silent program sends only while the request
// queue is empty: without the right to raise it, that queue holds two
// messages too, and a server held up by a session must not leave the
// reader's request without room.
TEST_F(E2eMsgReliability, AProgramThatNeverReadsLeavesTheOthersAnswered)
{
    // A log that does not rotate keeps the count of handled messages.
    size_t before = handled() + 1;
    setTr069Logger(3, 2, 4096, "all");
    ASSERT_TRUE(wait_until([&] { return handled() == before; })) << read(LOG);
    int req = queue(MSG_REQ_QUEUE_PROJ_ID), rsp = queue(MSG_RSP_QUEUE_PROJ_ID);
    ASSERT_TRUE(hold_two_messages(rsp)) << strerror(errno);
    std::atomic<bool> stop{false};
    std::atomic<int> sent{0};
    std::thread silent([&] {
        Tr069Msg msg = read_request(3); // replies of type 11
        while (!stop) {
            msg.reqId = 1000 + sent;
            if (queue_length(req) == 0 && msgsnd(req, &msg, TR069_MSG_BODY_SIZE, IPC_NOWAIT) == 0)
                sent++;
            std::this_thread::sleep_for(std::chrono::milliseconds(1000 / atol(scale_.c_str())));
        }
    });
    // Two unread replies would fill the queue.
    EXPECT_TRUE(wait_until([&] { return handled() >= before + 3; })) << read(LOG);
    int reads = 0, answered = 0;
    std::string out;
    while (reads < 13) {
        reads++;
        out = ask({SOFTWARE_VERSION});
        if (field(out, "rc") != "0" || field(out, "result") != "0")
            break; // the next read would wait its whole time-out too
        answered++;
    }
    stop = true;
    silent.join();
    EXPECT_EQ(answered, 13) << out << read(LOG);
    ASSERT_TRUE(wait_until([&] { return handled() == before + reads + sent; })) << read(LOG);
    EXPECT_EQ(take_all(rsp, 11), 1);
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

// A process that takes the client semaphore without undo and dies leaves
// it taken: the next request, once its wait has run out, finds the holder
// gone, gives the semaphore back and is answered; afterwards the semaphore
// is free, and counted once.
TEST_F(E2eMsgReliability, ASemaphoreHolderThatDiedWithoutUndoCostsOneWait)
{
    pid_t holder = fork();
    if (holder == 0) {
        int semid = -1;
        struct sembuf take = {0, -1, 0}; // no SEM_UNDO
        if (SemaphoreInit("/etc", &semid, MSG_CLIENT_SEM_PROJ_ID) != 0 || semop(semid, &take, 1) != 0)
            _exit(1);
        raise(SIGSTOP);
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(holder, &status, WUNTRACED), holder);
    ASSERT_TRUE(WIFSTOPPED(status));
    kill(holder, SIGKILL);
    ASSERT_EQ(waitpid(holder, &status, 0), holder);

    std::string out = ask_within({SOFTWARE_VERSION}, 4 * (int)reply_timeout_ms(scale_));
    EXPECT_EQ(field(out, "rc"), "0") << out;
    EXPECT_EQ(field(out, "result"), "0") << out;
    EXPECT_NE(out.find("sem holder " + std::to_string(holder) + " is gone"), std::string::npos) << out;
    int semid = -1;
    ASSERT_EQ(SemaphoreInit("/etc", &semid, MSG_CLIENT_SEM_PROJ_ID), 0);
    EXPECT_EQ(semctl(semid, 0, GETVAL), 1);
    out = ask({SOFTWARE_VERSION});
    EXPECT_EQ(field(out, "rc"), "0") << out;
    EXPECT_EQ(out.find("is gone"), std::string::npos) << out;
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
