// AddObject and DeleteObject in this process on the sample gateway: the
// reply, what the device, the access tree and the value tree hold
// afterwards, the refusals that never reach the device, and the device's
// answers (reboot, failure, a refused ParameterKey).
#include <gtest/gtest.h>

#include <functional>

#include "object.h"
#include "object_instance.h"
#include "object_test_helpers.h"

using object_test::WCD;

namespace {

const char PK_FN[] = "dev_ManagementServer_ParameterKey";
const char WCD_FN[] = "dev_obj_WANConnectionDevice";
const std::string PK_FILE = "/sim/dev/InternetGatewayDevice.ManagementServer.ParameterKey";
const std::string NONE = "<none>";
const std::string WLAN = "InternetGatewayDevice.LANDevice.1.WLANConfiguration.";

// The method element, pretty-printed; NONE leaves an argument out.
std::string object_rpc(const std::string &method, const std::string &name, const std::string &key)
{
    std::string body = "\n  ";
    if (name != NONE)
        body += "<ObjectName>" + name + "</ObjectName>\n  ";
    if (key != NONE)
        body += "<ParameterKey>" + key + "</ParameterKey>\n";
    return "<cwmp:" + method + ">" + body + "</cwmp:" + method + ">";
}

class ObjectMethods : public ObjectTree {
protected:
    int add(const std::string &name, const std::string &key = "k-add")
    {
        return process_addobj(request(object_rpc("AddObject", name, key)));
    }
    int del(const std::string &name, const std::string &key = "k-del")
    {
        return process_delobj(request(object_rpc("DeleteObject", name, key)));
    }
    // The three views of the connection-device table.
    void expect_wcd(const std::vector<int> &nums, const std::string &device)
    {
        EXPECT_EQ(access_instances(WCD), nums);
        EXPECT_EQ(mib_instances(WCD), nums);
        EXPECT_EQ(device_instances(WCD), device);
    }
};

TEST_F(ObjectMethods, AddThenDeleteKeepDeviceAndBothTreesInStep)
{
    ASSERT_EQ(add(WCD, "k-add"), 0);
    EXPECT_NE(rpc_test::find(xmlroot, "cwmp:AddObjectResponse"), nullptr);
    EXPECT_EQ(reply_child("InstanceNumber"), "3");
    EXPECT_EQ(reply_child("Status"), "0");
    expect_wcd({1, 2, 3}, "1 2 3");
    EXPECT_EQ(read(PK_FILE), "k-add");
    // The new instance is a copy of the template, found by the methods.
    EXPECT_NE(param_search((WCD + "3.WANIPConnection.").c_str()), nullptr);
    EXPECT_TRUE(isTr069mib_need_save());

    ASSERT_EQ(del(WCD + "3.", "k-del"), 0);
    EXPECT_EQ(reply_child("Status"), "0");
    EXPECT_EQ(fault_code(), 0);
    expect_wcd({1, 2}, "1 2");
    EXPECT_EQ(param_search((WCD + "3.").c_str()), nullptr);
    EXPECT_EQ(read(PK_FILE), "k-del");
    EXPECT_EQ(device_calls(), (std::vector<std::string>{
                                  std::string(WCD_FN) + " add " + WCD + "3 -> 0",
                                  std::string(PK_FN) + " set InternetGatewayDevice."
                                                       "ManagementServer.ParameterKey *** -> 0",
                                  std::string(WCD_FN) + " del " + WCD + "3. -> 0",
                                  std::string(PK_FN) + " set InternetGatewayDevice."
                                                       "ManagementServer.ParameterKey *** -> 0"}));
    EXPECT_TRUE(queued_tasks().empty());
}

TEST_F(ObjectMethods, DeletePassesTheInstanceNumbersOfItsPath)
{
    const std::string pm = object_test::IP_PM;
    ASSERT_EQ(add(pm), 0);
    EXPECT_EQ(reply_child("InstanceNumber"), "2");
    ASSERT_EQ(del(pm + "1."), 0);
    EXPECT_EQ(access_instances(pm), std::vector<int>{2});
    EXPECT_EQ(device_instances(pm), "2");
    EXPECT_NE(journal().find(" del " + pm + "1. -> 0"), std::string::npos) << journal();
}

// Every refusal is answered before the device library is called.
TEST_F(ObjectMethods, RefusedRequestsNeverReachTheDevice)
{
    std::string long_path = WCD;
    while (long_path.size() <= OBJ_NAME_MAX)
        long_path += "X.";
    const struct {
        const char *method;
        std::string name, key;
        int fault;
    } cases[] = {
        {"AddObject", WCD.substr(0, WCD.size() - 1), "k", 9005}, // no '.'
        {"AddObject", WCD + "1.", "k", 9005},                    // an instance
        {"AddObject", "InternetGatewayDevice.NoSuch.", "k", 9005},
        {"AddObject", WCD + "0.", "k", 9005}, // the template
        {"AddObject", long_path, "k", 9005},
        {"AddObject", WCD, NONE, 9005},
        {"AddObject", NONE, "k", 9005},
        {"AddObject", "", "k", 9005},
        {"AddObject", WCD + "1.WANIPConnection.", "k", 9004}, // max 1, holds 1
        {"AddObject", WLAN, "k", 9002},                       // no object function
        {"AddObject", WCD, "k\xc3\xa9y", 9007},
        {"DeleteObject", WCD, "k", 9005}, // a table
        {"DeleteObject", WCD + "1", "k", 9005},
        {"DeleteObject", WCD + "9.", "k", 9005},
        {"DeleteObject", WCD + "1.", NONE, 9005},
        {"DeleteObject", WCD + "1.WANIPConnection.1.", "k\xc3\xa9y", 9007},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.name + " " + c.key);
        mxml_node_t *m = request(object_rpc(c.method, c.name, c.key));
        ASSERT_EQ(std::string(c.method) == "AddObject" ? process_addobj(m) : process_delobj(m), 0);
        EXPECT_EQ(fault_code(), c.fault);
    }
    // A table with rw 0: 9001 for both methods.
    ((TrfObject *)param_search(WCD.c_str()))->rw = 0;
    ASSERT_EQ(add(WCD), 0);
    EXPECT_EQ(fault_code(), 9001);
    ASSERT_EQ(del(WCD + "1."), 0);
    EXPECT_EQ(fault_code(), 9001);

