// The two documents the engine's `editors` pass renders on every
// wallpaper change, per call: the VS Code colour theme for a dark and a
// light palette, and the OpenCode theme. The contrast search's worst case
// (60 steps that never reach 4.5:1) is timed on its own.
#include <benchmark/benchmark.h>

#include "accel/theming/opencode/theme.h"
#include "accel/theming/vscode/colour.h"
#include "accel/theming/vscode/theme.h"

namespace {

using accel::gotheme::StringMap;

const StringMap kDark = {
    {"background", "#141218"},        {"error", "#f2b8b5"},
    {"on_background", "#e6e0e9"},     {"on_primary", "#381e72"},
    {"on_primary_container", "#eaddff"}, {"on_surface", "#e6e0e9"},
    {"on_surface_variant", "#cac4d0"}, {"outline", "#938f99"},
    {"outline_variant", "#49454f"},   {"primary", "#d0bcff"},
    {"primary_container", "#4f378b"}, {"secondary", "#ccc2dc"},
    {"surface", "#141218"},           {"surface_container", "#211f26"},
    {"surface_container_high", "#2b2930"}, {"surface_container_highest", "#36343b"},
    {"surface_container_low", "#1d1b20"}, {"surface_container_lowest", "#0f0d13"},
    {"tertiary", "#efb8c8"},
};
const StringMap kTerminal = {
    {"term0", "#282828"},  {"term1", "#cc241d"},  {"term2", "#98971a"},  {"term3", "#d79921"},
    {"term4", "#458588"},  {"term5", "#b16286"},  {"term6", "#689d6a"},  {"term7", "#a89984"},
    {"term8", "#928374"},  {"term9", "#fb4934"},  {"term10", "#b8bb26"}, {"term11", "#fabd2f"},
    {"term12", "#83a598"}, {"term13", "#d3869b"}, {"term14", "#8ec07c"}, {"term15", "#ebdbb2"},
};
const StringMap kLight = {{"background", "#fafafa"}};

void VscodeDark(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(accel::vscode::render_theme(kDark, &kTerminal));
}
BENCHMARK(VscodeDark);

void VscodeLight(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(accel::vscode::render_theme(kLight, &kTerminal));
}
BENCHMARK(VscodeLight);

void OpenCode(benchmark::State& state) {
  StringMap palette = kDark;
  palette.insert(kTerminal.begin(), kTerminal.end());
  for (auto _ : state) benchmark::DoNotOptimize(accel::opencode::render(palette));
}
BENCHMARK(OpenCode);

void ContrastWorstCase(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(accel::vscode::with_contrast("#808080", "#808080", true));
}
BENCHMARK(ContrastWorstCase);

}  // namespace
