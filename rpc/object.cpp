// AddObject and DeleteObject: see object.h.
//
// Error policy: every refusal is answered with a CWMP fault before the
// device library is called; a failure after the device changed the table
// is answered with a fault too, the add undone first (see undo_add). The
// handlers return -1 only when no reply could be built. Log records use the
// module "handler" unless said otherwise.
#include "object.h"

#include <ctype.h>
#include <pthread.h>
#include <semaphore.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>

#include "boot_version_control.h"
#include "call_dev_func.h"
#include "cpe_task_list.h"
#include "event.h"
#include "logger.h"
#include "mib_create.h"
#include "mib_journal.h"
#include "mib_operation.h"
#include "paramvalue_check.h"
#include "rpc_param_common.h"
#include "set_param_val.h"
#include "soapgen.h"
#include "soaparser.h"
#include "utils.h"

#define MOD "handler"
#define FAULT_DENIED 9001
#define FAULT_INTERNAL 9002
#define FAULT_FULL 9004
#define FAULT_BAD_NAME 9005
#define FAULT_BAD_VALUE 9007
#define EVENT_NAME_CHANGE "X TQ-COM NAME CHANGE"
#define INST_PATH_SIZE (OBJ_NAME_MAX + 16) // a table path, a number and "."

static const ObjCaller ACS = {"", 1};

/* ---- checks and the device step, shared with object_instance.cpp ---- */

int obj_ends_with_dot(const char *path)
{
    size_t n = strlen(path);
    return n > 0 && path[n - 1] == '.';
}

int obj_count_instances(const TrfObject *table)
{
    int n = 0;
    for (const TrfObject *c = table->first_child->next; c; c = c->next)
        n++;
    return n;
}

int obj_add_table(const char *path, const ObjCaller *who, TrfObject **table)
{
    if (!obj_ends_with_dot(path)) {
        LOGX(MOD, LOG_DEBUG, "%sObjectName is not a partial name\n", who->prefix);
        return FAULT_BAD_NAME;
    }
    TrfObject *t = (TrfObject *)param_search(path);
    if (!t) {
        if (who->acs)
            LOGX(MOD, LOG_ERROR, "param_search is NULL. obj name = %s\n", path);
        return FAULT_BAD_NAME;
    }
    if (isdigit((unsigned char)t->name[0])) {
        LOGX(MOD, LOG_ERROR, "%sObject path is invalid!\n", who->prefix);
        return FAULT_BAD_NAME;
    }
    if (t->rw == 0)
        return FAULT_DENIED;
    LOGX(MOD, LOG_DEBUG, "%smax instance num is %d\n", who->prefix, t->max);
    LOGX(MOD, LOG_DEBUG, "%sobject name is %s\n", who->prefix,
         t->first_child ? t->first_child->name : "");
    if (!t->first_child || strcmp(t->first_child->name, "0") != 0) {
        LOGX(MOD, LOG_ERROR, "%sin param.xml the %s the next layer obj name is not \"0\"!\n",
             who->prefix, t->name);
        return FAULT_INTERNAL;
    }
    int count = obj_count_instances(t);
    LOGX(MOD, LOG_DEBUG, "%sdevice exist multi num is %d\n", who->prefix, count);
    if (count >= t->max) {
        LOGX(MOD, LOG_ERROR,
             "%sdevice exist multi object num is equal to or more than max isntance!\n",
             who->prefix);
        return FAULT_FULL;
    }
    if (!t->obj_dev_func[0]) {
        LOGX(MOD, LOG_ERROR, "%s%s names no object function\n", who->prefix, t->name);
        return FAULT_INTERNAL;
    }
    *table = t;
    return 0;
}

int obj_table_path(const char *inst_path, char *out)
{
    size_t len = strlen(inst_path);
    if (len < 2 || len > OBJ_NAME_MAX || inst_path[len - 1] != '.')
        return -1;
    size_t dot = len - 1;
    while (dot > 0 && inst_path[dot - 1] != '.')
        dot--;
    if (dot == 0)
        return -1;
    memcpy(out, inst_path, dot);
    out[dot] = '\0';
    return 0;
}

