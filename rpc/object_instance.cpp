// Object instances for local callers: see object_instance.h. The checks,
// the device step and the value-tree steps are those of AddObject and
// DeleteObject (object.h).
//
// Error policy: -1 for every failure, logged under "handler" (the
// access-tree-only functions under "3"); nothing already done is undone.
#include "object_instance.h"

#include <ctype.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "TRF_param.h"
#include "call_dev_func.h"
#include "cpe_task_list.h"
#include "logger.h"
#include "mib_create.h"
#include "mib_operation.h"
#include "object.h"
#include "utils.h"

#define MOD "handler"
#define TREE_MOD "3"
// A path may have at most 255 characters here, so it also fits the OBJ_NAME_MAX + 1 buffers that
// obj_table_path fills.
#define MID_PATH_SIZE 256    // a path and its terminator
// Leaves room in MID_PATH_SIZE for what del_one_entry appends: 200 characters, up to 11 for an
// int, the dot and the terminator make 213 of 256 bytes.
#define DEL_ALL_PATH_MAX 200 // longest table path of the delete-all functions
#define DEL_ALL_MAX 200      // most instances they handle

// A log record under the name of the exported function fn, for the pairs
// that share one body.
#define LOG_AS(fn, level, ...)                                                                     \
    do {                                                                                           \
        if (def_level >= (level))                                                                  \
            logger(MOD, (level), __FILE_NAME__, __LINE__, (fn), __VA_ARGS__);                      \
    } while (0)

// With acs 0 the shared checks do not log a path that is not found; the caller just gets -1.
static const ObjCaller MID_A = {"MID-A ", 0};
static const ObjCaller MID_D = {"MID-D ", 0};

// Copies path into out (MID_PATH_SIZE bytes). 0, or -1 for a missing or
// long path.
static int copy_path(char *out, const char *path)
{
    // path is tested first, so a null one never reaches strcpy_s; the conditional applies to the
    // whole && expression.
    return path && strcpy_s(out, path, MID_PATH_SIZE) == 0 ? 0 : -1;
}

// Queues the reboot the device asked for (status 1). 0, or -1 (logged).
static int queue_reboot(int status, const ObjCaller *who)
{
    // The task is added only for DEV_CALL_REBOOT, and at once: unlike the ACS handlers, this does
    // not wait for the journal to keep the change.
    if (status != DEV_CALL_REBOOT || add_task_list(TASK_REBOOT, NULL) == 0)
        return 0;
    LOGX(MOD, LOG_ERROR, "%sadd task list error\n", who->prefix);
    return -1;
}

// Runs the checks, the device's add, the access tree, the value tree and the reboot task in that
// order. A -1 from a step after the device call does not mean that nothing changed: the instance
// stays on the device and *number keeps what the device gave.
int mid_addobj(const char *table_path, int *number)
{
    char path[MID_PATH_SIZE];
    TrfObject *table = NULL;
    if (!number)
        return -1;
    *number = 0;
    if (copy_path(path, table_path) != 0 || obj_add_table(path, &MID_A, &table) != 0)
        return -1;
    // Fills the table's numbers, which obj_device_add hands to the object function. The last slot
    // must still be 0, because the new instance's own number needs a place among the LOCATE_NUM
    // numbers.
    if (path_locate(path, &table->locate) != 0 || table->locate.locate[LOCATE_NUM - 1] != 0)
        return -1;
    // Must be fresh for each add: obj_device_add appends to it the instances that stood before and
    // the parameters looked up meanwhile, and mib_add_instance uses both to tell stale values from
    // new ones.
    MibAdd mib;
    int status = obj_device_add(table, path, number, &MID_A, &mib);
    if (status != DEV_CALL_DONE && status != DEV_CALL_REBOOT)
        return -1;
    if (add_object_tree(*number, table) != 0)
        return -1;
    mib_add_instance(path, *number, mib);
    if (queue_reboot(status, &MID_A) != 0)
        return -1;
    LOGX(MOD, LOG_DEBUG, "MID-A status:%d\n", status);
    return 0;
}

