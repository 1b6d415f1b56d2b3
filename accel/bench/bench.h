// bench: the accelerator's live benchmark of its hot paths (the palette
// solve, sensors and telemetry, the desktop scan, the wallpaper luma grid
// and the QML VFS mirror), each timed on the monotonic clock.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>

namespace accel::bench {

// The desktop workload: scan, a strict fuzzy search for "term" and an
// icon guess; the number of entries scanned.
std::expected<std::size_t, std::string> desktop_workload();

// The VFS workload: the shell root's mirror built as prewarm builds it;
// the QML files scanned, or why it failed.
std::expected<std::uint64_t, std::string> vfs_workload(const std::string& root);

// The lines below a header; whole microseconds, shown also in ms.
std::string timing_line(std::string_view label, std::int64_t us);

int cmd_bench(std::span<const std::string> args);

}  // namespace accel::bench
