// screen-time-history: per-day screen-time records added up into one
// history (total, per hour, per application), printed as one JSON line.
// The caller names the day files; nothing is written.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <span>
#include <string>

namespace accel::screen_time {

using Hours = std::array<std::uint64_t, 24>;

struct App {
  std::string name;
  std::string originalId;
  std::uint64_t seconds = 0;
  Hours hourly{};
};

struct History {
  std::uint64_t totalSeconds = 0;
  Hours hourly{};
  std::map<std::string, App> apps;  // byte order of the keys
};

// Adds one day document's text; false when it does not count (not JSON,
// not an object, no positive integer totalSeconds). Sums saturate.
bool add_day(History& history, std::string_view text);

// The compact JSON line, fields in declared order.
std::string to_json(const History& history);

int run_cli(std::span<const std::string> args);

}  // namespace accel::screen_time
