// Port-mapping entries of the web interface: the gateway's table and the
// data model's instances. See remote_manage_portmapping.h.
//
// Error policy: every refusal and failure is logged under "tr069_devfun"
// and returned; nothing already done is undone.
#include "remote_manage_portmapping.h"

#include <stdio.h>

#include "TRF_param.h"
#include "logger.h"
#include "object_instance.h"

// Reads, writes and deletes one port mapping by index across two stores: the gateway's table,
// written through mas_set_port_mapping_api, and the data-model instance whose path
// query_portmapping_path_by_index gives. A read goes from index to path to located numbers and
// ends in the PPP or the IP reader. An update writes the table first and then runs the sync, which
// adds an instance or replaces the present one by way of the delete function. No lock is taken
// here: the sync and the delete look the path up separately, so the caller's
// msgserver_tr069_mutex_lock has to cover the whole call.
#define MOD "tr069_devfun"
#define PATH_SIZE 256

CPE_C_BEGIN

CPE_API int lan_tr069_acs_flag = 0;

CPE_C_END

namespace {

// Both ends are included: 0 and 12 pass, -1 and 13 do not.
bool index_ok(int index) { return index >= 0 && index <= PORTMAPPING_INDEX_MAX; }

// The instance path of index into out (PATH_SIZE bytes); false when the
// gateway knows none or an empty one.
bool instance_path(int index, char *out)
{
    const char *path = query_portmapping_path_by_index(index);
    if (!path || !*path)
        return false;
    // The caller gets its own terminated text, cut at 255 characters, and need not rely on the
    // looked-up pointer while further gateway calls run.
    snprintf(out, PATH_SIZE, "%s", path);
    return true;
}

} // namespace

CPE_C_BEGIN

int get_portmapping_one_entry(int module_id, int index, PortMappingEntry *entry)
{
    if (module_id != PORTMAPPING_MODULE_WEB) {
        LOGX(MOD, LOG_FATAL, "module_id is not web, it's value is %d, return failed\n", module_id);
        return -1;
    }
    if (!entry) {
        LOGX(MOD, LOG_DEBUG, "portmapping_para error, return failed\n");
        return -1;
    }
    if (!index_ok(index)) {
        LOGX(MOD, LOG_DEBUG, "portmapping index is invalid, it's value is %d, return failed\n",
             index);
        return -1;
    }
    char path[PATH_SIZE];
    if (!instance_path(index, path)) {
        LOGX(MOD, LOG_DEBUG,
             "portmapping index is not exist in mib, it's value is %d, return failed\n", index);
        return -1;
    }
    LocateInfo loc;
    if (path_locate(path, &loc) != 0) {
        LOGX(MOD, LOG_DEBUG,
             "portmapping path is not exist in mib, it's value is %s, return failed\n", path);
        return -1;
    }
    // The second located number alone decides the kind of connection; the chosen reader then gets
    // the whole array.
    switch (check_portmapping_wan_type(loc.locate[1])) {
    case PORTMAPPING_WAN_PPP:
        return get_ppp_portmapping_from_mib(loc.locate, entry);
    case PORTMAPPING_WAN_IP:
        return get_ip_portmapping_from_mib(loc.locate, entry);
    // This is a success that writes nothing, so a caller must fill entry beforehand if it uses the
    // contents after a 0.
    default:
        return 0;
    }
}

