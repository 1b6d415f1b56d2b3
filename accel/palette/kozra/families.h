// Colour families: the up to three strongest hue groups of a list of seed
// colours (typically a wallpaper's dominant colours), each summarised by
// one OKLCH colour, strongest first.
#pragma once

#include <string>
#include <vector>

#include "accel/palette/kozra/oklab.h"

namespace accel::kozra {

// Texts that are not hex colours are skipped.
std::vector<LCH> colour_families(const std::vector<std::string>& colours);

}  // namespace accel::kozra
