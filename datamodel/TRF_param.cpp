// The access tree: loader of "param.xml", path lookup, instance numbers of a
// path, and adding and removing table instances. See TRF_param.h.
//
// Error policy: 0 / -1 results (param_search: node or NULL), every failure
// logged under "device". A faulty node or parameter of the file stays in the
// tree as far as it was filled; the build then reports it.
#include "TRF_param.h"

#include <mxml.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <string>

#include "boot_version_control.h"
#include "host_env.h"
#include "logger.h"
#include "utils.h"
#include "xml_text.h"

#define MOD "device"
#define XML_HEAD "<?xml"
#define XML_TAIL "</TR069>"
#define ACCESS_LIST_DEFAULT "Subscriber"
#define HIDE_EDITION 904         // the only edition that reads "hide"
#define LOCATE_MAX_COMPONENTS 15 // path_locate's limits
#define LOCATE_MAX_COMPONENT_LEN 127

TrfObject param_root_obj;

char dev_lib_path[DEV_LIB_NAME_SIZE];
char first_install_func[DEV_LIB_NAME_SIZE];
char manu_dev_func[DEV_LIB_NAME_SIZE];
char oui_dev_func[DEV_LIB_NAME_SIZE];
char class_dev_func[DEV_LIB_NAME_SIZE];
char serial_dev_func[DEV_LIB_NAME_SIZE];
char pk_dev_func[DEV_LIB_NAME_SIZE];
char get_upfig[DEV_LIB_NAME_SIZE];
char get_uplog[DEV_LIB_NAME_SIZE];
char dev_sysflashsizeget_func[DEV_LIB_NAME_SIZE];
char dev_killallapps_func[DEV_LIB_NAME_SIZE];
char dev_parseimagedata_func[DEV_LIB_NAME_SIZE];
char dev_bufferinit_func[DEV_LIB_NAME_SIZE];
char dev_sendbuffer_func[DEV_LIB_NAME_SIZE];
char dev_writestreamtoflash_func[DEV_LIB_NAME_SIZE];
char dev_writestreamtoflash_web_func[DEV_LIB_NAME_SIZE];
char dev_flashimage_func[DEV_LIB_NAME_SIZE];
char dev_reboot_func[DEV_LIB_NAME_SIZE];
char ca_cert_path[DEV_LIB_NAME_SIZE];
char client_cert_path[DEV_LIB_NAME_SIZE];
char client_key_path[DEV_LIB_NAME_SIZE];
char wan_dev_func[DEV_LIB_NAME_SIZE];
char dev_sys_cmd[DEV_LIB_NAME_SIZE];
char dev_factoryreset_func[DEV_LIB_NAME_SIZE];
char dev_diagnostic_func[DEV_LIB_NAME_SIZE];

// Tag of each library-section element and the variable its name fills.
static const struct {
    const char *tag;
    char *var;
} lib_tags[] = {
    {"lib", dev_lib_path},
    {"install", first_install_func},
    {"manu", manu_dev_func},
    {"oui", oui_dev_func},
    {"class", class_dev_func},
    {"serial", serial_dev_func},
    {"paramkey", pk_dev_func},
    {"upfig", get_upfig},
    {"uplog", get_uplog},
    {"downsys", dev_sysflashsizeget_func},
    {"downkil", dev_killallapps_func},
    {"downpar", dev_parseimagedata_func},
    {"downaloc", dev_bufferinit_func},
    {"downfill", dev_sendbuffer_func},
    {"taskwst", dev_writestreamtoflash_func},
    {"taskweb", dev_writestreamtoflash_web_func},
    {"taskfla", dev_flashimage_func},
    {"taskreb", dev_reboot_func},
    {"ca_cert", ca_cert_path},
    {"cl_cert", client_cert_path},
    {"cl_key", client_key_path},
    {"wandev", wan_dev_func},
    {"trcmd", dev_sys_cmd},
    {"factory_reset", dev_factoryreset_func},
    {"diagnostic", dev_diagnostic_func},
};

/* ---- reading the file ---- */

