// The bare Mini-XML side of the loads and look-ups: what the XML library
// alone costs for the same files (read and parse), the same value tree
// built from the parsed "cpe_mib.xml", the device library for the same
// instance queries, and a walk by name for the same look-ups.
#include <ctype.h>
#include <dlfcn.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include <mxml.h>

#include "accessTree_init.h"
#include "bench_env.h"
#include "call_dev_func.h"
#include "mib_create.h"

// Reads the file at the device path and parses it with the agent's type
// callback for it (none for "param.xml", opaque text for the values of
// "cpe_mib.xml"). The document (caller deletes it).
static mxml_node_t *read_and_parse(const char *device_path, mxml_load_cb_t cb = MXML_NO_CALLBACK)
{
    std::string text = bench_read_file(bench_host_path(device_path));
    return mxmlLoadString(nullptr, text.c_str(), cb);
}

static bool is_obj(mxml_node_t *e)
{
    const char *tag = mxmlGetElement(e);
    return tag && strcmp(tag, "obj") == 0;
}

static const char *attr(mxml_node_t *e, const char *name)
{
    const char *v = mxmlElementGetAttr(e, name);
    return v ? v : "";
}

// loc with n in its first free slot (a fifth number is dropped).
static LocateInfo pushed(LocateInfo loc, int n)
{
    for (int &slot : loc.locate)
        if (slot == 0) {
            slot = n;
            break;
        }
    return loc;
}

static void list_level(void *lib, mxml_node_t *parent, const LocateInfo &loc);

// Asks the device for the instances of every table the agent's start-up
// asks about (rw 2, not an instance), in the agent's order: the table, its
// own children, then each instance's children with the instance's numbers.
static void list_table(void *lib, mxml_node_t *table, const LocateInfo &loc)
{
    int max = atoi(attr(table, "max"));
    std::vector<int> slots((size_t)(max > 0 ? max : 1), 0);
    auto fn = (dev_instance_fn)dlsym(lib, attr(table, "obj_instance_func"));
    if (fn)
        fn(slots.data(), const_cast<LocateInfo *>(&loc), max);
    list_level(lib, table, loc);
    mxml_node_t *tmpl = mxmlFindElement(table, table, "obj", "name", "0", MXML_DESCEND_FIRST);
    for (int i = 0; tmpl && i < max; ++i)
        if (slots[(size_t)i] != 0)
            list_level(lib, tmpl, pushed(loc, slots[(size_t)i]));
}

// The objects below parent (templates left out), each with its numbers.
static void list_level(void *lib, mxml_node_t *parent, const LocateInfo &loc)
{
    for (mxml_node_t *c = mxmlGetFirstChild(parent); c; c = mxmlGetNextSibling(c)) {
        const char *name = attr(c, "name");
        if (!is_obj(c) || name[0] == '0')
            continue;
        LocateInfo own = (name[0] >= 'A' && name[0] <= 'Z') ? loc : pushed(loc, atoi(name));
        if (strcmp(attr(c, "rw"), "2") == 0 && !isdigit((unsigned char)name[0]))
            list_table(lib, c, own);
        else
            list_level(lib, c, own);
    }
}

// The bare start-up: "param.xml" read and parsed, and the same instance
// queries through one reference to the device library. false on a failure.
static bool bare_param_load(void)
{
    mxml_node_t *doc = read_and_parse("/kvconf/param.xml");
    mxml_node_t *root = mxmlFindElement(doc, doc, "obj", nullptr, nullptr, MXML_DESCEND);
    void *lib = root ? bench_open_devlib() : nullptr;
    if (lib) {
        list_level(lib, root, LocateInfo{});
        dlclose(lib);
    }
    mxmlDelete(doc);
    return lib != nullptr;
}

void BM_ParamXmlLoad_Mxml(benchmark::State &state)
{
    static const double same = bench_same_calls(
        bench_calls_of([] { init_object_tree(); }, " list "),
        bench_calls_of([] { bare_param_load(); }, " list "), true);
    for (auto _ : state)
        if (!bare_param_load()) {
            state.SkipWithError("parse or device library failed");
            break;
        }
    state.counters["same_calls"] = same;
}

static void free_tree(ObjNode *node)
{
    while (ParamNode *p = node->first_param) {
        node->first_param = p->next;
        free(p);
    }
    while (ObjNode *c = node->first_child) {
        node->first_child = c->next;
        free_tree(c);
    }
    free(node);
}

