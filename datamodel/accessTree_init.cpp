// Start-up build of the access tree: load "param.xml" into param_root_obj
// and the library section, fill the tables that the device lists, then take
// the notification attributes over from the value tree. See accessTree_init.h.
//
// Error policy: failures are logged under "device" and make the build
// return -1; the caller then runs the data-model recovery.
#include "accessTree_init.h"

#include <ctype.h>
#include <mxml.h>
#include <stdlib.h>

#include "call_dev_func.h"
#include "global_res.h"
#include "logger.h"
#include "mib_create.h"

#define MOD "device"

/* ---- tables the device lists ---- */

// Asks the device for the instances of table t and adds each. 0 or -1.
static int fill_table(TrfObject *t, int level)
{
    int n = t->max > 0 ? t->max : 0;
    int *slots = (int *)calloc((size_t)(n > 0 ? n : 1), sizeof(int));
    if (!slots) {
        LOGX(MOD, level, "malloc memory fail\n");
        return -1;
    }
    int rc = 0;
    if (dev_object_func(slots, t->obj_instance_func, &t->locate, t->max) != 0) {
        LOGX(MOD, level, "get instance_num fail!\n");
        rc = -1;
    }
    for (int i = 0; i < n; i++) {
        if (slots[i] != 0 && add_object_tree(slots[i], t) != 0) {
            LOGX(MOD, level, "add object %d fail!\n", slots[i]);
            rc = -1;
        }
    }
    free(slots);
    return rc;
}

// Whether the device lists the instances of o: rw 2, below a named object
// (never the root), and not itself an instance or template.
static bool device_lists(const TrfObject *o)
{
    return o->rw == 2 && o->parent && o->parent->name[0] != '0' &&
           !isdigit((unsigned char)o->name[0]);
}

// Walks o and its following siblings, each node before its children. A
// template's subtree is never entered: it has no instance numbers to ask
// the device about. Instances added here are walked in the same pass.
static int fill_level(TrfObject *o, int level)
{
    int rc = 0;
    for (; o; o = o->next) {
        if (o->name[0] == '0')
            continue;
        if (device_lists(o) && fill_table(o, level) != 0)
            rc = -1;
        if (o->first_child && fill_level(o->first_child, level) != 0)
            rc = -1;
    }
    return rc;
}

int init_multi_obj(TrfObject *root, int level)
{
    if (fill_level(root, level) != 0) {
        LOGX(MOD, level, "add object fail!\n");
        return -1;
    }
    return 0;
}

/* ---- notification attributes from the value tree ---- */

static void checkParamList(ObjNode *o)
{
    char path[MIB_PATH_SIZE];
    for (ParamNode *p = o->first_param; p; p = p->next) {
        if ((p->noti == 0 && !p->noti_kept) || getParamPath(p, path) != 0)
            continue;
        if (paramAttriUpdateInAccessObjTree(path, p->noti) != 0)
            LOGX(MOD, LOG_INFO, "Do not find match parameter  =%s\n", path);
    }
}

static void checkObjTreeParamAttri(ObjNode *o)
{
    checkParamList(o);
    for (ObjNode *c = o->first_child; c; c = c->next)
        checkObjTreeParamAttri(c);
}

/* ---- the build ---- */

// Loads the file into param_root_obj and the library section. 0 or -1.
static int load_access_tree(void)
{
    mxml_node_t *doc = Loadfile_to_memory(param_conf_path, LOG_ERROR);
    if (!doc)
        return -1;
    int rc = build_param_tree(&param_root_obj, doc, LOG_ERROR) < 0 ? -1 : 0;
    if (rc == 0 && get_dev_func_name(doc) != 0)
        rc = -1;
    mxmlDelete(doc);
    return rc;
}

int init_object_tree(void)
{
    if (load_access_tree() != 0)
        return -1;
    DevLibHold hold; // the table fill opens the library once, as named by the file
    if (init_multi_obj(&param_root_obj, LOG_ERROR) != 0) {
        LOGX(MOD, LOG_ERROR, "init multi object fail!\n");
        return -1;
    }
    pthread_mutex_lock(&cpe_mib_tree_lock);
    checkObjTreeParamAttri(&cpe_mib_root);
    pthread_mutex_unlock(&cpe_mib_tree_lock);
    return 0;
}
