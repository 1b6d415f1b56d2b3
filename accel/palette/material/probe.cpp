/*
 * Picks a subcommand by the first argument and hands it the remaining ones; a missing or unknown
 * word returns 2. The handlers share one signature, so the table can mix those defined here with
 * the image ones. The handlers here skip arguments that do not parse, gather their lines in one
 * string and write it once at the end. Skipped values therefore shorten the output without
 * changing the return code.
 */
#include "accel/palette/material/probe.h"

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string_view>

#include <fmt/format.h>

#include "accel/palette/colour/hct.h"
#include "accel/palette/colour/palette.h"
#include "accel/palette/material/celebi_probe.h"
#include "accel/palette/material/pixels_probe.h"
#include "accel/runtime/py/py.h"
#include "accel/palette/scheme/scheme.h"
#include "accel/palette/scheme/variant.h"
#include "base/output.h"

namespace accel::material {

using colour::Hct;
using colour::Palette;
using scheme::Scheme;
using scheme::Variant;
using scheme::all_colors;
using scheme::variant_from_scheme_name;

namespace {

using Args = std::span<const std::string>;

using py::is_digit;

// An unsigned 32-bit decimal: an optional '+', then digits only.
std::optional<std::uint32_t> parse_colour(std::string_view text) {
  if (!text.empty() && text[0] == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : text) {
    if (!is_digit(c)) return std::nullopt;
    v = v * 10 + static_cast<unsigned>(c - '0');
    // Tested after each digit, so v is at most 32 bits wide before it is multiplied and cannot
    // wrap: 4294967295 passes, 4294967296 is refused at its last digit.
    if (v > 0xffffffffull) return std::nullopt;
  }
  return static_cast<std::uint32_t>(v);
}

// Only the first text is lowered, and only its ASCII letters, so the second must be given in lower
// case.
bool equals_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char c = a[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != b[i]) return false;
  }
  return true;
}

// A real: an optional sign, then digits with an optional fraction and
// exponent, or inf / infinity / nan in any case; nothing else, no blanks.
std::optional<double> parse_real(std::string_view text) {
  std::string_view body = text;
  if (!body.empty() && (body[0] == '+' || body[0] == '-')) body.remove_prefix(1);
  bool word = equals_ignoring_case(body, "inf") || equals_ignoring_case(body, "infinity") ||
              equals_ignoring_case(body, "nan");
  if (!word && !py::is_decimal_literal(body)) return std::nullopt;
  // Converts the whole text, because the checked body has lost its sign.
  return py::parse_float(text);
}

void emit(const std::string& text) { (void)base::out(text); }

void append_hct_numbers(std::string& out, const Hct& h) {
  out += py::float_repr(h.hue);
  out += ' ';
  out += py::float_repr(h.chroma);
  out += ' ';
  out += py::float_repr(h.tone);
}

int probe_hct(Args args) {
  std::string out;
  double group[3];
  int filled = 0;
  for (const auto& a : args) {
    auto v = parse_real(a);
    // A skipped argument does not break up a group: "10 x 20 30" still gives hue 10, chroma 20,
    // tone 30. One or two numbers left over at the end print nothing.
    if (!v) continue;
    group[filled++] = *v;
    if (filled < 3) continue;
    filled = 0;
    Hct h = Hct::from_hct(group[0], group[1], group[2]);
    out += fmt::format("{} ", h.argb);
    append_hct_numbers(out, h);
    out += '\n';
  }
  emit(out);
  return 0;
}

int probe_hct_of(Args args) {
  if (args.empty()) return 2;
  std::string out;
  for (const auto& a : args) {
    auto argb = parse_colour(a);
    if (!argb) continue;
    append_hct_numbers(out, Hct::from_int(*argb));
    out += '\n';
  }
  emit(out);
  return 0;
}

int probe_scheme(Args args) {
  if (args.size() < 2) return 2;
  const Variant variant = variant_from_scheme_name(args[0]);
  // Only the exact text "1" selects dark; "true" or "01" gives the light scheme.
  const bool dark = args[1] == "1";
  static constexpr double kTones[] = {0, 4, 10, 20, 25, 30, 40, 50, 60, 70, 80, 90, 95, 98, 99, 100};
  std::string out;
  // Colours are optional: a variant and mode alone print nothing and return 0.
  for (const auto& a : args.subspan(2)) {
    auto argb = parse_colour(a);
    if (!argb) continue;
    Scheme s = Scheme::create(Hct::from_int(*argb), variant, dark);
    const char* sep = "";
    for (const Hct& c : all_colors(s)) {
      fmt::format_to(std::back_inserter(out), "{}{}", sep, c.argb);
      sep = " ";
    }
    out += " |";
    // Six palettes at 16 tones put 96 numbers after the bar, grouped by palette.
    for (std::uint8_t p = 0; p < 6; ++p) {
      const Palette& palette = s.palette(p);
      for (double tone : kTones) fmt::format_to(std::back_inserter(out), " {}", palette.get_hct(tone).argb);
    }
    out += '\n';
  }
  emit(out);
  return 0;
}

struct Subcommand {
  std::string_view word;
  int (*run)(Args rest);
};

// The image subcommands (celebi, pixels) live in files of their own.
constexpr Subcommand kSubcommands[] = {
    {"celebi", probe_celebi},
    {"hct", probe_hct},
    {"hct-of", probe_hct_of},
    {"pixels", probe_pixels},
    {"scheme", probe_scheme},
};

}  // namespace

int probe(std::span<const std::string> args) {
  if (args.empty()) return 2;
  for (const auto& sub : kSubcommands)
    if (sub.word == args[0]) return sub.run(args.subspan(1));
  return 2;
}

}  // namespace accel::material