int update_portmapping_one_entry(int module_id, int index, const PortMappingEntry *entry)
{
    if (module_id != PORTMAPPING_MODULE_WEB) {
        LOGX(MOD, LOG_DEBUG, "module_id is not web, it's value is %d, return failed\n", module_id);
        return -1;
    }
    if (!index_ok(index)) {
        LOGX(MOD, LOG_DEBUG, "portmapping index is invalid, it's value is %d, return failed\n",
             index);
        return -1;
    }
    if (!entry) {
        LOGX(MOD, LOG_DEBUG, "portmapping_para is NULL, return failed\n");
        return -1;
    }
    // The table goes first, so a refused write leaves the data model untouched. A failure after
    // this point leaves the new entry in the table.
    if (mas_set_port_mapping_api(PORTMAPPING_MODULE_TR069, index, entry) != 0) {
        LOGX(MOD, LOG_DEBUG, "mas_set_port_mapping_api del %d failed \n", index);
        return -1;
    }
    LOGX(MOD, LOG_DEBUG, "mas_set_port_mapping_api succeed \n");
    int rc = sync_portmapping_one_entry_to_tr069(index, entry);
    if (rc != 0)
        LOGX(MOD, LOG_DEBUG, "sync_portmapping_one_entry_to_tr069 failed \n");
    return rc;
}

// Takes no module id, because update_portmapping_one_entry has already checked it. Whether a path
// is known for index decides between a plain add and a replacement.
int sync_portmapping_one_entry_to_tr069(int index, const PortMappingEntry *entry)
{
    if (!entry) {
        LOGX(MOD, LOG_DEBUG, "portmapping_para is NULL, return failed\n");
        return -1;
    }
    if (!index_ok(index)) {
        LOGX(MOD, LOG_DEBUG, "portmapping index is invalid, it's value is %d \n", index);
        return -1;
    }
    LOGX(MOD, LOG_DEBUG, "sync_portmapping_one_entry_to_tr069 index = %d\n", index);
    char path[PATH_SIZE];
    // Without an instance there is nothing to delete, and the add's code is the result; the table
    // is not written on this route.
    if (!instance_path(index, path)) {
        LOGX(MOD, LOG_DEBUG, "add_portmapping_one_entry_to_tr069 index = %d\n", index);
        return add_portmapping_one_entry_to_tr069(index, entry);
    }
    LOGX(MOD, LOG_DEBUG, "modify_portmapping_one_entry_to_tr069 index = %d, path = %s\n", index,
         path);
    // A failed delete or add is the answer: a second instance beside the old
    // one, or an entry without an instance, is no success.
    int rc = del_portmapping_one_entry(PORTMAPPING_MODULE_WEB, index);
    if (rc != 0)
        return rc;
    LOGX(MOD, LOG_DEBUG, "add_portmapping_one_entry_to_tr069 index = %d\n", index);
    rc = add_portmapping_one_entry_to_tr069(index, entry);
    if (rc != 0)
        return rc;
    // Written after the delete and the add, so that the table ends with this entry whatever those
    // two steps did to it. In an update of an existing mapping this is the second table write.
    return mas_set_port_mapping_api(PORTMAPPING_MODULE_TR069, index, entry);
}

// Removes only the data-model instance and makes no table call of its own. The sync relies on that
// when it replaces an instance, and must pass the web module id to get past the first check.
int del_portmapping_one_entry(int module_id, int index)
{
    if (module_id != PORTMAPPING_MODULE_WEB) {
        LOGX(MOD, LOG_DEBUG, "module_id is not web, it's value is %d, return failed\n", module_id);
        return -1;
    }
    if (!index_ok(index)) {
        LOGX(MOD, LOG_DEBUG, "portmapping index is invalid, it's value is %d \n", index);
        return -1;
    }
    char path[PATH_SIZE];
    if (!instance_path(index, path)) {
        LOGX(MOD, LOG_DEBUG, "portmapping_path is NULL \n");
        return -1;
    }
    LOGX(MOD, LOG_DEBUG, "portmapping_path = %s \n", path);
    int number = 0;
    // The code is passed on unchanged, so callers should test for non-zero rather than for -1. The
    // number it fills in is not used.
    int rc = mid_delobj(path, &number);
    if (rc != 0)
        LOGX(MOD, LOG_DEBUG, "mid_delobj failed, portmapping_path = %s\n", path);
    return rc;
}

CPE_C_END
