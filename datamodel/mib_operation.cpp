// Typed get and set by path, table instances and notification attributes.
//
// Error policy: 0 done, -1 failed; a path refused by the filter gives 0 and
// changes nothing, so that callers treat a parameter the data model does not
// define as nothing to do. Refusals are logged at fatal level under
// "tr069_mib"; values never are.
#include "mib_operation.h"

#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "logger.h"
#include "mib_journal.h"
#include "paramvalue_check.h"
#include "utils.h"

#define MIB_MODULE "tr069_mib"
#define WCD_PATH "InternetGatewayDevice.WANDevice.1.WANConnectionDevice."
#define WCD_COUNT_PATH "InternetGatewayDevice.WANDevice.1.WANConnectionNumberOfEntries"

// The common checks of every get and set: 1 go on, 0 refused by the filter
// (result 0), -1 bad argument or path (result -1).
static int check_access(const char *path, const void *value, bool log_refusal)
{
    if (!path || !value)
        return -1;
    if (isParamNotInParamXml(path)) {
        if (log_refusal)
            LOGX(MIB_MODULE, LOG_FATAL, "path  %s donot match param.xml\n", path);
        return 0;
    }
    if (valid_param_printable_str(path) != 1) {
        LOGX(MIB_MODULE, LOG_FATAL, " input param %s value   illegal \n ", path);
        return -1;
    }
    return 1;
}

// Copies the stored text of path into value (PARAM_VALUE_SIZE bytes) under
// the tree lock. 0, or -1 when the parameter cannot be walked.
static int read_text(const char *path, char *value)
{
    pthread_mutex_lock(&cpe_mib_tree_lock);
    ParamNode *p = paramNode_get(path);
    int rc = -1;
    if (p && strnlen(p->value, PARAM_VALUE_SIZE) < PARAM_VALUE_SIZE) {
        strcpy_s(value, p->value, PARAM_VALUE_SIZE);
        rc = 0;
    } else if (p) {
        LOGX(MIB_MODULE, LOG_FATAL, " internal param %s value len overflow ", path);
    }
    pthread_mutex_unlock(&cpe_mib_tree_lock);
    return rc;
}

// Stores text as the value of path under the tree lock; marks the tree.
static int write_text(const char *path, const char *text)
{
    pthread_mutex_lock(&cpe_mib_tree_lock);
    ParamNode *p = paramNode_get(path);
    if (p) {
        mib_journal_param(p, false);
        strcpy_s(p->value, text, sizeof p->value);
        tr069mib_need_save();
    }
    pthread_mutex_unlock(&cpe_mib_tree_lock);
    return p ? 0 : -1;
}

int getParamValue_s(const char *path, char *value)
{
    int rc = check_access(path, value, true);
    return rc == 1 ? read_text(path, value) : rc;
}

int setParamValue_s(const char *path, const char *value)
{
    int rc = check_access(path, value, true);
    if (rc != 1)
        return rc;
    if (strnlen(value, PARAM_VALUE_SIZE) >= PARAM_VALUE_SIZE) {
        LOGX(MIB_MODULE, LOG_FATAL, " input param %s value len overflow ", path);
        return -1;
    }
    if (valid_param_ascii_str(value) != 1) {
        LOGX(MIB_MODULE, LOG_FATAL, " input param %s value   illegal \n ", path);
        return -1;
    }
    return write_text(path, value);
}

// The text's decimal value: leading digits count, no number reads as 0,
// values beyond the range saturate (as strtoul and strtol do on the device).
static unsigned int text_to_u(const char *text)
{
    unsigned long long v = strtoull(text, nullptr, 10);
    return v > UINT_MAX ? UINT_MAX : (unsigned int)v;
}

static int text_to_i(const char *text)
{
    long long v = strtoll(text, nullptr, 10);
    return v > INT_MAX ? INT_MAX : v < INT_MIN ? INT_MIN : (int)v;
}

int getParamValue_u(const char *path, unsigned int *value)
{
    char text[PARAM_VALUE_SIZE];
    int rc = check_access(path, value, true);
    if (rc != 1 || read_text(path, text) != 0)
        return rc == 1 ? -1 : rc;
    *value = text_to_u(text);
    return 0;
}

int setParamValue_u(const char *path, const unsigned int *value)
{
    char text[16];
    int rc = check_access(path, value, false);
    if (rc != 1)
        return rc;
    snprintf(text, sizeof text, "%u", *value);
    return write_text(path, text);
}

int getParamValue_i(const char *path, int *value)
{
    char text[PARAM_VALUE_SIZE];
    int rc = check_access(path, value, true);
    if (rc != 1 || read_text(path, text) != 0)
        return rc == 1 ? -1 : rc;
    *value = text_to_i(text);
    return 0;
}

int setParamValue_i(const char *path, const int *value)
{
    char text[16];
    int rc = check_access(path, value, true);
    if (rc != 1)
        return rc;
    snprintf(text, sizeof text, "%d", *value);
    return write_text(path, text);
}

int getParamValueSpecifyTree_s(ObjNode *root, const char *path, char *value)
{
    if (!root || !path || !value)
        return -1;
    ParamNode *p = specify_ParamNode_get(root, path);
    if (!p)
        return -1;
    strcpy_s(value, p->value, PARAM_VALUE_SIZE);
    return 0;
}

