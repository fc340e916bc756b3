#include "pre_config_upgrade.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <mxml.h>

#include <string>
#include <vector>

#include "boot_version_control.h"
#include "cfg_file_util.h"
#include "host_env.h"
#include "kv_pon.h"
#include "logger.h"
#include "mib_save.h"
#include "mib_xml_parse_to_objtree.h"
#include "utils.h"

#define PATCH_DIR "/kvconf/tr069/kvconf"
#define PATCH_FILE PATCH_DIR "/tr069_pre_config_sp.xml"
#define VERSION_OLD_FILE PATCH_DIR "/tr069_pre_config_sp_version_old"
#define VERSION_FILE PATCH_DIR "/tr069_pre_config_sp_version"
#define VERSION_KEY "PRE_CONFIG_SP_VERSION"
#define VERSION_TEXT_MAX 14 // longest version text that can be found
#define VERSION_LINES_MAX 3
#define BAND_STEERING_PATH "InternetGatewayDevice.LANDevice.1.WLANConfiguration.1.X_KV_band_steering"
#define WAN_CONN_DEV ".WANConnectionDevice."

#define PLOG(...) LOGX("config_restore", LOG_DEBUG, __VA_ARGS__)
#define PFAIL(...) LOGX("config_restore", LOG_FATAL, __VA_ARGS__)

// ---- reading the patch ----

// The element names of a patch and the attribute each requires.
static const struct {
    const char *element;
    const char *attribute; // NULL: none required
} patch_elements[] = {
    {"patch", nullptr}, {"version", "value"}, {"obj", "name"},
    {"instance", "id"}, {"param", "name"},
};

// 0 when every element below top is one of the five with its attribute.
static int check_patch_xmlnode(mxml_node_t *top)
{
    for (mxml_node_t *n = mxmlWalkNext(top, top, MXML_DESCEND); n;
         n = mxmlWalkNext(n, top, MXML_DESCEND)) {
        if (mxmlGetType(n) != MXML_ELEMENT)
            continue;
        const char *name = mxmlGetElement(n);
        bool known = false;
        for (const auto &e : patch_elements) {
            if (strcmp(name, e.element) != 0)
                continue;
            const char *attr = e.attribute ? mxmlElementGetAttr(n, e.attribute) : nullptr;
            if (e.attribute && (!attr || !*attr))
                return -1;
            known = true;
        }
        if (!known)
            return -1;
    }
    return 0;
}

// Version numbers of the "version" elements, in document order.
static std::vector<long long> get_patch_version_array_from_xmlnode(mxml_node_t *top)
{
    std::vector<long long> out;
    for (mxml_node_t *n = mxmlFindElement(top, top, "version", "value", nullptr, MXML_DESCEND); n;
         n = mxmlFindElement(n, top, "version", "value", nullptr, MXML_DESCEND))
        out.push_back(strtoll(mxmlElementGetAttr(n, "value"), nullptr, 10));
    return out;
}

// The recorded version of the old-version file (0 when the file is missing
// or names none). 0, or -1 for a line without "=".
static int read_tr069_pre_config_version(long long *version)
{
    *version = 0;
    FILE *f = fopen(dev_path(VERSION_OLD_FILE).c_str(), "r");
    if (!f)
        return 0;
    char line[256];
    int taken = 0, found = 0;
    while (fgets(line, sizeof line, f)) {
        if (line[0] == '\n')
            continue;
        if (taken == VERSION_LINES_MAX) {
            PLOG("There are too many Paras!\n");
            break;
        }
        BootPara para;
        if (getBootParaKeyValue(line, &para) != 0) {
            PLOG("get boot param failed!\n");
            fclose(f);
            return -1;
        }
        taken++;
        if (!found && strcmp(para.name, VERSION_KEY) == 0) {
            *version = strtoll(para.value, nullptr, 10);
            found = 1;
        }
    }
    fclose(f);
    return 0;
}

