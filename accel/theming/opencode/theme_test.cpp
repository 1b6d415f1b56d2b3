/*
 * Checks the theme from the single channel up to the finished text. The blend is compared with
 * Python over all pairs of channel values, then the role lookup, the defaults and the terminal
 * switch are checked on the generated tree through small accessors. Finally the rendered text is
 * compared with stored files and with the output of a Go program. Expected colours are mostly
 * written out, but the terminal cases call mix itself, so they rely on the grid test for its
 * arithmetic.
 */
#include "accel/theming/opencode/theme.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/fixtures/go/oracle.h"
#include "tests/testkit/python.h"
#include "tests/testkit/testkit.h"

namespace accel::opencode {
namespace {

using gotheme::J;
using gotheme::StringMap;

// Uses at(), so a missing key throws and fails the test instead of adding an empty member.
const J& member(const J& m, const std::string& key) { return m.members().at(key); }
std::string dark(const J& doc, const std::string& key) { return member(member(member(doc, "theme"), key), "dark").text(); }
std::string light(const J& doc, const std::string& key) {
  return member(member(member(doc, "theme"), key), "light").text();
}
std::string def(const J& doc, const std::string& key) { return member(member(doc, "defs"), key).text(); }

// Every fraction generate passes to mix. A new one there belongs here too, or the grid no longer
// covers it.
constexpr double kFractions[] = {0.05, 0.06, 0.08, 0.1, 0.12, 0.15, 0.18, 0.2, 0.25, 0.3, 0.35, 0.4, 0.55, 0.7};

// Python's int((b - a) * t + a) on plain doubles has no fused
// multiply-add: the exact channel for every pair at every fraction.
TEST(OpenCodeTheme, MixMatchesTheReferenceOverTheWholeGrid) {
  std::string fractions;
  // to_string prints six decimals, which is enough for these two-digit fractions: 0.050000 reads
  // back in Python as the same double as 0.05.
  for (double t : kFractions) fractions += (fractions.empty() ? "" : ",") + std::to_string(t);
  // One Python run answers for the whole grid, with one line per fraction and two hex digits per
  // pair, a in the outer loop and b in the inner.
  const std::string want = testkit::python(
      "import sys\n"
      "for t in [" + fractions + "]:\n"
      "    sys.stdout.write(''.join('%02x' % max(0, min(255, int((b - a) * t + a)))"
      " for a in range(256) for b in range(256)) + '\\n')\n");
  const auto lines = testkit::split_lines(want);
  ASSERT_EQ(lines.size(), std::size(kFractions));
  // Room for #, six digits and the terminating zero.
  char a_hex[8], b_hex[8];
  for (std::size_t f = 0; f < std::size(kFractions); ++f) {
    ASSERT_EQ(lines[f].size(), 256u * 256u * 2u);
    int shown = 0;
    for (int a = 0; a < 256; ++a)
      for (int b = 0; b < 256; ++b) {
        // The two texts differ on purpose, one with # and lower-case digits, the other bare and
        // upper-case, so both spellings are read for every value.
        std::snprintf(a_hex, sizeof a_hex, "#%02x%02x%02x", a, a, a);
        std::snprintf(b_hex, sizeof b_hex, "%02X%02X%02X", b, b, b);
        const std::string got = mix(a_hex, b_hex, kFractions[f]);
        // The pair a = 1, b = 2 is number 258, so its two digits start at offset 516.
        const std::string c = lines[f].substr(static_cast<std::size_t>(a * 256 + b) * 2, 2);
        // At most ten mismatches are printed per fraction; the rest would only bury them.
        if (got != "#" + c + c + c && shown++ < 10)
          ADD_FAILURE() << "mix(" << a << ", " << b << ", " << kFractions[f] << ") = " << got << ", want " << c;
      }
  }
}

TEST(OpenCodeTheme, MixReadsShortTextsAsBlack) {
  // Black to white at one half is 127.5, cut to 127, which is 7f. Had #fff been read as white, the
  // result would be #ffffff.
  EXPECT_EQ(mix("#fff", "#ffffff", 0.5), "#7f7f7f");
  EXPECT_EQ(mix("", "#ffffff", 0.5), "#7f7f7f");
  EXPECT_EQ(mix("#ffffff", "abc", 0.5), "#7f7f7f");
  EXPECT_EQ(mix("#EBDBB2", "#EBDBB2", 0.3), "#ebdbb2");
  // Digits after the sixth are ignored: the longer text is neither rejected nor taken as black.
  EXPECT_EQ(mix("#102030ff", "#102030", 0.7), "#102030");
}

TEST(OpenCodeTheme, TheDefaults) {
  const J doc = generate({});
  EXPECT_EQ(def(doc, "m3Primary"), "#7aa2f7");
  EXPECT_EQ(def(doc, "ansiRed"), "#888888");
  EXPECT_EQ(def(doc, "ansiBrightCyan"), "#888888");
  // Each of these comes from one or two truncated blends. For warning, red goes from 136 toward
  // 223 at 0.4, reaching 170.8 and so aa.
  const std::pair<std::string, std::string> lights[] = {
      {"secondary", "#c4acf3"},       {"accent", "#aed389"},           {"error", "#f3c4c0"},
      {"warning", "#aaacae"},         {"backgroundPanel", "#e0e4e8"}, {"backgroundElement", "#e2e6e9"},
      {"diffAddedBg", "#d9e0e1"},
  };
  for (const auto& [k, v] : lights) EXPECT_EQ(light(doc, k), v) << k;
  EXPECT_EQ(dark(doc, "borderSubtle"), "#32383c");
  EXPECT_EQ(dark(doc, "diffAddedBg"), "#32393a");
  EXPECT_EQ(dark(doc, "primary"), "m3Primary");
  // No inverse primary: it is the primary.
  EXPECT_EQ(def(doc, "m3InversePrimary"), "#7aa2f7");
  EXPECT_EQ(light(doc, "info"), "#7aa2f7");

  // Twenty-seven m3 names and twelve ansi names. Adding a definition means raising this number.
  EXPECT_EQ(member(doc, "defs").members().size(), 39u);
  for (const char* absent : {"term0", "term7", "term8", "term15", "ansiBlack", "ansiWhite"})
    EXPECT_FALSE(member(doc, "defs").members().contains(absent)) << absent;
  const J& theme = member(doc, "theme");
  // Fifty-two colour pairs and the opacity, which is why the loop below skips that one key.
  EXPECT_EQ(theme.members().size(), 53u);
  EXPECT_EQ(member(theme, "thinkingOpacity").num(), 0.6);
  for (const auto& [k, v] : theme.members()) {
    if (k == "thinkingOpacity") continue;
    EXPECT_EQ(v.kind(), J::Map) << k;
    EXPECT_EQ(v.members().size(), 2u) << k;
  }
}

TEST(OpenCodeTheme, RolesAndTheirKeys) {
  struct Case {
    StringMap palette;
    std::string def, want;
  } cases[] = {
      {{{"onPrimary", "#111111"}, {"on_primary", "#222222"}}, "m3OnPrimary", "#111111"},
      {{{"onPrimary", ""}, {"on_primary", "#222222"}}, "m3OnPrimary", "#222222"},
      {{{"onPrimary", ""}, {"on_primary", ""}}, "m3OnPrimary", "#1a1b26"},
      {{{"primary", "#123456"}}, "m3InversePrimary", "#123456"},
      {{{"primary", "#123456"}, {"inverse_primary", "#654321"}}, "m3InversePrimary", "#654321"},
      {{{"inversePrimary", "#abcdef"}, {"inverse_primary", "#654321"}}, "m3InversePrimary", "#abcdef"},
      {{{"primary", "#EBDBB2"}}, "m3Primary", "#EBDBB2"},
      {{{"primary", "#fff"}}, "m3Primary", "#fff"},
      {{{"term13", "#d3869b"}}, "ansiBrightMagenta", "#d3869b"},
  };
  // Each row builds a whole document from a palette of one or two keys, so the other roles are at
  // their defaults.
  for (const Case& c : cases) EXPECT_EQ(def(generate(c.palette), c.def), c.want) << c.def;
  // The green of the default secondary light is 172.25: truncated.
  EXPECT_EQ(light(generate({}), "secondary").substr(3, 2), "ac");
  // A short colour is copied but mixes as black.
  EXPECT_EQ(light(generate({{"inverse_surface", "#fff"}}), "backgroundPanel"), "#0f0f0f");
}

TEST(OpenCodeTheme, TerminalForegroundSwitchesTheSurfaces) {
  StringMap all14;
  // The last digit is n % 10, which keeps every text at six digits; term0 is #102030 and term7 is
  // #102037.
  for (int n = 0; n < 15; ++n) all14["term" + std::to_string(n)] = "#10203" + std::to_string(n % 10);
  const J kept = generate(all14);
  EXPECT_EQ(def(kept, "m3Surface"), "#0f1417");
  EXPECT_EQ(def(kept, "m3OnSurface"), "#dfe3e7");

  StringMap with15 = all14;
  // Present but empty: the key alone triggers the switch, and the foreground then falls back to
  // #888888.
  with15["term15"] = "";
  const J switched = generate(with15);
  EXPECT_EQ(def(switched, "m3Surface"), "#102030");
  EXPECT_EQ(def(switched, "m3OnSurface"), "#888888");
  EXPECT_EQ(def(switched, "m3OnSurfaceVariant"), "#102037");
  EXPECT_EQ(def(switched, "m3SurfaceContainer"), mix("#102030", "#888888", 0.05));
  EXPECT_EQ(def(switched, "m3SurfaceContainerHigh"), mix("#102030", "#888888", 0.1));
  // Later uses take the replaced roles.
  EXPECT_EQ(dark(switched, "borderSubtle"), mix("#41484d", "#102030", 0.3));
  EXPECT_EQ(dark(switched, "diffAddedBg"), mix(mix("#102030", "#888888", 0.05), "#b5ccba", 0.15));
}

// Pairs of a stored file's name and the palette that must produce it. The list is static, so the
// returned reference stays valid, and its order ties the answers below to their palettes by index.
const std::vector<std::pair<std::string, StringMap>>& goldens() {
  static const std::vector<std::pair<std::string, StringMap>> all = {
      {"empty.json", {}},
      {"terminal.json",
       {{"primary", "#d0bcff"},  {"on_primary", "#381e72"}, {"surface", "#141218"}, {"term0", "#282828"},
        {"term1", "#cc241d"},    {"term2", "#98971a"},    {"term3", "#d79921"},  {"term4", "#458588"},
        {"term5", "#b16286"},    {"term6", "#689d6a"},    {"term7", "#A89984"},  {"term8", "#928374"},
        {"term9", "#fb4934"},    {"term10", "#b8bb26"},   {"term11", "#fabd2f"}, {"term12", "#83a598"},
        {"term13", "#d3869b"},   {"term14", "#8ec07c"},   {"term15", "#EBDBB2"}}},
  };
  return all;
}

// Each text must equal its stored file byte for byte, so a change in colours, key order or layout
// means new stored files. The narrower checks after it say which part of the layout went wrong.
TEST(OpenCodeTheme, DocumentsMatchTheirGoldens) {
  std::string input;
  for (const auto& [name, palette] : goldens()) {
    const std::string text = render(palette);
    EXPECT_EQ(text, testkit::read_file(testkit::fixture("opencode/" + name))) << name;
    EXPECT_TRUE(text.starts_with("{\n  \"$schema\": \"https://opencode.ai/theme.json\",\n  \"defs\": {\n"));
    EXPECT_TRUE(text.ends_with("\n}\n") && !text.ends_with("\n\n"));
    EXPECT_NE(text.find("\n    \"thinkingOpacity\": 0.6,\n"), std::string::npos);
    EXPECT_LT(text.find("\n  \"defs\""), text.find("\n  \"theme\""));
    // A zero byte ends each document, so a single Go run can take them all; the writer's texts
    // hold none themselves.
    input += text + std::string(1, '\0');
  }
  // The layout is Go's encoder's for the same tree.
  const auto answers = testkit::split_nul(testkit::go_run("raw_json.go", input));
  ASSERT_EQ(answers.size(), goldens().size());
  // An answer is expected to be "1", a line feed and the document without its last line feed,
  // which is therefore added back before comparing.
  for (std::size_t i = 0; i < answers.size(); ++i) EXPECT_EQ("1\n" + render(goldens()[i].second), answers[i] + "\n");
}

}  // namespace
}  // namespace accel::opencode
