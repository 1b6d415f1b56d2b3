// The generator against a reference model of its tables and rules, run by
// Debian's Python: many generated colours, scalings, lifts, role names,
// palettes and templates, then whole documents from fixture inputs.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>

#include "accel/runtime/gojson/writer.h"
#include "accel/theming/gotheme/write.h"
#include "accel/theming/zed/colour.h"
#include "accel/theming/zed/roles.h"
#include "accel/theming/zed/styles.h"
#include "accel/theming/zed/syntax.h"
#include "accel/theming/zed/theme.h"
#include "tests/testkit/python.h"
#include "tests/testkit/testkit.h"

namespace accel::zed {
namespace {

namespace fs = std::filesystem;

// The model receives this address as an argument and the last test also expects it at the head of
// the C++ output, so changing the schema in the generator means changing it here as well.
const std::string kSchema = "https://zed.dev/schema/themes/v0.2.0.json";

// A linear congruential generator with a fixed seed, so every run makes the same requests in the
// same order. The multiplication wraps modulo 2^64 by design, and next() keeps only the top 31
// bits. Adding or removing a draw shifts the inputs of everything after it.
struct Rng {
  std::uint64_t s = 0x9e3779b97f4a7c15ull;
  std::uint64_t next() {
    s = s * 6364136223846793005ull + 1442695040888963407ull;
    return s >> 33;
  }
  // n must not be zero, because it is the divisor.
  std::size_t below(std::size_t n) { return next() % n; }
  double unit() { return static_cast<double>(next() % 1000003) / 1000003.0; }
};

// Half of the draws take the default branch: six digits or, one time in five, eight, with the "#"
// left off one time in four. The other half are awkward on purpose: empty, three digits, seven
// digits between spaces, letters outside hex, and signs where digits belong. The 22-character
// alphabet mixes both letter cases.
std::string colour(Rng& r) {
  static constexpr char kHex[] = "0123456789abcdefABCDEF";
  switch (r.below(10)) {
    case 0: return "";
    case 1: return "#abc";
    case 2: return " #" + std::string(1, kHex[r.below(22)]) + "0F0f0f ";
    case 3: return "zz" + std::string(4, kHex[r.below(22)]);
    case 4: return "+f-1" + std::string(2, kHex[r.below(16)]);
    default: {
      std::string c = r.below(4) ? "#" : "";
      const std::size_t n = r.below(5) ? 6 : 8;
      for (std::size_t i = 0; i < n; ++i) c += kHex[r.below(22)];
      return c;
    }
  }
}

// Mixes roles that have a row in the fixed table with ones that must fall back: "x" and "ab" are
// too short, "shadow" is under seven characters, "scrim_container" ends in "_container" and
// "surface_bright" starts with "surface". "surfaceContainer" also has a capital, which ends the
// placeholder scan early.
const char* kRoles[] = {"primary", "secondary", "tertiary", "error", "surface", "surface_dim", "surface_variant",
                        "surface_container_low", "surface_container", "surface_container_high",
                        "surface_container_highest", "on_surface", "on_surface_variant", "outline",
                        "outline_variant", "inverse_surface", "inverse_on_surface", "on_primary", "primary_container",
                        "on_tertiary_container", "surface_bright", "primary_fixed_container", "ab", "x",
                        "surfaceContainer", "shadow", "scrim_container"};

StringMap palette(Rng& r) {
  StringMap m;
  const std::size_t n = r.below(12);
  // The right side is evaluated first, so the colour is drawn before the role. A role drawn twice
  // keeps its last colour, which can leave fewer than n entries.
  for (std::size_t i = 0; i < n; ++i) m[kRoles[r.below(std::size(kRoles))]] = colour(r);
  return m;
}

std::string js(std::string_view s) {
  std::string out;
  gojson::write_str(out, s);
  return out;
}
std::string js(const StringMap& m) {
  std::string out = "{";
  for (const auto& [k, v] : m) out += (out.size() > 1 ? "," : "") + js(k) + ":" + js(v);
  return out + "}";
}
// Seventeen significant digits identify a double exactly, so a difference in the last bit of a
// result shows up as different text.
std::string num(double x) { return fmt::format("{:.17g}", x); }
std::string doc(const J& v) {
  std::string out;
  gotheme::write(out, v, "  ", 0);
  return out;
}
J map_of(const StringMap& m) {
  J out = J::map();
  for (const auto& [k, v] : m) out.set(k, J::string(v));
  return out;
}

TEST(ZedModel, HelpersStylesRolesAndTemplatesAgree) {
  Rng r;
  std::vector<std::string> requests, ours;
  // args is JSON text already, joined by commas. The answer is kept as hex because documents span
  // several lines and the replies are compared one line per request.
  auto add = [&](const std::string& op, const std::string& args, std::string answer) {
    requests.push_back(R"({"op":")" + op + R"(","args":[)" + args + "]}");
    ours.push_back(testkit::hex(answer));
  };
  // The last three factors, 0, -1 and 3, are ones the style tables never use; they probe the
  // limits of scale_l.
  static constexpr double kScales[] = {0.3, 0.5, 0.6, 0.7, 0.75, 0.8, 0.85, 0.9, 0.92, 0.95, 0.97,
                                       1.1, 1.15, 1.2, 1.3, 1.35, 1.5, 1.55, 1.75, 0, -1, 3};
  for (int i = 0; i < 400; ++i) {
    const std::string c = colour(r);
    add("normalize_hex6", js(c), normalize_hex6(c));
    const Channels ch = channels(c);
    add("channels", js(c), fmt::format("{} {} {}", ch.red, ch.green, ch.blue));
    const Hsl h = hex_to_hsl(c);
    add("hex_to_hsl", js(c), num(h.h) + " " + num(h.s) + " " + num(h.l));
    const double k = kScales[r.below(std::size(kScales))];
    add("scale", js(c) + "," + num(k), scale_l(c, k));
    const double lk = r.below(2) ? 1.3 : 1.5;
    add("lift", js(c) + "," + num(lk), lift(c, lk));
    // Hue runs from -1.5 to 2.5, saturation from -0.3 to 1.3 and lightness from -0.2 to 1.2, so
    // values outside 0 to 1 are covered. Braces guarantee that the three draws happen from left to
    // right.
    const Hsl t{r.unit() * 4 - 1.5, r.unit() * 1.6 - 0.3, r.unit() * 1.4 - 0.2};
    add("hsl_to_hex", num(t.h) + "," + num(t.s) + "," + num(t.l), hsl_to_hex(t));
  }
  for (int i = 0; i < 40; ++i) {
    const std::string c = colour(r);
    // One time in three the mode is a capitalised "Light", which build_styles never passes, so
    // both sides must agree on an unexpected mode too.
    const char* mode = r.below(3) == 0 ? "Light" : (r.below(2) ? "light" : "dark");
    add("syntax", js(c) + "," + js(mode), doc(build_syntax_map(c, mode)));
  }
  for (int i = 0; i < 60; ++i) {
    const StringMap p = sanitize_hex_map(palette(r));
    StringMap term;
    // term16 and term17 lie beyond the sixteen colours a style reads and must leave the result
    // unchanged. The values are not filtered first, so term_color has to reject the bad ones
    // itself.
    for (int k = 0; k < 18; ++k)
      if (r.below(2)) term["term" + std::to_string(k)] = colour(r);
    const Styles s = build_styles(p, term);
    const J all = J::array({s.dark, s.light, J::map({{"dark", map_of(s.palettes.dark)}, {"light", map_of(s.palettes.light)}})});
    add("styles", js(p) + "," + js(term), doc(all));
    // Unlike p, this palette is not sanitised, so invalid values reach the lookups. The request
    // carries rp and not pal, which makes the model derive its own palettes.
    const StringMap rp = palette(r);
    const Palettes pal = build_styles(rp, {}).palettes;
    for (int k = 0; k < 4; ++k) {
      const std::string role = kRoles[r.below(std::size(kRoles))];
      const char* mode = r.below(2) ? "dark" : "light";
      add("resolve", js(role) + "," + js(mode) + "," + js(rp), resolve_material_color(role, mode, pal));
    }
    const std::string role = kRoles[r.below(std::size(kRoles))];
    // Three placeholders: one for the drawn role, one after a spare brace that must survive as
    // text, and one ending in ".rgb" that must stay as it is.
    const std::string text = "x{{colors." + role + (r.below(2) ? ".dark.hex}}" : ".light.hex}}") +
                             "{{{colors.error.light.hex}}{{colors.nope.dark.rgb}}";
    const J tpl = J::map({{"a", J::string(text)}, {"b", J::array({J::string(text), J::number(2), J::null()})}});
    add("template", R"({"a":)" + js(text) + R"(,"b":[)" + js(text) + ",2,null]}," + js(rp),
        doc(render_template(tpl, pal)));
  }
  // One process answers all 2800 requests: 400 rounds of six, 40 syntax maps and 60 rounds of six.
  std::string input;
  for (const auto& q : requests) input += q + "\n";
  testkit::RunOptions opts;
  opts.stdin_text = input;
  const auto res = testkit::python_fixture("zed/model.py", {"ops"}, {{"LANG", "C.UTF-8"}}, opts);
  ASSERT_EQ(res.status, 0) << res.err;
  const auto theirs = testkit::split_lines(res.out);
  // The loop below indexes both lists with the same i, so a short reply has to end the test here.
  ASSERT_EQ(theirs.size(), ours.size());
  int shown = 0;
  for (std::size_t i = 0; i < ours.size() && shown < 10; ++i)
    if (theirs[i] != ours[i]) {
      ++shown;
      ADD_FAILURE() << requests[i];
    }
}

TEST(ZedModel, WholeDocumentsAgree) {
  testkit::Sandbox box;
  const fs::path d = box.root / "in";
  auto put = [&](const std::string& name, const std::string& text) {
    testkit::write_file(d / name, text);
    return (d / name).string();
  };
  // Covers an indented line with trailing spaces, upper-case digits and a value too short to be a
  // colour.
  const std::string scss = put("colors.scss", "$term1: #aa0000;\n$primary: #112233;\n  $term9: #BB1111;  \n$bad: #12;\n");
  const std::string good = put("palette.json",
                               R"({"primary":"#7aa2f7","surface":"#fff8f7","surface_container":"#F0E0E0",)"
                               R"("on_surface":"#201a1a","term2":"#00ff00","name":"x","n":1,"surface_dim":" #ABCDEF"})");
  const std::string invalid = put("invalid.json", R"({"primary":"blue","surface":"#abc"})");
  const std::string one = put("one.json", R"({"tertiary":"#22aa44"})");
  const std::string terminal = put("terminal.json", R"({"term1":"#cc0000","term0":"#11223344","term15":"fff"})");
  const std::string tpl2 = put("two-dark.json", R"({"themes":[
      {"appearance":"dark","style":{"border":"{{colors.primary.dark.hex}}ff","text":"first"}},
      {"appearance":"dark","style":{"border":"{{colors.outline.dark.hex}}80","background":"{{colors.surface.dark.hex}}"}},
      {"appearance":"Dark","style":{"border":"#ffffffff"}},
      {"appearance":"light","style":"not an object"},
      {"appearance":"light","style":{"scrollbar.thumb.border":"{{colors.on_primary.light.hex}}","x":[1,true,null]}}]})");
  const std::string broken = put("broken.json", "{\"themes\": [");
  const std::string no_themes = put("nothemes.json", R"({"other":[]})");
  const std::string not_array = put("notarray.json", R"({"themes":{"appearance":"dark"}})");
  const std::string missing = (d / "missing").string();
  struct Case {
    std::string scss, palette, terminal, tpl;
  } cases[] = {
      {missing, missing, missing, ""},          {scss, good, terminal, ""},     {scss, invalid, terminal, ""},
      {missing, one, missing, ""},              {scss, good, terminal, tpl2},   {scss, good, missing, broken},
      {missing, good, missing, no_themes},      {missing, good, missing, not_array},
      {missing, good, missing, missing},
  };
  for (const auto& c : cases) {
    const std::string ours = render_theme(c.scss, c.palette, c.terminal, c.tpl);
    const auto model = testkit::python_fixture("zed/model.py", {"render", c.scss, c.palette, c.terminal, c.tpl, kSchema},
                                               {{"LANG", "C.UTF-8"}});
    ASSERT_EQ(model.status, 0) << model.err;
    EXPECT_EQ(ours, model.out) << c.palette << " " << c.tpl;
  }
  // Invalid values everywhere are the same as no palette at all.
  EXPECT_EQ(render_theme(missing, invalid, missing, ""), render_theme(missing, missing, missing, ""));
  // Guards the check above against passing trivially: a single valid colour has to change the
  // output.
  EXPECT_NE(render_theme(missing, one, missing, ""), render_theme(missing, missing, missing, ""));
  // The later dark element is theme 5's style; its border reaches theme 1
  // while the borderless theme keeps the transparent one.
  const std::string text = render_theme(scss, good, terminal, tpl2);
  EXPECT_EQ(text.find("\"first\""), std::string::npos);
  // Pins the order of the leading members, the two-space indent and, below, the final newline,
  // independently of the model.
  EXPECT_TRUE(text.starts_with("{\n  \"$schema\": \"" + kSchema + "\",\n  \"author\": \"nexil Theme System\",\n"
                               "  \"name\": \"nexil Material\",\n  \"themes\": [\n"));
  EXPECT_TRUE(text.ends_with("\n}\n"));
}

}  // namespace
}  // namespace accel::zed
