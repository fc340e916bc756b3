// Data-model benchmarks on the full-size TR-098 model. Each operation runs
// as the agent does it ("<op>.agent") and with the bare XML library doing
// the same work ("<op>.mxml"), the two alternating for CPE_BENCH_REPS
// repetitions (default 5; "<op>.<side>/r<n>"), so that a drift of the
// machine falls on both sides; tools/run-bench takes the medians.
//
// The device library's setting comes from the environment: CPE_BENCH_PIN=1
// makes this process hold its own reference to the library (it stays
// mapped between the agent's calls); CPE_DEVLIB_MEMORY=1 asks the stand-in
// to answer from memory, without sim/ files and journal.
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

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

void *bench_open_devlib(void)
{
    return dlopen(bench_host_path(FULLMODEL_LIB_DEVICE_PATH).c_str(), RTLD_LAZY);
}

std::vector<std::string> bench_calls_of(const std::function<void()> &fn, const char *what)
{
    const std::string journal = bench_host_path("/sim/journal");
    truncate(journal.c_str(), 0);
    fn();
    std::vector<std::string> calls;
    std::istringstream lines(bench_read_file(journal));
    for (std::string line; std::getline(lines, line);)
        if (line.find(what) != std::string::npos)
            calls.push_back(line);
    truncate(journal.c_str(), 0);
    return calls;
}

double bench_same_calls(const std::vector<std::string> &agent,
                        const std::vector<std::string> &bare, bool whole)
{
    if (agent.empty() && bare.empty())
        return -1;
    if (bare.size() > agent.size() || (whole && bare.size() != agent.size()))
        return 0;
    return std::equal(bare.begin(), bare.end(), agent.begin()) ? 1 : 0;
}

std::vector<BenchPair> &bench_pairs(void)
{
    static std::vector<BenchPair> pairs;
    return pairs;
}

bool bench_add_pair(BenchPair pair)
{
    bench_pairs().push_back(std::move(pair));
    return true;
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

// The device root, the agent's paths and locks and the value tree loaded;
// the library pinned when CPE_BENCH_PIN asks for it.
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
    const char *pin = getenv("CPE_BENCH_PIN");
    if (pin && strcmp(pin, "1") == 0 && !bench_open_devlib())
        return false;
    g_paths = spread_paths(bench_read_file(bench_host_path("/kvconf/cpe_mib.xml")));
    return !g_paths.empty() && load_cpe_xml_mib(&cpe_mib_root, "/kvconf/cpe_mib.xml") == 0;
}

// Every pair, repetition by repetition, the agent side before the bare one.
// Each run starts with an empty device journal, which the device calls of
// the journaling stand-in would otherwise grow without bound.
static void register_interleaved(int reps)
{
    for (int r = 0; r < reps; ++r)
        for (const BenchPair &p : bench_pairs())
            for (auto [side, fn] : {std::pair{".agent/r", p.agent}, std::pair{".mxml/r", p.bare}}) {
                std::string name = p.op + side + std::to_string(r);
                benchmark::RegisterBenchmark(name.c_str(), [fn = fn](benchmark::State &s) {
                    truncate(bench_host_path("/sim/journal").c_str(), 0);
                    fn(s);
                })
                    ->Unit(benchmark::kMillisecond)
                    ->MeasureProcessCPUTime()
                    ->UseRealTime()
                    ->MinTime(0.3);
            }
}

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    if (!set_up()) {
        fprintf(stderr, "cannot lay out the full-size model from %s\n", CPE_FULLMODEL_DIR);
        return 1;
    }
    const char *reps = getenv("CPE_BENCH_REPS");
    register_interleaved(reps && atoi(reps) > 0 ? atoi(reps) : 5);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::error_code ec;
    std::filesystem::remove_all(g_root, ec);
    return 0;
}