// Whole content of fp, terminated, its length in *len; NULL (logged) on
// failure. Caller frees.
static char *read_whole_file(FILE *fp, size_t *len, int level)
{
    struct stat st;
    if (fstat(fileno(fp), &st) != 0 || st.st_size < 0) {
        LOGX(MOD, level, "get parameter xml file size fail!\n");
        return NULL;
    }
    size_t size = (size_t)st.st_size;
    char *buf = (char *)malloc(size + 1);
    if (!buf) {
        LOGX(MOD, level, "malloc chars space fail!\n");
        return NULL;
    }
    size_t got = fread(buf, 1, size, fp);
    buf[got] = '\0';
    *len = got;
    return buf;
}

// The text from "<?xml" through the first "</TR069>" after it, with every
// character between a ">" and the next "<" dropped; NULL (logged) when a
// mark is missing. Caller frees.
static char *cut_document(const char *text, int level)
{
    const char *head = strstr(text, XML_HEAD);
    if (!head) {
        LOGX(MOD, level, "string did not contain <?xml or n");
        return NULL;
    }
    const char *tail = strstr(head, XML_TAIL);
    if (!tail) {
        LOGX(MOD, level, "string did not contain </TR069> \n");
        return NULL;
    }
    const char *end = tail + strlen(XML_TAIL);
    char *out = (char *)malloc((size_t)(end - head) + 1);
    if (!out) {
        LOGX(MOD, level, "malloc str space fail!\n");
        return NULL;
    }
    size_t n = 0;
    bool between = false;
    for (const char *p = head; p < end; p++) {
        if (between && *p != '<')
            continue;
        between = (*p == '>');
        out[n++] = *p;
    }
    out[n] = '\0';
    return out;
}

char *read_param_file(const char *file, size_t *len, int level)
{
    FILE *fp = file ? fopen(dev_path(file).c_str(), "r") : NULL;
    if (!fp) {
        LOGX(MOD, level, "open param.xml file failed\n");
        return NULL;
    }
    char *text = read_whole_file(fp, len, level);
    fclose(fp);
    if (!text)
        LOGX(MOD, level, "load param.xml file failed\n");
    return text;
}

mxml_node_t *parse_param_text(const char *text, int level)
{
    char *doc_text = cut_document(text, level);
    mxml_node_t *doc = doc_text ? xml_load_document(doc_text, MXML_NO_CALLBACK) : NULL;
    if (doc_text && !doc)
        LOGX(MOD, level, "load string to xml tree fail!\n");
    free(doc_text);
    if (!doc)
        LOGX(MOD, level, "load param.xml file failed\n");
    return doc;
}

mxml_node_t *Loadfile_to_memory(const char *file, int level)
{
    size_t len = 0;
    char *text = read_param_file(file, &len, level);
    if (!text)
        return NULL;
    mxml_node_t *doc = parse_param_text(text, level);
    free(text);
    return doc;
}

/* ---- filling nodes from elements ---- */

static int attr_int(mxml_node_t *e, const char *name, int def)
{
    const char *v = mxmlElementGetAttr(e, name);
    return v ? (int)strtol(v, NULL, 10) : def;
}

// Copies attribute name of e into dst (limit characters at most).
// 0, -1 missing, -2 too long (dst untouched).
static int attr_text(mxml_node_t *e, const char *name, char *dst, size_t limit)
{
    const char *v = mxmlElementGetAttr(e, name);
    if (!v)
        return -1;
    if (strlen(v) > limit)
        return -2;
    strcpy_s(dst, v, limit + 1);
    return 0;
}

// Puts n into the first free slot of loc; a fifth number is dropped.
static void locate_push(LocateInfo *loc, int32_t n)
{
    for (int i = 0; i < LOCATE_NUM; i++) {
        if (loc->locate[i] == 0) {
            loc->locate[i] = n;
            return;
        }
    }
}

