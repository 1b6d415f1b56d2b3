/*
 * Checks the colour arithmetic and the property table built from it. One test feeds a list of
 * colours to a Python script and compares its printed lines with adjust_lightness, rgba and mix;
 * the others pin literal values, failure texts and refused characters. shown turns a value or an
 * error into text, so both are compared by plain string equality. The build tests start from
 * kRoles and append, rename or overwrite members, relying on the later of two equal keys to win.
 */
#include "accel/theming/system24/palette.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "accel/niri/keybinds/text.h"
#include "accel/runtime/py/json.h"
#include "accel/runtime/pyrt/text.h"
#include "tests/testkit/python.h"

namespace accel::system24 {
namespace {

// A text that does not parse is recorded as a failure without ending the test, and a default Json
// stands in so that no empty result is dereferenced.
py::Json doc(const std::string& text) {
  auto d = py::parse_document(text);
  EXPECT_TRUE(d) << text;
  return d ? *d : py::Json();
}

// T must convert to std::string. An error reads as its type, a colon and its message, the form the
// expected texts use.
template <typename T>
std::string shown(const std::expected<T, pyrt::Exc>& r) {
  if (r) return *r;
  return r.error().type + ": " + r.error().message;
}

// The greys take the branch without saturation, "#7f8081" lies just beside it, and "#abcdef00" and
// "##aBcDeF" try extra digits and hashes. The first four also serve as mixing partners, so their
// place matters.
const std::vector<std::string> kColours = {"#d0bcff", "#000000", "#ffffff", "#808080", "#381e72", "#f2b8b5",
                                           "#141218", "#efb8c8", "#00ff7f", "#123456", "#fedcba", "#7f8081",
                                           "#abcdef00", "##aBcDeF", "#ff0000", "#010203"};

// The former script's arithmetic by Debian's Python: rgb_to_hls as the
// script had it (2 − mx − mn; Python 3.11's colorsys divides by 2.0 − sum),
// then colorsys.hls_to_rgb, and its mix and rgba.
TEST(DiscordPalette, ArithmeticMatchesTheScript) {
  // The last two, 0.5 and -1, push many lightnesses past the ends of the range and so exercise the
  // clamp.
  const double amounts[] = {0.15, 0.08, -0.08, -0.15, 0.1, -0.05, -0.1, 0.04, -0.06, -0.12, 0.5, -1};
  std::string input;
  for (const auto& c : kColours) input += c + "\n";
  const std::string oracle = testkit::python(R"(
import colorsys, math, sys
def rgb(c):
    c = c.lstrip('#')
    return int(c[0:2], 16), int(c[2:4], 16), int(c[4:6], 16)
def hexc(r, g, b):
    cl = lambda v: max(0, min(255, v))
    return '#%02x%02x%02x' % (cl(r), cl(g), cl(b))
def hls(r, g, b):
    mx = max(r, g, b); mn = min(r, g, b); l = (mx + mn) / 2.0
    if mn == mx: return 0.0, l, 0.0
    s = (mx - mn) / (mx + mn) if l <= 0.5 else (mx - mn) / (2.0 - mx - mn)
    rc = (mx - r) / (mx - mn); gc = (mx - g) / (mx - mn); bc = (mx - b) / (mx - mn)
    if r == mx: h = bc - gc
    elif g == mx: h = 2.0 + rc - bc
    else: h = 4.0 + gc - rc
    return (h / 6.0) % 1.0, l, s
def light(c, amount):
    r, g, b = [v / 255 for v in rgb(c)]
    h, l, s = hls(r, g, b)
    l = min(1, max(0, l + amount))
    r, g, b = colorsys.hls_to_rgb(h, l, s)
    return hexc(*[math.floor(v * 255 + 0.5) for v in (r, g, b)])
def mix(a, b, t):
    x = rgb(a); y = rgb(b)
    return hexc(*[math.floor(y[i] * t + x[i] * (1 - t) + 0.5) for i in range(3)])
cs = [l.strip() for l in sys.stdin]
for c in cs:
    print(' '.join(light(c, a) for a in ()" + [&] {
    // Writes the amounts into the Python source as a tuple body with six decimals, such as
    // "0.150000,0.080000,".
    std::string s;
    for (double a : amounts) s += std::to_string(a) + ",";
    return s;
  }() + R"()))
    r, g, b = rgb(c)
    print('rgba(%d, %d, %d, %.2f)' % (r, g, b, 0.1), 'rgba(%d, %d, %d, %.2f)' % (r, g, b, 0.08))
    print(' '.join(mix(c, d, t) for d in cs[:4] for t in (0.2, 0.3, 0.35, 0.5)))
)",
                                             input);
  // The script prints three lines per colour in the order of kColours, so the three getline calls
  // below must stay in step with its print calls.
  std::istringstream lines(oracle);
  for (const auto& c : kColours) {
    SCOPED_TRACE(c);
    std::string want;
    std::getline(lines, want);
    std::string got;
    // The trip through to_string and stod gives the C++ side the same decimal text the script
    // received, so both start from the same double.
    for (double a : amounts) got += (got.empty() ? "" : " ") + shown(adjust_lightness(c, std::stod(std::to_string(a))));
    EXPECT_EQ(got, want);
    std::getline(lines, want);
    EXPECT_EQ(shown(rgba(c, 0.1)) + " " + shown(rgba(c, 0.08)), want);
    std::getline(lines, want);
    got.clear();
    // The partner is the outer loop and t the inner one, as in the script's last print; swapping
    // them would compare the wrong pairs.
    for (std::size_t d = 0; d < 4; ++d)
      for (double t : {0.2, 0.3, 0.35, 0.5}) got += (got.empty() ? "" : " ") + shown(mix(c, kColours[d], t));
    EXPECT_EQ(got, want);
  }
}

TEST(DiscordPalette, ParsingAndNamedValues) {
  // Each channel is exactly 0.5 before rounding; half-to-even rounding would give 0 instead of 1.
  EXPECT_EQ(shown(mix("#000000", "#010101", 0.5)), "#010101");
  EXPECT_EQ(shown(rgba("#d0bcff", 0.1)), "rgba(208, 188, 255, 0.10)");
  EXPECT_EQ(shown(adjust_lightness("#ffffff", 0.15)), "#ffffff");
  // 128 / 255 + 0.08 is about 0.582, which times 255 is about 148.4 and rounds to 148, or 94 in
  // hex.
  EXPECT_EQ(shown(adjust_lightness("#808080", 0.08)), "#949494");
  EXPECT_EQ(shown(adjust_lightness("#abc", 0.1)), "ValueError: invalid literal for int() with base 16: ''");
  EXPECT_EQ(shown(rgba("#abcdef00", 0.5)), "rgba(171, 205, 239, 0.50)");
  EXPECT_EQ(shown(rgba("#zz0000", 0.5)), "ValueError: invalid literal for int() with base 16: 'zz'");
  // "é" takes two bytes but counts as one code point, so the first slice is "é0" and not "é"
  // alone.
  EXPECT_EQ(shown(rgba("#é00000", 0.5)), "ValueError: invalid literal for int() with base 16: 'é0'");
  // The slices are " 1", " 2" and " 3"; the leading blank is accepted as Python's int accepts it.
  EXPECT_EQ(shown(rgba("# 1 2 3", 0.5)), "rgba(1, 2, 3, 0.50)");
}

// Held without the outer braces so that tests can append members. The primary is in upper case to
// show that the build folds it.
const std::string kRoles =
    R"("primary": "#D0BCFF", "secondary": "#ccc2dc", "tertiary": "#efb8c8", "error": "#f2b8b5",
       "surface": "#141218", "surface_container_low": "#1d1b20", "surface_container": "#211f26",
       "surface_container_high": "#2b2930", "surface_container_highest": "#36343b", "outline": "#938f99",
       "on_surface": "#e6e0e9", "on_surface_variant": "#cac4d0", "on_primary": "#381e72")";

std::string value(const Palette& p, std::string_view name) {
  for (const auto& [n, v] : p)
    if (n == name) return v;
  return "<none>";
}

TEST(DiscordPalette, BuildsSeventyProperties) {
  // "appearance" is a text member that no role uses, so it must neither fail the build nor add a
  // property.
  auto p = build_palette(doc("{" + kRoles + R"(, "appearance": "x"})"));
  ASSERT_TRUE(p) << p.error().message;
  // That is 35 single properties, six families of five steps and five brand shades.
  EXPECT_EQ(p->size(), 70u);
  EXPECT_EQ(p->front().first, "--colors");
  EXPECT_EQ(p->back().first, "--brand-600");
  EXPECT_EQ(value(*p, "--accent-2"), "#d0bcff");
  EXPECT_EQ(value(*p, "--accent-new"), "#d0bcff");
  // Without a success role, the online colour and the green family come from the tertiary role.
  EXPECT_EQ(value(*p, "--online"), "#efb8c8");
  EXPECT_EQ(value(*p, "--green-3"), "#efb8c8");
  EXPECT_EQ(value(*p, "--red-3"), "#f2b8b5");
  EXPECT_EQ(value(*p, "--yellow-3"), shown(mix("#d0bcff", "#efb8c8", 0.3)));
  EXPECT_EQ(value(*p, "--purple-3"), shown(mix("#d0bcff", "#ccc2dc", 0.5)));
  EXPECT_EQ(value(*p, "--hover"), "rgba(208, 188, 255, 0.10)");
  EXPECT_EQ(value(*p, "--mention"),
            "linear-gradient(to right, color-mix(in hsl, #d0bcff, transparent 90%) 40%, transparent)");
  EXPECT_EQ(value(*p, "--border-hover"), shown(rgba(shown(mix("#938f99", "#d0bcff", 0.35)), 0.5)));

  // The second "primary" overrides the one in kRoles, and the empty "success" must behave like an
  // absent one.
  auto q = build_palette(doc("{" + kRoles + R"(, "success": "", "error_fill": "#B3261E", "app_warning": "#ffcc00",
                                                 "primary": "#112233"})"));
  ASSERT_TRUE(q);
  EXPECT_EQ(value(*q, "--online"), "#efb8c8");
  EXPECT_EQ(value(*q, "--accent-new"), "#b3261e");
  EXPECT_EQ(value(*q, "--red-3"), "#b3261e");
  EXPECT_EQ(value(*q, "--yellow-3"), "#ffcc00");
  EXPECT_EQ(value(*q, "--accent-2"), "#112233");
  EXPECT_EQ(value(*q, "--dnd"), "#f2b8b5");
}

TEST(DiscordPalette, FailuresInEvaluationOrder) {
  // Renames the role instead of cutting it out: "primary" becomes "x_primary", which keeps the
  // JSON valid and leaves an ignored text member. Searching with both quotes keeps "primary" from
  // matching inside "on_primary".
  auto without = [](std::string_view role) {
    std::string r = kRoles;
    auto at = r.find("\"" + std::string(role) + "\"");
    r.replace(at, 1, "\"x_");
    return doc("{" + r + "}");
  };
  // The wanted text is "ok" for success. The surface with five digits passes because that role is
  // copied and not parsed, while the bad tertiary fails in the mix that stands in for app_warning.
  struct Case {
    const char* name;
    py::Json input;
    std::string want;
  } cases[] = {
      {"a list", doc("[]"), "AttributeError: 'list' object has no attribute 'items'"},
      {"null", doc("null"), "AttributeError: 'NoneType' object has no attribute 'items'"},
      {"a number member", doc(R"({"primary": 5})"), "AttributeError: 'int' object has no attribute 'lower'"},
      {"an object member", doc(R"({"a": {}})"), "AttributeError: 'dict' object has no attribute 'lower'"},
      {"no primary", without("primary"), "KeyError: 'primary'"},
      {"no on_primary", without("on_primary"), "KeyError: 'on_primary'"},
      {"a bad primary", doc("{" + kRoles + R"(, "primary": "#d0bcfz"})"),
       "ValueError: invalid literal for int() with base 16: 'fz'"},
      {"a bad tertiary only without app_warning", doc("{" + kRoles + R"(, "tertiary": "#gg0000"})"),
       "ValueError: invalid literal for int() with base 16: 'gg'"},
      {"a bad surface is copied", doc("{" + kRoles + R"(, "surface": "#14121"})"), "ok"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto p = build_palette(c.input);
    EXPECT_EQ(p ? std::string("ok") : p.error().type + ": " + p.error().message, c.want);
  }
  auto ok = build_palette(doc("{" + kRoles + R"(, "tertiary": "#gg0000", "app_warning": "#ffcc00"})"));
  EXPECT_FALSE(ok);  // the green ramp parses it later
}

// A role text goes into the style sheet as it is: anything but a colour
// notation's characters is refused before any property is made.
TEST(DiscordPalette, UnsafeRoleTextsAreRefused) {
  struct Case {
    std::string role, text;
    std::string want;  // "" when it passes
  } cases[] = {
      {"primary", "#d0bcff;} body{background:url(https://x.test/a.png)}", "primary"},
      {"surface", "#141218\n", "surface"},
      {"on_surface", "#e6e0e9\"", "on_surface"},
      {"outline", "#938f99 url(https://x.test/a.png)", "outline"},
      {"on_primary", "#38lé72", "on_primary"},
      {"error_fill", "#b3261e}", "error_fill"},
      {"app_warning", "#ffcc00'", "app_warning"},
      {"success", "#00ff00/*", "success"},
      {"surface", "rgb(1, 2, 3)", ""},
      {"surface", "red", ""},
      {"surface", "RGB(1, 2, 3)", ""},
      {"surface", "#141218 ", ""},
      {"success", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.role + " " + c.text);
    // The text is set as a value after parsing, so quotes and newlines in the cases need no JSON
    // escaping.
    py::Json d = doc("{" + kRoles + "}");
    d.set(c.role, py::Json(c.text));
    auto p = build_palette(d);
    if (c.want.empty()) {
      EXPECT_TRUE(p) << p.error().message;
      continue;
    }
    // A fatal check, because reading error() from a successful result is undefined.
    ASSERT_FALSE(p);
    EXPECT_EQ(p.error().type, "ValueError");
    // The message quotes the lower-cased text, since the build folds case before it checks the
    // characters.
    EXPECT_EQ(p.error().message, "unsafe colour value for " + c.want + ": " + pyrt::repr_str(keybinds::lower(c.text)));
  }
}

}  // namespace
}  // namespace accel::system24
