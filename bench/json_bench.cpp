// The Python-compatible JSON reader and writers on a 1 MB document of the
// shapes the shell's files have (objects of settings, palettes, lists of
// numbers and text with non-ASCII characters).
#include <benchmark/benchmark.h>

#include <random>
#include <string>

#include "accel/runtime/py/json.h"

namespace {

using accel::py::Json;

// A fixed seed gives the same text on every run of one build, so timings stay comparable. Entries
// are added whole until the size reaches the target, so the result ends a little past it. The text
// must stay valid JSON, because the write benchmarks dereference the parse result unchecked.
std::string make_document(std::size_t target) {
  std::mt19937 rng(5);
  std::string doc = "{";
  for (int i = 0; doc.size() < target; ++i) {
    if (i) doc += ", ";
    // The é is written as a backslash escape and the next character as raw UTF-8 bytes, so the
    // reader meets both forms in each name.
    doc += "\"entry-" + std::to_string(i) + "\": {\"name\": \"Caf\\u00e9 \xe4\xb8\xad " + std::to_string(rng()) +
           "\", \"enabled\": " + (rng() % 2 ? "true" : "false") + ", \"scale\": " + std::to_string(rng() % 1000) +
           "." + std::to_string(rng() % 1000) + ", \"ids\": [";
    for (int k = 0; k < 8; ++k) doc += (k ? ", " : "") + std::to_string(rng());
    // The sum runs from 100000 to 999998, so the colour has exactly six digits and needs no
    // padding.
    doc += "], \"color\": \"#" + std::to_string(100000 + rng() % 899999) + "\", \"extra\": null}";
  }
  doc += "}";
  return doc;
}

// Built on the first call and then shared; callers fetch it before their timed loop, so generating
// it is not measured.
const std::string& document() {
  static const std::string doc = make_document(1 << 20);
  return doc;
}

void BM_Parse(benchmark::State& state) {
  const std::string& doc = document();
  for (auto _ : state) {
    auto v = accel::py::parse_document(doc);
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(doc.size()));
}
BENCHMARK(BM_Parse)->Unit(benchmark::kMillisecond);

void BM_DumpsCompact(benchmark::State& state) {
  // Parsed once outside the loop, which leaves only the writing to be timed.
  const Json v = *accel::py::parse_document(document());
  for (auto _ : state) {
    // A new string each round, so growing the buffer is part of the measured cost.
    std::string out;
    accel::py::dumps_into(v, out);
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_DumpsCompact)->Unit(benchmark::kMillisecond);

void BM_DumpIndent(benchmark::State& state) {
  const Json v = *accel::py::parse_document(document());
  for (auto _ : state) {
    std::string out;
    accel::py::dump_into(v, 0, out);
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_DumpIndent)->Unit(benchmark::kMillisecond);

// The parsed value dies at the end of each round, so the time also covers freeing it.
void BM_ParseAndWriteBack(benchmark::State& state) {
  const std::string& doc = document();
  for (auto _ : state) {
    auto v = accel::py::parse_document(doc);
    std::string out;
    accel::py::dump_into(*v, 0, out);
    benchmark::DoNotOptimize(out);
  }
}
BENCHMARK(BM_ParseAndWriteBack)->Unit(benchmark::kMillisecond);

}  // namespace
