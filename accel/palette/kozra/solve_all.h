// Solving a whole request: every scheme of its design language, the
// colour families of its seeds, and a swatch of every scheme in each of
// the seven styles.
#pragma once

#include <string>
#include <vector>

#include "accel/palette/kozra/output.h"
#include "accel/palette/kozra/request.h"

namespace accel::kozra {

std::vector<std::string> style_ids();

// `text` is what the document echoes as its request.
Output solve_schemes_with(const Request& request, const std::string& text, bool warm);
Output solve_all_with(const Request& request, const std::string& text, bool warm);

}  // namespace accel::kozra