// Fills o from the obj element e, stopping at the first fault. 0 or -1.
static int populateTRFObject(TrfObject *o, mxml_node_t *e, int level)
{
    o->max = attr_int(e, "max", 0);
    const char *rw = mxmlElementGetAttr(e, "rw");
    if (!rw) {
        LOGX(MOD, level, "parameter config file doesn't have writable content!\n");
        return -1;
    }
    o->rw = (int32_t)strtol(rw, NULL, 10);
    int rc = attr_text(e, "name", o->name, TRF_OBJ_NAME_LEN);
    if (rc == -1) {
        LOGX(MOD, level, "parameter configfile lose object name!\n");
        return -1;
    }
    if (rc == -2) {
        LOGX(MOD, level, "Object name length must <= %d object name %s!\n", TRF_OBJ_NAME_LEN,
             mxmlElementGetAttr(e, "name"));
        return -1;
    }
    if (o->parent)
        o->locate = o->parent->locate;
    if (o->name[0] < 'A' || o->name[0] > 'Z')
        locate_push(&o->locate, (int32_t)strtol(o->name, NULL, 10));
    if (attr_text(e, "obj_dev_func", o->obj_dev_func, TRF_OBJ_FUNC_LEN) == -2) {
        LOGX(MOD, level, "Add Object dev func name length must <= %d object name %s!\n",
             TRF_OBJ_FUNC_LEN, o->name);
        return -1;
    }
    if (attr_text(e, "obj_instance_func", o->obj_instance_func, TRF_OBJ_FUNC_LEN) == -2) {
        LOGX(MOD, level, "Get Object dev func name length must <= %d object name %s!\n",
             TRF_OBJ_FUNC_LEN, o->name);
        return -1;
    }
    o->hide = (U_ISP_NAME == HIDE_EDITION) ? attr_int(e, "hide", 0) : 0;
    return 0;
}

// Fills p from the param element e, stopping at the first fault. 0 or -1.
static int populateTRFparam(TrfParam *p, mxml_node_t *e, int level)
{
    int rc = attr_text(e, "name", p->name, TRF_PARAM_NAME_LEN);
    if (rc == -1) {
        LOGX(MOD, level, "paramter configfile lose parameter name!\n");
        return -1;
    }
    if (rc == -2) {
        LOGX(MOD, level, "Parameter name length must <= %d parameter name %s!\n",
             TRF_PARAM_NAME_LEN, mxmlElementGetAttr(e, "name"));
        return -1;
    }
    const char *type = mxmlElementGetAttr(e, "type");
    if (!type) {
        LOGX(MOD, level, "paramter configfile lose parameter type!\n");
        return -1;
    }
    p->type = type[0];
    const char *rw = mxmlElementGetAttr(e, "rw");
    if (!rw) {
        LOGX(MOD, level, "paramter configfile lose parameter writable!\n");
        return -1;
    }
    p->rw = (int32_t)strtol(rw, NULL, 10);
    rc = attr_text(e, "dev_func", p->dev_func, TRF_DEV_FUNC_LEN);
    if (rc == -1) {
        LOGX(MOD, level, "paramter configfile lose parameter dev_func!\n");
        return -1;
    }
    if (rc == -2) {
        LOGX(MOD, level, "Param dev_funv name length must <= %d parameter name %s!\n",
             TRF_DEV_FUNC_LEN, p->name);
        return -1;
    }
    p->noti = attr_int(e, "noti", 0);
    p->noti_rw = attr_int(e, "noti_rw", 1);
    p->key = attr_int(e, "key", 0);
    return 0;
}

// Links p into o's list: the first parameter stays first, every later one
// goes directly behind it.
static void link_param(TrfObject *o, TrfParam *p)
{
    p->owner = o;
    if (!o->first_param) {
        o->first_param = p;
        return;
    }
    p->next = o->first_param->next;
    o->first_param->next = p;
}

static bool is_tag(mxml_node_t *e, const char *tag)
{
    const char *name = mxmlGetElement(e);
    return name && strcmp(name, tag) == 0;
}

// Reads the leading param children of e into o. The first child that is
// not a param (or NULL). Sets *faulty for a faulty or unallocated parameter.
static mxml_node_t *load_params(TrfObject *o, mxml_node_t *e, int level, int *faulty)
{
    mxml_node_t *c = mxmlGetFirstChild(e);
    for (; c && is_tag(c, "param"); c = mxmlGetNextSibling(c)) {
        TrfParam *p = (TrfParam *)calloc(1, sizeof *p);
        if (!p) {
            LOGX(MOD, level, "malloc parameter memory failed!\n");
            *faulty = 1;
            continue;
        }
        strcpy_s(p->access_list, ACCESS_LIST_DEFAULT, sizeof p->access_list);
        if (populateTRFparam(p, c, level) != 0) {
            LOGX(MOD, level, "Populate TRF parameter fault!\n");
            *faulty = 1;
        }
        link_param(o, p);
    }
    return c;
}

