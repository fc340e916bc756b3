// GetRPCMethods and ScheduleInform: the fixed method list, the argument
// checks, and the event that the delay thread queues.
#include <semaphore.h>
#include <string.h>
#include <time.h>

#include <string>
#include <vector>

#include "event.h"
#include "getrpcmeth.h"
#include "rpc_test_helpers.h"
#include "scheduleinform.h"
#include "sync_and_mutex.h"
#include "test_child.h"
#include "TimerList.h"

namespace {

const std::string NONE = "<none>";

std::string schedule(const std::string &delay, const std::string &key)
{
    std::string body;
    if (delay != NONE)
        body += "<DelaySeconds>" + delay + "</DelaySeconds>";
    if (key != NONE)
        body += "<CommandKey>" + key + "</CommandKey>";
    return "<cwmp:ScheduleInform>" + body + "</cwmp:ScheduleInform>";
}

class RpcMisc : public RpcEventFixture {
protected:
    // Waits up to seconds for one post of SEM_INFORM.
    bool posted_within(int seconds)
    {
        struct timespec ts;
        clock_gettime(CLOCK_REALTIME, &ts);
        ts.tv_sec += seconds;
        return sem_timedwait(&SEM_INFORM, &ts) == 0;
    }
};

TEST_F(RpcMisc, GetRPCMethodsListsTheThirteenMethods)
{
    for (int edition : {0, 5, 904}) {
        U_ISP_NAME = edition;
        ASSERT_EQ(process_getrpc(request("<cwmp:GetRPCMethods/>")), 0);
        mxml_node_t *list = rpc_test::find(xmlroot, "MethodList");
        ASSERT_NE(list, nullptr);
        EXPECT_EQ(mxmlGetParent(list), rpc_test::find(xmlroot, "cwmp:GetRPCMethodsResponse"));
        EXPECT_STREQ(mxmlElementGetAttr(list, "xsi:type"), "SOAP-ENC:Array");
        EXPECT_STREQ(mxmlElementGetAttr(list, "SOAP-ENC:arrayType"), "cwmp:string[13]");
        std::vector<std::string> got;
        for (mxml_node_t *s = rpc_test::find(list, "string"); s;
             s = mxmlFindElement(s, list, "string", NULL, NULL, MXML_DESCEND))
            got.push_back(rpc_test::value_text(s));
        const std::vector<std::string> want = {
            "GetRPCMethods", "SetParameterValues", "GetParameterValues", "GetParameterNames",
            "GetParameterAttributes", "SetParameterAttributes", "AddObject", "DeleteObject",
            "Reboot", "Download", "Upload", "FactoryReset", "ScheduleInform"};
        EXPECT_EQ(got, want);
    }
}

TEST_F(RpcMisc, ScheduleInformQueuesItsEventAfterTheDelay)
{
    ASSERT_EQ(process_schedule_inform(request(schedule("0", "key-1"))), 0);
    mxml_node_t *resp = rpc_test::find(xmlroot, "cwmp:ScheduleInformResponse");
    ASSERT_NE(resp, nullptr);
    EXPECT_EQ(mxmlGetFirstChild(resp), nullptr);
    ASSERT_TRUE(posted_within(5));
    EXPECT_EQ(queued_event_key(EVENT_M_SCHEDULE_INFORM), "key-1");
    EXPECT_EQ(queued_event_key(EVENT_SCHEDULED), "");
}

TEST_F(RpcMisc, ScheduleInformCallsWaitSideBySide)
{
    // The first waits longer; the second's event comes first with its own
    // key, and the first still posts after its delay, with its own event.
    // The second request is pretty-printed. In a child, since the timer
    // thread then ticks for the rest of the process.
    int failed = run_in_child([&] {
        EXPECT_EQ(timerInit(), 0);
        EXPECT_EQ(process_schedule_inform(request(schedule("1", "slow"))), 0);
        EXPECT_EQ(process_schedule_inform(request(
                      "<cwmp:ScheduleInform>\n  <DelaySeconds>0</DelaySeconds>\n  <!-- none -->\n"
                      "  <CommandKey></CommandKey>\n</cwmp:ScheduleInform>")),
                  0);
        EXPECT_TRUE(posted_within(5));
        EXPECT_EQ(queued_event_key(EVENT_M_SCHEDULE_INFORM), ""); // an empty CommandKey is accepted
        EXPECT_TRUE(posted_within(5));
        EXPECT_EQ(queued_event_key(EVENT_M_SCHEDULE_INFORM), "slow");
        EXPECT_EQ(del_event(EVENT_M_SCHEDULE_INFORM), 0); // the one with the empty key
        EXPECT_EQ(queued_event_key(EVENT_M_SCHEDULE_INFORM), "slow");
        return HasFailure() ? 1 : 0;
    });
    EXPECT_EQ(failed, 0);
}

// Without a timer thread (none runs in the test process) a delay cannot
// be kept: fault 9004 instead of a response that no event would follow.
TEST_F(RpcMisc, ScheduleInformWithoutTimerIsRefused)
{
    ASSERT_EQ(process_schedule_inform(request(schedule("1", "k"))), 0);
    EXPECT_EQ(fault_code(), 9004);
    EXPECT_EQ(rpc_test::find(xmlroot, "cwmp:ScheduleInformResponse"), nullptr);
    EXPECT_FALSE(posted_within(2));
    EXPECT_EQ(queued_event_key(EVENT_M_SCHEDULE_INFORM), NONE);
}

TEST_F(RpcMisc, ScheduleInformRefusesBadArguments)
{
    const struct {
        std::string delay, key;
    } cases[] = {
        {"+5", "k"}, {"-1", "k"}, {"5a", "k"}, {" 5", "k"}, {"", "k"},
        {"2147483648", "k"},                  // beyond the signed 32-bit range
        {"4294967296", "k"},                  // beyond the unsigned one
        {std::string(32, '9'), "k"},          // 32 digits, beyond 64 bits
        {std::string(33, '0') + "1", "k"},     // more than 32 digits
        {"5", NONE}, {NONE, "k"}, {NONE, NONE},
        {"5", std::string(33, 'k')},           // CommandKey over 32 characters
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.delay + " / " + c.key);
        ASSERT_EQ(process_schedule_inform(request(schedule(c.delay, c.key))), 0);
        EXPECT_EQ(fault_code(), 9003);
        EXPECT_EQ(rpc_test::find(xmlroot, "cwmp:ScheduleInformResponse"), nullptr);
    }
    EXPECT_FALSE(posted_within(1));
    EXPECT_EQ(queued_event_key(EVENT_M_SCHEDULE_INFORM), NONE);
}

} // namespace
