// The agent's side of the file operations: the access-tree build from
// "param.xml" (with its instance queries), the value tree's load and save of
// "cpe_mib.xml", and param_search look-ups; and the pairs they form with the
// bare side.
#include <stdlib.h>

#include "accessTree_init.h"
#include "bench_env.h"
#include "mib_create.h"
#include "mib_save.h"
#include "mib_xml_parse_to_objtree.h"

bool bench_access_tree(void)
{
    static const int built = init_object_tree();
    return built == 0;
}

// Each build releases the tree of the previous one (the access tree's
// loader frees what param_root_obj held), so the loop measures a steady
// state like the bare parse beside it.
void BM_ParamXmlLoad_Agent(benchmark::State &state)
{
    for (auto _ : state) {
        if (init_object_tree() != 0) {
            state.SkipWithError("init_object_tree failed");
            break;
        }
    }
}

void BM_MibLoad_Agent(benchmark::State &state)
{
    for (auto _ : state) {
        ObjNode *root = (ObjNode *)calloc(1, sizeof(ObjNode));
        int r = root ? load_cpe_xml_mib(root, "/kvconf/cpe_mib.xml") : -1;
        free_specify_cpe_xml_mib(root);
        if (r != 0) {
            state.SkipWithError("load_cpe_xml_mib failed");
            break;
        }
    }
}

void BM_MibSave_Agent(benchmark::State &state)
{
    if (!bench_access_tree()) {
        state.SkipWithError("init_object_tree failed");
        return;
    }
    for (auto _ : state) {
        if (save_cpe_mib_xml() != 0) {
            state.SkipWithError("save_cpe_mib_xml failed");
            break;
        }
    }
}

void BM_ParamSearch_Agent(benchmark::State &state)
{
    const std::vector<std::string> &paths = bench_param_paths();
    if (!bench_access_tree()) {
        state.SkipWithError("init_object_tree failed");
        return;
    }
    for (auto _ : state) {
        int found = 0;
        for (int i = 0; i < BENCH_LOOKUPS; ++i)
            found += param_search(paths[(size_t)i % paths.size()].c_str()) != nullptr;
        if (found != BENCH_LOOKUPS) {
            state.SkipWithError("a path was not found");
            break;
        }
    }
}

[[maybe_unused]] static const bool registered[] = {
    bench_add_pair({"param_xml_load", BM_ParamXmlLoad_Agent, BM_ParamXmlLoad_Mxml}),
    bench_add_pair({"cpe_mib_load", BM_MibLoad_Agent, BM_MibLoad_Mxml}),
    bench_add_pair({"cpe_mib_save", BM_MibSave_Agent, BM_MibSave_Mxml}),
    bench_add_pair({"param_search_10k", BM_ParamSearch_Agent, BM_ParamSearch_Mxml}),
};
