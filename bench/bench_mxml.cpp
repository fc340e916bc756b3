// The bare Mini-XML side of the loads and look-ups: what the XML library
// alone costs for the same files (read and parse), the device library for
// the same instance queries, and a walk by name for the same look-ups.
#include <ctype.h>
#include <dlfcn.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include <mxml.h>

#include "accessTree_init.h"
#include "bench_env.h"
#include "call_dev_func.h"

// Reads the file at the device path and parses it without a type callback,
// as the agent's loaders do. The document (caller deletes it).
static mxml_node_t *read_and_parse(const char *device_path)
{
    std::string text = bench_read_file(bench_host_path(device_path));
    return mxmlLoadString(nullptr, text.c_str(), MXML_NO_CALLBACK);
}

static void parse_file(benchmark::State &state, const char *device_path)
{
    for (auto _ : state) {
        mxml_node_t *doc = read_and_parse(device_path);
        if (!doc) {
            state.SkipWithError("parse failed");
            return;
        }
        mxmlDelete(doc);
    }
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

void BM_MibLoad_Mxml(benchmark::State &state)
{
    parse_file(state, "/kvconf/cpe_mib.xml");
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
