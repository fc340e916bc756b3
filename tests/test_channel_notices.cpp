// The management-channel notice "MANAGE_CHANNEL_NOTIFY", handed to its
// exported handler as the message server would, and the end-of-test entry
// points that the gateway's download and upload tests call in the agent.
#include <gtest/gtest.h>

#include <semaphore.h>
#include <string.h>

#include <string>
#include <vector>

#include "command_implement_for_china.h"
#include "device_classify.h"
#include "event.h"
#include "test_sandbox.h"
#include "tr069_channel_update.h"

namespace {

// A type-4 notice: the keyword entry, then the values in order.
Tr069Msg channel_notice(const std::vector<std::string> &values)
{
    Tr069Msg msg = {};
    msg.mtype = MSG_SENDER_NOTIFIER;
    msg.msgType = MSG_TYPE_CHANGED_VALUE_NOTIFY;
    strcpy(msg.param[0].paramName, "MANAGE_CHANNEL_NOTIFY");
    for (size_t i = 0; i < values.size(); i++)
        strcpy(msg.param[i + 1].paramValue, values[i].c_str());
    msg.num = (int)values.size() + 1;
    return msg;
}

} // namespace

// operationType 1 with a management service type sets the three channel
// values, 0 clears them; another service type, operation or an entry
// missing from the count changes nothing. Each notice sets the
// period-query mark.
TEST(ManageChannelNotice, SetsOrClearsTheChannelForManagementServiceTypes)
{
    struct Case {
        std::vector<std::string> values;
        int num; // 0: as many as the values
        int type, mode;
        const char *ifname;
    } cases[] = {
        {{"1", "6", "3", "ppp0"}, 0, 6, 3, "ppp0"},
        {{"1", "2", "1", "eth9"}, 0, 6, 3, "ppp0"},  // not a management type
        {{"7", "5", "1", "eth9"}, 0, 6, 3, "ppp0"},  // no such operation
        {{"1", "1", "x", "eth9"}, 0, 6, 3, "ppp0"},  // no IP mode
        {{"1", "5", "2", "nas0_1"}, 0, 5, 2, "nas0_1"},
        {{"0", "5", "3", "ppp0"}, 0, 5, 0, ""},
        {{"1", "1", "3", "veip0"}, 2, 5, 0, ""},     // the type is past num
        {{"1", "1", "3", std::string(300, 'n')}, 0, 1, 3, nullptr},
    };
    for (const Case &c : cases) {
        Tr069Msg msg = channel_notice(c.values);
        if (c.num)
            msg.num = c.num;
        set_period_query_mark(0);
        manage_channel_notify_deal(&msg);
        SCOPED_TRACE(c.values[0] + " " + c.values[1] + " " + c.values[2]);
        EXPECT_EQ(get_period_query_mark(), 1);
        EXPECT_EQ(tr069ChannelServiceType, c.type);
        EXPECT_EQ(tr069ChannelIPMode, c.mode);
        if (c.ifname)
            EXPECT_STREQ(tr069ChannelInterfaceName, c.ifname);
        else
            EXPECT_EQ(std::string(tr069ChannelInterfaceName), std::string(199, 'n'));
    }
    set_period_query_mark(0);
    manage_channel_notify_deal(nullptr);
    EXPECT_EQ(get_period_query_mark(), 1);
}

TEST(ManageChannelNotice, ManagementServiceTypes)
{
    EXPECT_EQ(is_manage_channel_service_type(nullptr), -1);
    for (const char *yes : {"1", "5", "6"})
        EXPECT_EQ(is_manage_channel_service_type(yes), 1) << yes;
    for (const char *no : {"0", "2", "16", "", "1a", "-1"})
        EXPECT_EQ(is_manage_channel_service_type(no), 0) << no;
}

class TestEndNotice : public Sandbox {};

// The test library writes its results first, then "8 DIAGNOSTICS COMPLETE"
// is queued (once) and the session loop woken for each call.
TEST_F(TestEndNotice, DownloadAndUploadTestsRaiseDiagnosticsComplete)
{
    ASSERT_EQ(init_event_list(), 0);
    sem_init(&SEM_INFORM, 0, 0);
    download_diagnostic_complete_notify_deal();
    upload_diagnostic_complete_notify_deal();
    EXPECT_EQ(journal(), "download_diagnostic_end_notify_deal\nupload_diagnostic_end_notify_deal\n");
    int posts = 0;
    while (sem_trywait(&SEM_INFORM) == 0)
        posts++;
    EXPECT_EQ(posts, 2);
    int queued = 0;
    pthread_mutex_lock(&event_list_lock);
    for (event_list_node *n = event_list_head.next; n != &event_list_head; n = n->next)
        queued += strcmp(n->event_code, EVENT_DIAGNOSTICS_COMPLETE) == 0;
    pthread_mutex_unlock(&event_list_lock);
    EXPECT_EQ(queued, 1);
}