// *number is set once the instance is found, before the table's rw is checked. A path ending in
// "7." therefore gives 7 even when rw 0 then refuses the deletion with -1.
int mid_delobj(const char *inst_path, int *number)
{
    char path[MID_PATH_SIZE];
    TrfObject *table = NULL, *inst = NULL;
    if (!number)
        return -1;
    *number = 0;
    if (copy_path(path, inst_path) != 0 ||
        obj_del_instance(path, &MID_D, 1, &table, &inst, number) != 0)
        return -1;
    // The object function gets the instance's own numbers, not the table's as in an add, so they
    // are filled in before the device call.
    if (path_locate(path, &inst->locate) != 0)
        return -1;
    int status = obj_device_call(table, 1, number, &inst->locate, &MID_D);
    if (status != DEV_CALL_DONE && status != DEV_CALL_REBOOT)
        return -1;
    // The device has already deleted the instance, so both trees drop it before the reboot is
    // queued; a failed queue then returns -1 with the trees still in step with the device.
    mib_del_instance(path);
    del_object(table, inst);
    if (queue_reboot(status, &MID_D) != 0)
        return -1;
    LOGX(MOD, LOG_DEBUG, "MID-D status:%d\n", status);
    return 0;
}

// Removes the instance from the access tree only. No device call follows, so need_func is 0 and a
// table without an object function is accepted.
int just_del_wcd_dataObj_accessObj(const char *inst_path, int *number)
{
    char path[MID_PATH_SIZE];
    TrfObject *table = NULL, *inst = NULL;
    if (!number)
        return -1;
    *number = 0;
    if (copy_path(path, inst_path) != 0 ||
        obj_del_instance(path, &MID_D, 0, &table, &inst, number) != 0)
        return -1;
    del_object(table, inst);
    return 0;
}

// Works on the access tree alone. Unlike obj_del_instance it does not look at the table's rw, and
// it finds the table by a second search instead of through the instance's parent.
int del_multi_obj(const char *inst_path)
{
    char path[MID_PATH_SIZE], table_path[OBJ_NAME_MAX + 1];
    if (!inst_path || !*inst_path) {
        LOGX(TREE_MOD, LOG_ERROR, "objname is NULL\n");
        return -1;
    }
    if (copy_path(path, inst_path) != 0 || !obj_ends_with_dot(path)) {
        LOGX(TREE_MOD, LOG_ERROR, "object name path is not correct\n");
        return -1;
    }
    LOGX(TREE_MOD, LOG_DEBUG, "objname = %s\n", path);
    TrfObject *inst = (TrfObject *)param_search(path);
    if (!inst) {
        LOGX(TREE_MOD, LOG_ERROR, "search object %s failed\n", path);
        return -1;
    }
    // The whole name must be digits: "12" spans 2 of 2 characters and passes, "1a" spans 1 of 2
    // and is refused. obj_table_path then cuts the last component, so "A.B.3." gives "A.B.".
    if (strspn(inst->name, "0123456789") != strlen(inst->name) ||
        obj_table_path(path, table_path) != 0) {
        LOGX(TREE_MOD, LOG_ERROR, "object is not a instance of multi object\n");
        return -1;
    }
    LOGX(TREE_MOD, LOG_DEBUG, "The path object is %s\n", table_path);
    TrfObject *table = (TrfObject *)param_search(table_path);
    if (!table) {
        LOGX(TREE_MOD, LOG_ERROR, "Search object %s failed\n", table_path);
        return -1;
    }
    del_object(table, inst);
    return 0;
}

// Adds to the access tree only, under the number the caller chose; the table's rw and max are not
// consulted here.
int add_multi_obj(const char *table_path, int number)
{
    TrfObject *table =
        table_path && obj_ends_with_dot(table_path) ? (TrfObject *)param_search(table_path) : NULL;
    if (!table) {
        LOGX(TREE_MOD, LOG_ERROR, "search object %s failed\n", table_path ? table_path : "");
        return -1;
    }
    if (add_object_tree(number, table) != 0) {
        LOGX(TREE_MOD, LOG_ERROR, "Add obj to parameter tree failed.\n");
        return -1;
    }
    return 0;
}

// The body of mib_add_readonly_obj (take_lock 1) and mib_addReadOnlyObj.
static int add_readonly(const char *table_path, int expected, int max, int take_lock)
{
    if (!table_path || !*table_path) {
        LOGX(MOD, LOG_ERROR, "objName is null!\n");
        return -1;
    }
    if (expected == 0 || max == 0) {
        LOGX(MOD, LOG_ERROR, "curEntriesNum or iMaxEntriesNum equals 0!\n");
        return -1;
    }
    int number = 0;
    // With take_lock 0 the mutex is left alone, so holding cpe_mib_tree_lock is up to the caller
    // of mib_addReadOnlyObj.
    if (take_lock)
        pthread_mutex_lock(&cpe_mib_tree_lock);
    ObjNode *node = addObjectInstance(table_path, &number, max);
    if (take_lock)
        pthread_mutex_unlock(&cpe_mib_tree_lock);
    if (!node) {
        LOGX(MOD, LOG_FATAL, "addObjectInstance failed! objName = %s\n", table_path);
        return -1;
    }
    // addObjectInstance reports the number it used, and the access tree must get the same one. If
    // 3 was expected and 4 came back, the result is -1: the access tree is untouched and the value
    // tree keeps instance 4.
    if (number != expected) {
        LOGX(MOD, LOG_FATAL,
             "iNewInstanceNo != curEntriesNum There is some error! curEntriesNum = %d "
             "iNewInstanceNo = %d\n",
             expected, number);
        return -1;
    }
    if (add_multi_obj(table_path, expected) != 0) {
        LOGX(MOD, LOG_FATAL, "add_multi_obj failed! objName = %s curEntriesNum = %d\n", table_path,
             expected);
        return -1;
    }
    return 0;
}

int mib_add_readonly_obj(const char *table_path, int expected, int max)
{
    return add_readonly(table_path, expected, max, 1);
}

int mib_addReadOnlyObj(const char *table_path, int expected, int max)
{
    return add_readonly(table_path, expected, max, 0);
}

// One instance of a delete-all: the access tree, then the value tree.
static void del_one_entry(const char *fn, const char *table_path, int n)
{
    char entry[MID_PATH_SIZE];
    snprintf(entry, sizeof entry, "%s%d.", table_path, n);
    LOG_AS(fn, LOG_DEBUG, "before del_multi_obj entriesPath = %s\n", entry);
    // A failure here is only logged, so an instance that the access tree lacks is still removed
    // from the value tree.
    if (del_multi_obj(entry) != 0)
        LOG_AS(fn, LOG_FATAL, "del_multi_obj failed! entriesPath = %s\n", entry);
    pthread_mutex_lock(&cpe_mib_tree_lock);
    delObjectInstance(entry);
    pthread_mutex_unlock(&cpe_mib_tree_lock);
}

// The body of mib_del_all_entries and mib_delAllEntries; fn names the one
// called, for its logs.
static int del_all_entries(const char *fn, const char *table_path, int max)
{
    LOG_AS(fn, LOG_DEBUG, "objName = %s\n", table_path ? table_path : "");
    // Tested before the path, so a max of 0 returns success even with a null path.
    if (max == 0) {
        LOG_AS(fn, LOG_ERROR, "iMaxEntriesNum equals 0! There's no entris need to be deleted\n");
        return 0;
    }
    if (!table_path || !*table_path) {
        LOG_AS(fn, LOG_ERROR, "objName is null!\n");
        return -1;
    }
    // Refused rather than cut: a cut path may name another table.
    if (strlen(table_path) > DEL_ALL_PATH_MAX || !obj_ends_with_dot(table_path)) {
        LOG_AS(fn, LOG_FATAL, "objName isn't validate!\n");
        return -1;
    }
    // The node serves only as proof that the table exists and for the log; the deletions below
    // work from the path.
    TrfObject *table = (TrfObject *)param_search(table_path);
    if (!table) {
        LOG_AS(fn, LOG_FATAL, "obj doesn't exists! objPath = %s\n", table_path);
        return -1;
    }
    LOG_AS(fn, LOG_DEBUG, "obj_node->name = %s\n", table->name);
    int nums[DEL_ALL_MAX];
    // Keeps the request within nums: -5 becomes 0, 32 stays 32 and 500 becomes 200.
    int room = max < 0 ? 0 : (max > DEL_ALL_MAX ? DEL_ALL_MAX : max);
    // The numbers are copied out under the lock and it is released before the loop, since
    // del_one_entry takes the same lock for each instance.
    pthread_mutex_lock(&cpe_mib_tree_lock);
    int count = get_obj_instances_under_parentObj_path(table_path, nums, room);
    pthread_mutex_unlock(&cpe_mib_tree_lock);
    LOG_AS(fn, LOG_DEBUG, "instance num = %d\n", count);
    if (count < 0)
        return -1;
    // Entries that fail do not stop the loop or change the result, so 0 does not prove that every
    // instance left the access tree.
    for (int k = 0; k < count; k++)
        del_one_entry(fn, table_path, nums[k]);
    return 0;
}

int mib_del_all_entries(const char *table_path, int max)
{
    return del_all_entries("mib_del_all_entries", table_path, max);
}

// Differs from mib_del_all_entries only in the name logged; both take cpe_mib_tree_lock
// themselves, unlike the mib_addReadOnlyObj variant of the add.
int mib_delAllEntries(const char *table_path, int max)
{
    return del_all_entries("mib_delAllEntries", table_path, max);
}

// Drops an instance from both trees without calling the device library, then counts what the value
// tree still holds under table_path. That path is not compared with inst_path, so the caller must
// pass the matching table.
int portmapping_del_mib(const char *table_path, const char *inst_path, int *number, int *remaining)
{
    char path[MID_PATH_SIZE];
    TrfObject *table = NULL, *inst = NULL;
    if (!table_path || !inst_path || !number || !remaining)
        return -1;
    *number = 0;
    if (copy_path(path, inst_path) != 0 ||
        obj_del_instance(path, &MID_D, 0, &table, &inst, number) != 0)
        return -1;
    LOGX(MOD, LOG_DEBUG, "MID-D Start call func to delete object\n");
    pthread_mutex_lock(&cpe_mib_tree_lock);
    delObjectInstance(path);
    pthread_mutex_unlock(&cpe_mib_tree_lock);
    // Both trees lose the instance together, whatever the count gives.
    del_object(table, inst);
    pthread_mutex_lock(&cpe_mib_tree_lock);
    int left = get_obj_instances_number_under_parentObj_path(table_path);
    pthread_mutex_unlock(&cpe_mib_tree_lock);
    // The instance is already gone from both trees at this point; -1 means only that the count
    // failed, and *remaining is left unset.
    if (left == -1) {
        LOGX("tr069_devfun", LOG_ERROR, "del obj instances error :%s.\n", table_path);
        return -1;
    }
    *remaining = left;
    LOGX(MOD, LOG_DEBUG, "MID-D status:%d\n", 0);
    return 0;
}

// Counts the instances in the access tree, leaving out the template "0": children "0", "1" and "4"
// give 2, not the highest number. An empty table gives 0, and -1 means a bad path or definition.
int check_trobj_instance_num(const char *table_path)
{
    TrfObject *table =
        table_path && obj_ends_with_dot(table_path) ? (TrfObject *)param_search(table_path) : NULL;
    // The first child must exist before obj_count_instances runs, because that function follows
    // first_child without a test.
    if (!table || !table->first_child)
        return -1;
    LOGX(MOD, LOG_DEBUG, "object name is %s\n", table->first_child->name);
    if (strcmp(table->first_child->name, "0") != 0) {
        LOGX(MOD, LOG_FATAL, "in param.xml the %s the next layer obj name is not \"0\"!\n",
             table->name);
        return -1;
    }
    int count = obj_count_instances(table);
    LOGX(MOD, LOG_DEBUG, "device exist multi num is %d\n", count);
    return count;
}
