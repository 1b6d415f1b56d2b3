// The hub's catalogue view in process: Catalogue over a warm cache of a
// 2 MiB index of about 3,000 items, then Annotate against a registry of a
// few hundred installed ones, as every listing verb does.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "nexil/hub/catalogue.h"
#include "nexil/hub/registry.h"
#include "nexil/hub/sources.h"

namespace {

namespace fs = std::filesystem;
using nexil::hub::Env;

// In nanoseconds: 21600 s times 10^9 is 2.16 x 10^13, which needs 64 bits.
constexpr std::int64_t kSixHours = std::int64_t{21600} * 1'000'000'000;
// makeIndex and Fixture both pick a kind by i % 6, which keeps an installed record's kind equal to
// that of the index item with the same number. Reordering is harmless, but both must go on using
// the same rule.
constexpr const char* kKinds[] = {"widget", "theme", "webapp", "component", "design", "family"};

std::string words(std::mt19937& rng, int n) {
  static const char* vocabulary[] = {"panel", "clock", "colour", "weather", "quiet", "dock", "music", "glass",
                                     "night", "battery", "network", "compact", "launcher", "notes", "calendar"};
  std::string out;
  for (int i = 0; i < n; ++i) out += (i ? " " : "") + std::string(vocabulary[rng() % std::size(vocabulary)]);
  return out;
}

// An index of the shapes hub authoring writes, grown to just under 2 MiB.
std::string makeIndex(std::size_t limit, int* count) {
  // The seed is fixed, so the fixtures of one run hold the same index and timings can be compared
  // between runs.
  std::mt19937 rng(11);
  nlohmann::json items = nlohmann::json::array();
  // Starts at 200 to leave room for the fields around the items, which take less than that.
  std::size_t size = 200;
  for (int i = 0;; ++i) {
    const std::string kind = kKinds[i % std::size(kKinds)];
    const std::string id = "item-" + std::to_string(i);
    const std::string version = std::to_string(1 + rng() % 4) + "." + std::to_string(rng() % 20) + ".0";
    nlohmann::json e = {{"id", id},
                        {"kind", kind},
                        {"name", words(rng, 2)},
                        {"summary", words(rng, 8)},
                        {"description", words(rng, 22)},
                        {"version", version},
                        {"package", "packages/" + id + "-" + version + ".tar.gz"},
                        {"preview", "previews/" + id + ".png"},
                        {"path", std::string(kind) + "s/" + id},
                        {"sha256", std::string(64, "0123456789abcdef"[i % 16])},
                        {"authors", {words(rng, 2)}},
                        {"tags", {words(rng, 1), words(rng, 1)}},
                        {"permissions", {"network"}},
                        {"hosts", {"api.example.org"}},
                        {"size", 10000 + rng() % 90000},
                        {"changes", {{{"version", version}, {"notes", words(rng, 6)}}}}};
    if (kind == "webapp") e["url"] = "https://" + id + ".example.org/";
    if (kind == "component" || kind == "design" || kind == "family") e["provides"] = "modules/" + id;
    // The extra byte is the comma between items. Both dumps are compact, so the running sum
    // follows the size of the final text, and the first item that would pass the limit ends the
    // loop.
    const std::size_t grow = e.dump().size() + 1;
    if (size + grow > limit) break;
    size += grow;
    items.push_back(std::move(e));
  }
  *count = static_cast<int>(items.size());
  nlohmann::json doc = {{"schema", 1},
                        {"name", "Bench hub"},
                        {"home", "https://github.com/maker/nexil-hub"},
                        {"items", items},
                        {"blocked", {{{"id", "item-7"}, {"reason", "withdrawn"}}}}};
  return doc.dump();
}

// A temporary tree with its own config, state, cache and plugin directories, and a local hub
// folder as the only source. Each benchmark keeps one in a static, since the library may enter the
// function several times while it settles the iteration count, and building the tree is slow.
struct Fixture {
  Env env;
  int items = 0;
  fs::path root;

