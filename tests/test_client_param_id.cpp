// The client's numeric parameter ids: the table from id to voice-service
// path, bounded copies of a path, the calls by id on the wire (against a
// stand-in for the agent's queues) with their argument checks, which
// refuse before anything is sent, and those calls against the real agent.
#include <gtest/gtest.h>

#include <pthread.h>
#include <string.h>

#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "fake_msg_agent.h"
#include "msg_agent.h"
#include "test_sandbox.h"
#include "tr069_msgClient.h"

namespace {

const std::string ROOT = "InternetGatewayDevice.Services.VoiceService.1.";
const std::string VP = ROOT + "VoiceProfile.1.";
const std::string LINE1 = VP + "Line.1.";
const std::string LINE2 = VP + "Line.2.";

std::string path_of(unsigned id, int *rc = nullptr)
{
    char buf[PARAM_ID_PATH_SIZE] = "untouched";
    int r = getParamNameByID(id, buf, sizeof buf);
    if (rc)
        *rc = r;
    return buf;
}

} // namespace

// The first and last id of every group of the table, the unassigned range
// and the ids beyond the closing entry.
TEST(ClientParamId, IdsResolveToTheirVoicePaths)
{
    struct Case {
        unsigned id;
        std::string path; // "" for an id without one
    } cases[] = {
        {0, VP + "Enable"},
        {6, VP + "DigitMap"},
        {7, VP + "X_KV_DigitMapMatchMode"},
        {17, VP + "X_KV_NoAnswerTimer"},
        {18, VP + "FaxT38.Enable"},
        {19, VP + "X_KV_FaxCtrlMode"},
        {20, VP + "SIP.ProxyServer"},
        {25, VP + "SIP.X_KV_Standby-ProxyServerTransport"},
        {31, VP + "SIP.X_KV_Standby-RegistrarServerTransport"},
        {35, VP + "SIP.X_KV_Standby-OutboundProxyPort"},
        {37, VP + "SIP.X_KV_802-1pMark"},
        {42, VP + "SIP.X_KV_SessionUpdateTimer"},
        {48, VP + "SIP.RegistrationPeriod"},
        {49, LINE1 + "SIP.AuthUserName"},
        {51, LINE1 + "SIP.URI"},
        {52, LINE1 + "VoiceProcessing.TransmitGain"},
        {56, LINE1 + "VoiceProcessing.EchoCancellationTail"},
        {57, LINE2 + "SIP.AuthUserName"},
        {58, LINE2 + "SIP.AuthPassword"},
        {60, LINE2 + "VoiceProcessing.TransmitGain"},
        {64, LINE2 + "VoiceProcessing.EchoCancellationTail"},
        {65, LINE1 + "Codec.List.1.Codec"},
        {69, LINE1 + "Codec.List.2.Priority"},
        {79, LINE1 + "Codec.List.5.PacketizationPeriod"},
        {80, LINE1 + "CallingFeatures.CallWaitingEnable"},
        {81, LINE1 + "CallingFeatures.CallerIDEnable"},
        {82, LINE1 + "X_KV_IMS.three-party-service"},
        {83, LINE2 + "Codec.List.1.Codec"},
        {94, LINE2 + "Codec.List.4.PacketizationPeriod"},
        {97, LINE2 + "Codec.List.5.PacketizationPeriod"},
        {99, LINE2 + "CallingFeatures.CallerIDEnable"},
        {100, LINE2 + "X_KV_IMS.three-party-service"},
        {101, ROOT + "PhyInterface.1.X_KV_Extend.HookFlashUpTime"},
        {103, ROOT + "PhyInterface.1.X_KV_Extend.ReversePolePulse"},
        {104, VP + "RTP.TelephoneEventPayloadType"},
        {105, VP + "RTP.Redundancy.PayloadType"},
        {106, VP + "RTP.DSCPMark"},
        {107, VP + "X_KV_H248.MediaGatewayControler"},
        {111, VP + "X_KV_H248.MediaGatewayPort"},
        {116, VP + "X_KV_H248.RTPPrefix"},
        {119, VP + "X_KV_H248.EphemeralTermIDStart"},
        {123, VP + "X_KV_H248.PhysicalTermIDStart"},
        {124, LINE1 + "X_KV_H248.PhysicalTermID"},
        {125, VP + "X_KV_H248.HeartbeatMode"},
        {127, VP + "X_KV_H248.HeartbeatCycle"},
        {128, VP + "X_KV_CallIdMode"},
        {129, LINE1 + "Enable"},
        {130, LINE2 + "Enable"},
        {131, LINE2 + "X_KV_H248.PhysicalTermID"},
        {132, LINE1 + "CallingFeatures.X_KV_HotlineEnable"},
        {134, LINE1 + "CallingFeatures.X_KV_HotlineTimer"},
        {135, LINE2 + "CallingFeatures.X_KV_HotlineEnable"},
        {137, LINE2 + "CallingFeatures.X_KV_HotlineTimer"},
        {138, LINE1 + "Codec.List.1.SilenceSuppression"},
        {142, LINE1 + "Codec.List.5.SilenceSuppression"},
        {143, LINE2 + "Codec.List.1.SilenceSuppression"},
        {147, LINE2 + "Codec.List.5.SilenceSuppression"},
        {148, ""},
        {163, ""},
        {164, ROOT + "PhyInterface.1.X_KV_Extend.OnHookConfirmTime"},
        {165, ""},
        {166, ""},
        {511, ""},
        {0xffffffffu, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.id);
        int rc = -1;
        std::string got = path_of(c.id, &rc);
        EXPECT_EQ(rc, c.path.empty() ? MSG_ERR_BAD_PARAM_ID : 0);
        EXPECT_EQ(got, c.path.empty() ? "untouched" : c.path);
    }
}

