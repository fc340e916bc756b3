// The WAN part of the data model on the sample gateway, in this process:
//   rebuild  the start-up rebuild from a WAN manager's list of 8 services
//            (private_omci_modify_tr069_wan_datamodel(0): every connection
//            device removed from the device and both trees, each service's
//            objects created through the device and both trees)
//   create   one service's objects from a create notice
//            (addTr069DataModelFromNotify)
// each against the bare value-tree operations that leave the same value
// tree: the connection devices' instances deleted and added with
// delObjectInstance/addObjectInstance and their parameters written with
// setParamValue_s, replayed from what the agent's side left. Interleaved,
// REPS repetitions of a batch each; the medians per operation, their ratio,
// and whether both sides left the same WAN part of the value tree.
//
// The device-library stand-in answers from memory (CPE_DEVLIB_MEMORY=1),
// the other stand-ins keep no journal (CPE_SIM_QUIET=1) and the log is off;
// what is left of the WAN manager's and gateway's stand-ins (the list file,
// their look-ups of the agent's functions) is part of the agent's side, as
// the gateway's libraries are on a device.
//
// Usage: cpe_bench_wan [REPS]
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "accessTree_init.h"
#include "agent_conf.h"
#include "call_dev_func.h"
#include "global_res.h"
#include "logger.h"
#include "mib_create.h"
#include "mib_operation.h"
#include "mib_xml_parse_to_objtree.h"
#include "object_instance.h"
#include "sync_and_mutex.h"
#include "bench_sandbox.h"
#include "test_child.h"
#include "tr069_param_change.h"
#include "wan_fixture.h"
#include "wan_name_table.h"
#include "wan_update_for_private_omci.h"
#include "wan_update_manage.h"

