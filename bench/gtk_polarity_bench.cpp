// The icon polarity overlay over a generated dark theme whose 20 borrowed
// folders hold 20,000 SVGs (half of them in the light text colour): the
// first run, which reads them all and writes the recoloured half, set
// against GNU grep listing the same files; and the run after it, whose
// stamp is current and which must walk no folder at all
// (counter "dirs_walked").
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "accel/theming/app_theming/gtk_polarity.h"
#include "base/proc.h"

namespace fs = std::filesystem;

namespace {

constexpr int kFolders = 20, kPerFolder = 1000;

// Two installed themes under sys/icons, where the dark one's apps folders are symlinks into the
// light one. XDG_DATA_DIRS is pointed at sys, and data is the separate directory handed to
// polarity.
struct Theme {
  fs::path root, data, light, dark;
  std::vector<std::string> grep_argv;

  Theme() {
    char tmpl[] = "/tmp/nexil-polarity-XXXXXX";
    root = ::mkdtemp(tmpl);
    data = root / "data";
    light = root / "sys/icons/WhiteSur";
    dark = root / "sys/icons/WhiteSur-dark";
    put(light / "index.theme", "[Icon Theme]\n");
    put(dark / "index.theme", "[Icon Theme]\n");
    put(light / "places/16/folder.svg", ".ColorScheme-Text { color:#363636; }\n");
    put(dark / "places/16/folder.svg", ".ColorScheme-Text { color:#dedede; }\n");
    const std::string body(1200, ' ');
    fs::create_directories(dark / "apps");
    // With -r, grep follows symlinks named on its command line but not those it meets while
    // descending, so each linked folder is added below as an argument of its own.
    grep_argv = {"grep", "-rliE", "color: *#363636"};
    for (int f = 0; f < kFolders; ++f) {
      std::string name = "set" + std::to_string(f);
      for (int i = 0; i < kPerFolder; ++i) {
        // Even numbers carry the light text colour: 500 files in each folder, 10,000 over the 20.
        bool match = i % 2 == 0;
        put(light / "apps" / name / ("icon" + std::to_string(i) + ".svg"),
            "<svg>" + body + (match ? "<path style=\"color:#363636\" fill=\"#363636\"/>" : "<path fill=\"#101010\"/>") +
                "</svg>\n");
      }
      fs::create_directory_symlink(light / "apps" / name, dark / "apps" / name);
      grep_argv.push_back((dark / "apps" / name).string());
    }
    ::setenv("XDG_DATA_DIRS", (root / "sys").c_str(), 1);
  }
  ~Theme() { fs::remove_all(root); }

  static void put(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << text;
  }
};

// Built on the first call and shared by the benchmarks, so the 20,000 files are written once and
// removed at exit.
Theme& theme() {
  static Theme t;
  return t;
}

void first_run(benchmark::State& state) {
  Theme& t = theme();
  for (auto _ : state) {
    state.PauseTiming();
    // Clears what the last iteration wrote, outside the timing, so each timed call starts without
    // a data directory.
    fs::remove_all(t.data);
    state.ResumeTiming();
    if (!accel::gtk_target::polarity(t.data.string(), "WhiteSur-dark")) state.SkipWithError("polarity failed");
  }
  state.counters["svgs"] = kFolders * kPerFolder;
}

void grep_same_files(benchmark::State& state) {
  Theme& t = theme();
  base::proc::Spec spec;
  spec.path = "/usr/bin/grep";
  spec.argv = t.grep_argv;
  spec.in = base::proc::Input::Null;
  spec.out = base::proc::Output::Discard;
  for (auto _ : state) {
    // grep exits with 1 when nothing matches and 2 on an error, so a run that lists no file fails
    // here too.
    auto r = base::proc::Run(spec);
    if (!r.exited || r.code != 0) state.SkipWithError("grep failed");
  }
}

void stamp_current(benchmark::State& state) {
  Theme& t = theme();
  // Brings the output up to date before the loop, so the timed calls are repeats even when this
  // benchmark is run alone.
  if (!accel::gtk_target::polarity(t.data.string(), "WhiteSur-dark")) state.SkipWithError("polarity failed");
  std::size_t walked = 0;
  for (auto _ : state) {
    if (!accel::gtk_target::polarity(t.data.string(), "WhiteSur-dark")) state.SkipWithError("polarity failed");
    walked += accel::gtk_target::detail::walked_for_test();
  }
  // A total over the iterations, not a mean, so a single walk in any one of them still shows as
  // more than zero.
  state.counters["dirs_walked"] = static_cast<double>(walked);
}

}  // namespace

BENCHMARK(first_run)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(grep_same_files)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(stamp_current)->Unit(benchmark::kMicrosecond);
