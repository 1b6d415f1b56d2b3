// The kozra solve: every scheme and style of a request, and the document,
// as the accelerator's benchmark times it.
#include <benchmark/benchmark.h>

#include "accel/palette/kozra/request.h"
#include "accel/palette/kozra/solve_all.h"

namespace {

using namespace accel::kozra;

void BM_SolveDefault(benchmark::State& state) {
  const Request r = default_request();
  for (auto _ : state) {
    auto doc = solve_all_with(r, "{}", false).to_json();
    benchmark::DoNotOptimize(doc);
  }
}
// The whole measurement runs five times and only the aggregates (mean, median, deviation) are
// printed, which shows the noise between runs.
BENCHMARK(BM_SolveDefault)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

// The solver takes both the decoded request and the text it came from, so the two must stay in
// step; decoding happens once, before the timed loop.
void BM_SolveSeeded(benchmark::State& state) {
  const std::string text =
      R"({"language":"kozra","accent":"wallpaper","highlight":"theme","seeds":{"wallpaper":"#3a6ea5",)"
      R"("primary":"#5b8cc4","secondary":"#c47a5b","tertiary":"#7ac45b","background":"#101418",)"
      R"("colours":["#3a6ea5","#4a7eb5","#2a5e95","#c47a5b","#d48a6b","#7ac45b","#203040","#eeeeee"]}})";
  // Dereferenced unchecked: the literal above must remain a request that decodes.
  const Request r = *decode_request(text);
  for (auto _ : state) {
    auto doc = solve_all_with(r, text, false).to_json();
    benchmark::DoNotOptimize(doc);
  }
}
BENCHMARK(BM_SolveSeeded)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace
