/*
 * Turns a JSON object of colour roles into an ordered list of CSS properties. build_palette
 * lower-cases the role texts, checks that the required ones exist and use only colour-notation
 * characters, then derives shades through mix, rgba and adjust_lightness, which all parse with
 * hex_to_rgb. Errors travel up as pyrt::Exc values and the first one ends the build, so statement
 * order decides which error a caller sees. Roles that are merely copied are not parsed as hex;
 * roles used in arithmetic must be.
 */
#include "accel/theming/system24/palette.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>

#include "accel/niri/keybinds/text.h"
#include "accel/runtime/py/py.h"
#include "accel/runtime/pyrt/text.h"

namespace accel::system24 {

namespace {

// s[start:start + 2] counted in code points, as the script sliced it.
std::string slice2(std::string_view s, std::size_t start) {
  std::size_t i = 0, index = 0;
  std::string out;
  while (i < s.size()) {
    char32_t cp = 0;
    std::size_t n = py::decode_utf8_at(s, i, cp);
    // If the decoder reports zero bytes, i would stand still and the loop would not end, so such a
    // byte counts as one code point.
    if (n == 0) n = 1;
    if (index >= start && index < start + 2) out.append(s.substr(i, n));
    ++index;
    i += n;
  }
  return out;
}

std::string hex_text(long long r, long long g, long long b) {
  // Clamping holds each channel to two hex digits, so the seven characters and the terminator fill
  // buf exactly.
  auto ch = [](long long v) { return static_cast<unsigned>(std::clamp(v, 0LL, 255LL)); };
  char buf[8];
  std::snprintf(buf, sizeof buf, "#%02x%02x%02x", ch(r), ch(g), ch(b));
  return buf;
}

// floor(x + 0.5) of a channel, as the script rounded.
long long rounded(double x) { return static_cast<long long>(std::floor(x + 0.5)); }

// fmod keeps the sign of its dividend, so a negative hue is moved up by one: -0.25 becomes 0.75.
double mod1(double x) {
  double r = std::fmod(x, 1.0);
  if (r < 0) r += 1.0;
  return r;
}

// One channel of the HLS to RGB conversion: it climbs from m1 to m2 over the first sixth of the
// hue circle, holds m2 up to a half, falls back by two thirds and then stays at m1. With m1 0.2,
// m2 0.8 and hue 1/12 the result is 0.5.
double hls_value(double m1, double m2, double hue) {
  hue = mod1(hue);
  if (hue < 1.0 / 6.0) return m1 + (m2 - m1) * hue * 6.0;
  if (hue < 0.5) return m2;
  if (hue < 2.0 / 3.0) return m1 + (m2 - m1) * (2.0 / 3.0 - hue) * 6.0;
  return m1;
}

}  // namespace

std::expected<std::array<long long, 3>, pyrt::Exc> hex_to_rgb(std::string_view colour) {
  while (colour.starts_with('#')) colour.remove_prefix(1);
  std::array<long long, 3> rgb{};
  for (std::size_t k = 0; k < 3; ++k) {
    // A short text gives short or empty slices: "#abc" yields "ab", "c" and "", and the empty one
    // fails in int16. Text after the sixth code point is ignored.
    auto v = pyrt::int16(slice2(colour, 2 * k));
    if (!v) return std::unexpected(std::move(v.error()));
    rgb[k] = *v;
  }
  return rgb;
}

// t is the weight of b, so 0 gives a and 1 gives b. When both colours are bad, the error of a is
// the one returned.
std::expected<std::string, pyrt::Exc> mix(std::string_view a, std::string_view b, double t) {
  auto x = hex_to_rgb(a);
  if (!x) return std::unexpected(std::move(x.error()));
  auto y = hex_to_rgb(b);
  if (!y) return std::unexpected(std::move(y.error()));
  long long c[3];
  for (int k = 0; k < 3; ++k)
    c[k] = rounded(static_cast<double>((*y)[k]) * t + static_cast<double>((*x)[k]) * (1 - t));
  return hex_text(c[0], c[1], c[2]);
}

// A trailing alpha pair in the colour has no effect: "#abcdef00" with 0.5 gives "rgba(171, 205,
// 239, 0.50)".
std::expected<std::string, pyrt::Exc> rgba(std::string_view colour, double alpha) {
  auto c = hex_to_rgb(colour);
  if (!c) return std::unexpected(std::move(c.error()));
  char a[64];
  std::snprintf(a, sizeof a, "%.2f", alpha);
  return "rgba(" + std::to_string((*c)[0]) + ", " + std::to_string((*c)[1]) + ", " + std::to_string((*c)[2]) + ", " +
         a + ")";
}

// Converts to HLS, shifts the lightness and converts back with hue and saturation unchanged.
// "#ff0000" by 0.1 has l 0.5 and s 1, so l2 is 0.6, m2 is 1 and m1 is 0.2, which gives "#ff3333".
std::expected<std::string, pyrt::Exc> adjust_lightness(std::string_view colour, double amount) {
  auto c = hex_to_rgb(colour);
  if (!c) return std::unexpected(std::move(c.error()));
  const double r = static_cast<double>((*c)[0]) / 255.0, g = static_cast<double>((*c)[1]) / 255.0,
               b = static_cast<double>((*c)[2]) / 255.0;
  const double mx = std::max({r, g, b}), mn = std::min({r, g, b});
  const double l = (mx + mn) / 2.0;
  double h = 0, s = 0;
  // A grey has mn equal to mx; skipping the block avoids a division by zero and leaves s at 0,
  // which selects the grey branch below.
  if (mn != mx) {
    // The divisor is the widest channel spread possible at this lightness, so s reaches 1 for a
    // fully saturated colour.
    s = l <= 0.5 ? (mx - mn) / (mx + mn) : (mx - mn) / (2.0 - mx - mn);
    const double rc = (mx - r) / (mx - mn), gc = (mx - g) / (mx - mn), bc = (mx - b) / (mx - mn);
    // The largest channel picks the base 0, 2 or 4 on a circle of six, and the other two shift it
    // by at most one.
    if (r == mx) h = bc - gc;
    else if (g == mx) h = 2.0 + rc - bc;
    else h = 4.0 + gc - rc;
    // With red largest the hue can be negative: "#ff00ff" gives -1/6, which wraps to 5/6.
    h = mod1(h / 6.0);
  }
  const double l2 = std::min(1.0, std::max(0.0, l + amount));
  double out[3];
  if (s == 0) {
    out[0] = out[1] = out[2] = l2;
  } else {
    // m2 and m1 become the highest and lowest channel, with l2 as their mean: l2 0.6 and s 0.5
    // give 0.8 and 0.4.
    const double m2 = l2 <= 0.5 ? l2 * (1.0 + s) : l2 + s - l2 * s;
    const double m1 = 2.0 * l2 - m2;
    // The three channels read the same curve a third of the circle apart; hls_value wraps hues
    // outside 0..1.
    out[0] = hls_value(m1, m2, h + 1.0 / 3.0);
    out[1] = hls_value(m1, m2, h);
    out[2] = hls_value(m1, m2, h - 1.0 / 3.0);
  }
  return hex_text(rounded(out[0] * 255.0), rounded(out[1] * 255.0), rounded(out[2] * 255.0));
}

namespace {

// percent is the share of transparent in the mix, so 90 leaves a tenth of the colour at the start
// of the fade.
std::string gradient(std::string_view c, int percent) {
  return "linear-gradient(to right, color-mix(in hsl, " + std::string(c) + ", transparent " + std::to_string(percent) +
         "%) 40%, transparent)";
}

// Only what colour notations are made of: a role text is copied into the
// style sheet as it is, so anything else could close the rule and add
// rules or remote fetches of its own.
bool safe_colour_text(std::string_view text) {
  // The check goes by bytes, so a non-ASCII letter fails on its first byte. An empty text passes.
  for (unsigned char c : text) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ' ||
              c == '\t' || c == '#' || c == '(' || c == ')' || c == ',' || c == '.' || c == '%' || c == '-';
    if (!ok) return false;
  }
  return true;
}

struct Builder {
  Palette out;
  void set(std::string_view name, std::string value) {
    for (auto& [n, v] : out)
      if (n == name) {
        v = std::move(value);
        return;
      }
    out.emplace_back(std::string(name), std::move(value));
  }
};

}  // namespace

