// One solved scheme: its 24 role colours and the maps that let a caller
// show alternatives (other accents, highlights, papers) without solving
// again.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace accel::kozra {

using ColourMap = std::map<std::string, std::string>;

struct Palette {
  bool dark = false;
  std::string material, surface, surfaceHigh, surfaceHighest, text, textSecondary, textTertiary, fillInk, accent,
      onAccent, accentContainer, onAccentContainer, highlight, onHighlight, success, warning, danger, onDanger,
      accentFill, onAccentFill, dangerFill, onDangerFill, highlightFill, onHighlightFill;
  ColourMap identity;
  std::map<std::string, std::vector<std::string>> widgets;
  ColourMap materials;
  ColourMap accents;
  ColourMap highlights;
  ColourMap apps;
  std::optional<ColourMap> papers;
};

}  // namespace accel::kozra