int obj_del_instance(const char *path, const ObjCaller *who, int need_func, TrfObject **table,
                     TrfObject **inst, int *number)
{
    TrfObject *o = obj_ends_with_dot(path) ? (TrfObject *)param_search(path) : NULL;
    if (!o) {
        if (who->acs)
            LOGX(MOD, LOG_ERROR, "param_search is NULL. obj name = %s\n", path);
        return FAULT_BAD_NAME;
    }
    if (!isdigit((unsigned char)o->name[0])) {
        LOGX(MOD, LOG_ERROR, "%sdelete object path is invalid!\n", who->prefix);
        return FAULT_BAD_NAME;
    }
    *number = atoi(o->name);
    // The table is the instance's parent: its path is the instance path
    // without the last component, so it is not searched again.
    char table_path[OBJ_NAME_MAX + 1];
    TrfObject *t = obj_table_path(path, table_path) == 0 ? o->parent : NULL;
    if (!t)
        return FAULT_BAD_NAME;
    if (t->rw == 0)
        return FAULT_DENIED;
    if (need_func && !t->obj_dev_func[0]) {
        LOGX(MOD, LOG_ERROR, "%s%s names no object function\n", who->prefix, t->name);
        return FAULT_INTERNAL;
    }
    *table = t;
    *inst = o;
    return 0;
}

int obj_device_call(TrfObject *table, int op, int *n, LocateInfo *loc, const ObjCaller *who)
{
    const char *what = op == 0 ? "add object to device" : "Delete object to device";
    LOGX(MOD, LOG_DEBUG, "%sStart call func to %s object\n", who->prefix,
         op == 0 ? "add" : "delete");
    int rc = call_obj_func(table->obj_dev_func, op, n, loc, table->max);
    if (rc == DEV_CALL_DONE)
        LOGX(MOD, LOG_DEBUG, "%s%s success and doesn't need reboot!\n", who->prefix, what);
    else if (rc == DEV_CALL_REBOOT)
        LOGX(MOD, LOG_DEBUG, "%s%s success and need reboot!\n", who->prefix, what);
    else
        LOGX(MOD, LOG_ERROR, "%s%s fail!res = %d\n", who->prefix, what, rc);
    return rc;
}

// The instance of table whose name is name, or NULL.
static TrfObject *instance_named(TrfObject *table, const char *name)
{
    for (TrfObject *c = table->first_child ? table->first_child->next : NULL; c; c = c->next)
        if (strcmp(c->name, name) == 0)
            return c;
    return NULL;
}

TrfObject *obj_instance_of(TrfObject *table, int n)
{
    char name[16];
    snprintf(name, sizeof name, "%d", n);
    return instance_named(table, name);
}

/* ---- the value tree follows the device ---- */

int obj_device_add(TrfObject *table, const char *table_path, int *n, const ObjCaller *who,
                   MibAdd *add)
{
    pthread_mutex_lock(&cpe_mib_tree_lock);
    ObjNode *t = objNode_search(table_path);
    for (ObjNode *c = t ? t->first_child : NULL; c; c = c->next)
        add->instances.push_back(c->name);
    MibParamSet *outer = mib_watch_params(&add->taken);
    pthread_mutex_unlock(&cpe_mib_tree_lock);
    int status = obj_device_call(table, 0, n, &table->locate, who);
    pthread_mutex_lock(&cpe_mib_tree_lock);
    mib_watch_params(outer);
    if (outer) // an add that an object function made: its lookups are the outer one's too
        outer->insert(add->taken.begin(), add->taken.end());
    pthread_mutex_unlock(&cpe_mib_tree_lock);
    return status;
}

// Clears from o's subtree what an earlier instance left: the parameters
// that the device's add did not take up, and the objects this leaves
// empty. Those it took up stay, without the earlier instance's attribute.
static void drop_stale(ObjNode *o, const MibAdd &add)
{
    for (ParamNode **link = &o->first_param; *link;) {
        ParamNode *p = *link;
        mib_journal_param(p, false);
        if (add.taken.count(p) == 0) {
            *link = p->next;
            free(p);
            continue;
        }
        p->noti = p->noti_kept = 0;
        link = &p->next;
    }
    for (ObjNode **link = &o->first_child; *link;) {
        ObjNode *c = *link;
        drop_stale(c, add);
        if (!c->first_param && !c->first_child) {
            mib_journal_object(c, false);
            *link = c->next;
            freeObjTree(c);
            continue;
        }
        link = &c->next;
    }
}