// Every assigned id has a path of its own under the voice service; the
// closing entry holds its id and no path; nothing lies beyond it.
TEST(ClientParamId, TheTableHoldsOnePathPerIdAndAClosingEntry)
{
    init_param_name_path();
    EXPECT_EQ(is_path_init, 1);
    std::set<std::string> seen;
    for (unsigned id = 0; id <= 164; ++id) {
        SCOPED_TRACE(id);
        bool assigned = id < 148 || id == 164;
        const ParamNamePath &e = param_name_path[id];
        EXPECT_EQ(e.ulId, assigned ? id : 0u);
        std::string p = e.path;
        EXPECT_EQ(!p.empty(), assigned);
        if (assigned) {
            EXPECT_EQ(p.rfind(ROOT, 0), 0u);
            EXPECT_TRUE(seen.insert(p).second) << p;
        }
    }
    EXPECT_EQ(param_name_path[PARAM_ID_MAX].ulId, (uint32_t)PARAM_ID_MAX);
    EXPECT_STREQ(param_name_path[PARAM_ID_MAX].path, "");
    for (unsigned id = PARAM_ID_MAX + 1; id < PARAM_ID_TABLE_SIZE; ++id)
        ASSERT_TRUE(param_name_path[id].ulId == 0 && param_name_path[id].path[0] == '\0') << id;
}

// A path is cut to the buffer's size less one and always terminated; a
// buffer of no size, or none, is refused.
TEST(ClientParamId, APathIsCopiedIntoTheCallersSize)
{
    for (int size : {1, 10, 69, 70}) {
        SCOPED_TRACE(size);
        std::vector<char> buf((size_t)size, 'x'); // exact size: an overrun is caught
        ASSERT_EQ(getParamNameByID(0, buf.data(), size), 0);
        EXPECT_EQ(std::string(buf.data()), (VP + "Enable").substr(0, (size_t)size - 1));
    }
    char buf[8] = "keep";
    EXPECT_EQ(getParamNameByID(0, buf, 0), MSG_ERR_BAD_PARAM_ID);
    EXPECT_EQ(getParamNameByID(0, buf, -1), MSG_ERR_BAD_PARAM_ID);
    EXPECT_STREQ(buf, "keep");
    EXPECT_EQ(getParamNameByID(0, nullptr, 10), MSG_ERR_BAD_PARAM_ID);
}

// Lookups that start together, before the table is filled, all see it
// whole (run alone, this test makes the first use of the table).
TEST(ClientParamId, LookupsDuringTheFirstFillingWaitForIt)
{
    const int threads = 8;
    pthread_barrier_t start;
    pthread_barrier_init(&start, nullptr, threads);
    std::vector<std::string> got(threads);
    std::vector<std::thread> pool;
    for (int i = 0; i < threads; ++i)
        pool.emplace_back([&, i] {
            pthread_barrier_wait(&start);
            got[i] = path_of(i % 2 ? 164 : 147);
        });
    for (std::thread &t : pool)
        t.join();
    pthread_barrier_destroy(&start);
    for (int i = 0; i < threads; ++i)
        EXPECT_EQ(got[i], i % 2 ? ROOT + "PhyInterface.1.X_KV_Extend.OnHookConfirmTime"
                                : LINE2 + "Codec.List.5.SilenceSuppression");
}

