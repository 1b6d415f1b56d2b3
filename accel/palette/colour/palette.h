// A tonal palette: one hue and chroma from which a colour of any tone is
// solved, with the key colour that best represents it.
#pragma once

#include "accel/palette/colour/hct.h"

namespace accel::colour {

struct Palette {
  Hct key;
  double hue = 0;
  double chroma = 0;

  // Searches the key colour: the tone nearest 50 at which the hue still
  // reaches the chroma (or its peak tone when it never does).
  static Palette from_hue_and_chroma(double hue, double chroma);
  // A palette made from a colour directly: key, hue and chroma are its own.
  static Palette from_hct(const Hct& colour);

  // The colour of `tone`, with the 2021 rule that yellow tone 99 is the
  // mean of tone 98 and white (a plain solve reads as too dark there).
  static Hct get_hct(double hue, double chroma, double tone);
  Hct get_hct(double tone) const { return get_hct(hue, chroma, tone); }
};

}  // namespace accel::colour
