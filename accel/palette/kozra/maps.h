// The maps of a Palette: identity colours, widget colour sets, the paper
// of each material and tone preset, and the colour each accent or
// highlight choice would give.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "accel/palette/kozra/palette.h"
#include "accel/palette/kozra/solver.h"

namespace accel::kozra {

// What the builder has solved by the time the maps are filled.
struct Built {
  const Solver& solver;
  std::string_view scheme;
  double vibranceFactor;
  double widgetScale;
  double textHue;
  std::string material;
  LCH accent;  // the accent role's OKLCH
  LCH highlight;
  LCH wallpaperSeed;
  LCH themeSeed;
  RGB accentRgb, highlightRgb, danger, accentContainer;
};

void fill_maps(Palette& palette, const Built& built);

std::vector<std::string> hexes(const RGB& a, const RGB& b, const RGB& c);

}  // namespace accel::kozra