    EXPECT_EQ(device_calls(), std::vector<std::string>{});
    expect_wcd({1, 2}, "factory");
}

// What the device answers decides the reply; an add that ends in a fault
// is taken back on the device and in both trees.
TEST_F(ObjectMethods, AddFollowsTheDeviceAndUndoesWhatAFaultCannotReport)
{
    const struct {
        int obj, key;
        int fault; // 0: AddObjectResponse
        int status;
        std::vector<int> after;
        std::string device; // the device's list afterwards
        size_t tasks;       // "dev_reboot" tasks queued
    } cases[] = {
        {1, 0, 0, 1, {1, 2, 3}, "1 2 3", 1},
        {1, 1, 0, 1, {1, 2, 3}, "1 2 3", 1},
        {0, 1, 0, 0, {1, 2, 3}, "1 2 3", 1},
        {0, -2, 9007, 0, {1, 2}, "1 2", 0},
        {0, -1, 9002, 0, {1, 2}, "1 2", 0},
        {1, -2, 9007, 0, {1, 2}, "1 2", 1}, // the reboot asked for stays queued
        {-1, 0, 9002, 0, {1, 2}, "factory", 0},
        {2, 0, 9002, 0, {1, 2}, "factory", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE("object " + std::to_string(c.obj) + ", key " + std::to_string(c.key));
        device_answers(WCD_FN, c.obj);
        device_answers(PK_FN, c.key);
        ASSERT_EQ(add(WCD), 0);
        EXPECT_EQ(fault_code(), c.fault);
        if (!c.fault) {
            EXPECT_EQ(reply_child("InstanceNumber"), "3");
            EXPECT_EQ(reply_child("Status"), std::to_string(c.status));
        }
        device_answers(WCD_FN, 0);
        expect_wcd(c.after, c.device);
        EXPECT_EQ(queued_tasks(), std::vector<std::string>(c.tasks, TASK_REBOOT));
        // Back to the factory table for the next case.
        if (c.after.size() == 3) {
            ASSERT_EQ(del(WCD + "3."), 0);
        }
        remove(path("/sim/dev/" + WCD).c_str());
        init_task_list();
    }
}

// A device object function may fill the instance it adds in the value
// tree: what it stored stays, while the values an earlier instance of the
// same number left there are gone before it runs. Both AddObject and the
// local callers' mid_addobj.
TEST_F(ObjectMethods, AddKeepsWhatTheObjectFunctionStoredAndNoStaleValue)
{
    const std::string lib = "/kvrom/lib/libfill.so";
    link_fixture_lib("fill_devlib", lib);
    snprintf(dev_lib_path, sizeof dev_lib_path, "%s", lib.c_str());
    const std::string stale = WCD + "3.WANIPConnection.1.ExternalIPAddress";
    const std::string filled = WCD + "3.WANIPConnection.1.Name";
    const struct {
        const char *who;
        std::function<int()> add;
    } adders[] = {
        {"AddObject", [&] { return add(WCD) == 0 && fault_code() == 0 ? 0 : -1; }},
        {"mid_addobj", [] { int n = 0; return mid_addobj(WCD.c_str(), &n) == 0 && n == 3 ? 0 : -1; }},
    };
    for (const auto &a : adders) {
        SCOPED_TRACE(a.who);
        pthread_mutex_lock(&cpe_mib_tree_lock);
        ParamNode *old = paramNode_get(stale.c_str()); // left by an earlier instance 3
        ASSERT_NE(old, nullptr);
        strcpy(old->value, "10.9.9.9");
        pthread_mutex_unlock(&cpe_mib_tree_lock);
        ASSERT_EQ(a.add(), 0);
        pthread_mutex_lock(&cpe_mib_tree_lock);
        ParamNode *kept = paramNode_search(filled.c_str());
        EXPECT_EQ(kept ? std::string(kept->value) : "<none>", "filled");
        EXPECT_EQ(paramNode_search(stale.c_str()), nullptr);
        pthread_mutex_unlock(&cpe_mib_tree_lock);
        EXPECT_EQ(access_instances(WCD), (std::vector<int>{1, 2, 3}));
        EXPECT_EQ(mib_instances(WCD), (std::vector<int>{1, 2, 3}));
        int n = 0;
        ASSERT_EQ(mid_delobj((WCD + "3.").c_str(), &n), 0);
    }
}

TEST_F(ObjectMethods, DeleteFollowsTheDeviceWhateverTheReply)
{
    const struct {
        int obj, key;
        int fault;
        int status;
        std::vector<int> after;
        size_t tasks;
    } cases[] = {
        {1, 0, 0, 1, {1}, 1},
        {0, -2, 9007, 0, {1}, 0}, // the device deleted it: so do the trees
        {-1, 0, 9002, 0, {1, 2}, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE("object " + std::to_string(c.obj) + ", key " + std::to_string(c.key));
        device_answers(WCD_FN, c.obj);
        device_answers(PK_FN, c.key);
        ASSERT_EQ(del(WCD + "2."), 0);
        EXPECT_EQ(fault_code(), c.fault);
        if (!c.fault) {
            EXPECT_EQ(reply_child("Status"), std::to_string(c.status));
        }
        EXPECT_EQ(access_instances(WCD), c.after);
        EXPECT_EQ(mib_instances(WCD), c.after);
        EXPECT_EQ(queued_tasks(), std::vector<std::string>(c.tasks, TASK_REBOOT));
        if (c.after.size() == 1) {
            device_answers(WCD_FN, 0);
            device_answers(PK_FN, 0);
            ASSERT_EQ(add(WCD), 0); // number 2 again
            EXPECT_EQ(reply_child("InstanceNumber"), "2");
        }
        init_task_list();
    }
}

TEST_F(ObjectMethods, DeleteRaisesTheNameChangeInThreeRegionalEditions)
{
    for (int edition : {0, 101, 111, 112}) {
        SCOPED_TRACE(edition);
        U_ISP_MINOR_NAME = edition;
        ASSERT_EQ(add(WCD), 0);
        ASSERT_EQ(del(WCD + "3."), 0);
        int posts = 0;
        sem_getvalue(&SEM_INFORM, &posts);
        EXPECT_EQ(posts, edition ? 1 : 0);
        EXPECT_EQ(queued_event_codes(), edition ? std::vector<std::string>{"X TQ-COM NAME CHANGE"}
                                                : std::vector<std::string>{});
        del_event("X TQ-COM NAME CHANGE");
        while (sem_trywait(&SEM_INFORM) == 0) {
        }
    }
    U_ISP_MINOR_NAME = 0;
}

} // namespace
