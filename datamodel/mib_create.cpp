// The value tree's nodes, walks, path building and release.
//
// Error policy: walks return the node or NULL, path builders 0 or -1; every
// refusal is logged under "tr069_mib" at fatal level. Nothing here ends the
// process or takes a lock (the caller holds cpe_mib_tree_lock).
#include "mib_create.h"

#include <stdlib.h>
#include <string.h>

#include <atomic>

#include "TRF_param.h"
#include "logger.h"
#include "mib_journal.h"
#include "utils.h"

#define MIB_MODULE "tr069_mib"

ObjNode cpe_mib_root = {OBJ_TYPE_OBJECT, CPE_MIB_ROOT_NAME, 0, nullptr, nullptr, nullptr, nullptr};
// The whole value tree below cpe_mib_root and every walk of it.
pthread_mutex_t cpe_mib_tree_lock = PTHREAD_MUTEX_INITIALIZER;
// 1 while the tree holds changes not yet in "cpe_mib.xml"; no lock needed.
static std::atomic<int> mib_need_save{0};
static std::atomic<unsigned> mib_changes{0}; // markings since start-up
// The parameters that lookups of cpe_mib_root hand out, while the object
// methods watch them (mib_watch_params); set and read with
// cpe_mib_tree_lock held.
static MibParamSet *mib_seen = nullptr;

// Parameters that the agent keeps for itself: they pass the filter whether
// or not the access tree defines them (and before it is built).
static const char *const internal_params[] = {
    "InternetGatewayDevice.ManagementServer.LANACSEnable",
    "InternetGatewayDevice.WANDevice.1.WANConnectionNumberOfEntries",
    "InternetGatewayDevice.ManagementServer.PeriodInformTime",
    "InternetGatewayDevice.ManagementServer.PeriodicInformTime",
    "InternetGatewayDevice.X_KVT_AGENT.X_KVT_COM_connect_req_port",
    "InternetGatewayDevice.X_KVT_AGENT.X_KVT_COM_retry_times",
    "InternetGatewayDevice.X_KVT_AGENT.X_KVT_COM_flag_reboot",
    "InternetGatewayDevice.X_KVT_AGENT.X_KVT_COM_command_key",
    "InternetGatewayDevice.X_KVT_AGENT.X_KVT_COM_connect_req_path",
    "InternetGatewayDevice.X_KVT_AGENT.Tr069Enable",
    "InternetGatewayDevice.X_KVT_AGENT.CfgSavePeriod",
    "InternetGatewayDevice.X_KVT_AGENT.ISPName",
    "InternetGatewayDevice.UDPEchoConfig.Enable",
    "InternetGatewayDevice.DeviceInfo.ProductClass",
    "InternetGatewayDevice.DeviceInfo.SerialNumber",
    "InternetGatewayDevice.DeviceInfo.SoftwareVersion",
    "InternetGatewayDevice.DeviceInfo.HardwareVersion",
};

int init_cpe_mib_tree_lock(void)
{
    if (pthread_mutex_init(&cpe_mib_tree_lock, nullptr) != 0) {
        LOGX("init", LOG_FATAL, "Init Mutex cpe_mib_tree_lock   failed.\n");
        return -1;
    }
    return 0;
}

int isParamNotInParamXml(const char *path)
{
    // The path that the walk addresses: text from the first blank on is not
    // part of it.
    char cut[PARAM_PATH_MAX + 1];
    size_t len = strcspn(path, " ");
    if (len >= sizeof cut)
        return 1;
    memcpy(cut, path, len);
    cut[len] = '\0';
    for (const char *name : internal_params)
        if (strcmp(cut, name) == 0)
            return 0;
    return param_search(cut) ? 0 : 1;
}

int splitParamPath(const char *path, char *objPath, size_t objSize, char *name)
{
    size_t len = strcspn(path, " ");
    if (len >= MIB_PATH_SIZE || len == 0 || path[len - 1] == '.')
        return -1;
    const char *dot = (const char *)memrchr(path, '.', len);
    if (!dot || (size_t)(dot + 1 - path) >= objSize)
        return -1;
    size_t name_len = len - (size_t)(dot + 1 - path);
    if (name_len >= PARAM_NAME_SIZE) {
        LOGX(MIB_MODULE, LOG_FATAL, " input param name %.*s  len overflow \n", (int)name_len,
             dot + 1);
        return -1;
    }
    memcpy(objPath, path, (size_t)(dot + 1 - path));
    objPath[dot + 1 - path] = '\0';
    memcpy(name, dot + 1, name_len);
    name[name_len] = '\0';
    return 0;
}

static int is_instance_token(const char *token)
{
    return is_number_string(0, token) == 0;
}

static void append_child(ObjNode *parent, ObjNode *child)
{
    ObjNode **link = &parent->first_child;
    while (*link)
        link = &(*link)->next;
    *link = child;
    child->next = nullptr;
    child->parent = parent;
}

// A new child of cur named token, appended (instances re-sorted); NULL
// when memory is short.
static ObjNode *create_child(ObjNode *cur, const char *token)
{
    ObjNode *child = (ObjNode *)calloc(1, sizeof *child);
    if (!child)
        return nullptr;
    strcpy_s(child->name, token, sizeof child->name);
    child->type = OBJ_TYPE_OBJECT;
    if (is_instance_token(token)) {
        child->type = OBJ_TYPE_INSTANCE;
        child->instance = (uint32_t)strtoul(token, nullptr, 10);
    }
    append_child(cur, child);
    if (child->type == OBJ_TYPE_INSTANCE)
        sortInstanceChildren(cur);
    mib_journal_object(child, true);
    return child;
}

// One step of a walk: the node itself when token repeats its name, else
// the child of that name (created when create is set and it is missing).
static ObjNode *step(ObjNode *cur, const char *token, bool create)
{
    if (strcmp(cur->name, token) == 0)
        return cur;
    for (ObjNode *c = cur->first_child; c; c = c->next)
        if (strcmp(c->name, token) == 0)
            return c;
    return create ? create_child(cur, token) : nullptr;
}

// Walks objPath from root token by token; NULL when the path is missing,
// too long, has no token or a token of 52 characters or more, or (without
// create) a step is missing.
static ObjNode *walk(ObjNode *root, const char *objPath, bool create)
{
    if (!root || !objPath)
        return nullptr;
    char buf[MIB_PATH_SIZE];
    if (strcpy_s(buf, objPath, sizeof buf) != 0) {
        LOGX(MIB_MODULE, LOG_FATAL, "obj path %s len overflow \n", objPath);
        return nullptr;
    }
    ObjNode *cur = root;
    bool any = false;
    char *save = nullptr;
    for (char *tok = strtok_r(buf, ".", &save); tok && cur; tok = strtok_r(nullptr, ".", &save)) {
        if (strlen(tok) >= OBJ_NAME_SIZE)
            return nullptr;
        cur = step(cur, tok, create);
        any = true;
    }
    return any ? cur : nullptr;
}

ObjNode *getObjectSpecifyTree(ObjNode *root, const char *objPath)
{
    return walk(root, objPath, true);
}

ObjNode *getObject(const char *objPath)
{
    // The access-tree search only decides a log record: skipped when the
    // record would be filtered out.
    if (objPath && log_enabled(MIB_MODULE, LOG_FATAL) && isParamNotInParamXml(objPath))
        LOGX(MIB_MODULE, LOG_FATAL, "path  %s donot match param.xml\n", objPath);
    return walk(&cpe_mib_root, objPath, true);
}

ObjNode *objNodeSpecifyTree_search(const char *objPath, ObjNode *root)
{
    return walk(root, objPath, false);
}

ObjNode *objNode_search(const char *objPath)
{
    return walk(&cpe_mib_root, objPath, false);
}

static ParamNode *find_param(ObjNode *obj, const char *name)
{
    for (ParamNode *p = obj->first_param; p; p = p->next)
        if (strcmp(p->name, name) == 0)
            return p;
    return nullptr;
}

// The parameter name of obj, appended empty when missing (need-save set).
static ParamNode *get_or_add_param(ObjNode *obj, const char *name)
{
    ParamNode *p = find_param(obj, name);
    if (p)
        return p;
    p = (ParamNode *)calloc(1, sizeof *p);
    if (!p)
        return nullptr;
    strcpy_s(p->name, name, sizeof p->name);
    p->owner = obj;
    ParamNode **link = &obj->first_param;
    while (*link)
        link = &(*link)->next;
    *link = p;
    mib_journal_param(p, true);
    tr069mib_need_save();
    return p;
}

static ParamNode *param_walk(ObjNode *root, const char *paramPath, bool create)
{
    char obj_path[MIB_PATH_SIZE];
    char name[PARAM_NAME_SIZE];
    if (!root || !paramPath || splitParamPath(paramPath, obj_path, sizeof obj_path, name) != 0)
        return nullptr;
    ObjNode *obj = walk(root, obj_path, create);
    if (!obj)
        return nullptr;
    ParamNode *p = create ? get_or_add_param(obj, name) : find_param(obj, name);
    if (p && root == &cpe_mib_root && mib_seen)
        mib_seen->insert(p);
    return p;
}

