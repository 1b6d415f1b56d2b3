/*
 * Works in luminance Y rather than in tones: a tone goes through y_from_lstar, the ratio formula
 * is applied or solved for the missing side, and the result comes back through lstar_from_y.
 * foreground_tone runs both searches and measures the tones they give before it chooses. The
 * searches report failure as -1, which a caller must test before using the value as a tone.
 */
#include "accel/palette/colour/contrast.h"

#include <algorithm>
#include <cmath>

#include "accel/palette/colour/hct.h"

namespace accel::colour {

double Curve::get(double level) const {
  if (level <= -1.0) return low;
  if (level < 0.0) {
    double x = level + 1.0;
    return x * normal + (1.0 - x) * low;
  }
  if (level < 0.5) {
    double x = level * 2.0;
    return x * medium + (1.0 - x) * normal;
  }
  if (level < 1.0) {
    double x = (level - 0.5) * 2.0;
    return x * high + (1.0 - x) * medium;
  }
  // NaN fails every comparison above and ends here too.
  return high;
}

namespace {

double ratio_of_ys(double y1, double y2) { return (std::max(y1, y2) + 5.0) / (std::min(y1, y2) + 5.0); }

}  // namespace

double ratio_of_tones(double a, double b) {
  a = std::clamp(a, 0.0, 100.0);
  b = std::clamp(b, 0.0, 100.0);
  return ratio_of_ys(y_from_lstar(a), y_from_lstar(b));
}

double lighter(double tone, double ratio) {
  if (tone < 0.0 || tone > 100.0) return -1.0;
  double dark_y = y_from_lstar(tone);
  double light_y = ratio * (dark_y + 5.0) - 5.0;
  double real = ratio_of_ys(light_y, dark_y);
  if (real < ratio && std::fabs(real - ratio) > 0.04) return -1.0;
  // The extra 0.4 puts the tone past the exact solution: tone 0 at ratio 3 needs Y 10, which is
  // tone 37.84, and yields 38.24.
  double v = lstar_from_y(light_y) + 0.4;
  if (v < 0 || v > 100) return -1.0;
  return v;
}

double darker(double tone, double ratio) {
  if (tone < 0.0 || tone > 100.0) return -1.0;
  double light_y = y_from_lstar(tone);
  double dark_y = (light_y + 5.0) / ratio - 5.0;
  double real = ratio_of_ys(light_y, dark_y);
  if (real < ratio && std::fabs(real - ratio) > 0.04) return -1.0;
  double v = lstar_from_y(dark_y) - 0.4;
  if (v < 0 || v > 100) return -1.0;
  return v;
}

double foreground_tone(double background, double ratio) {
  double lt = lighter(background, ratio);
  if (lt < 0) lt = 100.0;
  double dt = darker(background, ratio);
  if (dt < 0) dt = 0.0;
  double lr = ratio_of_tones(lt, background);
  double dr = ratio_of_tones(dt, background);
  if (round_half_even(background) < 60) {
    // When both sides miss the ratio and lie within 0.1 of each other, light wins even if dark is
    // slightly better.
    bool negligible = std::fabs(lr - dr) < 0.1 && lr < ratio && dr < ratio;
    return lr >= ratio || lr >= dr || negligible ? lt : dt;
  }
  return dr >= ratio || dr >= lr ? dt : lt;
}

}  // namespace accel::colour
