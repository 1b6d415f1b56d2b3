// The payload's fonts made available to the desktop: one directory of links
// per font tree under the user's font directory, kept in step with the
// payload and recorded by a stamp so that a run with nothing to do reads
// no font and starts no process.
#pragma once

#include <chrono>
#include <expected>
#include <optional>
#include <string>

#include "nexil/session/env.h"

namespace nexil::session {

// Synchronises the font directories for the payload at `payload`; the
// number of directories staged or removed. The wait for the fonts' lock and
// the cache refresh end at `deadline` (none: no limit).
std::expected<int, std::string> SyncBundledFonts(std::optional<std::chrono::steady_clock::time_point> deadline,
                                                 const Env& env, const std::string& payload);

}  // namespace nexil::session
