/*
 * Builds a palette from a hue and chroma or from a ready colour, and solves its tones. A binary
 * search over integer tones picks the key colour. The palette keeps the requested chroma even
 * where the key falls short of it.
 */
#include "accel/palette/colour/palette.h"

#include <array>
#include <cmath>
#include <cstdlib>

#include "accel/palette/colour/solve.h"

namespace accel::colour {

Palette Palette::from_hue_and_chroma(double hue, double chroma) {
  // Maximum chroma per integer tone, solved at most once each.
  std::array<double, 102> max_chroma;
  std::array<bool, 102> known{};
  auto max_at = [&](int tone) {
    if (!known[tone]) {
      max_chroma[tone] = solve(hue, 200.0, tone).chroma;
      known[tone] = true;
    }
    return max_chroma[tone];
  };
  int lower = 0, upper = 100;
  while (lower < upper) {
    int mid = (lower + upper) / 2;
    double here = max_at(mid);
    bool ascending = here < max_at(mid + 1);
    if (here >= chroma + (-0.01)) {
      if (std::abs(lower - 50) < std::abs(upper - 50)) {
        upper = mid;
      } else {
        // With 40..41 left, mid is 40 again, so lower = mid would repeat for ever.
        if (lower == mid) break;
        lower = mid;
      }
    } else if (ascending) {
      lower = mid + 1;
    } else {
      upper = mid;
    }
  }
  return Palette{solve(hue, chroma, lower), hue, chroma};
}

Palette Palette::from_hct(const Hct& colour) { return Palette{colour, colour.hue, colour.chroma}; }

Hct Palette::get_hct(double hue, double chroma, double tone) {
  if (tone == 99 && hue >= 105 && hue < 125) {
    std::uint32_t c98 = solve(hue, chroma, 98).argb;
    std::uint32_t c100 = 0xffffffffu;
    std::uint32_t argb = 0xff000000u;
    for (int shift : {16, 8, 0}) {
      // Halves round to even: a channel of 244 gives 249.5 and then 250, while 242 gives 248.5 and
      // then 248.
      double mean = (((c98 >> shift) & 0xff) + ((c100 >> shift) & 0xff)) * 0.5;
      argb |= static_cast<std::uint32_t>(round_half_even(mean)) << shift;
    }
    return Hct::from_int(argb);
  }
  return solve(hue, chroma, tone);
}

}  // namespace accel::colour