// A param element as a node: its name, its opaque text and its noti.
static ParamNode *bare_param(mxml_node_t *e, ObjNode *owner)
{
    auto *p = (ParamNode *)calloc(1, sizeof(ParamNode));
    strncpy(p->name, attr(e, "name"), sizeof p->name - 1);
    size_t used = 0;
    for (mxml_node_t *c = mxmlGetFirstChild(e); c; c = mxmlGetNextSibling(c)) {
        const char *text = mxmlGetType(c) == MXML_OPAQUE ? mxmlGetOpaque(c) : nullptr;
        for (; text && *text && used < sizeof p->value - 1; ++text)
            p->value[used++] = *text;
    }
    p->noti = atoi(attr(e, "noti"));
    p->owner = owner;
    return p;
}

// An obj or instance element and everything below it as nodes, children
// and parameters in the file's order.
static ObjNode *bare_object(mxml_node_t *e, ObjNode *parent)
{
    auto *o = (ObjNode *)calloc(1, sizeof(ObjNode));
    bool is_obj = strcmp(mxmlGetElement(e), "obj") == 0;
    strncpy(o->name, attr(e, is_obj ? "name" : "id"), sizeof o->name - 1);
    o->type = is_obj ? OBJ_TYPE_OBJECT : OBJ_TYPE_INSTANCE;
    o->instance = is_obj ? 0 : (uint32_t)atoi(o->name);
    o->parent = parent;
    ParamNode **params = &o->first_param;
    ObjNode **children = &o->first_child;
    for (mxml_node_t *c = mxmlGetFirstChild(e); c; c = mxmlGetNextSibling(c)) {
        const char *tag = mxmlGetType(c) == MXML_ELEMENT ? mxmlGetElement(c) : "";
        if (strcmp(tag, "param") == 0) {
            *params = bare_param(c, o);
            params = &(*params)->next;
        } else if (strcmp(tag, "obj") == 0 || strcmp(tag, "instance") == 0) {
            *children = bare_object(c, o);
            children = &(*children)->next;
        }
    }
    return o;
}

// The bare load of "cpe_mib.xml": the file read and parsed, and a value
// tree of the agent's node shape built from the document.
void BM_MibLoad_Mxml(benchmark::State &state)
{
    for (auto _ : state) {
        mxml_node_t *doc = read_and_parse("/kvconf/cpe_mib.xml", MXML_OPAQUE_CALLBACK);
        mxml_node_t *obj = mxmlFindElement(doc, doc, "obj", nullptr, nullptr, MXML_DESCEND);
        if (!obj) {
            state.SkipWithError("parse failed");
            mxmlDelete(doc);
            return;
        }
        free_tree(bare_object(obj, nullptr));
        mxmlDelete(doc);
    }
}

// The element of a parameter path in the parsed "param.xml": one child
// search by name per component, instance numbers read as the template "0".
static mxml_node_t *lookup(mxml_node_t *root, const std::string &path)
{
    mxml_node_t *node = root;
    size_t at = path.find('.') + 1;
    for (size_t dot; node && (dot = path.find('.', at)) != std::string::npos; at = dot + 1) {
        std::string tok = path.substr(at, dot - at);
        if (tok.find_first_not_of("0123456789") == std::string::npos)
            tok = "0";
        node = mxmlFindElement(node, node, "obj", "name", tok.c_str(), MXML_DESCEND_FIRST);
    }
    return node ? mxmlFindElement(node, node, "param", "name", path.c_str() + at,
                                  MXML_DESCEND_FIRST)
                : nullptr;
}

void BM_ParamSearch_Mxml(benchmark::State &state)
{
    mxml_node_t *doc = read_and_parse("/kvconf/param.xml");
    mxml_node_t *root = mxmlFindElement(doc, doc, "obj", nullptr, nullptr, MXML_DESCEND);
    const std::vector<std::string> &paths = bench_param_paths();
    for (auto _ : state) {
        int found = 0;
        for (int i = 0; i < BENCH_LOOKUPS; ++i)
            found += lookup(root, paths[(size_t)i % paths.size()]) != nullptr;
        if (found != BENCH_LOOKUPS) {
            state.SkipWithError("a path was not found");
            break;
        }
    }
    mxmlDelete(doc);
}
