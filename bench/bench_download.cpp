// A 40 MiB download from lighttpd on loopback: the agent's download client
// (trf_download with the sample gateway's device library, the body
// streamed into the library's image buffer) against curl fetching the same
// file to a file, interleaved, REPS repetitions each; and the agent's
// resident memory during the download.
//
// Each agent repetition is a process of its own (this program with
// --agent): it loads the library and fetches a small file once, so the
// baseline holds what any download needs, resets its peak resident size
// (/proc/self/clear_refs 5), takes the baseline (VmRSS), runs the download
// and reads the peak (VmHWM). The body is web content: the same path as a
// firmware image without the fixed one-second pause and the memory check
// that the firmware path makes first. The device stand-in keeps its image
// buffer in a file (sim/image), so the figure is the agent's own growth;
// it answers from memory (CPE_DEVLIB_MEMORY=1, no journal), as in the
// other benchmarks' "memory" setting.
//
// Prints one line per side (median ms, MiB/s), the ratio and its goal, and
// the memory line. Usage: cpe_bench_download [REPS]
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "TRF_param.h"
#include "tr069_channel_update.h"
#include "download.h"
#include "download_test_setup.h"
#include "file_server.h"
#include "local_ipc.h"
#include "logger.h"
#include "test_child.h"
#include "utils.h"

namespace {

const size_t IMAGE_BYTES = 40u << 20;
const double RATIO_GOAL = 1.5;
const long MEMORY_GOAL_KIB = 1024;

long status_kib(const char *field)
{
    std::ifstream in("/proc/self/status");
    size_t n = strlen(field);
    for (std::string line; std::getline(in, line);)
        if (line.compare(0, n, field) == 0 && line[n] == ':')
            return atol(line.c_str() + n + 1);
    return -1;
}

DownloadRecord web_record(const std::string &url)
{
    DownloadRecord r;
    memset(&r, 0, sizeof r);
    strcpy_s(r.FileType, DL_TYPE_WEB, sizeof r.FileType);
    strcpy_s(r.URL, url.c_str(), sizeof r.URL);
    return r;
}

// --agent WARM_URL URL: one measured download; prints "ms base_kib peak_kib".
int agent_side(const std::string &warm_url, const std::string &url)
{
    use_sample_download_setup();
    def_level = LOG_ERROR;
    DownloadRecord warm = web_record(warm_url), rec = web_record(url);
    int start = 0, complete = 0;
    if (trf_download(&warm, &start, &complete) != 0)
        return 1;
    std::ofstream("/proc/self/clear_refs") << "5";
    long base = status_kib("VmRSS");
    auto t0 = std::chrono::steady_clock::now();
    int rc = trf_download(&rec, &start, &complete);
    double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    long peak = status_kib("VmHWM");
    if (rc != 0 || dl_total_len != IMAGE_BYTES)
        return 2;
    printf("%.3f %ld %ld\n", ms, base, peak);
    return 0;
}

std::string slurp(const std::string &path)
{
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc == 4 && strcmp(argv[1], "--agent") == 0)
        return agent_side(argv[2], argv[3]);
    int reps = argc > 1 ? atoi(argv[1]) : 9;
    FileServer files;
    std::string why = files.start();
    if (!why.empty()) {
        fprintf(stderr, "bench_download: %s\n", why.c_str());
        return 1;
    }
    std::string image(IMAGE_BYTES, '\0');
    for (size_t i = 0; i < image.size(); i++)
        image[i] = (char)(i * 31 + (i >> 12));
    files.put("open/fw.bin", image);
    files.put("open/warm.bin", "warm");
    image.clear();
    image.shrink_to_fit();
    char tmpl[] = "/tmp/cpe-bench-dl-XXXXXX";
    if (!mkdtemp(tmpl))
        return 1;
    const std::string root = tmpl;
    if (run_command({CPE_SOURCE_DIR "/tools/sandbox", root, "--build", CPE_BUILD_DIR, "--force"},
                    root + "/sandbox.out") != 0) {
        fprintf(stderr, "bench_download: sandbox failed (%s/sandbox.out)\n", root.c_str());
        return 1;
    }
    std::vector<double> agent_ms, curl_ms, growth_kib;
    for (int r = 0; r < reps; r++) {
        std::string out = root + "/agent.out";
        if (run_command({"/proc/self/exe", "--agent", files.url("open/warm.bin"), files.url("open/fw.bin")}, out,
                        {{"CPE_ROOT", root}, {"CPE_DEVLIB_MEMORY", "1"}}) != 0) {
            fprintf(stderr, "bench_download: agent run failed: %s\n", slurp(out).c_str());
            return 1;
        }
        double ms = 0;
        long base = 0, peak = 0;
        if (sscanf(slurp(out).c_str(), "%lf %ld %ld", &ms, &base, &peak) != 3)
            return 1;
        agent_ms.push_back(ms);
        growth_kib.push_back((double)(peak - base));
        std::string cout_path = root + "/curl.out";
        if (run_command({"curl", "-s", "-o", root + "/curl.bin", "-w", "%{time_total}", files.url("open/fw.bin")},
                        cout_path) != 0)
            return 1;
        curl_ms.push_back(atof(slurp(cout_path).c_str()) * 1000.0);
    }
    double a = median(agent_ms), c = median(curl_ms), g = median(growth_kib);
    double mib = IMAGE_BYTES / 1048576.0;
    printf("40 MiB download from lighttpd on loopback, medians of %d interleaved runs\n", reps);
    printf("%-34s %10.1f ms %8.0f MiB/s\n", "agent (trf_download, web content)", a, mib / (a / 1000));
    printf("%-34s %10.1f ms %8.0f MiB/s\n", "curl -o file", c, mib / (c / 1000));
    printf("%-34s %10.2f    goal <= %.1f: %s\n", "ratio agent/curl", a / c, RATIO_GOAL,
           a / c <= RATIO_GOAL ? "met" : "not met");
    printf("%-34s %10.0f KiB goal < %ld KiB over the baseline: %s\n", "agent RSS growth during download",
           g, MEMORY_GOAL_KIB, g < MEMORY_GOAL_KIB ? "met" : "not met");
    printf("(the device library's image buffer is the stand-in's file sim/image, outside the agent)\n");
    remove_local_ipc(root);
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
    return 0;
}
