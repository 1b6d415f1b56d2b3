// The preview of `niri-config detect-customizations` on two 2,000-line
// configuration files a few hundred lines apart: the meaningful lines of
// both and the matcher's changed regions. The files come from
// NEXIL_CUSTOMIZATIONS_BENCH_A and _B (bench/niri_customizations.sh makes
// them, and times python3's SequenceMatcher over the same lines), else
// from a generator of the same shape.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "accel/niri/niriconfig/customizations.h"
#include "accel/niri/niriconfig/difflib.h"

namespace {

using Lines = std::vector<std::string>;

std::string generated(bool edited) {
  std::mt19937 rng(7);
  std::string out;
  int line = 0;
  for (int block = 0; line < 2000; ++block) {
    out += "block-" + std::to_string(block) + " {\n";
    ++line;
    for (int k = 0; k < 8 && line < 2000; ++k, ++line) {
      std::string text = "    key-" + std::to_string(k) + " " + std::to_string(rng() % 40);
      if (edited && rng() % 7 == 0) text += " changed";
      out += text + "\n";
    }
    out += "}\n";
    ++line;
  }
  return out;
}

std::string text_of(const char* variable, bool edited) {
  const char* path = std::getenv(variable);
  if (!path || !*path) return generated(edited);
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

struct Inputs {
  std::string shipped = text_of("NEXIL_CUSTOMIZATIONS_BENCH_A", false);
  std::string ours = text_of("NEXIL_CUSTOMIZATIONS_BENCH_B", true);
};

const Inputs& inputs() {
  static const Inputs in;
  return in;
}

void BM_Preview(benchmark::State& state) {
  const Inputs& in = inputs();
  for (auto _ : state) {
    const Lines a = accel::niriconfig::meaningful_lines(in.shipped);
    const Lines b = accel::niriconfig::meaningful_lines(in.ours);
    auto preview = accel::niriconfig::diff_preview(a, b);
    benchmark::DoNotOptimize(preview);
  }
}
BENCHMARK(BM_Preview)->Unit(benchmark::kMillisecond);

void BM_MatchingBlocks(benchmark::State& state) {
  const Inputs& in = inputs();
  const Lines a = accel::niriconfig::meaningful_lines(in.shipped);
  const Lines b = accel::niriconfig::meaningful_lines(in.ours);
  for (auto _ : state) {
    auto blocks = accel::niriconfig::matching_blocks(a, b);
    benchmark::DoNotOptimize(blocks);
  }
}
BENCHMARK(BM_MatchingBlocks)->Unit(benchmark::kMillisecond);

}  // namespace