void mib_add_instance(const char *table_path, int n, const MibAdd &add)
{
    char path[INST_PATH_SIZE], name[16];
    snprintf(path, sizeof path, "%s%d.", table_path, n);
    snprintf(name, sizeof name, "%d", n);
    bool stood = std::find(add.instances.begin(), add.instances.end(), name) != add.instances.end();
    pthread_mutex_lock(&cpe_mib_tree_lock);
    ObjNode *node = getObject(path);
    if (node && stood)
        drop_stale(node, add);
    if (node)
        tr069mib_need_save();
    pthread_mutex_unlock(&cpe_mib_tree_lock);
    if (!node)
        LOGX(MOD, LOG_ERROR, "value tree cannot hold %s\n", path);
}

void mib_del_instance(const char *inst_path)
{
    pthread_mutex_lock(&cpe_mib_tree_lock);
    delObjectInstance(inst_path);
    pthread_mutex_unlock(&cpe_mib_tree_lock);
}

/* ---- AddObject ---- */

static int answer_fault(const char *method, int code)
{
    return gen_soap_fault(xmlroot, method, code) ? 0 : -1;
}

// A ParameterKey the setter and the value tree can take (7-bit text without
// the controls XML cannot carry); else the request is refused before
// anything changes.
static int check_key(const char *key)
{
    if (valid_param_text_str(key) == 1)
        return 0;
    LOGX(MOD, LOG_ERROR, "set param_key value invalid !\n");
    return FAULT_BAD_VALUE;
}

// One AddObject: the table, its path, the number the device gave and the
// value tree around the device's add.
struct AddCall {
    TrfObject *table;
    char path[OBJ_NAME_MAX + 1];
    int number;
    MibAdd mib;
};

// Takes back instance number of the table at path that the device added:
// deleted on the device, then from the access tree; a reboot the deletion
// asks for is queued when reboot is true. false (logged) when the device
// refuses the deletion: the instance stays, as it stays on the device.
static bool undo_device_add(TrfObject *table, const char *path, int number, bool reboot)
{
    char inst[INST_PATH_SIZE];
    snprintf(inst, sizeof inst, "%s%d.", path, number);
    LocateInfo loc;
    path_locate(inst, &loc);
    int n = number;
    int rc = call_obj_func(table->obj_dev_func, 1, &n, &loc, table->max);
    if (rc != DEV_CALL_DONE && rc != DEV_CALL_REBOOT) {
        LOGX(MOD, LOG_FATAL, "undo of %s failed on the device (%d); the instance stays\n", inst,
             rc);
        return false;
    }
    if (rc == DEV_CALL_REBOOT && reboot && add_task_list(TASK_REBOOT, NULL) != 0)
        LOGX(MOD, LOG_ERROR, "add task list error\n");
    TrfObject *o = obj_instance_of(table, number);
    if (o)
        del_object(table, o);
    LOGX(MOD, LOG_INFO, "instance %s undone\n", inst);
    return true;
}

// undo_device_add, then the value tree follows.
static void undo_add(const AddCall *c)
{
    char inst[INST_PATH_SIZE];
    snprintf(inst, sizeof inst, "%s%d.", c->path, c->number);
    if (undo_device_add(c->table, c->path, c->number, true))
        mib_del_instance(inst);
}

// Should the answer's save fail, the add (whose device result was status)
// is taken back on the device and in the access tree; the value tree's own
// journal takes back the rest. An add that waited for a reboot never ran,
// so its deletion needs none: the refused method schedules nothing.
static void undo_add_on_take_back(const AddCall *c, int status)
{
    std::string path = c->path;
    int number = c->number;
    bool reboot = status != DEV_CALL_REBOOT;
    mib_journal_on_take_back([path, number, reboot] {
        TrfObject *table = (TrfObject *)param_search(path.c_str());
        if (table)
            undo_device_add(table, path.c_str(), number, reboot);
    });
}

// The reboot a device call asked for, queued once the method's change is
// kept (mib_journal.h); 0 or -1.
static int queue_reboot(void)
{
    return mib_journal_when_kept([] { return add_task_list(TASK_REBOOT, NULL); });
}

// The trees follow the device's add, then the reboot it asked for is
// queued. 0 or 9002 (the caller then undoes the add).
static int record_add(const AddCall *c, int status)
{
    if (add_object_tree(c->number, c->table) != 0)
        return FAULT_INTERNAL;
    mib_add_instance(c->path, c->number, c->mib);
    if (status == DEV_CALL_REBOOT && queue_reboot() != 0) {
        LOGX(MOD, LOG_ERROR, "add task list error\n");
        return FAULT_INTERNAL;
    }
    return 0;
}