// The first "version" element whose value is the text of v, or NULL.
static mxml_node_t *find_version_element(mxml_node_t *top, long long v)
{
    char text[VERSION_TEXT_MAX + 2];
    int n = snprintf(text, sizeof text, "%lld", v);
    if (n < 0 || n > VERSION_TEXT_MAX)
        return nullptr;
    return mxmlFindElement(top, top, "version", "value", text, MXML_DESCEND);
}

static void patch_node_list_free(patch_node *head)
{
    while (head) {
        patch_node *next = head->next;
        if (head->root)
            freeObjTree(head->root);
        free(head);
        head = next;
    }
}

// Appends the tree built from the first "obj" inside elem to *tail.
// 0 appended or nothing to take, -1 when the tree cannot be built.
static int patch_node_list_add(patch_node **tail, mxml_node_t *elem)
{
    mxml_node_t *obj = mxmlFindElement(elem, elem, "obj", nullptr, nullptr, MXML_DESCEND);
    if (!obj) {
        PLOG("get obj in xml node failed\n");
        return 0;
    }
    patch_node *node = (patch_node *)calloc(1, sizeof *node);
    ObjNode *root = (ObjNode *)calloc(1, sizeof *root);
    if (node && root && createObjectTreeFromXMLNode(root, obj) == 0) {
        node->root = root;
        (*tail)->next = node;
        *tail = node;
        return 0;
    }
    PLOG("createObjectTreeFromXMLNode failed\n");
    if (root)
        freeObjTree(root);
    free(node);
    return -1;
}

// Builds the list of newer patch trees behind the empty head. 0, or -1 when
// the old-version file is invalid or a tree cannot be built.
static int create_tr069_patch_linklist(mxml_node_t *top, const std::vector<long long> &versions,
                                       patch_node *head)
{
    long long recorded = 0;
    if (read_tr069_pre_config_version(&recorded) != 0) {
        PLOG("patch version is invalid\n");
        return -1;
    }
    mxml_node_t *first = nullptr;
    for (long long v : versions) {
        if (v > recorded && (first = find_version_element(top, v)) != nullptr)
            break;
    }
    patch_node *tail = head;
    for (mxml_node_t *e = first; e; e = mxmlGetNextSibling(e)) {
        if (mxmlGetType(e) == MXML_ELEMENT && patch_node_list_add(&tail, e) != 0) {
            patch_node_list_free(head->next);
            head->next = nullptr;
            return -1;
        }
    }
    return 0;
}

// Reads and checks the patch file into the list behind head. 0, or -1 when
// there is no usable patch.
static int get_cpe_patch_mib_objnode(patch_node *head)
{
    FILE *f = fopen(dev_path(PATCH_FILE).c_str(), "r");
    if (!f)
        return -1;
    mxml_node_t *doc = Load_cpe_mib_file_to_memory(nullptr, f, MXML_OPAQUE_CALLBACK);
    fclose(f);
    if (!doc)
        return -1;
    int rc = -1;
    std::vector<long long> versions;
    if (check_patch_xmlnode(doc) != 0)
        PLOG("check patch xml node failed\n");
    else if ((versions = get_patch_version_array_from_xmlnode(doc)).empty())
        PLOG("no patch version in xml node\n");
    else
        rc = create_tr069_patch_linklist(doc, versions, head);
    mxmlDelete(doc);
    return rc;
}

// ---- applying it ----

// Forces the driver's band-steering RSSI thresholds; 0 or -1.
static int update_band_steering(void)
{
    kvdrv_band_steering_param p;
    int rc = kvdrv_wifi_get_band_steering_param(0, &p);
    if (rc != 0) {
        PFAIL("kvdrv_wifi_get_band_steering_param result = %d failed\n", rc);
        return -1;
    }
    p.rssi_thresh_2g = -60;
    p.rssi_thresh_5g = -70;
    PLOG("band steering load_thresh_2g %d load_thresh_5g %d\n", p.load_thresh_2g,
         p.load_thresh_5g);
    rc = kvdrv_wifi_set_band_steering_param(0, &p);
    if (rc != 0) {
        PFAIL("kvdrv_wifi_set_band_steering_param result = %d failed\n", rc);
        return -1;
    }
    return 0;
}

