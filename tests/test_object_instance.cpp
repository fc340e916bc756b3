// The object-instance functions for local callers, through their exported
// C functions, on the sample gateway in this process: which of the device,
// the access tree and the value tree each one changes, and its refusals.
#include <gtest/gtest.h>
#include <dlfcn.h>

#include "object_instance.h"
#include "object_test_helpers.h"

using object_test::IP_PM;
using object_test::WCD;

namespace {

// Calls the object functions directly and compares what is left in up to three places: the access
// tree, the value tree and the device's own list. Each test relies on the sample gateway starting
// with connection-device instances 1 and 2 in both trees. Functions that must stay off the device
// are checked through the journal, where a call of an object function shows by its name prefix.
// Where a test touches value-tree nodes itself, it holds cpe_mib_tree_lock and releases it before
// calling a function that is not the caller-locked form.
class ObjectInstance : public ObjectTree {
protected:
    // Whether the journal shows a call of an object function.
    bool device_called() const { return journal().find("dev_obj_") != std::string::npos; }
};

TEST_F(ObjectInstance, EveryFunctionIsExportedWithCLinkage)
{
    // The lookup uses the plain names, so a function compiled with C++ linkage would not be found
    // under its mangled symbol.
    for (const char *name :
         {"mid_addobj", "mid_delobj", "just_del_wcd_dataObj_accessObj", "del_multi_obj",
          "add_multi_obj", "mib_add_readonly_obj", "mib_addReadOnlyObj", "mib_del_all_entries",
          "mib_delAllEntries", "portmapping_del_mib"})
        EXPECT_NE(dlsym(RTLD_DEFAULT, name), nullptr) << name;
}

TEST_F(ObjectInstance, MidAddAndDeleteKeepTheDeviceAndBothTreesInStep)
{
    // Starting at -1 shows that the function really wrote the number.
    int n = -1;
    ASSERT_EQ(mid_addobj(WCD.c_str(), &n), 0);
    EXPECT_EQ(n, 3);
    EXPECT_EQ(access_instances(WCD), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(device_instances(WCD), "1 2 3");
    EXPECT_EQ(mib_instances(WCD), (std::vector<int>{1, 2, 3}));

    n = -1;
    // Deleting the first instance leaves a gap: 2 and 3 keep their numbers.
    ASSERT_EQ(mid_delobj((WCD + "1.").c_str(), &n), 0);
    EXPECT_EQ(n, 1);
    EXPECT_EQ(access_instances(WCD), (std::vector<int>{2, 3}));
    EXPECT_EQ(device_instances(WCD), "2 3");
    EXPECT_EQ(mib_instances(WCD), (std::vector<int>{2, 3}));
    EXPECT_TRUE(queued_tasks().empty());

    // A reboot the device asks for is queued once.
    device_answers("dev_obj_WANConnectionDevice", 1);
    // With 2 and 3 present the add reuses the free number 1 instead of taking 4. Both this add and
    // the delete below are answered with 1, yet a single reboot task may be queued.
    ASSERT_EQ(mid_addobj(WCD.c_str(), &n), 0);
    ASSERT_EQ(mid_delobj((WCD + "2.").c_str(), &n), 0);
    EXPECT_EQ(queued_tasks(), std::vector<std::string>{TASK_REBOOT});
    // The order differs between the trees: number 1 was added last, so it stands behind 3 here,
    // while the value tree lists by number.
    EXPECT_EQ(access_instances(WCD), (std::vector<int>{3, 1})); // the access tree appends
    EXPECT_EQ(mib_instances(WCD), (std::vector<int>{1, 3}));
}

TEST_F(ObjectInstance, MidAddOfAReusedNumberStartsWithoutTheOldValues)
{
    // Instance 3 left in the value tree by an earlier instance of that number.
    const std::string old = WCD + "3.WANIPConnection.1.ExternalIPAddress";
    pthread_mutex_lock(&cpe_mib_tree_lock);
    // paramNode_get creates the missing nodes on the path, so this alone makes instance 3 appear
    // in the value tree. The access tree still ends at 2.
    ParamNode *p = paramNode_get(old.c_str());
    ASSERT_NE(p, nullptr);
    strcpy(p->value, "10.9.9.9");
    pthread_mutex_unlock(&cpe_mib_tree_lock);
    ASSERT_EQ(mib_instances(WCD), (std::vector<int>{1, 2, 3}));

    int n = -1;
    ASSERT_EQ(mid_addobj(WCD.c_str(), &n), 0);
    // The number is 3, not 4: the leftover in the value tree does not count as a taken instance.
    ASSERT_EQ(n, 3);
    pthread_mutex_lock(&cpe_mib_tree_lock);
    // The old leaf must be gone while the instance object exists, which tells a rebuilt instance
    // from one that was merely kept.
    EXPECT_EQ(paramNode_search(old.c_str()), nullptr);
    EXPECT_NE(objNode_search((WCD + "3.").c_str()), nullptr);
    pthread_mutex_unlock(&cpe_mib_tree_lock);
    EXPECT_EQ(mib_instances(WCD), (std::vector<int>{1, 2, 3}));
}

TEST_F(ObjectInstance, MidRefusalsLeaveTheDeviceAloneAndTheNumberZero)
{
    const struct {
        int del; // 0 mid_addobj, 1 mid_delobj
        std::string path;
    } cases[] = {
        {0, WCD + "1.WANIPConnection."}, // full: max 1
        {0, WCD + "1."},                 // an instance
        {0, WCD.substr(0, WCD.size() - 1)},
        {0, "InternetGatewayDevice.NoSuch."},
        {1, WCD}, // a table
        {1, WCD + "7."},
        {1, WCD + "1"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        // Set anew for each case, so the 0 expected below must come from the refused call itself.
        int n = -1;
        EXPECT_EQ(c.del ? mid_delobj(c.path.c_str(), &n) : mid_addobj(c.path.c_str(), &n), -1);
        EXPECT_EQ(n, 0);
    }
    std::string long_path(300, 'x');
    int n = -1;
    EXPECT_EQ(mid_addobj(long_path.c_str(), &n), -1);
    EXPECT_EQ(mid_addobj(nullptr, &n), -1);
    // The path is a good one here; the missing place for the number is enough for a refusal.
    EXPECT_EQ(mid_addobj(WCD.c_str(), nullptr), -1);
    EXPECT_EQ(mid_delobj(nullptr, &n), -1);
    ((TrfObject *)param_search(WCD.c_str()))->rw = 0;
    // The rw flag of the table governs its instances too: with 0, neither adding to it nor
    // deleting instance 1 is allowed.
    EXPECT_EQ(mid_addobj(WCD.c_str(), &n), -1);
    EXPECT_EQ(mid_delobj((WCD + "1.").c_str(), &n), -1);
    EXPECT_EQ(just_del_wcd_dataObj_accessObj((WCD + "1.").c_str(), &n), -1);
    // Checked once at the end, this covers every refusal above.
    EXPECT_FALSE(device_called()) << journal();
    EXPECT_EQ(access_instances(WCD), (std::vector<int>{1, 2}));
}

TEST_F(ObjectInstance, AccessTreeOnlyFunctions)
{
    int n = -1;
    ASSERT_EQ(just_del_wcd_dataObj_accessObj((WCD + "2.").c_str(), &n), 0);
    EXPECT_EQ(n, 2);
    EXPECT_EQ(access_instances(WCD), std::vector<int>{1});
    // The value tree still holds 2, so the two trees differ on purpose until add_multi_obj puts 2
    // back in the access tree.
    EXPECT_EQ(mib_instances(WCD), (std::vector<int>{1, 2}));

    EXPECT_EQ(add_multi_obj(WCD.c_str(), 2), 0);
    EXPECT_EQ(add_multi_obj(WCD.c_str(), 2), 0); // an existing one counts as success
    EXPECT_EQ(access_instances(WCD), (std::vector<int>{1, 2}));
    EXPECT_EQ(add_multi_obj("InternetGatewayDevice.NoSuch.", 1), -1);
    EXPECT_EQ(add_multi_obj((WCD + "1.WANIPConnection.1.PortMapping.1.Enable").c_str(), 1), -1);

    // del_multi_obj does not test rw, but wants an instance path.
    ((TrfObject *)param_search(WCD.c_str()))->rw = 0;
    EXPECT_EQ(del_multi_obj((WCD + "2.").c_str()), 0);
    EXPECT_EQ(access_instances(WCD), std::vector<int>{1});
    // In turn: a table, a nested table, an instance without its final dot, an empty path and an
    // instance that does not exist.
    for (const std::string &bad :
         {WCD, WCD + "1.WANIPConnection.", WCD + "1", std::string(""), WCD + "5."})
        EXPECT_EQ(del_multi_obj(bad.c_str()), -1) << bad;
    EXPECT_EQ(del_multi_obj(nullptr), -1);
    EXPECT_FALSE(device_called()) << journal();
    EXPECT_EQ(mib_instances(WCD), (std::vector<int>{1, 2}));
}

TEST_F(ObjectInstance, ReadOnlyAddTakesTheValueTreesNumber)
{
    // The table holds 1 and 2 in both trees.
    ASSERT_EQ(mib_add_readonly_obj(WCD.c_str(), 3, 8), 0);
    EXPECT_EQ(access_instances(WCD), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(mib_instances(WCD), (std::vector<int>{1, 2, 3}));
    // 4 comes next, not 5: only the value tree gets it.
    EXPECT_EQ(mib_add_readonly_obj(WCD.c_str(), 5, 8), -1);
    // The call failed but was not without effect: the value tree keeps the 4 it handed out, and
    // the access tree gets nothing because 4 is not the 5 asked for.
    EXPECT_EQ(access_instances(WCD), (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(mib_instances(WCD), (std::vector<int>{1, 2, 3, 4}));
    // The caller-locked form.
    pthread_mutex_lock(&cpe_mib_tree_lock);
    // The value tree now holds 1 to 4, so its next number is 5 and matches the request. The access
    // tree then skips 4.
    int rc = mib_addReadOnlyObj(WCD.c_str(), 5, 8);
    pthread_mutex_unlock(&cpe_mib_tree_lock);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(access_instances(WCD), (std::vector<int>{1, 2, 3, 5}));

    // The last argument limits the count: five instances are present, so a limit of 5 leaves no
    // room for a sixth.
    EXPECT_EQ(mib_add_readonly_obj(WCD.c_str(), 6, 5), -1); // full at 5
    EXPECT_EQ(mib_add_readonly_obj(WCD.c_str(), 0, 8), -1);
    EXPECT_EQ(mib_add_readonly_obj(WCD.c_str(), 6, 0), -1);
    EXPECT_EQ(mib_add_readonly_obj("", 6, 8), -1);
    EXPECT_EQ(mib_add_readonly_obj(nullptr, 6, 8), -1);
    // Unlike the mismatch above, these refusals leave no new instance behind.
    EXPECT_EQ(mib_instances(WCD), (std::vector<int>{1, 2, 3, 4, 5}));
    EXPECT_FALSE(device_called()) << journal();
}

TEST_F(ObjectInstance, DeleteAllEmptiesBothTrees)
{
    add_to_both(IP_PM, {2, 5});
    ASSERT_EQ(mib_instances(IP_PM), (std::vector<int>{1, 2, 5}));
    // Room for 0 instances counts as success, whereas too little room above 0 fails, as the end of
    // this test shows.
    EXPECT_EQ(mib_del_all_entries(IP_PM.c_str(), 0), 0); // nothing to delete
    EXPECT_EQ(access_instances(IP_PM), (std::vector<int>{1, 2, 5}));
    EXPECT_EQ(mib_instances(IP_PM), (std::vector<int>{1, 2, 5}));

    for (auto fn : {mib_del_all_entries, mib_delAllEntries}) {
        ASSERT_EQ(fn(IP_PM.c_str(), 32), 0);
        EXPECT_EQ(access_instances(IP_PM), std::vector<int>{});
        EXPECT_EQ(mib_instances(IP_PM), std::vector<int>{});
        EXPECT_NE(param_search(IP_PM.c_str()), nullptr); // the table stays
        // Refills the table for the second function; after the last round, instance 3 remains for
        // the step below.
        add_to_both(IP_PM, {3});
    }
    // A value-tree instance the access tree lacks still leaves the value tree.
    ASSERT_EQ(del_multi_obj((IP_PM + "3.").c_str()), 0);
    EXPECT_EQ(mib_del_all_entries(IP_PM.c_str(), 32), 0);
    EXPECT_EQ(mib_instances(IP_PM), std::vector<int>{});

    std::string long_table = "InternetGatewayDevice.";
    // Adds two characters at a time to the 22 of the root, ending at 202.
    while (long_table.size() <= 200)
        long_table += "X.";
    for (const std::string &bad : {std::string(""), IP_PM.substr(0, IP_PM.size() - 1),
                                   std::string("InternetGatewayDevice.NoSuch."), long_table})
        EXPECT_EQ(mib_del_all_entries(bad.c_str(), 32), -1) << bad;
    EXPECT_EQ(mib_delAllEntries(nullptr, 32), -1);
    // More instances than the room given: listed nothing, deleted nothing.
    add_to_both(IP_PM, {1, 2});
    EXPECT_EQ(mib_del_all_entries(IP_PM.c_str(), 1), -1);
    EXPECT_EQ(access_instances(IP_PM), (std::vector<int>{1, 2}));
    EXPECT_FALSE(device_called()) << journal();
}

TEST_F(ObjectInstance, PortMappingDeleteRemovesOneInstanceFromBothTrees)
{
    add_to_both(IP_PM, {2, 3});
    int n = -1, left = -1;
    // Returns two numbers: the instance deleted, 2, and how many remain, here two (1 and 3).
    ASSERT_EQ(portmapping_del_mib(IP_PM.c_str(), (IP_PM + "2.").c_str(), &n, &left), 0);
    EXPECT_EQ(n, 2);
    EXPECT_EQ(left, 2);
    EXPECT_EQ(access_instances(IP_PM), (std::vector<int>{1, 3}));
    EXPECT_EQ(mib_instances(IP_PM), (std::vector<int>{1, 3}));

    // The second path names the instance just deleted, so repeating a delete is an error.
    for (const std::string &bad : {IP_PM, IP_PM + "2.", IP_PM + "3", std::string("")}) {
        n = -1;
        EXPECT_EQ(portmapping_del_mib(IP_PM.c_str(), bad.c_str(), &n, &left), -1) << bad;
        EXPECT_EQ(n, 0);
    }
    EXPECT_EQ(portmapping_del_mib(nullptr, (IP_PM + "3.").c_str(), &n, &left), -1);
    EXPECT_EQ(portmapping_del_mib(IP_PM.c_str(), (IP_PM + "3.").c_str(), nullptr, &left), -1);
    EXPECT_EQ(mib_instances(IP_PM), (std::vector<int>{1, 3}));
    EXPECT_FALSE(device_called()) << journal();
}

} // namespace
