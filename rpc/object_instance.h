// Instances of multi-instance objects for local callers: the local
// management interface, the WAN synchronisation and libraries loaded into
// the agent's process. The functions do the work of AddObject and
// DeleteObject without SOAP, ParameterKey or reply (mid_addobj,
// mid_delobj), or touch only the access tree, only the value tree, or both.
//
// Paths are dotted texts: a table path ends with the table's name and '.',
// an instance path with the instance number and '.'. A path of 256
// characters or more is refused (the delete-all functions: more than 200).
// Results are 0 for success and -1 for failure unless said otherwise; a
// failure leaves what was already done in place. Nothing here builds a
// SOAP reply or raises an event.
//
// Locking: the functions that touch only the access tree take no lock; the
// caller holds msgserver_tr069_mutex_lock (which serialises them with the
// ACS methods) or runs before the session loop. The functions that touch
// the value tree take cpe_mib_tree_lock around each value-tree access and
// release it before any access-tree change, except mib_addReadOnlyObj,
// whose caller holds it.
#pragma once

#include "cpe_api.h"

CPE_C_BEGIN

// Adds an instance to the table: the device's object function, the access
// tree (right after the device succeeded) and the value-tree instance (made
// when missing; one that stood there before keeps only what the object
// function looked up or stored while it ran, the table's other instances
// are left alone),
// then a "dev_reboot" task when the device asks for one. *number is 0
// first, then the device's number, which it keeps when a later step fails.
// -1 for a refused path (not a table, unknown, rw 0, full, bad definition:
// the device is not called), a device failure, or an access-tree or
// task-queue failure.
CPE_API int mid_addobj(const char *table_path, int *number);

// Deletes the instance of inst_path: the device, then the value tree and
// the access tree, then "dev_reboot" when asked for. *number is 0 first,
// then the instance's number once it is found. -1 for a refused path (not
// an instance, unknown, rw 0: the device is not called), a device or
// task-queue failure.
CPE_API int mid_delobj(const char *inst_path, int *number);

// As mid_delobj without the device: the instance leaves the access tree.
CPE_API int just_del_wcd_dataObj_accessObj(const char *inst_path, int *number);

// The instance of inst_path leaves the access tree (the table's rw is not
// tested). -1 for a missing path or one that names no instance.
CPE_API int del_multi_obj(const char *inst_path);

// The access tree's table gets instance number (a copy of its template); an
// existing one counts as success. -1 for an unknown table or a failed copy.
CPE_API int add_multi_obj(const char *table_path, int number);

// The value tree's table gets its next free instance (smallest from 1, at
// most max); when that is expected, the access tree gets it too. -1 for a
// missing path, expected or max 0, a full table, or a number other than
// expected (the value-tree instance then stays). Takes cpe_mib_tree_lock
// around the value-tree add.
CPE_API int mib_add_readonly_obj(const char *table_path, int expected, int max);
// The same for a caller that holds cpe_mib_tree_lock.
CPE_API int mib_addReadOnlyObj(const char *table_path, int expected, int max);

// Removes every instance of the table (at most 200, listed from the value
// tree) from both trees; a failure of one does not stop the others. 0 also
// for max 0 (nothing deleted); -1 for a missing, long (over 200
// characters), undotted or unknown path, or a value-tree table that cannot
// be listed. The two differ only in the function name of their logs. Take
// cpe_mib_tree_lock around each value-tree access.
CPE_API int mib_del_all_entries(const char *table_path, int max);
CPE_API int mib_delAllEntries(const char *table_path, int max);

// Removes the instance of inst_path (a port mapping) from the value tree
// and the access tree; *number becomes its number (0 first), *remaining the
// number of instances left under table_path in the value tree. -1 for a
// missing argument, a path that names no instance of a table with rw other
// than 0 (nothing changed), or a count that fails (both trees have lost the
// instance). Takes cpe_mib_tree_lock around the value-tree delete and count.
CPE_API int portmapping_del_mib(const char *table_path, const char *inst_path, int *number,
                                int *remaining);

// The number of instances of the access tree's table, or -1 for a missing,
// unknown or undotted path, a table without children, or one whose first
// child is not the template "0". For the start-up log; not exported.
int check_trobj_instance_num(const char *table_path);

CPE_C_END
