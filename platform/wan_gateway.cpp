// Gateway-library stand-ins of the WAN configuration: the rebuild's drop
// and re-creation calls and the IPv6 switch file (behaviour in kv_wan.h).
// Inside the agent's process the rebuild works on the agent's data model,
// as the gateway's libraries do, but only when the WAN manager's list is
// the exact-layout sim/wan_list; with the text seed the sample gateway's
// pre-configured WAN objects stay as they are.
#include "kv_wan.h"

#include <stdio.h>
#include <string.h>

#include "agent_fn.h"
#include "sim.h"

namespace {

const char WCD_TABLE[] = "InternetGatewayDevice.WANDevice.1.WANConnectionDevice.";
const int INSTANCE_SLOTS = 200; // mib_getinstances' array

// The data model is rebuilt only over the exact-layout list.
bool rebuilds(void) { return sim_exists("wan_list") == 1; }

// The record's name, bounded by its width.
int name_len(const MAS_WAN_SERVICE_INFO *svc)
{
    return svc ? (int)strnlen(svc->stWanCfg.aucName, MAS_WAN_NAME_SIZE) : 0;
}
const char *name_of(const MAS_WAN_SERVICE_INFO *svc) { return svc ? svc->stWanCfg.aucName : ""; }

// Every WANConnectionDevice instance leaves the device and both trees, and
// the agent's WAN name table is emptied. 0, or -1 when the agent is out of
// reach or a device could not be removed (the others still are).
int remove_all_wan_devices(int *removed)
{
    int (*list)(const char *, int *);
    int (*delobj)(const char *, int *);
    void (*clear_names)(void);
    if (!resolve("mib_getinstances", list) || !resolve("mid_delobj", delobj) ||
        !resolve("initWanName2InstancePathTable", clear_names))
        return -1;
    int numbers[INSTANCE_SLOTS];
    memset(numbers, 0, sizeof numbers);
    int count = list(WCD_TABLE, numbers);
    if (count < 0)
        return -1;
    int rc = 0;
    for (int i = 0; i < count && i < INSTANCE_SLOTS; i++) {
        char path[128];
        snprintf(path, sizeof path, "%s%d.", WCD_TABLE, numbers[i]);
        int number = 0;
        if (delobj(path, &number) != 0)
            rc = -1;
        else
            ++*removed;
    }
    clear_names();
    return rc;
}

// A call with no effect of its own: journalled, its ordered result.
int plain_call(const char *function, int flag)
{
    int rc = sim_devret(function);
    sim_journal("%s %d -> %d", function, flag, rc);
    return rc;
}

} // namespace

SIM_API int del_wan_config(void)
{
    int rc = sim_devret("del_wan_config");
    if (rc != 0 || !rebuilds()) {
        sim_journal("del_wan_config kept -> %d", rc);
        return rc;
    }
    int removed = 0;
    rc = remove_all_wan_devices(&removed);
    sim_journal("del_wan_config removed %d -> %d", removed, rc);
    return rc;
}

SIM_API int del_layer2bridging_config(int flag) { return plain_call("del_layer2bridging_config", flag); }

SIM_API int add_layer2bridging_ai_config(int flag)
{
    return plain_call("add_layer2bridging_ai_config", flag);
}

SIM_API int notify_wanservice_change(int moduleId, int optFlag, MAS_WAN_SERVICE_INFO *oldSvc,
                                     MAS_WAN_SERVICE_INFO *newSvc)
{
    (void)oldSvc;
    int rc = sim_devret("notify_wanservice_change");
    const char *effect = "kept";
    int (*add)(const MAS_WAN_SERVICE_INFO *);
    if (rc == 0 && newSvc && rebuilds()) {
        effect = "created";
        rc = resolve("addTr069DataModelFromNotify", add) ? add(newSvc) : -1;
    }
    sim_journal("notify_wanservice_change %d %d %.*s %s -> %d", moduleId, optFlag,
                name_len(newSvc), name_of(newSvc), effect, rc);
    return rc;
}

SIM_API int setIpv6Info2CfgFile(const char *wanName, int enable, const char *path)
{
    int rc = sim_devret("setIpv6Info2CfgFile");
    sim_journal("setIpv6Info2CfgFile name=%.*s enable=%d path=%s -> %d", MAS_WAN_NAME_SIZE,
                wanName ? wanName : "", enable, path ? path : "", rc);
    return rc;
}
