// The help renderer: one node's page of the command tree as terminal text,
// in the colours of the shell's palette or the renderer's own, and the
// renderer's error block.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "nexil/help/tree.h"
#include "nexil/ui/color.h"
#include "nexil/ui/palette.h"

namespace nexil::help {

struct ColorScheme {
  ui::Color Base;
  ui::Color Title;
  ui::Color Description;
  ui::Color Codeblock;  // background of the usage and example blocks
  ui::Color Program;
  ui::Color DimmedArgument;
  ui::Color Comment;
  ui::Color Flag;
  ui::Color FlagDefault;
  ui::Color Command;
  ui::Color QuotedString;
  ui::Color Argument;
  ui::Color Help;
  ui::Color Dash;
  ui::Color ErrorHeaderText;
  ui::Color ErrorHeaderBackground;
  ui::Color ErrorDetails;

  bool operator==(const ColorScheme&) const = default;
};

// Picks the colour for a light or for a dark background.
using LightDark = std::function<ui::Color(ui::Color light, ui::Color dark)>;

// The generated palette when it is complete and NEXIL_CHARM_COLORS is empty
// or unset: help then takes its colours from it.
std::optional<ui::GeneratedPalette> helpPalette();

// The renderer's own colours.
ColorScheme defaultColorScheme(const LightDark& choose);
// The palette's colours when there is one, else the renderer's own.
ColorScheme colorScheme(const LightDark& choose, const ui::GeneratedPalette* palette);

// The help page of the last node of `path` (root first), laid out for
// `width` columns.
std::string helpPage(const HelpPath& path, const ColorScheme& scheme, ui::Profile profile, int width);

// The renderer's error block.
std::string errorText(std::string_view message, const ColorScheme& scheme, ui::Profile profile);

}  // namespace nexil::help
