// Shared set-up of the data-model benchmarks: a private device root holding
// the generated full-size model, the inputs every benchmark reads, the
// device library's journal, and the agent/bare pairs that bench_main runs
// interleaved.
#pragma once

#include <benchmark/benchmark.h>

#include <functional>
#include <string>
#include <vector>

// Host path of a device path under the benchmark root.
std::string bench_host_path(const std::string &device_path);

// Whole content of a host file ("" when missing).
std::string bench_read_file(const std::string &host_path);

// Every parameter path of the generated "cpe_mib.xml" (instances numbered),
// in a fixed spread-out order: the keys of the look-up benchmarks.
const std::vector<std::string> &bench_param_paths();

// Builds the access tree in this process on the first call, as start-up
// does after loading the value tree (the save needs its library section,
// the look-ups its nodes). true when the build succeeded.
bool bench_access_tree(void);

// Number of look-ups per benchmark iteration.
constexpr int BENCH_LOOKUPS = 10000;

// The device library as a bare caller opens it (RTLD_LAZY, by the device
// path the generated "param.xml" names); NULL when it cannot be opened.
void *bench_open_devlib(void);

// Runs fn with an empty device journal and hands back the journal lines it
// left that contain what (" get ", " list "): the device calls it made, in
// order, with their concrete paths. Empty with the memory-answering
// stand-in, which keeps no journal.
std::vector<std::string> bench_calls_of(const std::function<void()> &fn, const char *what);

// Counter value comparing the device calls of both sides: 1 when the bare
// side's calls are the agent's (whole: all of them; else its first ones),
// 0 when not, -1 when there was no journal to compare.
double bench_same_calls(const std::vector<std::string> &agent,
                        const std::vector<std::string> &bare, bool whole);

// One operation measured both ways: "<op>.agent" and "<op>.mxml".
struct BenchPair {
    std::string op;
    std::function<void(benchmark::State &)> agent, bare;
};

// The pairs every module adds (at static initialisation); bench_main
// registers them repetition by repetition, agent then bare.
std::vector<BenchPair> &bench_pairs(void);

// Adds a pair from a static initialiser; always true.
bool bench_add_pair(BenchPair pair);

// The file operations, each side in its own module (bench_agent.cpp,
// bench_mxml.cpp).
void BM_ParamXmlLoad_Agent(benchmark::State &state);
void BM_MibLoad_Agent(benchmark::State &state);
void BM_MibSave_Agent(benchmark::State &state);
void BM_ParamSearch_Agent(benchmark::State &state);
void BM_ParamXmlLoad_Mxml(benchmark::State &state);
void BM_MibLoad_Mxml(benchmark::State &state);
void BM_MibSave_Mxml(benchmark::State &state);
void BM_ParamSearch_Mxml(benchmark::State &state);
