// Claude Code: four generated themes in its themes directory, kept while
// the switch is on and taken away when it goes off. Two receipts in the
// generated directory (the names written, and where and with which SHA-1)
// decide whether a file there is still the one this program wrote.
#pragma once

#include <expected>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "accel/theming/app_theming/paths.h"

namespace accel::claude_theme {

// The theme files in the order the renderer returns them.
using Themes = std::vector<std::pair<std::string, std::string>>;

// What the renderer raised: an exception name and its message.
struct Failure {
  std::string name;
  std::string message;
};

// (terminal.json path, palette.json path, "dark" or "light") → the four
// theme files with their JSON texts.
using Renderer = std::function<std::expected<Themes, Failure>(const std::string& terminal, const std::string& palette,
                                                              const std::string& mode)>;

}  // namespace accel::claude_theme

namespace accel::editor_targets {

using app_theming::Json;
using app_theming::Result;

// The body of the `claude-code` target.
Result<void> claude(const app_theming::Paths& paths, const Json& config);

namespace detail {
// The theme renderer the body calls, for stand-ins; none puts the real one
// (claude_theme::render_themes) back.
void set_claude_renderer(claude_theme::Renderer renderer);
}  // namespace detail

}  // namespace accel::editor_targets
