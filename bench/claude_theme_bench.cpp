// claude_theme::render_themes, which the theming engine's claude-code
// target runs on every palette change: both JSON files read and the four
// themes rendered and written out as text.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "accel/theming/claude_theme/render.h"

namespace {

// The JSON files live in a fresh directory that goes when the object does. BM_RenderThemes builds
// it ahead of its loop, so making and removing the files is not timed.
struct Inputs {
  std::filesystem::path dir, terminal, palette;
  Inputs() {
    // mkdtemp writes the chosen name over the X's, so this must be a writable array.
    char tmpl[] = "/tmp/claude-bench-XXXXXX";
    dir = ::mkdtemp(tmpl);
    terminal = dir / "terminal.json";
    palette = dir / "palette.json";
    // The stream is a temporary: it is flushed and closed when the statement ends, before
    // render_themes opens the file.
    std::ofstream(terminal) << R"({"term0": "#1d2021", "term1": "#cc241d", "term2": "#98971a", "term3": "#d79921",
 "term4": "#458588", "term5": "#b16286", "term6": "#689d6a", "term7": "#a89984", "term8": "#928374",
 "term9": "#fb4934", "term10": "#b8bb26", "term11": "#fabd2f", "term12": "#83a598", "term13": "#d3869b",
 "term14": "#8ec07c", "term15": "#ebdbb2"})";
    std::ofstream(palette) << R"({"primary": "#d0bcff", "on_primary": "#381e72", "surface": "#141218"})";
  }
  ~Inputs() { std::filesystem::remove_all(dir); }
};

void BM_RenderThemes(benchmark::State& state, const char* mode) {
  Inputs in;
  for (auto _ : state) {
    auto themes = accel::claude_theme::render_themes(in.terminal.string(), in.palette.string(), mode);
    // This stops further iterations, but the current one still runs to its end.
    if (!themes) state.SkipWithError(themes.error().message.c_str());
    benchmark::DoNotOptimize(themes);
  }
}
BENCHMARK_CAPTURE(BM_RenderThemes, dark, "dark");
BENCHMARK_CAPTURE(BM_RenderThemes, light, "light");

}  // namespace
