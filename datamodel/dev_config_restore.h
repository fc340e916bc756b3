// Start-up configuration restore: once per start, when TR-069 is enabled,
// settings stored in the value tree are pushed to the device. Every edition
// opens the firewall for the connection-request port; edition 10 after a
// taken-over "update_cpe_mib.xml" writes the first PPP account and the first
// SSID; edition 904 writes the guest networks' port isolation; edition 902
// has the DMZ service sync its settings into the data model.
#pragma once

#include "cpe_api.h"
#include "mib_create.h"

CPE_C_BEGIN

// Runs the restore; configType 0 (the only one used) writes stored values
// to the device. Always 0. Called once at start-up, only when TR-069 is
// enabled, with msgserver_tr069_mutex_lock held; takes tree_lock for the
// whole run (edition 904 waits 16 s with it held). Failures are logged and
// skipped.
CPE_API int dev_config_restore(int configType);

// One restore group: for each parameter directly under the value-tree
// object objPath whose name stands in table (a list ended by ""), sets the
// stored value on the device with general_set_param_operate. A missing
// object is logged and skipped.
CPE_API void config_objOnly_operation(const char *objPath, const char *const *table);

// The per-parameter loop of a group, from the object's first parameter.
CPE_API void config_params_operation(ParamNode *first, const char *const *table);

// 0 when name stands in table, -1 when it does not or name is NULL or empty.
CPE_API int compare_values(const char *name, const char *const *table);

// The groups (each logs its name and runs config_objOnly_operation).
CPE_API void wan_config_restore_private_mode(void);
CPE_API void wlan_config_restore(void);
CPE_API void single_wifi_isolation_restore(void);
CPE_API void double_wifi_isolation_restore(void);

CPE_C_END
