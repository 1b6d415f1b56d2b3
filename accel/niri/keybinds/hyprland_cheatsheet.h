// `nexil-accel hyprland-keybinds [--path <keybinds.conf>]`: the cheatsheet
// of one Hyprland configuration file, a tree of sections from its `#!`
// heading comments, each holding its binds. Only that file is read;
// `source` lines are not followed.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "accel/runtime/py/json.h"
#include "accel/runtime/pyrt/exc.h"

namespace accel::keybinds {

// The command; `args` are the words after `hyprland-keybinds`.
int run_hyprland_cli(std::span<const std::string> args);

// The cursor over the file's lines.
struct Hypr {
  std::vector<std::string_view> lines;
  std::size_t pos = 0;

  // The node of the section that starts at `pos`: its subsections (the
  // headings of a deeper level) and its binds, up to a heading of `level`
  // or less, which is left for the enclosing section.
  std::expected<py::Json, pyrt::Exc> section(std::string_view name, std::size_t level);
};

// One bind line (or `#/#` line): {"comment", "dispatcher", "key", "mods",
// "params"}; none for a bind whose comment starts with "[hidden]"; the
// ValueError of a line without "=" or with fewer than three fields.
std::expected<std::optional<py::Json>, pyrt::Exc> hypr_bind(std::string_view line);

// The comment made from the dispatcher of a bind without one.
std::string dispatcher_comment(std::string_view dispatcher, std::string_view params);

}  // namespace accel::keybinds
