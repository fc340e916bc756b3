// A bounded, seeded fuzz run of the local message server: bursts of random
// records of every message type and command go raw onto the real request
// queue of the real agent, and after each burst a good read by name must be
// answered. Meant for the ASan/UBSan build, where a memory fault ends the
// agent; it runs in every build. CPE_FUZZ_RECORDS sets the number of
// records (default 300), CPE_FUZZ_SEED the seed (default 20260219); a
// failure names both.
#include <gtest/gtest.h>

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <string>
#include <vector>

#include "msg_agent.h"
#include "tr069_msg.h"

using startup_test::env_number;

namespace {

const char SOFTWARE_VERSION[] = "InternetGatewayDevice.DeviceInfo.SoftwareVersion";
const int BURST = 50;
const int GOOD_SENDER = MSG_SENDER_WEB;
const long GOOD_REPLY_TYPE = 12;

// Senders with a reply type, and a few without.
const int SENDERS[] = {2, 3, 4, 5, 6, 7, 8, 9, 18, 20, 22, 24, 26, 28, 30, 32, 40, 1, 10, 33, 99};
// Every message type (the forced Inform, which waits for a session, is
// drawn apart and rarely), and some that are none.
const int TYPES[] = {0, 1, 2, 3, 4, 5, 7, 9, 10, 6, 11, -1};
// Every command of reads and writes but 26, whose reset reboots the device
// (the stand-in ends the agent), and some that are none.
const int COMMANDS[] = {10, 14, 22, 23, 24, 25, 29, 0, 99};
const int BLOCKS[] = {1000, 1001, 1002, 1003, 1004, 1006, 1100, 1102, 1103, 1104, 1105, 1201,
                      1300, 1301, 1302, 1400, 1500, 1501, 20160918, 20161027, 0, 4242};
// Names that reach deep into the handlers. ManagementServer.URL is left out:
// a random URL would send the agent's sessions off the loopback.
const char *const NAMES[] = {
    SOFTWARE_VERSION,
    "InternetGatewayDevice.DeviceInfo.ProvisioningCode",
    "InternetGatewayDevice.ManagementServer.PeriodicInformTime",
    "InternetGatewayDevice.ManagementServer.PeriodicInformInterval",
    "InternetGatewayDevice.ManagementServer.PeriodicInformEnable",
    "InternetGatewayDevice.ManagementServer.Password",
    "InternetGatewayDevice.ManagementServer.ConnectionRequestURL",
    "InternetGatewayDevice.X_KVT_AGENT.CfgSavePeriod",
    "InternetGatewayDevice.X_KVT_AGENT.X_KVT_COM_connect_req_path",
    "InternetGatewayDevice.X_KVT_AGENT.X_KVT_COM_connect_req_port",
    "InternetGatewayDevice.X_KVT_AGENT.X_KVT_COM_inform_status",
    "InternetGatewayDevice.X_KVT_AGENT.X_KVT_COM_acs_ip",
    "get_preconf_path",
    "InternetGatewayDevice.LANDevice.1.LANEthernetInterfaceConfig.1.X_KV_MulticastVlan",
    "InternetGatewayDevice.WANDevice.1.WANConnectionDevice.1.WANIPConnection.1.ExternalIPAddress",
    "InternetGatewayDevice.WANDevice.1.WANConnectionDevice.1.WANIPConnection.",
    "InternetGatewayDevice.A.1.B.2.C.3.D.4.E.5.F",
    "MANAGE_CHANNEL_NOTIFY",
    "IP_CHANGE_NOTIFY",
    "TRACEROUTE_DIAGNOSTIC_COMPLETE_NOTIFY",
    "PPPOE_EMULATOR_COMPLETE_NOTIFY",
    "LOWLAYER_WAN_ACTIVE",
    "GATEWAY_NOTIFY",
    "-level",
    "-mode",
    "-file_size",
    "-module",
    "",
};
const char *const VALUES[] = {"",     "0",    "1",       "-1",      "4294967296",
                              "true", "enable", "disable", "all",     "2024-02-29T12:00:00Z",
                              ",,,,", "%%%",  "voip0",   "1 3 ppp0", "wan1_INTERNET"};

class Fuzzer {
public:
    explicit Fuzzer(unsigned seed) : rng_(seed) {}

    int below(int n) { return (int)(rng_() % (unsigned)n); }
    template <class T, size_t N> T pick(const T (&list)[N]) { return list[below((int)N)]; }

