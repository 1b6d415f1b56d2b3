/*
 * Parses the command line by hand, fills a Monitor from it, and prints one compact JSON snapshot
 * per round. Without --watch it stops after the first; with it, the loop runs until a write to
 * standard output fails. Usage errors return 2 before any snapshot is taken, and both ways out of
 * the loop return 0.
 */
#include "accel/telemetry/gameperf/cli.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <limits>
#include <optional>

#include "accel/telemetry/gameperf/monitor.h"
#include "accel/telemetry/gameperf/process.h"
#include "accel/runtime/unitext/numbers.h"
#include "accel/runtime/unitext/text.h"
#include "base/clock.h"
#include "base/output.h"

namespace accel::gameperf {

namespace {

// Sleeps for `seconds`, in pieces the duration type holds: an interval of
// up to 2^63 - 1 ms is some 292 million years.
void sleep_seconds(double seconds) {
  constexpr double kPiece = 1e9;  // seconds; well inside nanoseconds' range
  while (seconds > 0) {
    const double piece = std::min(seconds, kPiece);
    // A piece is at most 1e9 s, or 1e18 ns, below the 64-bit limit of about 9.2e18. A wait of
    // 2.5e9 s runs as 1e9, 1e9 and 5e8.
    base::clock::sleep_for(std::chrono::nanoseconds(static_cast<std::int64_t>(piece * 1e9)));
    seconds -= piece;
  }
}

constexpr const char* kPrefix = "game-performance-monitor: error: ";

}  // namespace

int run_cli(std::span<const std::string> args) {
  std::optional<std::int64_t> pid;
  std::int64_t interval_ms = 500, discovery_ms = 2000;
  bool watch = false, allow_title = false, allow_fallback = false;
  std::string target_key, target_name, target_app_id;
  std::optional<std::string> log_file;
  std::vector<std::string> log_dirs;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    std::string name = arg;
    std::optional<std::string> inline_value;
    if (arg.starts_with("--")) {
      // Splits at the first "=", so a value may itself contain one.
      const std::size_t eq = arg.find('=', 2);
      if (eq != std::string::npos) {
        name = arg.substr(0, eq);
        inline_value = arg.substr(eq + 1);
      }
    }
    if (name == "--watch") {
      watch = true;
      continue;
    }
    if (name == "--allow-title-match") {
      allow_title = true;
      continue;
    }
    if (name == "--allow-directory-fallback") {
      allow_fallback = true;
      continue;
    }
    static constexpr std::string_view kValued[] = {"--pid",          "--interval-ms", "--discovery-interval-ms",
                                                   "--log-file",     "--log-dir",     "--target-app-id",
                                                   "--target-name",  "--target-key"};
    if (std::find(std::begin(kValued), std::end(kValued), name) == std::end(kValued)) {
      base::err(std::string(kPrefix) + "unrecognized arguments: " + arg + "\n");
      return 2;
    }
    std::string value;
    // An inline value wins even when empty. Otherwise the next argument is consumed whatever it
    // looks like, and an option at the very end gets "".
    if (inline_value) value = *inline_value;
    else if (i + 1 < args.size()) value = args[++i];
    // Text that is no number clears pid and so ends in the error below, whereas the two intervals
    // keep the value they had.
    if (name == "--pid") pid = unitext::parse_i64(unitext::strip(value));
    else if (name == "--interval-ms") interval_ms = unitext::parse_i64(unitext::strip(value)).value_or(interval_ms);
    else if (name == "--discovery-interval-ms") discovery_ms = unitext::parse_i64(unitext::strip(value)).value_or(discovery_ms);
    else if (name == "--log-file") log_file = value;
    else if (name == "--log-dir") log_dirs.push_back(value);
    else if (name == "--target-app-id") target_app_id = value;
    else if (name == "--target-name") target_name = value;
    else target_key = value;
  }
  if (!pid) {
    base::err(std::string(kPrefix) + "the following arguments are required: --pid\n");
    return 2;
  }
  Monitor monitor;
  monitor.target_key = target_key;
  monitor.log_dirs = std::move(log_dirs);
  monitor.log_file = log_file;
  // The title adds tokens only when title matching was allowed.
  monitor.tokens = identity_tokens({target_app_id, allow_title ? target_name : std::string()});
  monitor.pid = *pid;
  // The floors keep a zero or negative setting from turning the loop into a busy one: 0 gives 0.1
  // s here and 0.05 s for the interval below.
  monitor.discovery_interval = std::max(static_cast<double>(discovery_ms) / 1000.0, 0.1);
  monitor.allow_directory_fallback = allow_fallback;
  const double interval = std::max(static_cast<double>(interval_ms) / 1000.0, 0.05);
  for (;;) {
    const auto started = base::clock::monotonic();
    // A failed write means the reader has gone, which is the normal end of a watch and hence
    // status 0.
    if (base::out(jsonvalue::compact(monitor.snapshot()) + "\n") != 0) return 0;
    if (!watch) return 0;
    const double spent = std::chrono::duration<double>(base::clock::monotonic() - started).count();
    // The time spent on the snapshot comes off the wait: with 0.5 s and 0.12 s spent it sleeps
    // 0.38 s. A round that overran starts the next at once.
    if (interval - spent > 0) sleep_seconds(interval - spent);
  }
}

}  // namespace accel::gameperf
