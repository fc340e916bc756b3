// AddObject and the local callers' add (mid_addobj) on a table that the
// device does not list at start-up (rw 1) and whose values it keeps in the
// agent's value tree: the small model of rpc_test_helpers.h with the rule
// table of rpc_devlib. A restart saves "cpe_mib.xml" and starts from it as
// the agent does (value tree first, then the access tree), so the earlier
// instances live in the value tree alone; a further add must leave them
// with their values and attributes, and only a number that the device
// hands out again starts without what its earlier instance left.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "cpe_task_list.h"
#include "get_param_val.h"
#include "mib_operation.h"
#include "mib_save.h"
#include "mib_xml_parse_to_objtree.h"
#include "object.h"
#include "object_instance.h"
#include "param_attri.h"
#include "rpc_test_helpers.h"
#include "set_param_val.h"

namespace {

const std::string RULES = "InternetGatewayDevice.X_RPC_Rule.";

std::string rule_table()
{
    using rpc_test::obj;
    using rpc_test::param;
    return obj("X_RPC_Rule",
               obj("0", param("Name", "s", "2", "rpc_rule_name") +
                            param("Origin", "s", "0", "rpc_rule_origin")),
               "1", " max=\"8\" obj_dev_func=\"rpc_rule_obj\"");
}

// The method element of a request whose array list holds one item of
// the given type.
std::string method(const std::string &name, const std::string &list, const std::string &type,
                   const std::string &item, const std::string &tail = "")
{
    return "<cwmp:" + name + "><" + list + " SOAP-ENC:arrayType=\"" + type + "[1]\">" + item +
           "</" + list + ">" + tail + "</cwmp:" + name + ">";
}

class ObjectKeptTable : public RpcEventFixture {
protected:
    void SetUp() override
    {
        RpcEventFixture::SetUp();
        init_task_list();
    }
    void TearDown() override
    {
        init_task_list();
        freeObjTree(&cpe_mib_root);
        RpcEventFixture::TearDown();
    }
    // A factory start: an empty value tree (but the switch every
    // "cpe_mib.xml" holds), the model, a device that has added nothing.
    void factory()
    {
        freeObjTree(&cpe_mib_root);
        ASSERT_EQ(setParamValue_s("InternetGatewayDevice.X_KVT_AGENT.Tr069Enable", "1"), 0);
        load_model(rule_table());
        remove(path("/sim/rpc.rule_next").c_str());
    }
    // The value tree saved, then a start from "cpe_mib.xml".
    void restart()
    {
        ASSERT_EQ(save_cpe_mib_xml(), 0);
        freeObjTree(&cpe_mib_root);
        ASSERT_EQ(load_cpe_xml_mib(&cpe_mib_root, CPE_MIB_FILE), 0);
        load_model(rule_table());
    }
    // AddObject of the table: the InstanceNumber, -1 for a fault.
    int add_by_acs()
    {
        std::string xml = "<cwmp:AddObject><ObjectName>" + RULES +
                          "</ObjectName><ParameterKey>k</ParameterKey></cwmp:AddObject>";
        if (process_addobj(request(xml)) != 0 || fault_code() != 0)
            return -1;
        return atoi(rpc_test::value_text(rpc_test::find(xmlroot, "InstanceNumber")).c_str());
    }
    // SetParameterValues of instance n's Name.
    void set_name(int n, const std::string &value)
    {
        std::string name = RULES + std::to_string(n) + ".Name";
        std::string item = "<ParameterValueStruct><Name>" + name +
                           "</Name><Value xsi:type=\"xsd:string\">" + value +
                           "</Value></ParameterValueStruct>";
        ASSERT_EQ(process_set_param_val(request(method("SetParameterValues", "ParameterList",
                                                       "cwmp:ParameterValueStruct", item,
                                                       "<ParameterKey>k</ParameterKey>"))),
                  0);
        ASSERT_EQ(fault_code(), 0);
    }
    // SetParameterAttributes: the notification of instance n's parameter.
    void notify(int n, const std::string &param, int level)
    {
        std::string name = RULES + std::to_string(n) + "." + param;
        std::string item = "<SetParameterAttributesStruct><Name>" + name +
                           "</Name><NotificationChange>true</NotificationChange><Notification>" +
                           std::to_string(level) +
                           "</Notification><AccessListChange>false</AccessListChange>"
                           "<AccessList/></SetParameterAttributesStruct>";
        ASSERT_EQ(process_set_para_attr(request(method("SetParameterAttributes", "ParameterList",
                                                       "cwmp:SetParameterAttributesStruct", item))),
                  0);
        ASSERT_EQ(fault_code(), 0);
    }
    // GetParameterValues, then GetParameterAttributes, of instance n's
    // parameters: "Name=value" and "Name notification" of each.
    std::vector<std::string> answered(int n)
    {
        std::string prefix = RULES + std::to_string(n) + ".";
        const struct {
            const char *method, *item, *field, *sep;
            int (*run)(mxml_node_t *);
        } reads[] = {
            {"GetParameterValues", "ParameterValueStruct", "Value", "=", process_get_param_val},
            {"GetParameterAttributes", "ParameterAttributeStruct", "Notification", " ",
             process_get_para_attr},
        };
        std::vector<std::string> out;
        for (const auto &r : reads) {
            EXPECT_EQ(r.run(request(method(r.method, "ParameterNames", "xsd:string",
                                           "<string>" + prefix + "</string>"))),
                      0);
            for (const auto &e : pairs(r.item, "Name", r.field))
                out.push_back(e.first.substr(prefix.size()) + r.sep + e.second);
        }
        return out;
    }
    // What the value tree holds under the table: "n.Name=value" with
    // " noti N" when an attribute is stored.
    static std::vector<std::string> stored()
    {
        std::vector<std::string> out;
        ObjNode *t = objNode_search(RULES.c_str());
        for (ObjNode *i = t ? t->first_child : nullptr; i; i = i->next)
            for (ParamNode *p = i->first_param; p; p = p->next)
                out.push_back(std::string(i->name) + "." + p->name + "=" + p->value +
                              (p->noti || p->noti_kept ? " noti " + std::to_string(p->noti) : ""));
        return out;
    }
};

TEST_F(ObjectKeptTable, InstancesLivingInTheValueTreeAloneSurviveARestartAndAFurtherAdd)
{
    const struct {
        const char *who;
        std::function<int()> add;
    } adders[] = {
        {"AddObject", [&] { return add_by_acs(); }},
        {"mid_addobj", [] { int n = 0; return mid_addobj(RULES.c_str(), &n) == 0 ? n : -1; }},
    };
    // The adds after the restart, each followed by one more: the device's
    // next number; then 1 again from a device that lost its count, where
    // the earlier instance's value and attribute are gone, what the object
    // function stored there now stays (though the same text as before) and
    // the other instances are untouched.
    const struct {
        const char *next; // the device's count, NULL: as it stands
        int number;
        std::vector<std::string> answered, stored;
    } later[] = {
        {nullptr, 3, {"Name=", "Origin=rule 3", "Name 0", "Origin 0"},
         {"1.Origin=rule 1 noti 2", "1.Name=wan rule", "2.Origin=rule 2",
          "2.Name=voice rule noti 1", "3.Origin=rule 3", "3.Name="}},
        {"1", 1, {"Name=", "Origin=rule 1", "Name 0", "Origin 0"},
         {"1.Origin=rule 1", "1.Name=", "2.Origin=rule 2", "2.Name=voice rule noti 1",
          "3.Origin=rule 3", "3.Name="}},
    };
    for (const auto &a : adders) {
        SCOPED_TRACE(a.who);
        factory();
        ASSERT_EQ(a.add(), 1);
        ASSERT_EQ(a.add(), 2);
        set_name(1, "wan rule");
        notify(1, "Origin", 2);
        set_name(2, "voice rule");
        notify(2, "Name", 1);
        EXPECT_EQ(answered(1), (std::vector<std::string>{"Name=wan rule", "Origin=rule 1",
                                                         "Name 0", "Origin 2"}));
        restart();
        EXPECT_EQ(param_search((RULES + "1.").c_str()), nullptr); // not listed at start-up
        write("/sim/ret.rpc_rule_obj", "-1"); // a failed add changes nothing either
        EXPECT_EQ(a.add(), -1);
        remove(path("/sim/ret.rpc_rule_obj").c_str());
        for (const auto &l : later) {
            SCOPED_TRACE(l.number);
            if (l.next)
                write("/sim/rpc.rule_next", l.next);
            ASSERT_EQ(a.add(), l.number);
            EXPECT_EQ(answered(l.number), l.answered);
            restart();
            EXPECT_EQ(stored(), l.stored);
        }
    }
}

} // namespace
