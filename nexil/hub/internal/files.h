// File-system failures in the system's own words, and the directories the
// hub's writers make, shared by every part of the hub.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "base/read_file.h"
#include "nexil/hub/env.h"

namespace nexil::hub::detail {

// "<op> <path>: <the system's text>", code 1: not a hub failure.
Error osError(std::string_view op, const std::string& path, int err);

// Size caps of the files the hub reads that a user, a catalogue, a
// package or another program can place. A manifest, a checkpoint record or
// a QML file's header is small; the settings are a few MiB at most; the
// hub's own records of up to every item a 2 MiB index lists stay well
// below the last.
inline constexpr std::size_t kManifestCap = std::size_t{1} << 20;
inline constexpr std::size_t kSettingsCap = std::size_t{16} << 20;
inline constexpr std::size_t kStateCap = std::size_t{64} << 20;

// How such a file is read: links followed, the file opened without
// blocking, a regular file of at most `cap` bytes or nothing.
inline base::ReadOptions bounded(std::size_t cap) {
  return {.regular_only = true, .follow_link = true, .max_bytes = cap};
}

// Whether a bounded read found something other than a regular file within
// its cap (a FIFO, a device, a link to /dev/zero, a file too large): what
// its callers word as a file they cannot read. A directory is not.
inline bool refused(const base::ReadError& e) {
  return (e.step == base::ReadError::Step::NotRegular && !e.directory) || e.step == base::ReadError::Step::TooLarge;
}

// A failed bounded read in the system's words: "open <path>: …" or
// "read <path>: …" (a FIFO or a device: "not a regular file"), code 1.
Error readFailure(const std::string& path, const base::ReadError& e);

// The directory and its missing parents made with mode 0755.
Result<> makeDirs(const std::string& dir);

}  // namespace nexil::hub::detail
