// The innertube readers on a large answer: a playlist browse answer read
// from the file NEXIL_BENCH_PLAYLIST (bench/innertube_bench.sh makes it,
// about 3 MB) parsed and turned into rows and tracks, and the visitor
// page's ytcfg match on NEXIL_BENCH_VISITOR (about 1 MB).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "accel/music/innertube/client.h"
#include "accel/music/innertube/items.h"
#include "accel/music/innertube/read.h"

namespace {

std::string slurp(const char* variable) {
  const char* path = std::getenv(variable);
  if (!path) return {};
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void BM_PlaylistAnswer(benchmark::State& state) {
  static const std::string text = slurp("NEXIL_BENCH_PLAYLIST");
  if (text.empty()) {
    state.SkipWithError("NEXIL_BENCH_PLAYLIST is not set");
    return;
  }
  using namespace accel::innertube;
  for (auto _ : state) {
    auto doc = parse(text);
    const Json* rows = at(*doc,
                          "contents/twoColumnBrowseResultsRenderer/secondaryContents/sectionListRenderer/contents/0/"
                          "musicPlaylistShelfRenderer/contents");
    Json items = playlist_items(*rows, false, false);
    std::size_t bytes = 0;
    for (const Json& row : items) bytes += dump(track(row)).size();
    benchmark::DoNotOptimize(bytes);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_PlaylistAnswer)->Unit(benchmark::kMillisecond);

void BM_VisitorPage(benchmark::State& state) {
  static const std::string page = slurp("NEXIL_BENCH_VISITOR");
  if (page.empty()) {
    state.SkipWithError("NEXIL_BENCH_VISITOR is not set");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(accel::innertube::visitor_data(page));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * page.size()));
}
BENCHMARK(BM_VisitorPage)->Unit(benchmark::kMillisecond);

}  // namespace
