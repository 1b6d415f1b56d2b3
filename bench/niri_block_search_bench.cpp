// The editor's block search over a configuration holding a 200 KB run of
// blank lines (a file a generator or a careless paste leaves behind): a
// name that is not there, the same with the search kept to the top level,
// a block that stands after the run, and the listing of output blocks.
// Every one must answer well within a second; the head pattern tried at
// each line feed took seconds.
#include <benchmark/benchmark.h>

#include <string>

#include "accel/niri/niriconfig/kdl.h"

namespace {

using accel::niriconfig::find_block_bounds;
using accel::niriconfig::iter_output_blocks;

const std::string& blank_run() {
  static const std::string text = "prefer-no-csd\n" + std::string(200 * 1024, '\n') + "spawn-at-startup \"x\"\n";
  return text;
}

const std::string& block_after() {
  static const std::string text = blank_run() + "layout {\n    gaps 16\n    struts {\n        top 8\n    }\n}\n";
  return text;
}

void BM_MissingName(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(find_block_bounds(blank_run(), "layout", false));
}
BENCHMARK(BM_MissingName)->Unit(benchmark::kMillisecond);

void BM_MissingNameTopLevel(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(find_block_bounds(blank_run(), "struts", true));
}
BENCHMARK(BM_MissingNameTopLevel)->Unit(benchmark::kMillisecond);

void BM_BlockAfterTheRun(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(find_block_bounds(block_after(), "layout", true));
}
BENCHMARK(BM_BlockAfterTheRun)->Unit(benchmark::kMillisecond);

void BM_OutputBlocks(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(iter_output_blocks(blank_run()));
}
BENCHMARK(BM_OutputBlocks)->Unit(benchmark::kMillisecond);

}  // namespace
