// Fixture of the object-instance tests: the sample gateway's access tree,
// value tree and generated device library in this process, the task queue
// and the event list; readers of what each of the three holds for a table.
#pragma once

#include <mxml.h>
#include <semaphore.h>

#include <algorithm>
#include <string>
#include <vector>

#include "cpe_task_list.h"
#include "event.h"
#include "mib_create.h"
#include "mib_operation.h"
#include "mib_xml_parse_to_objtree.h"
#include "sample_gateway_tree.h"
#include "startup_agent.h"

namespace object_test {

const std::string WCD = "InternetGatewayDevice.WANDevice.1.WANConnectionDevice.";
const std::string IP_PM = WCD + "1.WANIPConnection.1.PortMapping.";

// The lines of a device journal that call an object function or store the
// ParameterKey.
inline std::vector<std::string> device_calls(const std::string &journal)
{
    std::vector<std::string> out;
    for (const std::string &l : startup_test::lines_of(journal))
        if (l.rfind("dev_obj_", 0) == 0 || l.rfind("dev_ManagementServer_ParameterKey set", 0) == 0)
            out.push_back(l);
    return out;
}

} // namespace object_test

class ObjectTree : public SampleGatewayTree {
protected:
    void SetUp() override
    {
        SampleGatewayTree::SetUp();
        ASSERT_EQ(load_cpe_xml_mib(&cpe_mib_root, "/kvconf/cpe_mib.xml"), 0);
        ASSERT_EQ(init_event_list(), 0);
        ASSERT_EQ(sem_init(&SEM_INFORM, 0, 0), 0);
        init_task_list();
        remove(path("/sim/journal").c_str());
    }
    void TearDown() override
    {
        init_task_list();
        freeObjTree(&cpe_mib_root);
        free_trf_tree(&param_root_obj);
        SampleGatewayTree::TearDown();
    }

    // Parses the request around the method's XML and makes a fresh reply
    // root; the method element.
    mxml_node_t *request(const std::string &method) { return rpc_test::parse_request(method); }
    // The reply's FaultCode, 0 when it is no fault.
    static int fault_code()
    {
        mxml_node_t *f = rpc_test::find(xmlroot, "cwmp:Fault");
        return f ? atoi(rpc_test::child_text(f, "FaultCode").c_str()) : 0;
    }
    static std::string reply_child(const char *name)
    {
        return rpc_test::value_text(rpc_test::find(xmlroot, name));
    }

    // The instance numbers of a table as the access tree holds them.
    static std::vector<int> access_instances(const std::string &table)
    {
        std::vector<int> out;
        TrfObject *t = (TrfObject *)param_search(table.c_str());
        for (TrfObject *c = t && t->first_child ? t->first_child->next : nullptr; c; c = c->next)
            out.push_back(atoi(c->name));
        return out;
    }
    // The same in the value tree.
    static std::vector<int> mib_instances(const std::string &table)
    {
        int nums[MIB_MAX_INSTANCES];
        int n = mib_getinstances(table.c_str(), nums);
        return std::vector<int>(nums, nums + std::max(n, 0));
    }
    // The device stand-in's list of a table ("1 2 3"), "factory" while it
    // has not changed it.
    std::string device_instances(const std::string &table) const
    {
        return exists("/sim/dev/" + table) ? read("/sim/dev/" + table) : "factory";
    }
    // Adds instance numbers to a value-tree table, and to the access tree.
    static void add_to_both(const std::string &table, std::vector<int> nums)
    {
        for (int n : nums) {
            std::string inst = table + std::to_string(n) + ".";
            pthread_mutex_lock(&cpe_mib_tree_lock);
            getObject(inst.c_str());
            pthread_mutex_unlock(&cpe_mib_tree_lock);
            ASSERT_EQ(add_object_tree(n, (TrfObject *)param_search(table.c_str())), 0) << inst;
        }
    }
    std::vector<std::string> device_calls() const { return object_test::device_calls(journal()); }
    // Orders the code the device function fn answers.
    void device_answers(const std::string &fn, int code) const
    {
        write("/sim/devret/" + fn, std::to_string(code));
    }
    static std::vector<std::string> queued_event_codes()
    {
        std::vector<std::string> out;
        pthread_mutex_lock(&event_list_lock);
        for (event_list_node *e = event_list_head.next; e != &event_list_head; e = e->next)
            out.push_back(e->event_code);
        pthread_mutex_unlock(&event_list_lock);
        return out;
    }
    static std::vector<std::string> queued_tasks()
    {
        std::vector<std::string> out;
        pthread_mutex_lock(&task_list_lock);
        for (TaskNode *t = cpe_task_list.next; t && t != &cpe_task_list; t = t->next)
            out.push_back(t->name);
        pthread_mutex_unlock(&task_list_lock);
        return out;
    }
};