// The instance numbers of table's children into nums (room for max); the
// count, or -1 when a child is not an instance or there are more than max.
static int collect_instances(const ObjNode *table, uint32_t *nums, int max)
{
    int n = 0;
    for (const ObjNode *c = table->first_child; c; c = c->next) {
        if (c->type != OBJ_TYPE_INSTANCE || n == max)
            return -1;
        nums[n++] = c->instance;
    }
    return n;
}

// The smallest number from 1 upward that is not among the n numbers.
static uint32_t smallest_free(const uint32_t *nums, int n)
{
    for (uint32_t cand = 1;; cand++) {
        int i = 0;
        while (i < n && nums[i] != cand)
            i++;
        if (i == n)
            return cand;
    }
}

ObjNode *addObjectInstance(const char *objPath, int *instance, int max)
{
    if (!objPath || !instance)
        return nullptr;
    if (strnlen(objPath, MIB_PATH_SIZE) >= MIB_PATH_SIZE) {
        LOGX(MIB_MODULE, LOG_FATAL, "obj path %.*s len overflow\n", MIB_PATH_SIZE, objPath);
        return nullptr;
    }
    ObjNode *table = getObject(objPath);
    uint32_t nums[MIB_MAX_INSTANCES];
    if (max > MIB_MAX_INSTANCES)
        max = MIB_MAX_INSTANCES;
    int n = table ? collect_instances(table, nums, MIB_MAX_INSTANCES) : -1;
    if (n < 0 || n >= max)
        return nullptr;
    char token[16];
    uint32_t number = smallest_free(nums, n);
    snprintf(token, sizeof token, "%u", number);
    // The number is free, so the walk creates the child (appended, then
    // the children re-sorted).
    ObjNode *node = getObjectSpecifyTree(table, token);
    if (!node || node == table) {
        LOGX(MIB_MODULE, LOG_FATAL, "addObjectInstance   failed ...\n");
        return nullptr;
    }
    *instance = (int)number;
    tr069mib_need_save();
    return node;
}

void delObjectInstance(const char *objPath)
{
    ObjNode *node = objNode_search(objPath);
    if (!node || !node->parent)
        return;
    ObjNode **link = &node->parent->first_child;
    while (*link && *link != node)
        link = &(*link)->next;
    if (!*link)
        return;
    mib_journal_subtree(node);
    *link = node->next;
    node->next = nullptr;
    freeObjTree(node);
    LOGX(MIB_MODULE, LOG_INFO, " Need save param=%s\n", objPath);
    tr069mib_need_save();
}

int get_obj_instances_number_under_parentObj_path(const char *objPath)
{
    uint32_t nums[MIB_MAX_INSTANCES];
    ObjNode *table = getObject(objPath);
    return table ? collect_instances(table, nums, MIB_MAX_INSTANCES) : -1;
}

int get_obj_instances_under_parentObj_path(const char *objPath, int *instances, int count)
{
    if (!instances || count < 0)
        return -1;
    ObjNode *table = getObject(objPath);
    if (!table)
        return -1;
    int n = 0;
    for (const ObjNode *c = table->first_child; c; c = c->next)
        if (c->type != OBJ_TYPE_INSTANCE || ++n > count)
            return -1;
    if (n == 0)
        return 0;
    memset(instances, 0, sizeof *instances * (size_t)count);
    n = 0;
    for (const ObjNode *c = table->first_child; c; c = c->next)
        instances[n++] = (int)c->instance;
    return n;
}

int mib_getinstances(const char *objPath, int *instances)
{
    pthread_mutex_lock(&cpe_mib_tree_lock);
    int n = get_obj_instances_under_parentObj_path(objPath, instances, MIB_MAX_INSTANCES);
    pthread_mutex_unlock(&cpe_mib_tree_lock);
    if (n < 0)
        LOGX("tr069_devfun", LOG_FATAL, "get obj instances error :%s\n", objPath ? objPath : "");
    return n;
}

int saveParamAttriUpdate(int kind, int aclChanged, const char *path, int noti)
{
    if (!path || !path[0])
        return -1;
    bool changed = kind == 1 || kind == 2;
    if (!changed && aclChanged != 1)
        return 0;
    pthread_mutex_lock(&cpe_mib_tree_lock);
    ParamNode *p = paramNode_search(path);
    if (p && changed) {
        mib_journal_param(p, false);
        p->noti = noti;
        p->noti_kept = 1;
        tr069mib_need_save();
    }
    pthread_mutex_unlock(&cpe_mib_tree_lock);
    if (!p) {
        LOGX("handler", LOG_FATAL, "can't  get ParamNode in objTree  param=%s\n", path);
        return -1;
    }
    return 0;
}

int update_number_in_cpe_mib(void)
{
    pthread_mutex_lock(&cpe_mib_tree_lock);
    int n = get_obj_instances_number_under_parentObj_path(WCD_PATH);
    pthread_mutex_unlock(&cpe_mib_tree_lock);
    LOGX("init", LOG_FATAL, " check wcd number in datamodel =%d\n", n);
    if (n >= 0) {
        unsigned int count = (unsigned int)n;
        setParamValue_u(WCD_COUNT_PATH, &count);
    }
    return n;
}