// The calls by id on the wire, against a stand-in for the agent's queues.
class ClientParamIdCalls : public FakeAgentTest {};

// A write by id sends the ids' paths with the caller's values and takes the
// per-entry results back; a read by id takes the reply's value.
TEST_F(ClientParamIdCalls, RequestsByIdCarryTheResolvedPaths)
{
    char a[TR069_MSG_PARAM_VALUE_SIZE] = "250", b[TR069_MSG_PARAM_VALUE_SIZE] = "pw";
    char *values[2] = {a, b};
    const unsigned ids[2] = {164, 58};
    agent_->serve_one([](Tr069Msg &reply) {
        strcpy(reply.param[0].paramValue, "0");
        strcpy(reply.param[1].paramValue, "9007");
    });
    EXPECT_EQ(generalSetParamValuesToTr069(MSG_SENDER_WEB, ids, values, 2), 0);
    const Tr069Msg &set = agent_->request();
    EXPECT_EQ(set.mtype, MSG_SENDER_WEB);
    EXPECT_EQ(set.msgType, MSG_TYPE_WRITE);
    EXPECT_EQ(set.command, CMD_OPT_CPESET);
    ASSERT_EQ(set.num, 2);
    EXPECT_EQ(std::string(set.param[0].paramName), ROOT + "PhyInterface.1.X_KV_Extend.OnHookConfirmTime");
    EXPECT_STREQ(set.param[0].paramValue, "250");
    EXPECT_EQ(std::string(set.param[1].paramName), LINE2 + "SIP.AuthPassword");
    EXPECT_STREQ(set.param[1].paramValue, "pw");
    EXPECT_STREQ(a, "0");
    EXPECT_STREQ(b, "9007");

    char one[TR069_MSG_PARAM_VALUE_SIZE] = "";
    agent_->serve_one([](Tr069Msg &reply) { strcpy(reply.param[0].paramValue, "20"); });
    EXPECT_EQ(gerenal_tr069_operate(0, 3, 70, one), 0);
    const Tr069Msg &get = agent_->request();
    EXPECT_EQ(get.mtype, 3);
    EXPECT_EQ(get.msgType, MSG_TYPE_READ);
    EXPECT_EQ(get.command, CMD_OPT_CPEGET);
    ASSERT_EQ(get.num, 1);
    EXPECT_EQ(std::string(get.param[0].paramName), LINE1 + "Codec.List.2.PacketizationPeriod");
    EXPECT_STREQ(get.param[0].paramValue, "");
    EXPECT_STREQ(one, "20");
}