// The checks before the device call: the table and its numbers, the key.
// 0 or the fault code.
static int check_add(AddCall *c, const char *key)
{
    int fault = obj_add_table(c->path, &ACS, &c->table);
    if (fault)
        return fault;
    // The new instance's number must fit the instance numbers of a path.
    if (path_locate(c->path, &c->table->locate) != 0 ||
        c->table->locate.locate[LOCATE_NUM - 1] != 0)
        return FAULT_BAD_NAME;
    return check_key(key);
}

int process_addobj(mxml_node_t *method)
{
    AddCall c = {NULL, "", 0, MibAdd()};
    char key[OBJ_KEY_MAX + 1];
    if (get_argument_val(method, c.path, key) != 0) {
        LOGX(MOD, LOG_ERROR, "get_argument_val failed!\n");
        return answer_fault("AddObject", FAULT_BAD_NAME);
    }
    int fault = check_add(&c, key);
    if (fault)
        return answer_fault("AddObject", fault);
    int status = obj_device_add(c.table, c.path, &c.number, &ACS, &c.mib);
    if (status != DEV_CALL_DONE && status != DEV_CALL_REBOOT)
        return answer_fault("AddObject", FAULT_INTERNAL);
    if (c.number <= 0 || obj_instance_of(c.table, c.number)) {
        // Nothing names a new instance that could be taken back.
        LOGX(MOD, LOG_FATAL, "device gave instance %d, which is not a new one\n", c.number);
        return answer_fault("AddObject", FAULT_INTERNAL);
    }
    if (record_add(&c, status) != 0) {
        undo_add(&c);
        return answer_fault("AddObject", FAULT_INTERNAL);
    }
    LOGX(MOD, LOG_DEBUG, "status:%d\n", status);
    int rc = set_param_key_device(status, key, "AddObject");
    if (rc != 0) {
        LOGX("device", LOG_DEBUG, "have fault code !\n");
        undo_add(&c);
        return rc == 1 ? 0 : -1;
    }
    if (gen_addobj_resp(c.number, status) != 0) {
        undo_add(&c);
        return answer_fault("AddObject", FAULT_INTERNAL);
    }
    undo_add_on_take_back(&c, status);
    return 0;
}

/* ---- DeleteObject ---- */

// In the regional editions 101, 111 and 112 a deleted object renames the
// device's services: the event is queued and a session asked for, once the
// deletion is kept.
static void name_change_event(void)
{
    if (U_ISP_MINOR_NAME != 101 && U_ISP_MINOR_NAME != 111 && U_ISP_MINOR_NAME != 112)
        return;
    mib_journal_when_kept([] {
        add_event(EVENT_NAME_CHANGE, "");
        LOGX(MOD, LOG_INFO, "add event X TQ-COM NAME CHANGE success\n");
        sem_post(&SEM_INFORM);
        return 0;
    });
}

int process_delobj(mxml_node_t *method)
{
    char path[OBJ_NAME_MAX + 1], key[OBJ_KEY_MAX + 1];
    TrfObject *table = NULL, *inst = NULL;
    int n = 0;
    if (get_argument_val(method, path, key) != 0) {
        LOGX(MOD, LOG_ERROR, "get_argument_val failed!\n");
        return answer_fault("DeleteObject", FAULT_BAD_NAME);
    }
    int fault = obj_del_instance(path, &ACS, 1, &table, &inst, &n);
    if (!fault && path_locate(path, &inst->locate) != 0)
        fault = FAULT_BAD_NAME;
    if (!fault)
        fault = check_key(key);
    if (fault)
        return answer_fault("DeleteObject", fault);
    int status = obj_device_call(table, 1, &n, &inst->locate, &ACS);
    if (status != DEV_CALL_DONE && status != DEV_CALL_REBOOT)
        return answer_fault("DeleteObject", FAULT_INTERNAL);
    // The device has deleted it: both trees follow whatever comes next.
    del_object(table, inst);
    mib_del_instance(path);
    if (status == DEV_CALL_REBOOT && queue_reboot() != 0) {
        LOGX(MOD, LOG_ERROR, "add task list error\n");
        return answer_fault("DeleteObject", FAULT_INTERNAL);
    }
    LOGX(MOD, LOG_DEBUG, "status:%d\n", status);
    int rc = set_param_key_device(status, key, "DeleteObject");
    if (rc != 0) {
        LOGX("device", LOG_DEBUG, "have fault code !\n");
        return rc == 1 ? 0 : -1;
    }
    name_change_event();
    return gen_delobj_resp(status);
}

