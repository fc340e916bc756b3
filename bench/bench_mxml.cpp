// The bare Mini-XML figures: what the XML library alone costs for the same
// files and look-ups (read and parse, write and replace, walk by name).
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <memory>

#include <mxml.h>

#include "bench_env.h"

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

void BM_ParamXmlLoad_Mxml(benchmark::State &state)
{
    parse_file(state, "/kvconf/param.xml");
}

void BM_MibLoad_Mxml(benchmark::State &state)
{
    parse_file(state, "/kvconf/cpe_mib.xml");
}

// Writes text to a temporary file, syncs it and renames it over path: the
// same crash-safe replace as the agent's save. 0 or -1.
static int replace_file(const std::string &path, const char *text, size_t len)
{
    std::string tmp = path + "_tmp";
    FILE *f = fopen(tmp.c_str(), "w");
    if (!f)
        return -1;
    bool ok = fwrite(text, 1, len, f) == len && fflush(f) == 0 && fsync(fileno(f)) == 0;
    ok = fclose(f) == 0 && ok;
    return ok && rename(tmp.c_str(), path.c_str()) == 0 ? 0 : -1;
}

void BM_MibSave_Mxml(benchmark::State &state)
{
    const int size = 1000000;
    std::unique_ptr<char[]> buf(new char[size]);
    mxml_node_t *doc = read_and_parse("/kvconf/cpe_mib.xml");
    std::string out = bench_host_path("/kvconf/bare_cpe_mib.xml");
    for (auto _ : state) {
        int len = doc ? mxmlSaveString(doc, buf.get(), size, MXML_NO_CALLBACK) : -1;
        if (len <= 0 || len >= size || replace_file(out, buf.get(), (size_t)len) != 0) {
            state.SkipWithError("write failed");
            break;
        }
    }
    mxmlDelete(doc);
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