// The argument checks come before anything is sent.
TEST_F(ClientParamIdCalls, BadArgumentsAreRefusedAndNothingIsSent)
{
    char v0[TR069_MSG_PARAM_VALUE_SIZE] = "v0", v1[TR069_MSG_PARAM_VALUE_SIZE] = "v1";
    char *values[TR069_MSG_MAX_PARAMS + 1] = {v0, v1};
    for (int i = 2; i <= TR069_MSG_MAX_PARAMS; ++i)
        values[i] = v0;
    char *oneNull[2] = {v0, nullptr};
    const unsigned ids[TR069_MSG_MAX_PARAMS + 1] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
    const unsigned unassigned[2] = {0, 150};
    const unsigned beyond[2] = {164, 166};
    const int BAD = MSG_ERR_BAD_PARAM_ID;
    struct Case {
        const char *what;
        int rc;
        int want;
    } cases[] = {
        {"set: no ids", generalSetParamValuesToTr069(4, nullptr, values, 1), BAD},
        {"set: no values", generalSetParamValuesToTr069(4, ids, nullptr, 1), BAD},
        {"set: count 0", generalSetParamValuesToTr069(4, ids, values, 0), BAD},
        {"set: count 12", generalSetParamValuesToTr069(4, ids, values, 12), BAD},
        {"set: unassigned id", generalSetParamValuesToTr069(4, unassigned, values, 2), BAD},
        {"set: id beyond the table", generalSetParamValuesToTr069(4, beyond, values, 2), BAD},
        {"get: no ids", generalGetParamValuesToTr069(4, nullptr, values, 1), BAD},
        {"get: no values", generalGetParamValuesToTr069(4, ids, nullptr, 1), BAD},
        {"get: count -1", generalGetParamValuesToTr069(4, ids, values, -1), BAD},
        {"get: count 12", generalGetParamValuesToTr069(4, ids, values, 12), BAD},
        {"get: count 0 passes to the read", generalGetParamValuesToTr069(4, ids, values, 0),
         MSG_ERR_PARAM_NUM},
        {"get: unassigned id", generalGetParamValuesToTr069(4, unassigned, values, 2), BAD},
        {"one: no value", gerenal_tr069_operate(0, 4, 0, nullptr), BAD},
        {"one: id 148", gerenal_tr069_operate(0, 4, 148, v0), BAD},
        {"one: closing id", gerenal_tr069_operate(1, 4, PARAM_ID_MAX, v0), BAD},
        {"one: wrong operation", gerenal_tr069_operate(2, 4, 0, v0), -1},
        {"params: a null value", gerenal_tr069_operate_params(0, 4, ids, oneNull, 2), BAD},
        {"params: no ids", gerenal_tr069_operate_params(1, 4, nullptr, values, 1), BAD},
        {"params: count 0", gerenal_tr069_operate_params(0, 4, ids, values, 0), BAD},
        {"params: count 12", gerenal_tr069_operate_params(1, 4, ids, values, 12), BAD},
        {"params: unassigned id", gerenal_tr069_operate_params(1, 4, unassigned, values, 2), BAD},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.rc, c.want) << c.what;
    EXPECT_TRUE(nothing_sent());
    EXPECT_STREQ(v0, "v0");
    EXPECT_STREQ(v1, "v1");
}

// Against the real agent, whose sample has no voice service: every entry
// comes back under its id's path (the client compares the names) with the
// agent's code for a name outside the data model; no value is printed.
class E2eClientParamId : public MsgAgent {};

TEST_F(E2eClientParamId, CallsByIdReachTheAgentUnderTheirPaths)
{
    const std::string missing = std::to_string(MSG_ERR_PARAM_NOT_EXIST);
    char a[TR069_MSG_PARAM_VALUE_SIZE] = "", b[TR069_MSG_PARAM_VALUE_SIZE] = "",
         c[TR069_MSG_PARAM_VALUE_SIZE] = "";
    char *values[3] = {a, b, c};
    const unsigned ids[3] = {0, 164, 58};
    EXPECT_EQ(generalGetParamValuesToTr069(MSG_SENDER_WEB, ids, values, 3), -1);
    for (const char *v : values)
        EXPECT_EQ(v, missing);

    strcpy(a, "1");
    strcpy(b, "250");
    strcpy(c, "pw-Zq8");
    testing::internal::CaptureStdout();
    int rc = gerenal_tr069_operate_params(1, MSG_SENDER_WEB, ids, values, 3);
    char one[TR069_MSG_PARAM_VALUE_SIZE] = "pw-Zq9";
    int wrote = gerenal_tr069_operate(1, MSG_SENDER_WEB, 50, one);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(rc, -1);
    for (const char *v : values)
        EXPECT_EQ(v, missing);
    EXPECT_EQ(wrote, -1);
    EXPECT_STREQ(one, "pw-Zq9"); // a write leaves the caller's value
    EXPECT_EQ(gerenal_tr069_operate(0, MSG_SENDER_WEB, 129, one), -1);
    EXPECT_EQ(one, missing);

    for (const std::string &p : {VP + "Enable", ROOT + "PhyInterface.1.X_KV_Extend.OnHookConfirmTime",
                                 LINE2 + "SIP.AuthPassword", LINE1 + "SIP.AuthPassword",
                                 LINE1 + "Enable"})
        EXPECT_NE(read(msg_test::LOG).find("param " + p + " not exist"), std::string::npos) << p;
    for (const char *secret : {"pw-Zq8", "pw-Zq9"}) {
        EXPECT_EQ(out.find(secret), std::string::npos) << out;
        EXPECT_EQ(read(msg_test::LOG).find(secret), std::string::npos);
    }
}
