// The two Claude Code themes that keep a hand-made palette: monokai on the
// dark built-in theme, paper (with backgrounds derived from the terminal)
// on the light one.
#pragma once

#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "accel/runtime/py/json.h"
#include "accel/runtime/pyrt/exc.h"

namespace accel::claude_theme {

// Colour name → "#RRGGBB", looked up by exact name, first match.
struct Palette {
  std::vector<std::pair<std::string, std::string>> colours;
  // The colour's text; "" for a name the palette lacks.
  const std::string& at(std::string_view name) const;
};

using PaletteRow = std::pair<std::string_view, std::string_view>;

Palette pal(std::span<const PaletteRow> table);
// A copy of `base` with each override replacing its name in place or,
// when the name is new, appended.
Palette with(const Palette& base, std::span<const PaletteRow> overrides);
Palette with(const Palette& base, const std::vector<std::pair<std::string, std::string>>& overrides);

Palette paper();
Palette paper_soft();
Palette monokai_palette();
Palette monokai_soft();

// The palette with the thirteen background colours derived from the
// terminal's term0 (background), term2 (green) and term1 (red).
std::expected<Palette, pyrt::Exc> paper_backgrounds(const Palette& palette, const py::Json& terminal);

// The theme document whose overrides are the 69 keys of the key map.
py::Json monokai(std::string_view name, const Palette& palette, std::string_view base);

}  // namespace accel::claude_theme