// Builds node from e and node's following siblings from e's (every element
// after an obj at its level is read as an object), recursing into each
// node's child objects. 0, or 1 when anything was faulty.
static int create_param_tree(TrfObject *node, TrfObject *parent, mxml_node_t *e, int level)
{
    int faulty = 0;
    for (;;) {
        node->parent = parent;
        if (populateTRFObject(node, e, level) != 0) {
            LOGX(MOD, level, "Populate TRF object fault!\n");
            faulty = 1;
        }
        mxml_node_t *c = load_params(node, e, level, &faulty);
        if (c && is_tag(c, "obj")) {
            node->first_child = (TrfObject *)calloc(1, sizeof(TrfObject));
            if (!node->first_child) {
                LOGX(MOD, level, "malloc object child memory failed\n");
                faulty = 1;
            } else if (create_param_tree(node->first_child, node, c, level) != 0) {
                faulty = 1;
            }
        }
        e = mxmlGetNextSibling(e);
        if (!e)
            return faulty;
        node->next = (TrfObject *)calloc(1, sizeof(TrfObject));
        if (!node->next) {
            LOGX(MOD, level, "malloc object next layer memory failed\n");
            return 1;
        }
        node = node->next;
    }
}

int build_param_tree(TrfObject *root, mxml_node_t *doc, int level)
{
    mxml_node_t *obj = mxmlFindElement(doc, doc, "obj", NULL, NULL, MXML_DESCEND);
    if (!obj) {
        LOGX(MOD, level, "Find OBJ node in the xml tree fail\n");
        return -1;
    }
    free_trf_tree(root);
    return create_param_tree(root, NULL, obj, level);
}

/* ---- the library section ---- */

// Copies the name attribute of e into var; 0 or -1 (logged).
static int get_attr_value(mxml_node_t *e, char *var)
{
    int rc = attr_text(e, "name", var, DEV_LIB_NAME_SIZE - 1);
    if (rc == -1)
        LOGX(MOD, LOG_ERROR, "Find Name node in the xml tree fail\n");
    else if (rc == -2)
        LOGX(MOD, LOG_ERROR, "Input func name characters number must < %d\n", DEV_LIB_NAME_SIZE);
    return rc == 0 ? 0 : -1;
}

static char *lib_var(const char *tag)
{
    for (const auto &t : lib_tags)
        if (tag && strcmp(t.tag, tag) == 0)
            return t.var;
    return NULL;
}

int get_dev_func_name(mxml_node_t *doc)
{
    for (const auto &t : lib_tags)
        memset(t.var, 0, DEV_LIB_NAME_SIZE);
    mxml_node_t *e = mxmlFindElement(doc, doc, "lib", NULL, NULL, MXML_DESCEND);
    if (!e) {
        LOGX(MOD, LOG_ERROR, "Find Lib node in the xml tree fail\n");
        return -1;
    }
    for (; e; e = mxmlGetNextSibling(e)) {
        const char *tag = mxmlGetElement(e);
        char *var = lib_var(tag);
        if (!var) {
            LOGX(MOD, LOG_ERROR, "name %s is wrong!\n", tag ? tag : "");
            return -1;
        }
        if (get_attr_value(e, var) != 0) {
            LOGX(MOD, LOG_ERROR, "get attr value fail\n");
            return -1;
        }
    }
    return 0;
}

/* ---- freeing ---- */

static void free_params(TrfParam *p)
{
    while (p) {
        TrfParam *next = p->next;
        free(p);
        p = next;
    }
}

// Frees o's parameters and subtree and o itself.
static void free_object(TrfObject *o)
{
    if (o->param_block)
        free(o->param_block);
    else
        free_params(o->first_param);
    for (TrfObject *c = o->first_child; c;) {
        TrfObject *next = c->next;
        free_object(c);
        c = next;
    }
    free(o);
}

void free_trf_tree(TrfObject *root)
{
    free_params(root->first_param);
    for (TrfObject *c = root->first_child; c;) {
        TrfObject *next = c->next;
        free_object(c);
        c = next;
    }
    for (TrfObject *s = root->next; s;) {
        TrfObject *next = s->next;
        free_object(s);
        s = next;
    }
    memset(root, 0, sizeof *root);
}