// Expands to several statements and declares var in the current scope, so it needs a braced block
// around it. var is the expected itself and is dereferenced afterwards.
#define TRY(var, expr)       \
  auto var = (expr);         \
  if (!var) return std::unexpected(std::move(var.error()))

std::expected<Palette, pyrt::Exc> build_palette(const py::Json& doc) {
  if (!doc.is_object())
    return std::unexpected(pyrt::exc("AttributeError", "'" + std::string(doc.type_name()) + "' object has no attribute 'items'"));
  std::vector<std::pair<std::string, std::string>> table;
  // Every member must be text, even one that no role uses, or the whole build fails.
  for (const py::Entry& e : doc.entries()) {
    if (!e.value.is_str()) {
      std::string_view type = e.value.is_object() ? "dict" : e.value.type_name();
      return std::unexpected(pyrt::exc("AttributeError", "'" + std::string(type) + "' object has no attribute 'lower'"));
    }
    // Folding comes before the checks, so both the properties and the error messages show lower
    // case.
    std::string lower = keybinds::lower(e.value.str());
    auto it = std::find_if(table.begin(), table.end(), [&](const auto& p) { return p.first == e.key; });
    // A key that comes twice keeps its first place but takes the later value.
    if (it != table.end()) it->second = std::move(lower);
    else table.emplace_back(e.key, std::move(lower));
  }
  auto find = [&](std::string_view name) -> const std::string* {
    for (const auto& [k, v] : table)
      if (k == name) return &v;
    return nullptr;
  };

  // The order matters twice: it decides which absent role is reported first, and the references
  // below pick roles by index.
  static constexpr std::string_view kRequired[] = {
      "primary", "secondary", "tertiary", "error", "surface", "surface_container_low", "surface_container",
      "surface_container_high", "surface_container_highest", "outline", "on_surface", "on_surface_variant",
      "on_primary"};
  std::string role[std::size(kRequired)];
  for (std::size_t i = 0; i < std::size(kRequired); ++i) {
    const std::string* v = find(kRequired[i]);
    if (!v) return std::unexpected(pyrt::exc("KeyError", pyrt::repr_str(kRequired[i])));
    role[i] = *v;
  }
  auto optional = [&](std::string_view name) -> std::optional<std::string> {
    const std::string* v = find(name);
    // An empty optional role counts as absent, so "success": "" falls back to the tertiary colour.
    if (!v || v->empty()) return std::nullopt;
    return *v;
  };
  const std::optional<std::string> success_role = optional("success"), warning_role = optional("app_warning"),
                                   error_fill = optional("error_fill");
  // The character checks run before any arithmetic, so a forbidden character is reported ahead of
  // a hex error in another role.
  for (std::size_t i = 0; i < std::size(kRequired); ++i)
    if (!safe_colour_text(role[i]))
      return std::unexpected(pyrt::exc("ValueError", "unsafe colour value for " + std::string(kRequired[i]) + ": " +
                                                         pyrt::repr_str(role[i])));
  for (auto [name, value] : {std::pair{"success", &success_role}, std::pair{"app_warning", &warning_role},
                             std::pair{"error_fill", &error_fill}})
    if (*value && !safe_colour_text(**value))
      return std::unexpected(
          pyrt::exc("ValueError", "unsafe colour value for " + std::string(name) + ": " + pyrt::repr_str(**value)));

  const std::string &P = role[0], &S = role[1], &T = role[2], &E = role[3], &surface = role[4], &low = role[5],
                    &container = role[6], &high = role[7], &highest = role[8], &O = role[9], &OS = role[10],
                    &OSV = role[11], &on_primary = role[12];
  const std::string success = success_role ? *success_role : T;
  std::string warning;
  // With app_warning given, the tertiary colour is not parsed here; with success given as well, it
  // is not parsed at all.
  if (warning_role) {
    warning = *warning_role;
  } else {
    TRY(w, mix(P, T, 0.3));
    warning = std::move(*w);
  }

  Builder b;
  b.set("--colors", "on");
  b.set("--text-0", on_primary);
  b.set("--text-1", OS);
  TRY(text2, mix(OS, OSV, 0.2));
  b.set("--text-2", *text2);
  TRY(text3, mix(OS, OSV, 0.4));
  b.set("--text-3", *text3);
  b.set("--text-4", OSV);
  b.set("--text-5", O);
  b.set("--bg-4", surface);
  b.set("--bg-3", low);
  b.set("--bg-2", container);
  b.set("--bg-1", high);
  b.set("--bg-floating", highest);
  struct Alpha {
    std::string_view name;
    const std::string* colour;
    double alpha;
  };
  for (const Alpha& a : {Alpha{"--hover", &P, 0.1}, Alpha{"--active", &P, 0.2}, Alpha{"--active-2", &P, 0.3},
                         Alpha{"--message-hover", &P, 0.08}}) {
    TRY(v, rgba(*a.colour, a.alpha));
    b.set(a.name, std::move(*v));
  }
  TRY(accent1, adjust_lightness(P, 0.1));
  b.set("--accent-1", *accent1);
  b.set("--accent-2", P);
  for (auto [name, amount] : {std::pair{"--accent-3", -0.05}, std::pair{"--accent-4", -0.1},
                              std::pair{"--accent-5", -0.15}}) {
    TRY(v, adjust_lightness(P, amount));
    b.set(name, std::move(*v));
  }
  // error_fill replaces the primary here and the error role in the red ramp, while --dnd keeps the
  // error role.
  b.set("--accent-new", error_fill ? *error_fill : P);
  b.set("--mention", gradient(P, 90));
  b.set("--mention-hover", gradient(P, 95));
  b.set("--reply", gradient(OSV, 90));
  b.set("--reply-hover", gradient(OSV, 95));
  b.set("--online", success);
  b.set("--dnd", E);
  b.set("--idle", S);
  TRY(streaming, adjust_lightness(S, 0.1));
  b.set("--streaming", *streaming);
  b.set("--offline", OSV);
  TRY(border_light, rgba(O, 0.12));
  b.set("--border-light", *border_light);
  TRY(border, rgba(O, 0.22));
  b.set("--border", *border);
  // The outline moves 35% of the way to the primary before the alpha is added.
  TRY(hover_mix, mix(O, P, 0.35));
  TRY(border_hover, rgba(*hover_mix, 0.5));
  b.set("--border-hover", *border_hover);
  TRY(button_border, rgba(O, 0.16));
  b.set("--button-border", *button_border);

  const std::string red = error_fill ? *error_fill : E;
  TRY(purple, mix(P, S, 0.5));
  TRY(orange, mix(P, E, 0.3));
  using Family = std::pair<const char*, const std::string*>;
  // Five steps per family: 1 and 2 lighter, 3 the base as it stands, 4 and 5 darker. The base must
  // still parse as hex, so a success of "rgb(1, 2, 3)" passes the character check and fails here.
  for (auto [family, base] : {Family{"red", &red}, Family{"green", &success}, Family{"blue", &S},
                              Family{"yellow", &warning}, Family{"purple", &*purple}, Family{"orange", &*orange}}) {
    const std::string prefix = "--" + std::string(family) + "-";
    TRY(l1, adjust_lightness(*base, 0.15));
    TRY(l2, adjust_lightness(*base, 0.08));
    TRY(l4, adjust_lightness(*base, -0.08));
    TRY(l5, adjust_lightness(*base, -0.15));
    b.set(prefix + "1", std::move(*l1));
    b.set(prefix + "2", std::move(*l2));
    b.set(prefix + "3", *base);
    b.set(prefix + "4", std::move(*l4));
    b.set(prefix + "5", std::move(*l5));
  }
  for (auto [name, amount] : {std::pair{"--brand-360", 0.08}, std::pair{"--brand-400", 0.04}}) {
    TRY(v, adjust_lightness(P, amount));
    b.set(name, std::move(*v));
  }
  b.set("--brand-500", P);
  for (auto [name, amount] : {std::pair{"--brand-560", -0.06}, std::pair{"--brand-600", -0.12}}) {
    TRY(v, adjust_lightness(P, amount));
    b.set(name, std::move(*v));
  }
  // out is a member, which a plain return would copy; the move hands over the vector.
  return std::move(b.out);
}

#undef TRY

}  // namespace accel::system24