    // One random record into msg; the body size to send.
    size_t record(Tr069Msg &msg)
    {
        memset(&msg, 0, sizeof msg);
        msg.mtype = pick(SENDERS);
        msg.msgType = below(100) == 0 ? (int)MSG_TYPE_FORCE_INFORM : pick(TYPES);
        msg.command = below(8) == 0 ? (int)rng_() : pick(COMMANDS);
        msg.num = below(10) == 0 ? below(17) - 3 : 1 + below(TR069_MSG_MAX_PARAMS);
        msg.reqId = (int)rng_();
        msg.reserved = below(4) == 0 ? (int)rng_() : 0;
        if (msg.msgType == MSG_TYPE_RAW_BLOCK_NOTIFY || msg.msgType == MSG_TYPE_SET_RAW_BLOCK ||
            msg.msgType == MSG_TYPE_GET_RAW_BLOCK)
            block(msg);
        else if (msg.msgType == MSG_TYPE_ALARM)
            bytes(msg.mtext, 16);
        else
            entries(msg);
        return below(10) == 0 ? (size_t)below(TR069_MSG_BODY_SIZE + 1) : TR069_MSG_BODY_SIZE;
    }

private:
    void bytes(char *out, size_t n)
    {
        for (size_t i = 0; i < n; i++)
            out[i] = (char)rng_();
    }
    // A text into a field of width bytes: a listed one, random bytes, or
    // the field filled without a terminator.
    void text(char *field, size_t width, const char *listed)
    {
        int how = below(8);
        if (how < 5)
            snprintf(field, width, "%s", listed);
        else if (how < 7)
            bytes(field, (size_t)below((int)width));
        else
            memset(field, 'A' + below(26), width);
    }
    void entries(Tr069Msg &msg)
    {
        for (Tr069MsgParam &p : msg.param) {
            text(p.paramName, sizeof p.paramName, pick(NAMES));
            text(p.paramValue, sizeof p.paramValue, pick(VALUES));
        }
    }
    void block(Tr069Msg &msg)
    {
        msg.num = below(4) == 0 ? msg.num : 0;
        msg.raw.blockType = below(10) == 0 ? (int)rng_() : pick(BLOCKS);
        size_t n = (size_t)below((int)sizeof msg.raw.block + 1);
        if (below(2) == 0)
            bytes(msg.raw.block, n);
        else
            for (size_t i = 0; i < n; i++) // small numbers and texts, as records hold
                msg.raw.block[i] = (char)(below(3) == 0 ? '0' + below(10) : below(4));
    }

    std::mt19937 rng_;
};

} // namespace

class MsgFuzz : public MsgAgent {
protected:
    // Unscaled: a reply that finds the reply queue full (as it does where
    // the queues cannot grow) is kept for ten tries 20 ms apart, which a
    // scale would shrink below what a busy machine lets this process take
    // it in.
    const char *time_scale() const override { return "1"; }
    int queue(int proj) const { return msgget(ftok((root_ + "/etc").c_str(), proj), 0); }

    // Empties the reply queue (as the clients of the burst would read their
    // replies); true when the good read's reply, id want, was among them
    // (then in good).
    bool take_replies(int want, Tr069Msg &good) const
    {
        Tr069Msg reply;
        bool found = false;
        while (msgrcv(queue(MSG_RSP_QUEUE_PROJ_ID), &reply, TR069_MSG_BODY_SIZE, 0,
                      MSG_NOERROR | IPC_NOWAIT) >= 0) {
            if (reply.mtype == GOOD_REPLY_TYPE && reply.reqId == want) {
                good = reply;
                found = true;
            }
        }
        return found;
    }
    // Takes replies without pause (the server keeps a reply that finds the
    // queue full for 200 ms only) until the good read's reply,
    // id want, came (into good); false when it did not come within ms
    // (stretched by the slowdown).
    bool wait_good_reply(int want, Tr069Msg &good, int ms) const
    {
        auto end = std::chrono::steady_clock::now() +
                   std::chrono::milliseconds(startup_test::slow_ms(ms));
        while (!take_replies(want, good)) {
            if (std::chrono::steady_clock::now() >= end)
                return false;
            usleep(200);
        }
        return true;
    }
    // Puts size bytes of msg's body on the request queue, taking replies
    // while the queue is full; false when it stayed full for 20 s
    // (stretched by the slowdown).
    bool put(const Tr069Msg &msg, size_t size) const
    {
        Tr069Msg ignored;
        auto end = std::chrono::steady_clock::now() +
                   std::chrono::milliseconds(startup_test::slow_ms(20000));
        while (msgsnd(queue(MSG_REQ_QUEUE_PROJ_ID), &msg, size, IPC_NOWAIT) != 0) {
            if (errno != EAGAIN || std::chrono::steady_clock::now() >= end)
                return false;
            take_replies(0, ignored);
            usleep(200);
        }
        return true;
    }
};

TEST_F(MsgFuzz, RandomRecordsNeitherCrashNorStopTheServer)
{
    unsigned seed = (unsigned)env_number("CPE_FUZZ_SEED", 20260219);
    unsigned records = (unsigned)env_number("CPE_FUZZ_RECORDS", 300);
    SCOPED_TRACE("CPE_FUZZ_SEED=" + std::to_string(seed) +
                 " CPE_FUZZ_RECORDS=" + std::to_string(records));
    Fuzzer fuzz(seed);
    Tr069Msg msg;
    for (unsigned sent = 0, burst = 0; sent < records; burst++) {
        for (int i = 0; i < BURST && sent < records; i++, sent++) {
            size_t size = fuzz.record(msg);
            ASSERT_TRUE(put(msg, size)) << "record " << sent << "\n" << read("/out");
        }
        Tr069Msg good = {};
        good.mtype = GOOD_SENDER;
        good.msgType = MSG_TYPE_READ;
        good.command = CMD_OPT_CPEGET;
        good.num = 1;
        good.reqId = 0x7fff0000 + (int)burst;
        strcpy(good.param[0].paramName, SOFTWARE_VERSION);
        ASSERT_TRUE(put(good, TR069_MSG_BODY_SIZE));
        Tr069Msg reply = {};
        ASSERT_TRUE(wait_good_reply(good.reqId, reply, 60000))
            << "burst " << burst << " unanswered\n" << read("/out");
        EXPECT_EQ(reply.result, 0) << "burst " << burst;
        EXPECT_STREQ(reply.param[0].paramName, SOFTWARE_VERSION) << "burst " << burst;
        ASSERT_TRUE(agent_running()) << read("/out");
    }
}