/* ---- path lookup ---- */

// True when the node name equals the token tok (len characters, len > 0):
// the first len characters agree and the name ends there, so no name is
// measured; most siblings differ in their first character already.
static bool same_name(const char *name, const char *tok, size_t len)
{
    return name[0] == tok[0] && strncmp(name, tok, len) == 0 && name[len] == '\0';
}

static TrfParam *find_param(const TrfObject *o, const char *name, size_t len)
{
    for (TrfParam *p = o->first_param; p; p = p->next)
        if (same_name(p->name, name, len))
            return p;
    return NULL;
}

// The child of o named by the token (len characters); templates never match.
static TrfObject *find_child(const TrfObject *o, const char *tok, size_t len)
{
    if (len == 1 && tok[0] == '0')
        return NULL;
    for (TrfObject *c = o->first_child; c; c = c->next)
        if (same_name(c->name, tok, len))
            return c;
    return NULL;
}

// Checks the first component and the dot rules; 0 or -1 (logged).
static int check_path_head(const char *name)
{
    const char *s = name;
    while (*s == '.')
        s++;
    if (!*s) {
        LOGX(MOD, LOG_ERROR, "Find params failed!\n");
        return -1;
    }
    size_t len = strcspn(s, ".");
    if (len != strlen(CPE_ROOT_OBJ_NAME) || strncmp(s, CPE_ROOT_OBJ_NAME, len) != 0) {
        LOGX(MOD, LOG_ERROR, "Device is not match\n");
        return -1;
    }
    if (name[0] == '.' || strstr(name, "..")) {
        LOGX(MOD, LOG_ERROR, "wrong parameter path\n");
        return -1;
    }
    return 0;
}

// Descends from the root along the components after the first, levels
// deep; *rest is left at the component after the last one walked.
static TrfObject *descend(const char *name, int levels, const char **rest)
{
    TrfObject *cur = &param_root_obj;
    const char *tok = strchr(name, '.') + 1;
    for (int i = 0; i < levels; i++) {
        size_t len = strcspn(tok, ".");
        cur = find_child(cur, tok, len);
        if (!cur) {
            LOGX(MOD, LOG_ERROR, "layer search parameter path error\n");
            return NULL;
        }
        tok += len + 1;
    }
    *rest = tok;
    return cur;
}

void *param_search(const char *name)
{
    if (!name) {
        LOGX(MOD, LOG_ERROR, "name == NULL!\n");
        return NULL;
    }
    size_t len = strnlen(name, PARAM_PATH_MAX + 1);
    if (len > PARAM_PATH_MAX) {
        LOGX(MOD, LOG_ERROR, "wrong parameter path\n");
        return NULL;
    }
    if (check_path_head(name) != 0)
        return NULL;
    int dots = 0;
    for (const char *p = name + 1; *p; p++)
        dots += (*p == '.');
    bool is_obj = name[len - 1] == '.';
    if (dots == 0)
        return NULL;
    const char *rest = NULL;
    TrfObject *o = descend(name, dots - 1, &rest);
    if (!o)
        return NULL;
    if (is_obj)
        return o;
    TrfParam *p = find_param(o, rest, strlen(rest));
    if (!p && dots == 1)
        LOGX(MOD, LOG_ERROR, "parameter in full is not found\n");
    else if (!p)
        LOGX(MOD, LOG_ERROR, "parameter in full path is not found\n");
    return p;
}

int path_locate(const char *path, LocateInfo *loc)
{
    if (!loc)
        return -1;
    memset(loc, 0, sizeof *loc);
    if (!path)
        return -1;
    char tok[LOCATE_MAX_COMPONENT_LEN + 1];
    int comps = 0, nums = 0;
    for (const char *s = path; *s;) {
        size_t len = strcspn(s, ".");
        if (len > 0) {
            if (len > LOCATE_MAX_COMPONENT_LEN || ++comps > LOCATE_MAX_COMPONENTS) {
                memset(loc, 0, sizeof *loc);
                return -1;
            }
            memcpy(tok, s, len);
            tok[len] = '\0';
            if (is_number_string(0, tok) == 0) {
                if (nums == LOCATE_NUM)
                    return -1;
                loc->locate[nums++] = (int32_t)strtol(tok, NULL, 10);
            }
        }
        s += len;
        if (*s)
            s++;
    }
    return 0;
}

