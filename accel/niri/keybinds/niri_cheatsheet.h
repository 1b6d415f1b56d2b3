// `nexil-accel niri-keybinds [config.kdl]`: the cheatsheet of a niri
// configuration. The text is never parsed as KDL: top-level include
// lines are replaced by the files they name, comment lines blanked,
// `binds` blocks found by counting braces and each bind line read with
// patterns. Each bind gets its comment and category from comments.h.
#pragma once

#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "accel/runtime/py/json.h"
#include "accel/runtime/pyrt/exc.h"

namespace accel::keybinds {

// One cheatsheet entry.
struct Bind {
  std::vector<std::string> mods;  // "Mod" written "Super"
  std::string key;                // media-key names shortened
  std::string action;             // without trailing semicolons
  std::string comment;            // the title, else the generated comment
};

// The command; `args` are the words after `niri-keybinds`.
int run_niri_cli(std::span<const std::string> args);

// The document for a configuration path: the cheatsheet, or the error
// document for a missing file or one without a binds block; the
// exception of a file that cannot be read.
std::expected<py::Json, pyrt::Exc> niri_keybinds(std::string_view path);

// Every line `include "…"` at the very start of a line of `text` replaced
// by the file it names (relative to `base`), once: included files are not
// searched again. A file that is not there gives nothing.
std::expected<std::string, pyrt::Exc> resolve_includes(std::string_view text, std::string_view base);

// The bodies of the `binds` blocks that count: at the top level, and
// directly inside a top-level `recent-windows` block.
struct BindsBlocks {
  std::vector<std::string> top_level;
  std::vector<std::string> recent_windows;
};
BindsBlocks find_binds_blocks(std::string_view text);

// The binds of one `binds` block body, in line order.
std::vector<Bind> parse_block(std::string_view body);

// XF86 key names as the cheatsheet shows them ("Vol+", "Brightness-").
std::string shorten_key(std::string_view key);

}  // namespace accel::keybinds
