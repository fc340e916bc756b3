// Handlers of the ACS methods AddObject and DeleteObject: the object path
// is checked against the access tree, the table's object function in the
// device library adds or deletes the instance, the access tree and the
// value tree follow the device at once, the request's ParameterKey is
// stored through the library's ParameterKey setter, and a "dev_reboot" task
// is queued when the device asks for one (once the method's change is
// kept, mib_journal.h: a method taken back queues nothing, and its key is
// stored back).
//
// The device, the access tree and the value tree stay in step on every
// path: a refused request never reaches the device library; an instance
// that the device added is undone (on the device and in both trees) when
// the request is answered with a fault, since a fault cannot carry its
// InstanceNumber; a deletion the device made is never undone, so the trees
// lose the instance with the device whatever the reply.
//
// Runs in the session's handler thread under msgserver_tr069_mutex_lock,
// param_root_obj_lock and tree_lock (held by the dispatcher); the value
// tree is changed under cpe_mib_tree_lock, which is taken here.
#pragma once

#include <mxml.h>

#include <string>
#include <vector>

#include "TRF_param.h"
#include "cpe_api.h"
#include "mib_create.h"

#define OBJ_NAME_MAX 256 // longest ObjectName
#define OBJ_KEY_MAX 32   // longest ParameterKey (a longer one is cut)

CPE_C_BEGIN

// AddObject: method is the request's method element (children ObjectName
// and ParameterKey). Builds under xmlroot AddObjectResponse (InstanceNumber,
// Status 0, or 1 when the device asked for a reboot) or a fault: 9005 (no
// argument, a path that is not a table's, or unknown), 9001 (the table's rw
// is 0), 9004 (the table is full), 9007 (the ParameterKey is not 7-bit text,
// or the setter refused it), 9002 (bad definition, device failure, no
// memory, task queue). 0 when a reply stands, -1 when none could be built.
CPE_API int process_addobj(mxml_node_t *method);

// DeleteObject: as process_addobj with DeleteObjectResponse (Status) and an
// instance path; 9005 also for a path that names no instance.
CPE_API int process_delobj(mxml_node_t *method);

// Reads the element children of method: ObjectName into obj_name
// (OBJ_NAME_MAX + 1 bytes) and ParameterKey into key (OBJ_KEY_MAX + 1
// bytes; cut when longer; an empty element gives ""). 0 when both were
// found; -1 (logged) when either is missing, ObjectName is empty, or it is
// longer than OBJ_NAME_MAX (a cut path could name another object).
CPE_API int get_argument_val(mxml_node_t *method, char *obj_name, char *key);

// Stores key through the ParameterKey setter. status: the reply's status so
// far (a reboot the setter asks for is queued only when it is 0). 0 stored;
// 1 a fault reply (9007 invalid, 9002 other failure or task queue) has been
// built under xmlroot for method; -1 a fault was due and could not be built.
CPE_API int set_param_key_device(int status, const char *key, const char *method);

// AddObjectResponse with InstanceNumber and Status, or DeleteObjectResponse
// with Status, under xmlroot. 0, or -1 (logged; nothing left under xmlroot).
CPE_API int gen_addobj_resp(int instance, int status);
CPE_API int gen_delobj_resp(int status);

CPE_C_END

// Internal to the object modules (object.cpp, object_instance.cpp): the
// checks and the device step shared by the ACS methods and the local
// callers' functions.

// Who runs a step: the prefix of its log records ("" for the ACS methods,
// "MID-A " or "MID-D " for the local callers), and whether a path not found
// and a table with rw 0 are logged (only for the ACS methods).
struct ObjCaller {
    const char *prefix;
    int acs;
};

// The table of an add: path must end with '.' and name a table (not an
// instance) whose rw is not 0, whose first child is the template "0", whose
// object function is named and which holds fewer than max instances.
// 0 with *table set, or the fault code: 9005, 9001, 9002, 9004.
int obj_add_table(const char *path, const ObjCaller *who, TrfObject **table);

// The instance of a delete and its table: path must end with '.' and name
// an instance ("<table path><number>."); the table's rw must not be 0.
// *number is set as soon as the instance is found. 0 with *table and *inst
// set, or the fault code 9005 or 9001. With need_func the table must name
// its object function (else 9002).
int obj_del_instance(const char *path, const ObjCaller *who, int need_func, TrfObject **table,
                     TrfObject **inst, int *number);

// The table path of an instance path (the path without its last
// component, which must follow a '.') into out (OBJ_NAME_MAX + 1 bytes).
// 0, or -1 when there is no such component.
int obj_table_path(const char *inst_path, char *out);

// Calls the table's object function: op 0 adds (*n receives the number;
// loc is the table's numbers), op 1 deletes *n (loc the instance's). The
// device's result: 0 done, 1 done and a reboot is needed, other a failure
// (logged). Takes devfunc_lock3 (inside call_obj_func).
int obj_device_call(TrfObject *table, int op, int *n, LocateInfo *loc, const ObjCaller *who);

// 1 when path ends with '.' (names an object), else 0.
int obj_ends_with_dot(const char *path);

// The instances of table: its children after the first (the template).
int obj_count_instances(const TrfObject *table);

// The child of table named by the decimal n, or NULL.
TrfObject *obj_instance_of(TrfObject *table, int n);

// The value tree follows the device; these take cpe_mib_tree_lock.
// The value tree around the device's add of an instance to a table.
struct MibAdd {
    std::vector<std::string> instances; // the table's instances before the add
    MibParamSet taken;                  // the parameters looked up during it
};
// The device's add (obj_device_call, op 0, the table's numbers) with the
// value tree watched: the instances that it holds for the table at
// table_path are noted in add before, and every parameter that a lookup
// hands out while the object function runs (what the function reads or
// stores there) is noted after. The device's result.
int obj_device_add(TrfObject *table, const char *table_path, int *n, const ObjCaller *who,
                   MibAdd *add);
// After the device added instance n of the table at table_path: the
// value-tree instance is made when missing. One that stood there before
// the add was left by an earlier instance whose number the device hands
// out again: what the object function did not look up there while it ran
// is cleared and the rest loses its attributes, so that the new instance
// starts without the earlier values and attributes, while what the
// function has just stored there stays. The table's other instances are
// left alone: for a table the device does not list at start-up they are
// the only record of its instances. Logged when the instance cannot be
// made.
void mib_add_instance(const char *table_path, int n, const MibAdd &add);
// The instance of inst_path leaves the value tree.
void mib_del_instance(const char *inst_path);
