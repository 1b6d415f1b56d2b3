// `nexil-accel lyrics <track> <artist> [album] [duration] [requestId]`:
// time-synced lyrics from LRCLIB, as one JSON line; the exit status is
// always 0.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace accel::lyrics {

int run_cli(std::span<const std::string> args);

// (seconds, text) in ascending time order.
std::vector<std::pair<double, std::string>> parse_lrc(std::string_view text);
std::string normalize(std::string_view text);
bool overlaps(std::string_view wanted, std::string_view found);

}  // namespace accel::lyrics