/* ---- table instances ---- */

// Copies src's parameters, in src's list order, into dst, all in one
// allocation (dst->param_block, freed with dst).
static int copy_params(const TrfObject *src, TrfObject *dst)
{
    size_t count = 0;
    for (const TrfParam *p = src->first_param; p; p = p->next)
        count++;
    if (count == 0)
        return 0;
    TrfParam *block = (TrfParam *)malloc(count * sizeof *block);
    if (!block) {
        LOGX(MOD, LOG_ERROR, "malloc memory param_tmp fail!\n");
        return -1;
    }
    dst->param_block = block;
    for (const TrfParam *p = src->first_param; p; p = p->next, block++) {
        *block = *p;
        block->next = NULL;
        link_param(dst, block);
    }
    return 0;
}

// Copies src into dst under parent (inst: the instance number dst stands
// for, 0 for none), with src's subtree and, unless src is a template, src's
// following siblings. dst is zeroed by the caller. 0 or -1.
static int add_sub_object(const TrfObject *src, TrfObject *dst, TrfObject *parent, int inst)
{
    *dst = *src;
    dst->parent = parent;
    dst->next = dst->first_child = NULL;
    dst->first_param = NULL;
    dst->param_block = NULL;
    dst->locate = parent->locate;
    if (inst != 0)
        locate_push(&dst->locate, inst);
    if (copy_params(src, dst) != 0)
        return -1;
    if (src->name[0] != '0' && src->next) {
        dst->next = (TrfObject *)calloc(1, sizeof(TrfObject));
        if (!dst->next) {
            LOGX(MOD, LOG_ERROR, "malloc memory obj_tmp fail!\n");
            return -1;
        }
        if (add_sub_object(src->next, dst->next, parent, 0) != 0)
            return -1;
    }
    if (src->first_child) {
        dst->first_child = (TrfObject *)calloc(1, sizeof(TrfObject));
        if (!dst->first_child) {
            LOGX(MOD, LOG_ERROR, "malloc memory trobj_tmp fail!\n");
            return -1;
        }
        return add_sub_object(src->first_child, dst->first_child, dst, 0);
    }
    return 0;
}

int add_object_tree(int n, TrfObject *obj)
{
    if (!obj || n <= 0)
        return -1;
    TrfObject *tmpl = obj->first_child;
    if (!tmpl || tmpl->name[0] != '0') {
        LOGX(MOD, LOG_ERROR, "config file fault first name isn't '0'!\n");
        return -1;
    }
    TrfObject *last = tmpl;
    for (TrfObject *c = tmpl->next; c; c = c->next) {
        if (strtol(c->name, NULL, 10) == n) {
            LOGX(MOD, LOG_INFO, "This instance number is eixst in tree:%d!\n", n);
            return 0;
        }
        last = c;
    }
    TrfObject *node = (TrfObject *)calloc(1, sizeof *node);
    if (!node) {
        LOGX(MOD, LOG_ERROR, "malloc memory obj_tmp fail!\n");
        return -1;
    }
    // Copied before it is linked, so a failed copy leaves the table as it was.
    if (add_sub_object(tmpl, node, obj, n) != 0) {
        LOGX(MOD, LOG_ERROR, "call add sub object fail!\n");
        node->next = NULL;
        free_object(node);
        return -1;
    }
    snprintf(node->name, sizeof node->name, "%d", n);
    last->next = node;
    return 0;
}

void del_object(TrfObject *obj, TrfObject *inst)
{
    if (!obj || !inst || !obj->first_child)
        return;
    TrfObject *prev = obj->first_child;
    while (prev->next && prev->next != inst)
        prev = prev->next;
    if (prev->next != inst)
        return;
    prev->next = inst->next;
    free_object(inst);
}

int paramAttriUpdateInAccessObjTree(const char *path, int noti)
{
    size_t len = path ? strlen(path) : 0;
    if (len == 0 || path[len - 1] == '.')
        return -1;
    TrfParam *p = (TrfParam *)param_search(path);
    if (!p)
        return -1;
    p->noti = noti;
    return 0;
}