namespace {

const double RATIO_GOAL = 2.0;
const int REBUILD_BATCH = 10;
const int CREATE_BATCH = 100;
const int WCD_MAX = 8;
const std::string WCD = WCD_PREFIX;

using Clock = std::chrono::steady_clock;

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

MAS_WAN_SERVICE_INFO vlan(MAS_WAN_SERVICE_INFO s, int id)
{
    s.stWanVlanCfg.ucVlanMode = 1;
    s.stWanVlanCfg.stCvlan.usVlanId = (uint16_t)id;
    s.stWanPortBind.ucFeBind = 0x0f;
    s.stWanPortBind.ucWlanBind = 0x01;
    return s;
}

MAS_WAN_SERVICE_INFO pppoe(const char *name, int mode, int id)
{
    MAS_WAN_SERVICE_INFO s = vlan(wan_test::service(name, mode, 1, 2), id);
    snprintf(s.stWanPppoeCfg.aucUserName, sizeof s.stWanPppoeCfg.aucUserName, "user%d", id);
    snprintf(s.stWanPppoeCfg.aucPasswd, sizeof s.stWanPppoeCfg.aucPasswd, "pass%d", id);
    s.stWanPppoeCfg.usIdleTime[1] = 60;
    return s;
}

MAS_WAN_SERVICE_INFO ipoe(const char *name, int mode, int id)
{
    MAS_WAN_SERVICE_INFO s = vlan(wan_test::service(name, mode, 1, 1), id);
    s.stWanIpHostCfg.uiIpAddress = wan_test::address(127, 0, 0, (unsigned)id);
    s.stWanIpHostCfg.uiNetMask = wan_test::address(255, 0, 0, 0);
    s.stWanIpHostCfg.uiGateway = wan_test::address(127, 0, 0, 254);
    s.stWanIpHostCfg.uiPrimaryDns = wan_test::address(127, 0, 0, 53);
    return s;
}

// Eight services of every kind; the last is the create notice's.
std::vector<MAS_WAN_SERVICE_INFO> eight_services(void)
{
    return {ipoe("1_TR069_R_VID_46", 0, 46),      pppoe("2_INTERNET_R_VID_41", 1, 41),
            vlan(wan_test::service("3_OTHER_B_VID_43", 3, 0, 0), 43),
            pppoe("4_VOIP_R_VID_45", 4, 45),      vlan(wan_test::service("5_INTERNET_R_DHCP", 1, 1, 0), 50),
            pppoe("6_TR069_INTERNET_R", 2, 51),  ipoe("7_RADIUS_R_VID_52", 7, 52),
            ipoe("8_VOIP_INTERNET_R_VID_53", 5, 53)};
}

// One node of the WAN part of the value tree, in tree order: an instance
// (value empty) or a parameter with its value.
struct Entry {
    bool instance;
    std::string path, value;
    bool operator==(const Entry &o) const
    {
        return instance == o.instance && path == o.path && value == o.value;
    }
};

void walk(const ObjNode *node, const std::string &path, std::vector<Entry> &out)
{
    for (const ParamNode *p = node->first_param; p; p = p->next)
        out.push_back({false, path + p->name, p->value});
    for (const ObjNode *c = node->first_child; c; c = c->next) {
        std::string child = path + c->name + ".";
        if (c->type == OBJ_TYPE_INSTANCE)
            out.push_back({true, child, ""});
        walk(c, child, out);
    }
}

// The value tree under the connection device n (all of them for 0).
std::vector<Entry> wan_part(int n = 0)
{
    std::vector<Entry> out;
    pthread_mutex_lock(&cpe_mib_tree_lock);
    if (const ObjNode *table = objNode_search(WCD.c_str()))
        for (const ObjNode *c = table->first_child; c; c = c->next)
            if (n == 0 || (int)c->instance == n) {
                out.push_back({true, WCD + c->name + ".", ""});
                walk(c, WCD + c->name + ".", out);
            }
    pthread_mutex_unlock(&cpe_mib_tree_lock);
    return out;
}

// The table path and the number of an instance path ("...Table.N.").
std::string table_of(const std::string &instance)
{
    return instance.substr(0, instance.find_last_of('.', instance.size() - 2) + 1);
}
int instance_of(const std::string &instance)
{
    return atoi(instance.c_str() + table_of(instance).size());
}

// The bare side's replay of what the agent left: each instance added to
// its table, each parameter written.
void replay(const std::vector<Entry> &entries)
{
    for (const Entry &e : entries) {
        if (!e.instance) {
            setParamValue_s(e.path.c_str(), e.value.c_str());
            continue;
        }
        int number = 0;
        pthread_mutex_lock(&cpe_mib_tree_lock);
        addObjectInstance(table_of(e.path).c_str(), &number, WCD_MAX);
        pthread_mutex_unlock(&cpe_mib_tree_lock);
    }
}

void delete_instances(const std::vector<int> &numbers)
{
    pthread_mutex_lock(&cpe_mib_tree_lock);
    for (int n : numbers)
        delObjectInstance((WCD + std::to_string(n) + ".").c_str());
    pthread_mutex_unlock(&cpe_mib_tree_lock);
}

std::vector<int> wcd_numbers(void)
{
    int slots[MIB_MAX_INSTANCES] = {0};
    int count = mib_getinstances(WCD.c_str(), slots);
    return std::vector<int>(slots, slots + std::max(count, 0));
}

// Microseconds per call of batch calls of fn, under the message server's
// lock as the notices run; fn's false marks the side failed.
double timed(int batch, const std::function<bool()> &fn, const std::function<void()> &undo,
             bool &failed)
{
    double total = 0;
    for (int i = 0; i < batch; ++i) {
        pthread_mutex_lock(&msgserver_tr069_mutex_lock);
        auto start = Clock::now();
        failed |= !fn();
        std::chrono::duration<double, std::micro> d = Clock::now() - start;
        if (undo)
            undo();
        pthread_mutex_unlock(&msgserver_tr069_mutex_lock);
        total += d.count();
    }
    return total / batch;
}

// The data model in this process, as the agent's start-up builds it.
bool local_model(void)
{
    def_level = 0;
    strcpy(log_module, "bench");
    strcpy(param_conf_path, "/kvconf/param.xml");
    return init_sync_and_mutex() == 0 && init_changed_param_name_list() == 0 &&
           init_object_tree() == 0 && load_current_cpe_xml_mib() == 0 && init_agent_conf() == 0;
}

struct Pair {
    std::vector<double> agent, bare;
    bool failed = false, same = true;
};

void print_pair(const char *what, const Pair &p)
{
    double a = median(p.agent), b = median(p.bare);
    printf("%-34s %10.1f us %10.1f us %7.2f   goal <= %.0f: %s   same value tree: %s\n", what, a,
           b, a / b, RATIO_GOAL, a / b <= RATIO_GOAL ? "met" : "not met", p.same ? "yes" : "NO");
}

// The start-up rebuild against the bare deletes, adds and writes.
void rebuild_round(Pair &p, std::vector<Entry> &result)
{
    p.agent.push_back(timed(REBUILD_BATCH,
                            [] { return private_omci_modify_tr069_wan_datamodel(0) == 0; },
                            nullptr, p.failed));
    result = wan_part();
    p.bare.push_back(timed(REBUILD_BATCH, [&] {
        delete_instances(wcd_numbers());
        replay(result);
        return true;
    }, nullptr, p.failed));
    p.same = p.same && wan_part() == result;
}

// One create notice against the bare adds and writes of its device; each
// call's device is removed again outside the time (through both trees and
// the device for the agent's).
void create_round(Pair &p, const MAS_WAN_SERVICE_INFO &svc, int n, std::vector<Entry> &result)
{
    const std::string path = WCD + std::to_string(n) + ".";
    p.agent.push_back(timed(CREATE_BATCH, [&] { return addTr069DataModelFromNotify(&svc) == 0; },
                            [&] {
                                if (result.empty())
                                    result = wan_part(n);
                                int number = 0;
                                mid_delobj(path.c_str(), &number);
                                deleteEntryByWanName(svc.stWanCfg.aucName);
                            },
                            p.failed));
    // The access tree holds the device meanwhile, as it does while the
    // agent writes, so that the bare writes are stored.
    for (const Entry &e : result)
        if (e.instance)
            add_multi_obj(table_of(e.path).c_str(), instance_of(e.path));
    p.bare.push_back(timed(CREATE_BATCH, [&] {
        replay(result);
        return true;
    }, [&] {
        p.same = p.same && wan_part(n) == result;
        delete_instances({n});
    }, p.failed));
    del_multi_obj(path.c_str());
}

int run(const std::string &root, int reps)
{
    setenv("CPE_ROOT", root.c_str(), 1);
    setenv("CPE_DEVLIB_MEMORY", "1", 1);
    setenv("CPE_SIM_QUIET", "1", 1);
    std::vector<MAS_WAN_SERVICE_INFO> services = eight_services();
    wan_test::write_list(root, services);
    if (!local_model()) {
        fprintf(stderr, "bench_wan: the local model did not start (%s)\n", root.c_str());
        return 1;
    }
    Pair rebuild, create;
    std::vector<Entry> rebuilt, created;
    {
        DevLibHold hold;
        pthread_mutex_lock(&msgserver_tr069_mutex_lock);
        private_omci_modify_tr069_wan_datamodel(0); // warm-up: the sample's devices replaced
        pthread_mutex_unlock(&msgserver_tr069_mutex_lock);
        for (int r = 0; r < reps; ++r)
            rebuild_round(rebuild, rebuilt);
        int number = 0;
        mid_delobj((WCD + std::to_string(WCD_MAX) + ".").c_str(), &number);
        for (int r = 0; r < reps; ++r)
            create_round(create, services.back(), WCD_MAX, created);
    }
    if (rebuild.failed || create.failed || rebuilt.size() < 8 || created.empty()) {
        fprintf(stderr, "bench_wan: a call failed (%s)\n", root.c_str());
        return 1;
    }
    printf("WAN data model, medians of %d interleaved repetitions (device library from memory)\n",
           reps);
    printf("%-34s %13s %13s %7s\n", "", "agent", "bare", "ratio");
    print_pair("start-up rebuild, 8 services", rebuild);
    print_pair("one create notice to objects", create);
    printf("(bare: the value-tree deletes, adds and writes that leave the same WAN part; %zu "
           "nodes after the rebuild, %zu for one service)\n",
           rebuilt.size(), created.size());
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    int reps = argc > 1 ? atoi(argv[1]) : 15;
    return bench_in_sandbox("wan", reps, run);
}
