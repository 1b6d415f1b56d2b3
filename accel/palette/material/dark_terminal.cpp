/*
 * Solves a terminal palette inside a Dict, in an order that matters: the background first, the
 * greys against it, then the accents, whose tone ceiling comes from the solved term15. apca_lc
 * steers the search for each grey, and ensure_contrast is applied last to every grey and accent
 * before it is stored. The accents are all parsed before the first of them is written.
 */
#include "accel/palette/material/dark_terminal.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "accel/palette/colour/hct.h"
#include "accel/palette/material/colour_text.h"
#include "accel/palette/material/routines.h"
#include "accel/palette/material/terminal_steps.h"

namespace accel::material::script {

using colour::Hct;

namespace {

// Screen luminance as APCA estimates it: a plain 2.4 power per channel,
// with the soft clamp that lifts near-black.
double apca_y(std::uint32_t argb) {
  double r = static_cast<double>((argb >> 16) & 0xFF) / 255.0;
  double g = static_cast<double>((argb >> 8) & 0xFF) / 255.0;
  double b = static_cast<double>(argb & 0xFF) / 255.0;
  double y = 0.2126729 * std::pow(r, 2.4) + 0.7151522 * std::pow(g, 2.4) + 0.072175 * std::pow(b, 2.4);
  // Black, at 0, is lifted to about 0.0045; at 0.022 and above nothing is added.
  if (y < 0.022) y = y + std::pow(0.022 - y, 1.414);
  return y;
}

// The Lc target of a grey is base + factor * shift; wcag is the ratio handed to ensure_contrast
// afterwards.
struct GreyRow {
  const char* key;
  double base;
  double factor;
  double wcag;
};

// dark_terminal_targets returns its values in this order, and the solver pairs them by index.
constexpr GreyRow kGreys[] = {
    {"term15", 70, 1.0, 7.0},
    {"term7", 56, 0.5, 4.5},
    {"term8", 42, 0.5, 3.5},
};

struct AccentGroup {
  int first;          // term<first> .. term<first + 5>
  double default_chroma;
  double chroma_lo;
  double chroma_hi;
  double ceiling_below_fg;  // tone ceiling = foreground tone - this
  double wcag;
};

constexpr AccentGroup kNormal{1, 40, 34, 44, 5, 4.5};
constexpr AccentGroup kBright{9, 34, 30, 38, 0, 3.5};

// Holds for accent numbers only: 7 and 8 are greys and do not occur in kAccents.
const AccentGroup& group_of(int i) { return i < 9 ? kNormal : kBright; }

constexpr int kAccents[] = {1, 2, 3, 4, 5, 6, 9, 10, 11, 12, 13, 14};

std::string term_key(int i) { return "term" + std::to_string(i); }

double clamp(double v, double lo, double hi) { return std::max(lo, std::min(hi, v)); }

// A boost of 0.35 gives no shift, 1.0 gives 13 and 0 gives -7, the two ends of the clamp.
double shift_of(double term_fg_boost) { return clamp((term_fg_boost - 0.35) * 20, -7, 13); }

}  // namespace

double apca_lc(std::uint32_t text, std::uint32_t background) {
  double yb = apca_y(background);
  double yt = apca_y(text);
  if (yb > yt) {
    double s = (std::pow(yb, 0.56) - std::pow(yt, 0.57)) * 1.14;
    // Small differences read as no contrast at all, so the result jumps from 0 to about 7.3 at the
    // threshold.
    return s < 0.1 ? 0.0 : (s - 0.027) * 100;
  }
  double s = (std::pow(yb, 0.65) - std::pow(yt, 0.62)) * 1.14;
  return s > -0.1 ? 0.0 : -(s + 0.027) * 100;
}

std::array<double, 3> dark_terminal_targets(double term_fg_boost) {
  double shift = shift_of(term_fg_boost);
  std::array<double, 3> out{};
  for (std::size_t i = 0; i < 3; ++i) out[i] = kGreys[i].base + kGreys[i].factor * shift;
  return out;
}

bool solve_dark_terminal_reading(Dict& term, double term_fg_boost) {
  std::optional<std::uint32_t> t0 = hex_to_argb(term.get_or("term0"));
  if (!t0) return true;
  Hct original = Hct::from_int(*t0);
  Hct bg = Hct::from_hct(original.hue, std::min(original.chroma, 8.0), clamp(original.tone, 6, 16));
  term.set("term0", rgb_hex(bg.argb));

  std::array<double, 3> targets = dark_terminal_targets(term_fg_boost);
  // Measured on the colour actually reached, which can have less chroma than was asked for. The
  // hue is taken from the original, as a nearly grey 8-bit colour gives it back only roughly.
  double grey_chroma = std::min(6.0, Hct::from_int(bg.argb).chroma);
  double grey_hue = original.hue;
  for (std::size_t row = 0; row < 3; ++row) {
    // The darkest grey that still reaches the target: bisect upwards from
    // the background, keeping the end that meets it.
    double lo = bg.tone, hi = 100.0;
    // The span is at most about 94 tones, so 24 halvings leave far less than one 8-bit step. If no
    // tone reaches the target, hi stays at 100 and the lightest grey is used.
    for (int step = 0; step < 24; ++step) {
      double mid = (hi + lo) * 0.5;
      Hct c = Hct::from_hct(grey_hue, grey_chroma, mid);
      if (apca_lc(c.argb, bg.argb) >= targets[row])
        hi = mid;
      else
        lo = mid;
    }
    std::uint32_t grey = Hct::from_hct(grey_hue, grey_chroma, hi).argb;
    grey = ensure_contrast(grey, bg.argb, true, std::nullopt, kGreys[row].wcag);
    term.set(kGreys[row].key, rgb_hex(grey));
  }

  // Read back after the loop above, so this is the solved foreground and not the one passed in.
  std::optional<std::uint32_t> fg = hex_to_argb(term.get_or("term15"));
  if (!fg) return true;
  double fg_tone = Hct::from_int(*fg).tone;

  std::vector<std::pair<int, std::uint32_t>> present;
  std::vector<std::pair<int, double>> readings;
  for (int i : kAccents) {
    const std::string* text = term.get(term_key(i));
    if (!text) continue;
    std::optional<std::uint32_t> argb = hex_to_argb(*text);
    // Nothing has been written to the accents yet, so a bad text leaves all of them as they were;
    // the background and greys are already changed.
    if (!argb) return true;
    present.emplace_back(i, *argb);
    readings.emplace_back(i, Hct::from_int(*argb).chroma);
  }

  // One reading sets the chroma of a whole group: a fourth lowest of 50 becomes 44 for the normal
  // accents and 38 for the bright ones.
  auto group_chroma = [&](const AccentGroup& g) {
    double fourth = fourth_lowest_reading(readings, g.first, g.first + 6, g.default_chroma);
    return clamp(fourth, g.chroma_lo, g.chroma_hi);
  };
  const double normal_chroma = group_chroma(kNormal);
  const double bright_chroma = group_chroma(kBright);

  for (const auto& [i, argb] : present) {
    const AccentGroup& g = group_of(i);
    Hct h = Hct::from_int(argb);
    double ceiling = fg_tone - g.ceiling_below_fg;
    // The ceiling only lowers a tone. With a foreground at 75, a normal accent at 80 drops to 70
    // and one at 60 stays.
    Hct c = Hct::from_hct(h.hue, i < 9 ? normal_chroma : bright_chroma, std::min(ceiling, h.tone));
    term.set(term_key(i), rgb_hex(ensure_contrast(c.argb, bg.argb, true, std::nullopt, g.wcag)));
  }
  return false;
}

}  // namespace accel::material::script
