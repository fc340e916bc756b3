// Shared set-up of the data-model benchmarks: a private device root holding
// the generated full-size model, and the inputs every benchmark reads.
#pragma once

#include <benchmark/benchmark.h>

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

// Bare Mini-XML figures: the same files and look-ups done with the XML
// library alone.
void BM_ParamXmlLoad_Mxml(benchmark::State &state);
void BM_MibLoad_Mxml(benchmark::State &state);
void BM_MibSave_Mxml(benchmark::State &state);
void BM_ParamSearch_Mxml(benchmark::State &state);

// The agent's figures.
void BM_ParamXmlLoad_Agent(benchmark::State &state);
void BM_MibLoad_Agent(benchmark::State &state);
void BM_MibSave_Agent(benchmark::State &state);
void BM_ParamSearch_Agent(benchmark::State &state);
