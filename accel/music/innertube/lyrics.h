// `innertube lyrics <video id> [title [artist [duration]]]`: the plain
// lyrics of the video's lyrics page and, where LRCLIB has them for the
// title and artist, time-synced lines. It never fails.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace accel::innertube {

// The LRCLIB API base ("…/api"); test builds take NEXIL_TEST_LRCLIB_BASE.
std::string lrclib_base();
// The whole of one LRCLIB request: its answers are a few KiB, and the
// panel waits for them.
inline constexpr std::chrono::milliseconds kLrclibDeadline = std::chrono::seconds(30);

void cmd_lyrics(std::span<const std::string> args);

// The synced text of the LRCLIB search result closest in duration (when
// the duration is positive), or none.
std::optional<std::string> lrclib_synced(const std::string& title, const std::string& artist,
                                         std::int64_t duration);

// (seconds, text) for every tag of every line, in time order.
std::vector<std::pair<double, std::string>> parse_lrc(std::string_view text);

}  // namespace accel::innertube
