// The four Claude Code theme files from the generated terminal colours and
// Material palette, as texts ready to write: shared by the
// `claude-code-theme` command and the theming engine's claude-code target.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "accel/runtime/pyrt/exc.h"

namespace accel::claude_theme {

// (bare file name, JSON text ending in a newline), in the order
// nexil.json, nexil-soft.json, nexil-monokai.json, nexil-monokai-soft.json.
using Rendered = std::vector<std::pair<std::string, std::string>>;

// Keeps no state: safe on any thread.
std::expected<Rendered, pyrt::Exc> render_themes(std::string_view terminal_path, std::string_view palette_path,
                                                 std::string_view mode);

}  // namespace accel::claude_theme
