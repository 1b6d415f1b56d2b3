// Filters the session daemons run over what they look at: a process's
// environment and their open keyboards. Each is a lazy, single-pass
// sequence that yields as it walks its input and keeps no list of its own;
// the caller collects what it needs.
#pragma once

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "base/lazy.h"

namespace accel::daemons {

namespace detail {

struct EnvCursor {
  std::string_view rest;
  bool exhausted = false;  // the last piece has been taken
  std::string_view name, value;

  bool next();
  std::pair<std::string, std::string> get() const { return {std::string(name), std::string(value)}; }
};

struct VanishedCursor {
  std::map<std::string, int>::const_iterator at, end;
  const std::set<std::filesystem::path>* current;
  bool started = false;

  bool next();
  std::string get() const { return at->first; }
};

}  // namespace detail

// The display variables of one process's environment block (the text of
// /proc/<pid>/environ, already made UTF-8): NUL-separated NAME=value
// pieces, split at the first '='; a piece without '=' is passed over. Only
// NIRI_SOCKET, WAYLAND_DISPLAY, XDG_RUNTIME_DIR and QT_QPA_PLATFORM are
// yielded, as owned (name, value) texts in the block's order; a name given
// twice is yielded twice. The block must outlive the sequence.
using ShellEnv = base::Lazy<detail::EnvCursor>;
inline ShellEnv shell_env(std::string_view environ_block) { return ShellEnv(detail::EnvCursor{.rest = environ_block}); }

// The open keyboard devices that a rescan no longer found: a copy of every
// key of `open`, in the map's order, that is not in `current` (paths
// compared component by component, so a doubled slash is no difference).
// With `current` empty every open path is yielded. The caller closes and
// drops what it yields; both containers must outlive the sequence and stay
// unchanged while it runs.
using VanishedDevices = base::Lazy<detail::VanishedCursor>;
using OpenDevices = std::map<std::string, int>;
using FoundDevices = std::set<std::filesystem::path>;
inline VanishedDevices vanished_devices(const OpenDevices& open, const FoundDevices& current) {
  return VanishedDevices(detail::VanishedCursor{.at = open.begin(), .end = open.end(), .current = &current});
}

}  // namespace accel::daemons
