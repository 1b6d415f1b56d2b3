/*
 * Parses and mixes colour texts, adjusts hue, tone and contrast on packed ARGB values, and turns
 * failed file reads into Python-style tracebacks. The functions that take colour texts give up at
 * the first part that does not parse, while those on ARGB values have no failure result.
 * readable_hex and ensure_role_contrast both lead into ensure_contrast, which measures with
 * contrast_ratio and runs find_tone_for_contrast at most twice. Reading and reporting are separate
 * steps: read_text prints nothing and returns a ReadFailure, which the caller hands to read_error
 * when it wants the traceback.
 */
#include "accel/palette/material/routines.h"

#include <algorithm>
#include <cmath>
#include <system_error>

#include "accel/palette/material/colour_text.h"
#include "accel/palette/material/script_text.h"
#include "accel/runtime/py/py.h"
#include "accel/runtime/pyrt/exc.h"
#include "accel/runtime/pyrt/fileio.h"
#include "accel/runtime/pyrt/text.h"

namespace accel::material::script {

using colour::Hct;

namespace {

// Undoes the sRGB curve for one channel byte: 10 gives 0.0392 and takes the linear branch, 11
// gives 0.0431 and takes the power branch.
double channel_luminance(std::uint32_t argb, int shift) {
  double c = static_cast<double>((argb >> shift) & 0xFF) / 255.0;
  return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

double luminance(std::uint32_t argb) {
  return 0.2126 * channel_luminance(argb, 16) + 0.7152 * channel_luminance(argb, 8) +
         0.0722 * channel_luminance(argb, 0);
}

}  // namespace

std::optional<Hct> hct_of(std::string_view text) {
  auto argb = hex_to_argb(text);
  if (!argb) return std::nullopt;
  return Hct::from_int(*argb);
}

std::optional<std::string> mix_hex(std::string_view a, std::string_view b, double t) {
  // hex_to_argb of the first seven characters reads exactly [1:3], [3:5]
  // and [5:7], with the script's error for the first part that fails.
  auto av = hex_to_argb(py_slice(a, 0, 7));
  // Returning before b is parsed keeps it to one traceback when both texts are bad.
  if (!av) return std::nullopt;
  auto bv = hex_to_argb(py_slice(b, 0, 7));
  if (!bv) return std::nullopt;
  std::string out = "#";
  for (int shift : {16, 8, 0}) {
    double ac = static_cast<double>((*av >> shift) & 0xFF);
    double bc = static_cast<double>((*bv >> shift) & 0xFF);
    // t is the weight of a: bytes 0xFF in a and 0x00 in b at t = 0.25 give 63.75, which rounds to
    // 64 and prints as "40".
    double mixed = colour::round_half_even(bc * (1 - t) + ac * t);
    out += py_hex2(static_cast<std::int64_t>(mixed));
  }
  return out;
}

std::optional<std::string> readable_hex(std::string_view fg, std::string_view bg, double minimum) {
  auto f = hex_to_argb(fg);
  if (!f) return std::nullopt;
  auto b = hex_to_argb(bg);
  if (!b) return std::nullopt;
  bool lighter = Hct::from_int(*b).tone < 50;
  return rgb_hex(ensure_contrast(*f, *b, lighter, std::nullopt, minimum));
}

std::optional<HexVal> hex_val(std::string_view text) {
  HexVal v;
  v.hex = std::string(text);
  std::string_view stripped = text;
  while (stripped.starts_with('#')) stripped.remove_prefix(1);
  v.hex_stripped = std::string(stripped);
  // Offsets count from after the stripped "#" characters. A short text such as "#ff" yields an
  // empty second slice, which fails to parse; characters past the sixth stay in hex_stripped but
  // do not reach rgb.
  for (std::size_t at : {0u, 2u, 4u}) {
    auto n = pyrt::int16(py::strip(py_slice(stripped, at, at + 2)));
    if (!n) {
      raise("ValueError", "invalid literal for int() with base 16");
      return std::nullopt;
    }
    if (at > 0) v.rgb += ", ";
    v.rgb += std::to_string(*n);
  }
  return v;
}

std::uint32_t harmonize(std::uint32_t colour, std::uint32_t target, double threshold, double amount) {
  Hct from = Hct::from_int(colour);
  Hct to = Hct::from_int(target);
  // The shorter way round the circle: hues 350 and 20 differ by 330, and 180 - |330 - 180| gives
  // 30.
  double d = 180.0 - std::fabs(std::fabs(from.hue - to.hue) - 180.0);
  double wanted = d * amount;
  double r = threshold < wanted ? threshold : wanted;  // Python's min()
  // The sign picks the shorter direction: from 350 to 20 the wrapped difference is 30, so the hue
  // increases; from 20 to 350 it is 330, so it decreases. Exactly 180 increases.
  double rotation = colour::sanitize_degrees(to.hue - from.hue) <= 180.0 ? r : -r;
  double hue = colour::sanitize_degrees(from.hue + rotation);
  return Hct::from_hct(hue, from.chroma, from.tone).argb;
}

OsError OsError::from_errno(int errnum) { return OsError{errnum, std::generic_category().message(errnum)}; }

std::expected<std::string, ReadFailure> read_text(std::string_view path) {
  auto data = pyrt::read_file(std::string(path));
  if (!data) return std::unexpected(ReadFailure{false, OsError::from_errno(data.error())});
  // The OsError stays at error number 0 on this path, so not_utf8 has to be tested before the
  // errno is used.
  if (py::first_invalid_utf8(*data)) return std::unexpected(ReadFailure{true, {}});
  return pyrt::universal_newlines(std::move(*data));
}

void os_error(const OsError& error, std::string_view path) {
  raise(pyrt::os_exc_type(error.errnum),
        "[Errno " + std::to_string(error.errnum) + "] " + error.text + ": " + py_repr_str(path));
}

void read_error(const ReadFailure& failure, std::string_view path) {
  if (failure.not_utf8)
    raise("UnicodeDecodeError", "'utf-8' codec can't decode");
  else
    os_error(failure.os, path);
}

std::string field(const py::Json& value, std::string_view key) {
  if (!value.is_object()) return {};
  const py::Json* member = value.get(key);
  if (!member || !member->is_str()) return {};
  return member->str();
}

double contrast_ratio(std::uint32_t a, std::uint32_t b) {
  double la = luminance(a);
  double lb = luminance(b);
  // Ordering by luminance makes the result independent of argument order, and the 0.05 keeps the
  // divisor above zero: white against black is 1.05 / 0.05 = 21.
  return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

ToneSearch find_tone_for_contrast(std::uint32_t background, bool lighter, double hue, double chroma, double start,
                                  double target, double minimum) {
  double span = std::fabs(target - start);
  // A NaN cannot be converted to the integer budget below; a span of 0 still allows two
  // evaluations.
  if (std::isnan(span)) span = 0;
  // Tones lie in 0..100; the bound only keeps a wild target from
  // overflowing the count.
  span = std::min(span, 1e6);
  // Four steps per unit of tone, plus two: 20 to 88 gives 274, enough for the 273 tones including
  // both ends.
  long budget = static_cast<long>(std::ceil(span * 4)) + 2;

  Hct best = Hct::from_hct(hue, chroma, std::clamp(start, 0.0, 100.0));
  double best_ratio = contrast_ratio(best.argb, background);
  double best_tone = start;

  double t = start;
  for (long i = 0; i < budget; ++i) {
    double tone = std::clamp(t, 0.0, 100.0);
    Hct c = Hct::from_hct(hue, chroma, tone);
    double r = contrast_ratio(c.argb, background);
    // Strictly greater, so on a tie the colour met earlier in the walk stays.
    if (r > best_ratio) {
      best = c;
      best_tone = tone;
    }
    if (r >= minimum) return ToneSearch{tone, c.argb, true, r};
    best_ratio = std::max(best_ratio, r);
    // The end test looks at the clamped tone while t moves towards the raw target. With start 1
    // and target -50 the tone stays at 0 and never reaches the target, so the budget of 206 ends
    // the loop. A start already past the target gets a single evaluation.
    if (lighter) {
      if (tone >= target) break;
      t = std::min(target, t + 0.25);
    } else {
      if (tone <= target) break;
      t = std::max(target, t - 0.25);
    }
  }
  return ToneSearch{best_tone, best.argb, false, best_ratio};
}

std::uint32_t ensure_contrast(std::uint32_t colour, std::uint32_t background, bool lighter,
                              std::optional<double> target, double minimum) {
  if (contrast_ratio(colour, background) >= minimum) return colour;
  Hct h = Hct::from_int(colour);
  double goal = target ? *target : (lighter ? 88.0 : 20.0);
  ToneSearch r = find_tone_for_contrast(background, lighter, h.hue, h.chroma, h.tone, goal, minimum);
  double moved = std::fabs(r.tone - h.tone);
  if (moved <= 10) return r.colour;

  // A long walk in tone washes the colour out; give some chroma back.
  double boosted = std::min(h.chroma * (1 + std::min((moved - 10) / 50, 0.4)), 80.0);
  if (r.met) {
    Hct c2 = Hct::from_hct(h.hue, boosted, r.tone);
    // Changing the chroma can change the ratio, so the boosted colour is measured again before it
    // is accepted.
    if (contrast_ratio(c2.argb, background) >= minimum) return c2.argb;
    ToneSearch again = find_tone_for_contrast(background, lighter, h.hue, boosted, r.tone, goal, minimum);
    // r.colour already meets the minimum, so it is the fallback when the boosted walk does not.
    return again.met ? again.colour : r.colour;
  }
  ToneSearch again = find_tone_for_contrast(background, lighter, h.hue, boosted, r.tone, goal, minimum);
  return again.ratio > r.ratio ? again.colour : r.colour;
}

bool ensure_role_contrast(Dict& roles, std::string_view key, std::uint32_t background, bool lighter, double target,
                          double minimum) {
  const std::string* value = roles.get(key);
  if (!value) return true;
  auto c = hex_to_argb(*value);
  if (!c) return false;
  // The role is rewritten even when its contrast already suffices, so its text ends up in the form
  // rgb_hex gives. This must follow the parse, because value points to the dictionary's own text.
  roles.set(key, rgb_hex(ensure_contrast(*c, background, lighter, target, minimum)));
  return true;
}

}  // namespace accel::material::script
