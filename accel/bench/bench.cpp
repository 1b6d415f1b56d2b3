#include "accel/bench/bench.h"

#include <sys/stat.h>

#include <chrono>

#include <fmt/format.h>

#include "accel/session/apps/desktop_entries.h"
#include "accel/session/apps/fuzzy.h"
#include "accel/session/apps/guess_icon.h"
#include "accel/palette/kozra/request.h"
#include "accel/palette/kozra/solve_all.h"
#include "accel/session/prewarm/shell_dir.h"
#include "accel/session/prewarm/vfs.h"
#include "accel/vision/region/command.h"
#include "accel/telemetry/sensors/resources.h"
#include "accel/telemetry/sensors/sensors.h"
#include "base/output.h"

namespace accel::bench {

namespace {

using Clock = std::chrono::steady_clock;

// The cast cuts towards zero, so 1999 ns counts as 1 µs; a negative span becomes 0.
std::int64_t micros_since(Clock::time_point start) {
  const auto us = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count();
  return us < 0 ? 0 : us;
}

std::string ms(std::int64_t us) { return fmt::format("{:.2f}", static_cast<double>(us) / 1000.0); }

// Links are followed and any kind of file counts; every stat failure reads as absent.
bool exists(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0;
}

}  // namespace

std::expected<std::size_t, std::string> desktop_workload() {
  const auto entries = apps::scan_desktop_entries();
  (void)apps::fuzzy_search_apps(entries, "term", false);
  (void)apps::guess_icon("org.kde.dolphin", entries);
  return entries.size();
}

std::expected<std::uint64_t, std::string> vfs_workload(const std::string& root) {
  auto report = prewarm::build_and_prewarm_vfs(root, std::nullopt);
  if (!report) return std::unexpected(report.error());
  return report->qml_files_scanned;
}

std::string timing_line(std::string_view label, std::int64_t us) {
  // The number is padded to six places so the lines align: 1234 gives "  1234 µs (1.23 ms)". A
  // longer number widens the line and is not cut.
  return fmt::format("{}: {:>6} µs ({} ms)\n", label, us, ms(us));
}

int cmd_bench(std::span<const std::string>) {
  base::out("=== nexil-accel Live Runtime Benchmark ===\n");

  auto start = Clock::now();
  {
    // Building the request and turning the result into JSON are both part of the timed span.
    const kozra::Request request = kozra::default_request();
    (void)kozra::solve_all_with(request, "{}", false).to_json();
  }
  base::out(timing_line("1. Kozra full 3-scheme + 7-style palette solve  ", micros_since(start)));
  base::out("2. Material You                                 : generate_colors_material.py port (test/parity.py material)\n");

  start = Clock::now();
  (void)sensors::sample_resources(sensors::detect_sensors("/sys"));
  base::out(timing_line("3. Hardware sensor discovery + /proc telemetry  ", micros_since(start)));

  start = Clock::now();
  auto apps = desktop_workload();
  // Taken before the result is looked at, so formatting the label stays out of the figure.
  const std::int64_t apps_us = micros_since(start);
  if (apps) base::out(timing_line(fmt::format("4. Desktop scan ({} apps) + fuzzy + icon guess ", *apps), apps_us));
  else base::err("bench: " + apps.error() + "\n");

  const std::string root = prewarm::shell_dir();
  const std::string wallpaper = root + "/assets/wallpapers/default.jpg";
  if (exists(wallpaper)) {
    // Results and errors alike are dropped: only the time counts here.
    start = Clock::now();
    (void)region::compute_luma_grid(wallpaper, 24, 1920, 1080, "fill");
    // The second call repeats the first with the same arguments, so the two figures differ only by
    // what the first run left warm.
    const std::int64_t cold = micros_since(start);
    start = Clock::now();
    (void)region::compute_luma_grid(wallpaper, 24, 1920, 1080, "fill");
    const std::int64_t warm = micros_since(start);
    base::out(fmt::format("5. WallpaperLuma 24px grid (1920x1080, cold/warm): {:>6} µs / {:>4} µs ({} ms / {} ms)\n",
                          cold, warm, ms(cold), ms(warm)));
  }

  if (exists(root)) {
    start = Clock::now();
    // The mirror is really built, so running the benchmark writes files.
    auto vfs = vfs_workload(root);
    const std::int64_t vfs_us = micros_since(start);
    // A mirror that cannot be built is no figure: nothing is printed.
    if (vfs) base::out(timing_line(fmt::format("6. Parallel QML VFS scan ({} QML files)       ", *vfs), vfs_us));
  }
  return 0;
}

}  // namespace accel::bench