  Fixture() {
    std::string tmpl = (fs::temp_directory_path() / "nexil-hub-bench-XXXXXX").string();
    root = ::mkdtemp(tmpl.data());
    env.ConfigHome = (root / "config").string();
    env.State = (root / "state/nexil/hub").string();
    env.Cache = (root / "cache/nexil/hub").string();
    env.Plugins = (root / "data/nexil/plugins").string();
    env.Version = "3.4.0";
    fs::create_directories(root / "hub");
    // makeIndex also sets items, which the loop below needs, and the temporary stream closes the
    // file at the end of the statement, before Catalogue is called.
    std::ofstream(root / "hub/index.json") << makeIndex(nexil::hub::kIndexLimit, &items);
    env.Sources = {(root / "hub").string()};
    // One in ten installed, at an older version, so updates and reviews
    // are computed.
    std::map<std::string, nexil::hub::Record> records;
    // Steps of ten meet only three of the six kinds: 0 % 6 is widget, 10 % 6 = 4 is design, 20 % 6
    // = 2 is webapp, and 30 starts again at widget.
    for (int i = 0; i < items; i += 10) {
      const std::string id = "item-" + std::to_string(i);
      const std::string kind = kKinds[i % std::size(kKinds)];
      nexil::hub::Record r;
      r.Kind = kind;
      // Index versions run from 1.0.0 to 4.19.0, so this is never newer than the one offered.
      r.Version = "1.0.0";
      // An index digest repeats the hex digit for i % 16, so it equals this one only where that is
      // 10, as for items 10 and 90.
      r.SHA256 = std::string(64, 'a');
      r.Source = env.Sources[0];
      r.Name = id;
      r.Path = env.target(kind, id);
      r.Installed = "2026-01-02T03:04:05Z";
      if (kind == "component" || kind == "design" || kind == "family") r.Provides = "modules/" + id;
      // The permission matches the index, but the host differs from api.example.org and a webapp's
      // address from the one offered.
      r.Reach = nexil::hub::Reach{{"network"}, {"example.org"}, kind == "webapp" ? "https://old.example.org/" : ""};
      fs::create_directories(r.Path);
      records[id] = r;
    }
    (void)env.saveRecords(records);
    env.Catalogue(0);  // warm the cache
  }
  ~Fixture() {
    // The error_code form reports a failed removal without throwing, which would end the program
    // from a destructor.
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

void BM_CatalogueAnnotate(benchmark::State& state) {
  static Fixture fixture;
  std::size_t offered = 0;
  for (auto _ : state) {
    auto [items, rows] = fixture.env.Catalogue(kSixHours);
    auto annotated = fixture.env.Annotate(std::move(items));
    offered = annotated.size();
    benchmark::DoNotOptimize(annotated);
  }
  // The count after Annotate stands beside the count written to the index, so entries lost on the
  // way show as a difference.
  state.counters["items"] = static_cast<double>(offered);
  state.counters["indexed"] = static_cast<double>(fixture.items);
}
BENCHMARK(BM_CatalogueAnnotate)->Unit(benchmark::kMillisecond);

// The parts on their own: reading the cache file, and the annotation.
void BM_ReadCache(benchmark::State& state) {
  // A static of this function, so it is a separate tree from the other benchmarks' and its cache
  // is already warm.
  static Fixture fixture;
  for (auto _ : state) {
    auto cached = fixture.env.readCache(fixture.env.Sources[0]);
    benchmark::DoNotOptimize(cached);
  }
}
BENCHMARK(BM_ReadCache)->Unit(benchmark::kMillisecond);

void BM_Annotate(benchmark::State& state) {
  static Fixture fixture;
  // Fetched once, outside the loop, because Annotate is handed its input by move and each
  // iteration needs a new copy.
  const auto items = fixture.env.Catalogue(kSixHours).first;
  // Copying the input and freeing the result cost more than the work
  // itself and are left out of the time.
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<nexil::hub::Item> input = items;
    state.ResumeTiming();
    auto annotated = fixture.env.Annotate(std::move(input));
    benchmark::DoNotOptimize(annotated);
    state.PauseTiming();
    // Emptied while the clock is stopped; left to the end of the iteration, the result would be
    // freed after ResumeTiming and counted.
    annotated = {};
    state.ResumeTiming();
  }
}
BENCHMARK(BM_Annotate)->Unit(benchmark::kMillisecond);

}  // namespace
