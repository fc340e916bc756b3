// Value-change notification and the changed-parameter list, against a small
// access tree whose parameters carry each notification value.
#include <semaphore.h>
#include <string.h>

#include <string>
#include <vector>

#include "TRF_param.h"
#include "accessTree_init.h"
#include "event.h"
#include "global_res.h"
#include "sync_and_mutex.h"
#include "test_sandbox.h"
#include "tr069_param_change.h"

namespace {

// Drives the changed-parameter list, the event list and the SEM_INFORM semaphore through the
// functions under test. These three are global, so the fixture sets them up again for each test,
// and the tables of cases empty both lists before each row. A change goes in through notice,
// notify_one or a direct call, and its effect is read back with queued, events and inform_posted.
const std::string DI = "InternetGatewayDevice.DeviceInfo.";

// Off carries no noti attribute and Odd carries 7, so the tests can show that a missing and an
// out-of-range value both queue nothing.
const char *const MODEL =
    "<?xml version=\"1.0\"?>\n<TR069><library><lib name=\"/lib/none.so\"/></library>"
    "<obj name=\"InternetGatewayDevice\" rw=\"0\"><obj name=\"DeviceInfo\" rw=\"0\">"
    "<param name=\"Off\" type=\"s\" rw=\"2\" dev_func=\"f_off\"/>"
    "<param name=\"Passive\" type=\"s\" rw=\"2\" dev_func=\"f_p\" noti=\"1\"/>"
    "<param name=\"Passive2\" type=\"u\" rw=\"2\" dev_func=\"f_p2\" noti=\"1\"/>"
    "<param name=\"Active\" type=\"s\" rw=\"2\" dev_func=\"f_a\" noti=\"2\"/>"
    "<param name=\"Odd\" type=\"s\" rw=\"2\" dev_func=\"f_o\" noti=\"7\"/>"
    "</obj></obj></TR069>\n";

// Equality covers the reported flag as well as the name, so comparing two vectors checks order,
// names and flags at once.
struct Queued {
    std::string name;
    unsigned reported;
    bool operator==(const Queued &o) const { return name == o.name && reported == o.reported; }
};

// The list is circular and its global head holds no entry: the walk ends on coming back to the
// head, and an empty list gives an empty vector. The entries are copied under the lock so that
// callers can compare them after it is released.
std::vector<Queued> queued()
{
    std::vector<Queued> out;
    pthread_mutex_lock(&changed_param_name_list_lock);
    for (param_list_node *n = changed_param_name_list.next; n != &changed_param_name_list; n = n->next)
        out.push_back({n->name, n->reported});
    pthread_mutex_unlock(&changed_param_name_list_lock);
    return out;
}

std::vector<std::string> events()
{
    std::vector<std::string> out;
    for (event_list_node *n = event_list_head.next; n != &event_list_head; n = n->next)
        out.push_back(n->event_code);
    return out;
}

// Plays the part of an Inform that has taken the name along: every entry of that name is marked,
// and a name not in the list changes nothing.
void set_reported(const std::string &name)
{
    for (param_list_node *n = changed_param_name_list.next; n != &changed_param_name_list; n = n->next)
        if (name == n->name)
            n->reported = 1;
}

// Empties the event list, freeing its nodes.
void clear_events()
{
    // The loop ends only because del_event unlinks a node with the code it is given; the head is
    // read afresh on each pass since the node just used is gone.
    while (event_list_head.next != &event_list_head)
        del_event(event_list_head.next->event_code);
}

// A true answer consumes the post. After one post the first call returns true and the next false,
// so a case that checks it leaves nothing behind for the following case.
bool inform_posted()
{
    return sem_trywait(&SEM_INFORM) == 0;
}

class ParamChange : public Sandbox {
protected:
    void SetUp() override
    {
        Sandbox::SetUp();
        ASSERT_EQ(init_sync_and_mutex(), 0);
        ASSERT_EQ(init_event_list(), 0);
        ASSERT_EQ(init_changed_param_name_list(), 0);
        ASSERT_EQ(sem_init(&SEM_INFORM, 0, 0), 0);
        // The model file and param_conf_path must both be in place before init_object_tree builds
        // the tree that param_search looks in.
        write("/kvconf/param.xml", MODEL);
        strcpy(param_conf_path, "/kvconf/param.xml");
        ASSERT_EQ(init_object_tree(), 0);
    }
    int notice(const std::vector<std::string> &names)
    {
        // The pointers borrow the strings of names, which outlive the call. An empty list passes a
        // count of 0.
        std::vector<const char *> ptrs;
        for (const auto &n : names)
            ptrs.push_back(n.c_str());
        pthread_mutex_lock(&process_inform_mutex_lock);
        int rc = val_changed(ptrs.data(), (int)ptrs.size());
        pthread_mutex_unlock(&process_inform_mutex_lock);
        return rc;
    }
    // A name that is not in the tree makes param_search give NULL, which val_change_notify answers
    // with -1.
    int notify_one(const std::string &name)
    {
        pthread_mutex_lock(&process_inform_mutex_lock);
        int rc = val_change_notify((const TrfParam *)param_search(name.c_str()), name.c_str(), "v");
        pthread_mutex_unlock(&process_inform_mutex_lock);
        return rc;
    }
};

TEST_F(ParamChange, ValueChangedNoticeByNotification)
{
    struct Case {
        std::vector<std::string> names;
        // 2 when at least one name is active, wherever it stands in the list, 1 when the queued
        // names are all passive, 0 when nothing is queued, -1 when a name is no parameter.
        int result;
        std::vector<std::string> queued; // unreported, in order
        bool event;
    } cases[] = {
        {{DI + "Off"}, 0, {}, false},
        {{DI + "Odd"}, 0, {}, false}, // an out-of-range attribute counts as off
        {{DI + "Passive", DI + "Passive"}, 1, {DI + "Passive"}, true},
        {{DI + "Passive", DI + "Active", DI + "Passive2"}, 2, {DI + "Passive", DI + "Active", DI + "Passive2"}, true},
        {{DI + "Active", DI + "Passive"}, 2, {DI + "Active", DI + "Passive"}, true},
        // The third name is unknown: the first two stay queued, no event.
        {{DI + "Passive", DI + "Active", DI + "Nope"}, -1, {DI + "Passive", DI + "Active"}, false},
        {{DI + "Passive", DI}, -1, {DI + "Passive"}, false}, // an object is no parameter
        {{}, 0, {}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.names));
        // Without this reset a name left by the previous row would still be queued and the exact
        // comparison below would fail.
        ASSERT_EQ(init_changed_param_name_list(), 0);
        clear_events();
        EXPECT_EQ(notice(c.names), c.result);
        std::vector<Queued> want;
        for (const auto &n : c.queued)
            want.push_back({n, 0});
        EXPECT_EQ(queued(), want);
        EXPECT_EQ(events(), c.event ? std::vector<std::string>{EVENT_VALUE_CHANGE}
                                    : std::vector<std::string>{});
        EXPECT_FALSE(inform_posted()); // the local caller posts for result 2
    }
}

TEST_F(ParamChange, RepeatedNoticesQueueOnceAndOneEvent)
{
    EXPECT_EQ(notice({DI + "Passive"}), 1);
    // The result is 1 again although the name is already queued: it reflects the notification
    // value, not whether an entry was added.
    EXPECT_EQ(notice({DI + "Passive"}), 1);
    EXPECT_EQ(queued(), (std::vector<Queued>{{DI + "Passive", 0}}));
    EXPECT_EQ(events(), std::vector<std::string>{EVENT_VALUE_CHANGE});
}

TEST_F(ParamChange, SingleParameterNoticePostsOnlyForActive)
{
    struct Case {
        std::string name;
        bool queued, event, posted;
    } cases[] = {
        {DI + "Off", false, false, false},
        {DI + "Odd", false, false, false},
        {DI + "Passive", true, true, false},
        {DI + "Active", true, true, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(init_changed_param_name_list(), 0);
        clear_events();
        EXPECT_EQ(notify_one(c.name), 0);
        EXPECT_EQ(queued().size(), c.queued ? 1u : 0u);
        EXPECT_EQ(events().size(), c.event ? 1u : 0u);
        EXPECT_EQ(inform_posted(), c.posted);
    }
    pthread_mutex_lock(&process_inform_mutex_lock);
    EXPECT_EQ(val_change_notify(NULL, "x", "v"), -1);
    pthread_mutex_unlock(&process_inform_mutex_lock);
}

// A name carried by an Inform under way and changed again is queued a second
// time, so that the InformResponse of the first Inform does not lose it.
TEST_F(ParamChange, ChangeDuringInformSurvivesItsResponse)
{
    ASSERT_EQ(add_changed_param((DI + "Passive").c_str()), 0);
    ASSERT_EQ(add_changed_param((DI + "Active").c_str()), 0);
    EXPECT_EQ(free_reported_changed_params(), 0); // nothing reported: nothing freed
    EXPECT_EQ(queued().size(), 2u);

    set_reported(DI + "Passive");
    // The only Passive entry is now reported, so this add appends a new one at the tail. The next
    // add finds that unreported entry and leaves the list at three, and freeing the reported one
    // then leaves Active and the new Passive.
    ASSERT_EQ(add_changed_param((DI + "Passive").c_str()), 0);
    ASSERT_EQ(add_changed_param((DI + "Passive").c_str()), 0);
    EXPECT_EQ(queued(), (std::vector<Queued>{{DI + "Passive", 1}, {DI + "Active", 0}, {DI + "Passive", 0}}));
    EXPECT_EQ(free_reported_changed_params(), 0);
    EXPECT_EQ(queued(), (std::vector<Queued>{{DI + "Active", 0}, {DI + "Passive", 0}}));
}

TEST_F(ParamChange, NamesAreBoundedAndEmptyOnesRefused)
{
    EXPECT_EQ(add_changed_param(NULL), -1);
    EXPECT_EQ(add_changed_param(""), -1);
    // DI has 33 characters, so the name has 433; what is stored keeps CHANGED_NAME_SIZE - 1 of
    // them, leaving room for the terminating null.
    std::string long_name = DI + std::string(400, 'x');
    ASSERT_EQ(add_changed_param(long_name.c_str()), 0);
    ASSERT_EQ(add_changed_param(long_name.c_str()), 0); // the cut name matches itself
    ASSERT_EQ(queued().size(), 1u);
    EXPECT_EQ(queued()[0].name, long_name.substr(0, CHANGED_NAME_SIZE - 1));
}

TEST_F(ParamChange, LocalUrlChangeRaisesBootstrap)
{
    EXPECT_EQ(ACL_changed(), 0);
    // A second change before the first is delivered succeeds too, but adds no second bootstrap
    // event.
    EXPECT_EQ(ACL_changed(), 0);
    EXPECT_EQ(events(), std::vector<std::string>{EVENT_BOOTSTRAP});
    EXPECT_FALSE(inform_posted());
}

} // namespace