/* ---- arguments, ParameterKey and responses ---- */

int get_argument_val(mxml_node_t *method, char *obj_name, char *key)
{
    if (!method || !mxmlGetFirstChild(method)) {
        LOGX(MOD, LOG_DEBUG, "empty method body\n");
        return -1;
    }
    int have_name = 0, have_key = 0;
    for (mxml_node_t *n = mxmlGetFirstChild(method); n && !(have_name && have_key);
         n = mxmlGetNextSibling(n)) {
        if (!have_name && rpc_is_element(n, "ObjectName")) {
            const char *text = soap_node_text(n);
            if (!text || !*text) {
                LOGX(MOD, LOG_DEBUG, "argument ObjectName is empty\n");
                return -1;
            }
            if (strlen(text) > OBJ_NAME_MAX) {
                LOGX(MOD, LOG_DEBUG, "argument ObjectName is too long\n");
                return -1;
            }
            strcpy_s(obj_name, text, OBJ_NAME_MAX + 1);
            have_name = 1;
        } else if (!have_key && rpc_is_element(n, "ParameterKey")) {
            const char *text = soap_node_text(n);
            strcpy_s(key, text ? text : "", OBJ_KEY_MAX + 1);
            have_key = 1;
        }
    }
    if (!have_name || !have_key) {
        LOGX(MOD, LOG_DEBUG, "Only have one argument or none in ACS request\n");
        return -1;
    }
    return 0;
}

int set_param_key_device(int status, const char *key, const char *method)
{
    int fault = 0;
    switch (store_param_key(key)) {
    case DEV_CALL_DONE:
        LOGX(MOD, LOG_DEBUG, "set param_key to device success and doesn't need reboot!\n");
        break;
    case DEV_CALL_REBOOT:
        if (status == 0 && queue_reboot() != 0) {
            LOGX(MOD, LOG_ERROR, "add task list error\n");
            fault = FAULT_INTERNAL;
        }
        LOGX(MOD, LOG_DEBUG, "set param_key to device success and need reboot!\n");
        break;
    case DEV_CALL_INVALID:
        LOGX(MOD, LOG_ERROR, "set param_key value invalid !\n");
        fault = FAULT_BAD_VALUE;
        break;
    default:
        LOGX(MOD, LOG_ERROR, "set param_key unknown error!\n");
        fault = FAULT_INTERNAL;
    }
    if (!fault)
        return 0;
    return gen_soap_fault(xmlroot, method, fault) ? 1 : -1;
}

// Removes the envelope that holds the method element m from xmlroot.
static void drop_frame(mxml_node_t *m)
{
    while (mxmlGetParent(m) && mxmlGetParent(m) != xmlroot)
        m = mxmlGetParent(m);
    mxmlDelete(m);
}

// The response method with one integer child per name; 0 or -1.
static int gen_status_resp(const char *method, const char *const *names, const int *values,
                           int count)
{
    mxml_node_t *m = gen_soap_frame(method);
    if (!m) {
        LOGX(MOD, LOG_ERROR, "build new element for xml tree fail!\n");
        return -1;
    }
    for (int k = 0; k < count; k++) {
        mxml_node_t *el = mxmlNewElement(m, names[k]);
        if (!el || !mxmlNewInteger(el, values[k])) {
            LOGX(MOD, LOG_ERROR, "%s\n",
                 el ? "build new text failed" : "build new element for xml tree fail!");
            drop_frame(m);
            return -1;
        }
    }
    return 0;
}

int gen_addobj_resp(int instance, int status)
{
    static const char *const names[] = {"InstanceNumber", "Status"};
    const int values[] = {instance, status};
    if (gen_status_resp("AddObjectResponse", names, values, 2) != 0)
        return -1;
    LOGX(MOD, LOG_DEBUG, "Generate add object response success\n");
    return 0;
}

int gen_delobj_resp(int status)
{
    static const char *const names[] = {"Status"};
    return gen_status_resp("DeleteObjectResponse", names, &status, 1);
}
