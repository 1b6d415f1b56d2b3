// The style builder: one scheme of one request solved into its Palette,
// every role derived in a fixed order from the ones before it.
#pragma once

#include <string_view>
#include <vector>

#include "accel/palette/kozra/palette.h"
#include "accel/palette/kozra/request.h"
#include "accel/palette/kozra/solver.h"

namespace accel::kozra {

Palette build(const Request& request, std::string_view scheme, bool warm);

// What the status roles (success, warning, danger) must read on.
struct StatusContext {
  double target;
  const std::vector<RGB>& surfaces;
  // Also at 4.5 on `second` in a scheme that is not dark.
  bool second_check;
  const Spec& spec;
  RGB second;
};

RGB solve_status(bool dark, const StatusContext& context, double hue, double chroma, double l0);

}  // namespace accel::kozra
