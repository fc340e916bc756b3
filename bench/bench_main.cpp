// Data-model benchmarks on the full-size TR-098 model. Each operation runs
// twice: as the agent does it ("<op>.agent") and with the bare XML library
// on the same file ("<op>.mxml"); tools/run-bench prints the ratios.
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <fstream>
#include <sstream>

#include <mxml.h>

#include "bench_env.h"
#include "fullmodel_stage.h"
#include "global_res.h"
#include "logger.h"
#include "mib_create.h"
#include "mib_xml_parse_to_objtree.h"
#include "sync_and_mutex.h"

static std::string g_root;
static std::vector<std::string> g_paths;

std::string bench_host_path(const std::string &device_path)
{
    return g_root + device_path;
}

std::string bench_read_file(const std::string &host_path)
{
    std::ifstream in(host_path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

const std::vector<std::string> &bench_param_paths()
{
    return g_paths;
}

// Appends the parameter paths below elem (an obj or instance element whose
// own path is prefix) to out.
static void collect_paths(mxml_node_t *elem, const std::string &prefix,
                          std::vector<std::string> &out)
{
    for (mxml_node_t *c = mxmlGetFirstChild(elem); c; c = mxmlGetNextSibling(c)) {
        const char *tag = mxmlGetElement(c);
        if (!tag)
            continue;
        const char *name = mxmlElementGetAttr(c, strcmp(tag, "instance") ? "name" : "id");
        if (!name)
            continue;
        if (strcmp(tag, "param") == 0)
            out.push_back(prefix + name);
        else
            collect_paths(c, prefix + name + ".", out);
    }
}

// The look-up keys, spread over the tree by a fixed stride.
static std::vector<std::string> spread_paths(const std::string &mib_text)
{
    std::vector<std::string> all, spread;
    mxml_node_t *doc = mxmlLoadString(nullptr, mib_text.c_str(), MXML_NO_CALLBACK);
    mxml_node_t *root = mxmlFindElement(doc, doc, "obj", nullptr, nullptr, MXML_DESCEND);
    if (root)
        collect_paths(root, std::string(mxmlElementGetAttr(root, "name")) + ".", all);
    mxmlDelete(doc);
    for (size_t i = 0, n = all.size(); n && spread.size() < n; i = (i + 7919) % n)
        spread.push_back(all[i]);
    return spread;
}

// The device root, the agent's paths and locks, the value tree loaded, and
// the device library kept loaded, so that the figures measure the agent and
// not the dynamic loader (the agent opens and closes it around every call).
static bool set_up(void)
{
    char tmpl[] = "/tmp/cpe-bench-XXXXXX";
    if (!mkdtemp(tmpl))
        return false;
    g_root = tmpl;
    setenv("CPE_ROOT", tmpl, 1);
    if (!stage_full_model(g_root, CPE_FULLMODEL_DIR))
        return false;
    def_level = -1;
    snprintf(conf_dir, sizeof conf_dir, "/kvconf/");
    if (init_conf_path() != 0 || init_sync_and_mutex() != 0 || init_cpe_mib_tree_lock() != 0)
        return false;
    if (!dlopen(bench_host_path(FULLMODEL_LIB_DEVICE_PATH).c_str(), RTLD_NOW))
        return false;
    g_paths = spread_paths(bench_read_file(bench_host_path("/kvconf/cpe_mib.xml")));
    return !g_paths.empty() && load_cpe_xml_mib(&cpe_mib_root, "/kvconf/cpe_mib.xml") == 0;
}

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    if (!set_up()) {
        fprintf(stderr, "cannot lay out the full-size model from %s\n", CPE_FULLMODEL_DIR);
        return 1;
    }
    const struct {
        const char *name;
        void (*fn)(benchmark::State &);
    } runs[] = {
        {"param_xml_load.agent", BM_ParamXmlLoad_Agent},
        {"param_xml_load.mxml", BM_ParamXmlLoad_Mxml},
        {"cpe_mib_load.agent", BM_MibLoad_Agent},
        {"cpe_mib_load.mxml", BM_MibLoad_Mxml},
        {"cpe_mib_save.agent", BM_MibSave_Agent},
        {"cpe_mib_save.mxml", BM_MibSave_Mxml},
        {"param_search_10k.agent", BM_ParamSearch_Agent},
        {"param_search_10k.mxml", BM_ParamSearch_Mxml},
    };
    for (const auto &r : runs)
        benchmark::RegisterBenchmark(r.name, r.fn)->Unit(benchmark::kMillisecond);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ec;
    std::filesystem::remove_all(g_root, ec);
    return 0;
}
