/*
 * Checks whole solved documents in three ways: their structure after parsing, the rules for edge
 * cases in build, and byte equality with stored golden files. The structure and golden tests run
 * over the same samples, which sample() turns into a request and the text to echo. The remaining
 * tests call solve_all_with, solve_schemes_with or build directly and compare palettes. The golden
 * test also switches the floating-point path, which is state shared by the whole process, and puts
 * it back after its loops.
 */
#include "accel/palette/kozra/solve_all.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

#include "accel/runtime/gojson/reader.h"
#include "accel/runtime/gomath/gomath.h"
#include "accel/palette/kozra/build.h"
#include "tests/testkit/testkit.h"

namespace accel::kozra {
namespace {

using gojson::Value;

// A missing member records a failure and yields an empty value, so the checks that follow still
// run and report. That value is static because the function returns a reference.
const Value& at(const Value& v, std::string_view key) {
  for (const auto& [k, x] : v.members) {
    if (k == key) return x;
  }
  static const Value none;
  ADD_FAILURE() << "no member " << key;
  return none;
}

// Names keep their document order and duplicates stay in, so comparing the result with a list pins
// the order as well as the set.
std::vector<std::string> keys(const Value& v) {
  std::vector<std::string> out;
  for (const auto& [k, x] : v.members) out.push_back(k);
  return out;
}

bool sorted_unique(const std::vector<std::string>& k) {
  for (std::size_t i = 1; i < k.size(); ++i) {
    // The strict comparison also refuses equal neighbours, so one pass proves both order and
    // uniqueness.
    if (!(k[i - 1] < k[i])) return false;
  }
  return true;
}

// In document order, since the test compares this list as it stands, between "dark" and the nested
// maps.
const std::vector<std::string> kRoles = {
    "material", "surface",     "surfaceHigh",   "surfaceHighest", "text",       "textSecondary", "textTertiary",
    "fillInk",  "accent",      "onAccent",      "accentContainer", "onAccentContainer", "highlight", "onHighlight",
    "success",  "warning",     "danger",        "onDanger",       "accentFill", "onAccentFill",  "dangerFill",
    "onDangerFill", "highlightFill", "onHighlightFill"};

const std::vector<std::string> kApps = {
    "background", "error", "errorContainer", "errorFill", "inverseOnSurface", "inversePrimary", "inverseSurface",
    "onBackground", "onError", "onErrorContainer", "onErrorFill", "onPrimary", "onPrimaryContainer", "onSecondary",
    "onSecondaryContainer", "onSurface", "onSurfaceVariant", "onTertiary", "onTertiaryContainer", "outline",
    "outlineVariant", "primary", "primaryContainer", "scrim", "secondary", "secondaryContainer", "shadow", "success",
    "surface", "surfaceBright", "surfaceContainer", "surfaceContainerHigh", "surfaceContainerHighest",
    "surfaceContainerLow", "surfaceContainerLowest", "surfaceDim", "surfaceTint", "surfaceVariant", "tertiary",
    "tertiaryContainer"};

// A colour that cannot be read makes value() throw, which gtest reports as a failure of the
// running test.
double lightness(const Value& hex) { return seed_lch(hex.text).value().l; }

// Every request of the tests below, with what its seeds should show.
struct Sample {
  const char* name;
  // Null stands for the default request, whose echoed text is then its own encoding.
  const char* text;
};
// The names are also the stems of the golden files, so a renamed sample needs its files renamed.
// Note the olvena sample's empty colours list: it must still produce families, while the default
// and material samples have no list and must not.
const Sample kSamples[] = {
    {"default", nullptr},
    {"seeded", R"({"language":"kozra","accent":"wallpaper","highlight":"theme","seeds":{"wallpaper":"#3a6ea5",)"
               R"("primary":"#5b8cc4","secondary":"#c47a5b","tertiary":"#7ac45b","background":"#101418",)"
               R"("colours":["#3a6ea5","#4a7eb5","#2a5e95","#c47a5b","#d48a6b","#7ac45b","#203040","#eeeeee"]}})"},
    {"olvena", R"({"language":"olvena","material":"theme","accent":"custom","accentHue":140,"highlight":"custom",)"
               R"("highlightHue":300,"seeds":{"background":"#f4f0e8","colours":[]}})"},
    {"material", R"({"language":"material","variant":"vibrant","material":"black","pureBlackApps":false,"glass":true,)"
                 R"("highlight":"accent","vibrance":0.4,"tune":{"dark":{"tone":10,"colour":70,"widgets":130,"warmth":80},)"
                 R"("ink":{"tone":-5}},"seeds":{"wallpaper":"#a03060"}})"},
};

std::pair<Request, std::string> sample(const Sample& s) {
  if (!s.text) return {default_request(), encode_request(default_request())};
  auto r = decode_request(s.text);
  EXPECT_TRUE(r) << s.name;
  // The text goes along exactly as written, not encoded again, because the document has to echo
  // what it was given.
  return {*r, s.text};
}

TEST(KozraDocument, Structure) {
  for (const Sample& s : kSamples) {
    SCOPED_TRACE(s.name);
    const auto [request, text] = sample(s);
    const std::string doc = solve_all_with(request, text, false).to_json();
    // Nothing may follow the closing brace, not even a newline.
    ASSERT_EQ(doc.back(), '}');
    const auto v = gojson::parse(doc);
    ASSERT_TRUE(v) << v.error();
    std::vector<std::string> top = {"version", "request", "schemes", "styles"};
    // Position 2 puts families after version and request and before schemes.
    if (request.seeds.colours) top.insert(top.begin() + 2, "families");
    EXPECT_EQ(keys(*v), top);
    EXPECT_EQ(at(*v, "version").text, "36");
    EXPECT_EQ(at(*v, "request").text, text);
    const Value& schemes = at(*v, "schemes");
    EXPECT_EQ(keys(schemes), (std::vector<std::string>{"dark", "ink", "light"}));
    for (const auto& [name, p] : schemes.members) {
      SCOPED_TRACE(name);
      std::vector<std::string> want = {"dark"};
      want.insert(want.end(), kRoles.begin(), kRoles.end());
      for (const char* m : {"identity", "widgets", "materials", "accents", "highlights", "apps", "papers"})
        want.push_back(m);
      EXPECT_EQ(keys(p), want);
      // Ink counts as a scheme that is not dark, so it follows the same direction as light in the
      // lightness checks below.
      EXPECT_EQ(at(p, "dark").boolean, name == "dark");
      for (const char* m : {"identity", "widgets", "materials", "accents", "highlights", "apps", "papers"})
        EXPECT_TRUE(sorted_unique(keys(at(p, m)))) << m;
      for (const auto& [k, w] : at(p, "widgets").members) EXPECT_EQ(w.items.size(), 3u) << k;
      EXPECT_EQ(keys(at(p, "identity")).size(), 12u);
      EXPECT_EQ(keys(at(p, "materials")),
                (std::vector<std::string>{"black", "graphite", "midnight", "theme", "wallpaper"}));
      EXPECT_EQ(keys(at(p, "papers")).size(), name == "ink" ? 4u : 3u);

      const Value& apps = at(p, "apps");
      // The document lists the app roles in byte order. Sorting a copy lets the list above be kept
      // in whatever order reads best.
      auto sortedApps = kApps;
      std::sort(sortedApps.begin(), sortedApps.end());
      EXPECT_EQ(keys(apps), sortedApps);
      EXPECT_EQ(at(apps, "background").text, at(apps, "surface").text);
      EXPECT_EQ(at(apps, "onBackground").text, at(apps, "onSurface").text);
      EXPECT_EQ(at(apps, "surfaceTint").text, at(apps, "primary").text);
      EXPECT_EQ(at(apps, "shadow").text, "#000000");
      EXPECT_EQ(at(apps, "scrim").text, "#000000");
      EXPECT_EQ(at(apps, "success").text, at(p, "success").text);
      EXPECT_EQ(at(apps, "primaryContainer").text, at(p, "accentContainer").text);
      const double base = lightness(at(apps, "surface"));
      // The slack of 1e-9 allows for rounding. Equal lightness passes as well, so a surface
      // already at the end of its range is fine.
      EXPECT_LE(lightness(at(apps, "surfaceDim")), base + 1e-9);
      EXPECT_GE(lightness(at(apps, "surfaceBright")), base - 1e-9);
      // Containers rise in lightness in the dark scheme and fall in the others. Each step is
      // compared with the one before it, starting from the surface, so a single step in the wrong
      // direction fails even if it stays on the right side of the surface.
      const bool up = name == "dark";
      double last = base;
      for (const char* c : {"surfaceContainerLow", "surfaceContainer", "surfaceContainerHigh", "surfaceContainerHighest"}) {
        const double l = lightness(at(apps, c));
        EXPECT_TRUE(up ? l >= last - 1e-9 : l <= last + 1e-9) << c;
        last = l;
      }
      EXPECT_EQ(at(p, "fillInk").text, at(p, "text").text);
      EXPECT_EQ(at(at(p, "highlights"), "accent").text, at(p, "accent").text);
    }
    const Value& styles = at(*v, "styles");
    // Styles come out in byte order, not in the order of style_ids, which puts nexil first.
    EXPECT_EQ(keys(styles), (std::vector<std::string>{"kozra", "material:expressive", "material:fidelity",
                                                      "material:monochrome", "material:tonalSpot", "material:vibrant",
                                                      "nexil"}));
    for (const auto& [id, style] : styles.members) {
      EXPECT_EQ(keys(style), (std::vector<std::string>{"dark", "ink", "light"})) << id;
      for (const auto& [scheme, sw] : style.members) {
        EXPECT_EQ(keys(sw), (std::vector<std::string>{"surface", "high", "text", "accent", "dots"}));
        EXPECT_EQ(at(sw, "dots").items.size(), 3u);
      }
    }
  }
}

// Compares swatches with the palettes they should come from, which shows where solve_all_with may
// reuse a scheme and where it has to solve again.
TEST(KozraDocument, ReusedSchemesAndEchoedText) {
  const Request r = default_request();
  const Output out = solve_all_with(r, "{}", false);
  // The nexil style's dark and light are the request's own schemes; its
  // ink is solved in the kozra language for the request but in nexil for
  // the style.
  for (const char* s : {"dark", "light"}) {
    const StyleSwatch& sw = out.styles->at("nexil").at(s);
    EXPECT_EQ(sw.surface, out.schemes.at(s).surface);
    EXPECT_EQ(sw.accent, out.schemes.at(s).accent);
    EXPECT_EQ(sw.dots, (std::vector<std::string>{out.schemes.at(s).identity.at("blue"),
                                                 out.schemes.at(s).identity.at("green"),
                                                 out.schemes.at(s).identity.at("orange")}));
  }
  EXPECT_EQ(out.styles->at("kozra").at("ink").surface, out.schemes.at("ink").surface);
  // Repeats by hand what solve_all_with does to its copy. The language is already nexil by
  // default, so inkStyle is the one field that matters for ink.
  Request copy = r;
  copy.inkStyle = "style";
  EXPECT_EQ(out.styles->at("nexil").at("ink").surface, build(copy, "ink", false).surface);

  // The echoed text is written escaped, as given.
  const std::string text = "{\"a\":\"<&>\"}\n";
  // The text holds quotes, markup characters and a newline, and each must come out escaped.
  // Checking the start of the document also fixes the order of its first members.
  const std::string doc = solve_all_with(r, text, false).to_json();
  EXPECT_TRUE(doc.starts_with(R"({"version":36,"request":"{\"a\":\"\u003c\u0026\u003e\"}\n","schemes":{"dark":{"dark":true,"material":)"))
      << doc.substr(0, 120);
  // An olvena request still gets the seven styles, none of them olvena.
  Request o;
  o.language = "olvena";
  EXPECT_FALSE(solve_all_with(o, "", false).styles->contains("olvena"));
  // Families: present (even empty) only with a colours list.
  Request with = r;
  with.seeds.colours = std::vector<std::string>{};
  // The commas on both sides show that the empty list is written as a member of its own between
  // two others.
  EXPECT_NE(solve_all_with(with, "", false).to_json().find(",\"families\":[],"), std::string::npos);
  EXPECT_FALSE(solve_schemes_with(r, "", false).families);
  EXPECT_FALSE(solve_schemes_with(r, "", false).styles);
}

TEST(KozraBuild, EdgeRules) {
  Request r;
  // An unknown material falls back to "wallpaper", and the palette reports the material used, not
  // the one asked for.
  r.material = "velvet";
  EXPECT_EQ(build(r, "dark", false).material, "wallpaper");
  r.material = "midnight";
  EXPECT_EQ(build(r, "dark", false).material, "midnight");
  // With "accent" as highlight, the colour and its fill are both copied from the accent, so they
  // must be equal and not merely close.
  r.highlight = "accent";
  for (const char* s : {"dark", "ink", "light"}) {
    const Palette p = build(r, s, false);
    EXPECT_EQ(p.highlight, p.accent);
    EXPECT_EQ(p.highlightFill, p.accentFill);
  }
  // A scheme name without presets has no papers map.
  EXPECT_FALSE(build(r, "other", false).papers);
  EXPECT_TRUE(build(r, "ink", false).papers);
  // olvena's danger is solved at the hue of its danger colour.
  Request o;
  o.language = "olvena";
  const Palette p = build(o, "dark", false);
  // The solved colour is rounded to a hex value, so its hue may drift by a few degrees. A plain
  // difference is enough because this hue is far from the wrap at 360.
  EXPECT_NEAR(seed_lch(p.danger)->h, seed_lch("#f8b500")->h, 3);
  // A pure black dark paper lifts the app background to lightness 0.18.
  Request black;
  black.material = "black";
  const Palette lifted = build(black, "dark", false);
  EXPECT_EQ(lifted.surface, "#000000");
  // The tolerance covers the rounding to eight bits per channel, which keeps the lightness from
  // being exactly 0.18.
  EXPECT_NEAR(seed_lch(lifted.apps.at("background"))->l, 0.18, 0.005);
  // The flag switches the lift off, and the app background stays as black as the paper.
  black.pureBlackApps = true;
  EXPECT_EQ(build(black, "dark", false).apps.at("background"), "#000000");
}

// Golden documents, so that no change moves a colour unnoticed. exp's
// fused and plain paths may differ in the last bit, which can move a
// colour: each path is checked, against its own golden where they differ.
// KOZRA_WRITE_GOLDENS=1 rewrites them.
std::string solve_on_path(const Sample& s, bool warm, bool fma) {
#ifdef NEXIL_TEST_HOOKS
  // With the hooks built in, both paths can be run in one process, whatever the processor would
  // choose.
  gomath::force_fma_for_test(fma);
#else
  // Without the hooks the process has one path. For the other one an empty string is returned,
  // which the caller takes as a sign to skip the comparison.
  if (gomath::use_fma() != fma) return {};
#endif
  const auto [request, text] = sample(s);
  return solve_all_with(request, text, warm).to_json();
}

TEST(KozraGolden, Documents) {
  namespace fs = std::filesystem;
  // The forced path outlives this test, so the starting one is remembered for the tests that run
  // later.
  const bool was = gomath::use_fma();
  const fs::path dir = testkit::fixture("kozra");
  // The variable counts as set whatever its value, so even 0 turns writing on.
  const bool write = std::getenv("KOZRA_WRITE_GOLDENS") != nullptr;
  for (const Sample& s : kSamples) {
    for (bool warm : {false, true}) {
      const std::string base = std::string(s.name) + (warm ? ".warm" : "");
      const std::string fused = solve_on_path(s, warm, true);
      const std::string plain = solve_on_path(s, warm, false);
      if (write) {
        fs::create_directories(dir);
        // Where the paths agree one file serves both, such as seeded.warm.json. Where they differ
        // there are two, seeded.warm.fma.json and seeded.warm.plain.json.
        if (fused == plain) {
          testkit::write_file(dir / (base + ".json"), fused);
        } else {
          testkit::write_file(dir / (base + ".fma.json"), fused);
          testkit::write_file(dir / (base + ".plain.json"), plain);
        }
        continue;
      }
      for (const auto& [path, got] : {std::pair{"fma", fused}, std::pair{"plain", plain}}) {
        if (got.empty()) continue;  // this path cannot be forced here
        fs::path file = dir / (base + "." + path + ".json");
        // A golden for the path itself goes first, and the shared file is the fallback.
        if (!fs::exists(file)) file = dir / (base + ".json");
        ASSERT_TRUE(fs::exists(file)) << file;
        // Comparing inside EXPECT_TRUE keeps a mismatch from printing two whole documents.
        EXPECT_TRUE(testkit::read_file(file) == got) << file.filename() << " differs on the " << path << " path";
      }
    }
  }
#ifdef NEXIL_TEST_HOOKS
  gomath::force_fma_for_test(was);
#endif
  (void)was;
}

}  // namespace
}  // namespace accel::kozra