MibParamSet *mib_watch_params(MibParamSet *seen)
{
    MibParamSet *before = mib_seen;
    mib_seen = seen;
    return before;
}

ParamNode *paramNode_get(const char *paramPath)
{
    return param_walk(&cpe_mib_root, paramPath, true);
}

ParamNode *specify_ParamNode_get(ObjNode *root, const char *paramPath)
{
    return param_walk(root, paramPath, true);
}

ParamNode *paramNode_search(const char *paramPath)
{
    return param_walk(&cpe_mib_root, paramPath, false);
}

ParamNode *paramNodeSpecifyTree_search(const char *paramPath, ObjNode *root)
{
    return param_walk(root, paramPath, false);
}

ObjNode *sortInstanceChildren(ObjNode *node)
{
    if (!node)
        return node;
    ObjNode *sorted = nullptr, *last = nullptr;
    ObjNode *rest = node->first_child;
    while (rest) {
        ObjNode *n = rest;
        rest = rest->next;
        // Insert after every node whose number is not larger: equal numbers
        // keep their order. A list already in order costs one step a node.
        ObjNode **link = last && last->instance <= n->instance ? &last->next : &sorted;
        while (*link && (*link)->instance <= n->instance)
            link = &(*link)->next;
        n->next = *link;
        *link = n;
        if (!n->next)
            last = n;
    }
    node->first_child = sorted;
    return node;
}

int getObjPath(ObjNode *node, char *buf, int *len)
{
    if (!node || !buf || !len)
        return -1;
    const ObjNode *chain[MIB_MAX_LEVELS];
    int levels = 0;
    size_t total = 0;
    for (const ObjNode *n = node; n; n = n->parent) {
        size_t name_len = strnlen(n->name, sizeof n->name);
        if (name_len >= PARAM_NAME_SIZE) {
            LOGX(MIB_MODULE, LOG_FATAL, " className %.*s len  overflow \n", (int)name_len, n->name);
            return -1;
        }
        if (levels == MIB_MAX_LEVELS) {
            LOGX(MIB_MODULE, LOG_FATAL, " obj layer couner %d  overflow \n", levels + 1);
            return -1;
        }
        chain[levels++] = n;
        total += name_len + 1;
    }
    if (total >= MIB_PATH_SIZE) {
        LOGX(MIB_MODULE, LOG_FATAL, " obj path line len %d   overflow \n", (int)total);
        return -1;
    }
    buf[0] = '\0';
    while (levels > 0) {
        strcat_s(buf, chain[--levels]->name, MIB_PATH_SIZE);
        strcat_s(buf, ".", MIB_PATH_SIZE);
    }
    *len = (int)total;
    return 0;
}

int getParamPath(ParamNode *node, char *buf)
{
    int len = 0;
    if (!node || !buf || getObjPath(node->owner, buf, &len) != 0)
        return -1;
    return paramPathFromObjPath(node, buf, len);
}

int paramPathFromObjPath(ParamNode *node, char *buf, int obj_len)
{
    size_t name_len = strnlen(node->name, sizeof node->name);
    buf[obj_len] = '\0';
    if (obj_len + name_len >= MIB_PATH_SIZE) {
        LOGX(MIB_MODULE, LOG_FATAL, "param line len overflow %s + %.*s \n", buf,
             (int)name_len, node->name);
        return -1;
    }
    memcpy(buf + obj_len, node->name, name_len);
    buf[obj_len + name_len] = '\0';
    return 0;
}

void freeObjContent(ObjNode *node)
{
    for (ParamNode *p = node->first_param, *next; p; p = next) {
        next = p->next;
        free(p);
    }
    for (ObjNode *c = node->first_child, *next; c; c = next) {
        next = c->next;
        freeObjTree(c);
    }
    node->first_param = nullptr;
    node->first_child = nullptr;
}

void freeObjTree(ObjNode *node)
{
    if (!node)
        return;
    freeObjContent(node);
    if (node != &cpe_mib_root)
        free(node);
}

void tr069mib_need_save(void)
{
    mib_changes++;
    mib_need_save = 1;
}

unsigned tr069mib_change_count(void)
{
    return mib_changes;
}

void tr069mib_saved(void)
{
    mib_need_save = 0;
}

int isTr069mib_need_save(void)
{
    return mib_need_save;
}