static patch_param_node *new_entry(patch_param_node ***tail, const char *path, const char *value)
{
    patch_param_node *e = (patch_param_node *)calloc(1, sizeof *e);
    if (!e)
        return nullptr;
    strcpy_s(e->path, path, sizeof e->path);
    strcpy_s(e->value, value, sizeof e->value);
    **tail = e;
    *tail = &e->next;
    return e;
}

// Flattens the tree under obj into entries appended at *tail.
static void get_param_from_patch_mib(ObjNode *obj, patch_param_node ***tail)
{
    char path[MIB_PATH_SIZE];
    int len = 0;
    if (getObjPath(obj, path, &len) != 0) {
        PLOG("getObjPath failed\n");
        return;
    }
    new_entry(tail, path, "");
    for (ParamNode *p = obj->first_param; p; p = p->next)
        new_entry(tail, (std::string(path) + p->name).c_str(), p->value);
    for (ObjNode *c = obj->first_child; c; c = c->next)
        get_param_from_patch_mib(c, tail);
}

static patch_param_node *get_config_from_patch_mib(ObjNode *root)
{
    patch_param_node *head = nullptr, **tail = &head;
    get_param_from_patch_mib(root, &tail);
    return head;
}

// 1 when path lies under a WAN connection device whose object the value
// tree lacks: a patch never creates those.
static int is_wan_param_and_parent_not_exists(const char *path)
{
    if (!strstr(path, WAN_CONN_DEV))
        return 0;
    std::string parent(path, strrchr(path, '.') + 1);
    return objNode_search(parent.c_str()) == nullptr;
}

static void upgrade_param_node(ParamNode *dst, const ParamNode *src)
{
    memset(dst->value, 0, sizeof dst->value);
    strcpy_s(dst->value, src->value, sizeof dst->value);
}

static void upgrade_param_from_patch_mib(const char *path, ObjNode *patch_root)
{
    ParamNode *src = paramNodeSpecifyTree_search(path, patch_root);
    ParamNode *dst = paramNode_get(path);
    if (!src || !dst) {
        PFAIL("dst_param_node null\n");
        return;
    }
    upgrade_param_node(dst, src);
    if (U_ISP_NAME == 904 && strstr(path, BAND_STEERING_PATH)) {
        int rc = update_band_steering();
        if (rc != 0)
            PFAIL("update_band_steering is failed,result : %d\n", rc);
    }
}

static void upgrade_from_patch_mib(const patch_param_node *entries, ObjNode *patch_root)
{
    for (const patch_param_node *e = entries; e; e = e->next) {
        size_t len = strlen(e->path);
        if (len == 0 || e->path[len - 1] == '.')
            continue;
        if (is_wan_param_and_parent_not_exists(e->path)) {
            PFAIL("%s not exist\n", e->path);
            continue;
        }
        upgrade_param_from_patch_mib(e->path, patch_root);
    }
}

static void free_entries(patch_param_node *e)
{
    while (e) {
        patch_param_node *next = e->next;
        free(e);
        e = next;
    }
}

int load_cpe_xml_patch_mib(void)
{
    patch_node head = {nullptr, nullptr};
    int have_patch = get_cpe_patch_mib_objnode(&head) == 0;
    int saved = 0;
    if (have_patch) {
        for (patch_node *n = head.next; n; n = n->next) {
            patch_param_node *entries = get_config_from_patch_mib(n->root);
            upgrade_from_patch_mib(entries, n->root);
            free_entries(entries);
        }
        patch_node_list_free(head.next);
        // The patch goes with the first save of the tree that holds its
        // values: a power cut before that applies it again at the next start.
        remove_after_next_save(PATCH_FILE);
        remove_after_next_save(VERSION_OLD_FILE);
        tr069mib_need_save();
        saved = save_cpe_mib_xml() == 0;
        if (!saved)
            PFAIL("pre-configuration patch waits for the next save\n");
        return saved ? 0 : -1;
    }
    cfg_file_remove(PATCH_FILE);
    if (cfg_file_exists(VERSION_OLD_FILE))
        cfg_file_move(VERSION_OLD_FILE, VERSION_FILE, 0);
    return -1;
}
