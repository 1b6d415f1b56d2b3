/*
 * Reads colour dictionaries from an SCSS or a JSON file and does the arithmetic on their values.
 * Colour texts go through channels, which cuts them into three numbers; lum turns those into a
 * luminance for contrast, while blend_hex mixes two sets of them and prints the result with hex2.
 * derive joins these steps to fill in two colours a dictionary may lack. Failures travel back as
 * Exc values carrying Python exception names, so the order of the checks decides which error a
 * caller sees.
 */
#include "accel/theming/terminals/colours.h"

#include <cmath>
#include <limits>
#include <vector>

#include "accel/runtime/py/py.h"
#include "accel/runtime/pyrt/files.h"
#include "accel/runtime/pyrt/re.h"
#include "accel/runtime/pyrt/text.h"
#include "base/output.h"

namespace accel::terminals {

namespace {

// Leading "#" removed, then the characters at 0-1, 2-3 and 4-5 (fewer
// where the text is short), each as int(…, 16), in red, green, blue order.
std::expected<void, Exc> channels(const std::string& text, std::int64_t out[3]) {
  std::string_view s = text;
  while (!s.empty() && s.front() == '#') s.remove_prefix(1);
  // Byte offsets of the first seven character boundaries.
  std::vector<std::size_t> at;
  std::size_t i = 0;
  // Once the text has run out the same offset is pushed again, so short texts yield short or empty
  // pieces: "abc" gives the boundaries 0, 1, 2, 3, 3, 3, 3 and the pieces "ab", "c" and "".
  while (at.size() < 7) {
    at.push_back(i);
    if (i >= s.size()) continue;
    char32_t cp = 0;
    std::size_t n = py::decode_utf8_at(s, i, cp);
    i += n ? n : 1;
  }
  for (int c = 0; c < 3; ++c) {
    std::size_t from = at[2 * static_cast<std::size_t>(c)], to = at[2 * static_cast<std::size_t>(c) + 2];
    auto v = pyrt::int16(s.substr(std::min(from, s.size()), to - from));
    if (!v) return std::unexpected(std::move(v.error()));
    out[c] = *v;
  }
  return {};
}

double linear(std::int64_t v) {
  double c = static_cast<double>(v) / 255.0;
  // Channels up to 10 (10 / 255 = 0.0392) take the straight segment and 11 upwards the power
  // curve. Negative channels take the straight one too, so pow gets no negative base.
  return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

std::int64_t truncate(double x) {
  if (std::isnan(x)) return 0;
  // Casting NaN or a double outside the integer's range is undefined, hence the tests before the
  // cast. This constant rounds to 2^63 as a double, the first value that no longer fits, so >= is
  // needed.
  if (x >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
  if (x <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(x);
}

bool unsafe(std::string_view text) {
  for (unsigned char c : text)
    if (c < 0x20 || c == 0x7f || c == '\'' || c == '"' || c == '\\') return true;
  return false;
}

}  // namespace

std::expected<Dict, Exc> scss_colors(std::string_view path) {
  Dict out;
  auto text = pyrt::read_input_text(path, kInputCap);
  if (!text) {
    if (text.error().type == "FileNotFoundError") {
      base::err("Error: Could not find " + std::string(path) + "\n");
      return std::unexpected(pyrt::exc("SystemExit", "1"));
    }
    return std::unexpected(std::move(text.error()));
  }
  static const pyrt::Regex kVar = pyrt::re(R"(^\$(\w+):\s*(#[A-Fa-f0-9]{6});)");
  std::string_view rest = *text;
  while (!rest.empty()) {
    std::size_t nl = rest.find('\n');
    // The newline stays in the piece, so a blank line still has length and the loop moves on.
    std::string_view piece = nl == std::string_view::npos ? rest : rest.substr(0, nl + 1);
    rest.remove_prefix(piece.size());
    std::string_view line = py::strip(piece);
    if (auto m = kVar.search(line)) out.set(std::string(*m->group(1)), Json(std::string(*m->group(2))));
  }
  return out;
}

std::expected<Dict, Exc> load_json_colors(std::string_view path) {
  auto doc = pyrt::json_load_input(path, kInputCap);
  if (!doc) {
    if (doc.error().type == "FileNotFoundError") return Dict{};
    return std::unexpected(std::move(doc.error()));
  }
  auto all = Dict::from_json(std::move(*doc));
  if (!all) return std::unexpected(std::move(all.error()));
  Dict out;
  // Repeated keys were folded before this filter, so a key whose last value is a number is dropped
  // even if an earlier value was a string.
  for (const auto& e : all->entries())
    if (e.value.is_str()) out.set(e.key, e.value);
  return out;
}

std::expected<double, Exc> lum(const Json& colour) {
  auto text = pyrt::as_str(colour, "lstrip");
  if (!text) return std::unexpected(std::move(text.error()));
  std::int64_t rgb[3];
  if (auto ok = channels(*text, rgb); !ok) return std::unexpected(std::move(ok.error()));
  return 0.2126 * linear(rgb[0]) + 0.7152 * linear(rgb[1]) + 0.0722 * linear(rgb[2]);
}

// The larger luminance goes on top, so the argument order does not matter. The 0.05 keeps black
// from dividing by zero: white on black is 1.05 / 0.05 = 21.
double contrast(double l1, double l2) { return (std::max(l1, l2) + 0.05) / (std::min(l1, l2) + 0.05); }

std::expected<std::string, Exc> blend_hex(const Json& a, const Json& b, double t) {
  auto ta = pyrt::as_str(a, "lstrip");
  if (!ta) return std::unexpected(std::move(ta.error()));
  // Written as a negated comparison because NaN fails every comparison and so lands on 1 here.
  if (!(t < 1.0)) t = 1.0;
  if (!(t > 0.0)) t = 0.0;
  // Both types are checked before either text is parsed: "red" with the number 1.5 reports the
  // type of b, not the digits of a.
  auto tb = pyrt::as_str(b, "lstrip");
  if (!tb) return std::unexpected(std::move(tb.error()));
  std::int64_t ca[3], cb[3];
  if (auto ok = channels(*ta, ca); !ok) return std::unexpected(std::move(ok.error()));
  if (auto ok = channels(*tb, cb); !ok) return std::unexpected(std::move(ok.error()));
  std::string out = "#";
  for (int c = 0; c < 3; ++c) {
    double v = static_cast<double>(ca[c]) + static_cast<double>(cb[c] - ca[c]) * t;
    out += hex2(truncate(v));
  }
  return out;
}

std::string hex2(std::int64_t n) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  bool negative = n < 0;
  // Negating in unsigned arithmetic also works for the smallest int64, whose magnitude has no
  // signed form.
  std::uint64_t m = negative ? static_cast<std::uint64_t>(0) - static_cast<std::uint64_t>(n) : static_cast<std::uint64_t>(n);
  std::string digits;
  do {
    digits.insert(digits.begin(), kDigits[m & 15]);
    m >>= 4;
  } while (m != 0);
  // The sign counts towards the width of two, so -5 is "-5" without a zero.
  if (negative) return "-" + digits;
  if (digits.size() < 2) digits.insert(digits.begin(), '0');
  return digits;
}

std::expected<void, Exc> derive(Dict& colours) {
  Json bg = colours.get_or("term0", Json("#282828"));
  Json fg = colours.get_or("term15", Json("#EBDBB2"));
  Json accent = colours.get_or("primary", Json("#458588"));
  double t = 0.35;
  for (;;) {
    auto sel = blend_hex(bg, accent, t);
    if (!sel) return std::unexpected(std::move(sel.error()));
    auto lf = lum(fg);
    if (!lf) return std::unexpected(std::move(lf.error()));
    auto ls = lum(Json(*sel));
    if (!ls) return std::unexpected(std::move(ls.error()));
    if (contrast(*lf, *ls) >= 4.5) break;
    t += -0.03;
    // When no ratio above 0.05 reaches 4.5, the loop ends with a t whose blend was not tested, and
    // that blend becomes the selection.
    if (!(t > 0.05)) break;
  }
  auto selection = blend_hex(bg, accent, t);
  if (!selection) return std::unexpected(std::move(selection.error()));
  if (!colours.get("selectionBg")) colours.set("selectionBg", Json(std::move(*selection)));
  // The loop has already parsed bg and fg, so a bad colour fails before either key is set.
  auto tab = blend_hex(bg, fg, 0.06);
  if (!tab) return std::unexpected(std::move(tab.error()));
  if (!colours.get("tabInactiveBg")) colours.set("tabInactiveBg", Json(std::move(*tab)));
  return {};
}

std::expected<void, Exc> check_colours(const Dict& colours, std::initializer_list<std::string_view> keys) {
  for (std::string_view key : keys) {
    const Json* v = colours.get(key);
    if (!v) continue;
    std::string text = pyrt::str_of(*v);
    if (unsafe(text))
      return std::unexpected(
          pyrt::exc("ValueError", "unsafe colour value for " + std::string(key) + ": " + pyrt::repr_str(text)));
  }
  return {};
}

std::expected<void, Exc> check_terminal_colours(const Dict& colours, std::initializer_list<std::string_view> extra) {
  // The sixteen terminal keys come first, so their errors win over those of the extra keys.
  for (std::string_view key : kTermKeys)
    if (auto ok = check_colours(colours, {key}); !ok) return ok;
  return check_colours(colours, extra);
}

}  // namespace accel::terminals
