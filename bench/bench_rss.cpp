// Resident memory of the real cpe_agent after its start-up: on a device root
// from tools/sandbox holding the full-size model ("agent_rss.full") and, for
// scale, the sample gateway as laid out ("agent_rss.sample"). Each run
// starts the agent once, waits for "TR069 start OK!" in its device log and
// reads VmRSS from /proc/PID/status into the counter "rss_kib"; the agent is
// then stopped and the root removed.
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bench_env.h"
#include "fullmodel_stage.h"
#include "local_ipc.h"
#include "test_child.h"

namespace {

namespace fs = std::filesystem;

const char START_OK[] = "TR069 start OK!";
const int START_WAIT_MS = 60000;

// The full-size model in place of the sample's: its files in the working,
// factory and read-only copies (mode 0600, as the sandbox lays them out)
// and its device library at the path its "param.xml" names.
bool stage_over_sample(const std::string &root)
{
    if (!stage_full_model(root, CPE_FULLMODEL_DIR))
        return false;
    std::error_code ec;
    for (const char *dir : {"/kvconf/tr069/kvconf/", "/kvrom/kvconf/tr069/kvconf/"})
        for (const char *f : {"param.xml", "cpe_mib.xml"}) {
            fs::copy_file(root + "/kvconf/" + f, root + dir + f, fs::copy_options::overwrite_existing, ec);
            fs::permissions(root + dir + f, fs::perms::owner_read | fs::perms::owner_write, ec);
            if (ec)
                return false;
        }
    return true;
}

std::string read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Starts the agent on root and waits for its start-up; its VmRSS, or -1.
// The agent is stopped in every case.
long started_agent_rss(const std::string &root)
{
    // The time scale shortens the fixed waits of the start-up.
    pid_t agent = start_child_program({root + "/start"}, root + "/out", {{"CPE_TIME_SCALE", "20"}});
    if (agent < 0)
        return -1;
    long rss = -1;
    for (int waited = 0; waited < START_WAIT_MS; waited += 50) {
        if (read_file(root + "/var/devicelog.log").find(START_OK) != std::string::npos) {
            rss = vm_rss_kib(agent);
            break;
        }
        if (waitpid(agent, nullptr, WNOHANG) == agent)
            return -1;
        usleep(50000);
    }
    kill(agent, SIGTERM);
    waitpid(agent, nullptr, 0);
    return rss;
}

void measure(benchmark::State &state, bool full)
{
    char tmpl[] = "/tmp/cpe-bench-rss-XXXXXX";
    if (!mkdtemp(tmpl)) {
        state.SkipWithError("no temporary root");
        return;
    }
    const std::string root = tmpl;
    long rss = -1;
    for (auto _ : state) {
        bool laid = run_command({CPE_SOURCE_DIR "/tools/sandbox", root, "--build", CPE_BUILD_DIR,
                                 "--force"},
                                root + "/sandbox.out") == 0 &&
                    (!full || stage_over_sample(root));
        rss = laid ? started_agent_rss(root) : -1;
    }
    remove_local_ipc(root);
    if (rss < 0) {
        fprintf(stderr, "agent_rss: no start-up on %s (its /out and /var hold the logs)\n",
                root.c_str());
        state.SkipWithError("the agent did not start");
        return;
    }
    state.counters["rss_kib"] = (double)rss;
    std::error_code ec;
    fs::remove_all(root, ec);
}

void BM_AgentRss_Full(benchmark::State &state)
{
    measure(state, true);
}

void BM_AgentRss_Sample(benchmark::State &state)
{
    measure(state, false);
}

[[maybe_unused]] const bool registered = [] {
    for (auto [name, fn] : {std::pair{"agent_rss.full", BM_AgentRss_Full},
                            std::pair{"agent_rss.sample", BM_AgentRss_Sample}})
        benchmark::RegisterBenchmark(name, fn)->Iterations(1)->Unit(benchmark::kMillisecond);
    return true;
}();

} // namespace
