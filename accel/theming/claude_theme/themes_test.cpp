// The four Claude Code themes: goldens for a dark and a light pair of
// generated files, the tones the tables promise, and the failures in the
// order the former script read its documents.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "accel/theming/claude_theme/convert.h"
#include "accel/theming/claude_theme/dynamic.h"
#include "accel/theming/claude_theme/fixed.h"
#include "accel/theming/claude_theme/render.h"
#include "accel/runtime/py/json.h"
#include "tests/testkit/python.h"
#include "tests/testkit/testkit.h"

namespace accel::claude_theme {
namespace {

// A text that does not parse is a non-fatal failure: the test goes on with a default Json, and the
// message shows the text.
py::Json doc(const std::string& text) {
  auto d = py::parse_document(text);
  EXPECT_TRUE(d) << text;
  return d ? *d : py::Json();
}

py::Json file_doc(const std::string& fixture) { return doc(testkit::read_file(testkit::fixture(fixture))); }

// The result refers into `theme`, which must outlive it and must have an "overrides" member, since
// the pointer is dereferenced unchecked.
const py::Json& overrides(const py::Json& theme) { return *theme.get("overrides"); }
// A member that is absent or not a string gives a marker with the key in it, so a failed
// comparison shows which key was meant.
std::string colour(const py::Json& theme, std::string_view key) {
  const py::Json* v = overrides(theme).get(key);
  return v && v->is_str() ? v->str() : "<missing " + std::string(key) + ">";
}
// value() throws when the colour cannot be read, which ends the test as a failure instead of
// comparing a made-up tone.
double tone(const std::string& hex) { return to_hct(py::Json(hex)).value().tone; }
double tone(const py::Json& terminal, std::string_view key) { return to_hct(*terminal.get(key)).value().tone; }

// Joins type and message as the last line of a Python traceback does, so one string comparison
// checks both.
std::string failure(const std::expected<py::Json, pyrt::Exc>& r) {
  return r ? "no failure" : r.error().type + ": " + r.error().message;
}

// A terminal document: the dark fixture with some members replaced (an
// empty text removes the member).
py::Json terminal_with(std::initializer_list<std::pair<std::string, std::string>> changes,
                       const std::string& fixture = "claude/dark-terminal.json") {
  // The document is read afresh on each call, so changes made for one case do not reach the next.
  py::Json t = file_doc(fixture);
  for (const auto& [k, v] : changes) {
    if (v.empty()) {
      auto& e = t.entries();
      std::erase_if(e, [&](const py::Entry& x) { return x.key == k; });
    } else {
      // The replacement is JSON text, so a colour needs quotes of its own: "\"#102030\"" becomes a
      // string, while "5" becomes a number.
      t.set(k, doc(v));
    }
  }
  return t;
}

// The smallest palette these dynamic() tests need: primary is the one member they supply.
const py::Json kPalette = doc(R"({"primary": "#d0bcff"})");

TEST(ClaudeThemes, GoldensWithTheirKeysInOrder) {
  for (const std::string mode : {"dark", "light"}) {
    SCOPED_TRACE(mode);
    auto themes = render_themes(testkit::fixture("claude/" + mode + "-terminal.json").string(),
                                testkit::fixture("claude/" + mode + "-palette.json").string(), mode);
    ASSERT_TRUE(themes) << themes.error().type << ": " << themes.error().message;
    ASSERT_EQ(themes->size(), 4u);
    // Numbers of overrides per file, the same in both modes: the soft theme has 14 more than the
    // normal one (39 against 25).
    const std::size_t keys[] = {25, 39, 69, 69};
    const char* names[] = {"nexil.json", "nexil-soft.json", "nexil-monokai.json", "nexil-monokai-soft.json"};
    for (std::size_t i = 0; i < 4; ++i) {
      const auto& [name, text] = (*themes)[i];
      EXPECT_EQ(name, names[i]);
      // Comparing the whole text also pins key order, escapes, indentation and the final newline,
      // which comparing parsed documents could miss.
      EXPECT_EQ(text, testkit::read_file(testkit::fixture("claude/" + mode + "-" + name)));
      py::Json parsed = doc(text);
      EXPECT_EQ(overrides(parsed).entries().size(), keys[i]) << name;
    }
    // The soft theme replaces text and professionalBlue where they stood.
    py::Json soft = doc((*themes)[1].second);
    // Positions 0 and 12 show that a replaced key keeps its place; the last position shows that
    // new keys go to the end.
    EXPECT_EQ(overrides(soft).entries()[0].key, "text");
    EXPECT_EQ(overrides(soft).entries()[12].key, "professionalBlue");
    EXPECT_EQ(overrides(soft).entries().back().key, "permissionShimmer");
  }
}

// The written texts are json.dump(doc, f, indent=2) plus a newline, by
// Debian's Python, a non-ASCII text included.
TEST(ClaudeThemes, TextsAreJsonDumpWithIndentTwo) {
  // term15 ends up as the "text" override, which makes it a way to bring any string into the
  // output. The last character lies beyond U+FFFF, so it must be written as a surrogate pair.
  auto normal = dynamic("nexil", false, terminal_with({{"term15", R"("Ünïcode ☃ 𝄞")"}}), kPalette, "dark");
  ASSERT_TRUE(normal);
  std::string ours;
  py::dump_into(*normal, 0, ours);
  ours += "\n";
  // Python gets the compact form and lays it out itself, so the expected indentation does not come
  // from the code under test. Its print() adds the newline that was appended to ours.
  std::string compact;
  py::dumps_into(*normal, compact);
  EXPECT_EQ(ours, testkit::python("import json, sys\nprint(json.dumps(json.loads(sys.stdin.read()), indent=2))",
                                  compact));
  EXPECT_NE(ours.find(R"("text": "\u00dcn\u00efcode \u2603 \ud834\udd1e")"), std::string::npos);
}

// In light mode a surface is darker than the background, in dark mode lighter: tone 95 gives 84
// and tone 10 gives 21, a step of 11 either way. A step that would pass the top of the scale stops
// there, so 95 in dark mode gives 100.
TEST(ClaudeThemes, SurfacesStepOffTheTerminalBackground) {
  struct Case {
    const char* name;
    std::string mode;
    double bg_tone;
    const char* key;
    double want;
  } cases[] = {
      {"light user message", "light", 95, "userMessageBackground", 84},
      {"dark user message", "dark", 10, "userMessageBackground", 21},
      {"light rate limit clamped", "light", 98, "rate_limit_empty", 86},
      {"dark rate limit clamped", "dark", 95, "rate_limit_empty", 100},
      {"light sidebar", "light", 60, "composerSidebarBackground", 55},
      {"dark added word", "dark", 20, "diffAddedWord", 36},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Hue and chroma stay the same for each case, so the background's tone and the mode are what
    // move the result. The added quotes make the colour a JSON string.
    py::Json t = terminal_with({{"term0", "\"" + hct_hex(80, 6, c.bg_tone) + "\""}});
    auto theme = dynamic("nexil", false, t, kPalette, c.mode);
    ASSERT_TRUE(theme) << failure(theme);
    // Colours are rounded to whole bytes when written as hex, so a tone read back is slightly off
    // and needs the tolerance.
    EXPECT_NEAR(tone(colour(*theme, c.key)), c.want, 0.5);
  }
}

// The mode is compared exactly, case included, and an unknown one is no error.
TEST(ClaudeThemes, AnyModeButLightIsDark) {
  for (const std::string mode : {"dark", "Dark", "", "LIGHT"}) {
    auto theme = dynamic("nexil", false, file_doc("claude/dark-terminal.json"), kPalette, mode);
    ASSERT_TRUE(theme);
    EXPECT_EQ(theme->get("base")->str(), "dark-ansi") << mode;
    EXPECT_EQ(colour(*theme, "inactiveShimmer"), "ansi:white");
  }
  // The dark terminal file is used here too, so the different base and shimmer can come from the
  // mode alone.
  auto light = dynamic("nexil", false, file_doc("claude/dark-terminal.json"), kPalette, "light");
  EXPECT_EQ(light->get("base")->str(), "light-ansi");
  EXPECT_EQ(colour(*light, "inactiveShimmer"), "ansi:black");
}

// The expected colours are computed from term1 and term4 by the soft rule: same hue, chroma times
// 0.8, and a tone raised by 3 in light mode or left alone in dark mode. A red of chroma 50 and
// tone 40 would become chroma 40 and tone 43 in light mode.
TEST(ClaudeThemes, SoftStatusColoursComeFromTheNormalSlots) {
  const py::Json t = file_doc("claude/dark-terminal.json");
  const colour::Hct red = to_hct(*t.get("term1")).value();
  const colour::Hct blue = to_hct(*t.get("term4")).value();
  for (const std::string mode : {"dark", "light"}) {
    SCOPED_TRACE(mode);
    auto soft = dynamic("nexil Soft", true, t, kPalette, mode);
    ASSERT_TRUE(soft) << failure(soft);
    const double lift = mode == "dark" ? 0 : 3;
    // error is slot 9 in dark mode and 1 in light: term1 either way.
    EXPECT_EQ(colour(*soft, "error"), hct_hex(red.hue, red.chroma * 0.8, red.tone + lift));
    EXPECT_EQ(colour(*soft, "ide"), hct_hex(blue.hue, blue.chroma * 0.8, blue.tone + lift));
    EXPECT_EQ(colour(*soft, "professionalBlue"), colour(*soft, "ide"));
    // The shimmer is compared with the warning of the same finished theme, so it must follow the
    // softened colour and not the terminal's own.
    EXPECT_EQ(colour(*soft, "warningShimmer"), retone(colour(*soft, "warning"), mode == "dark" ? 84 : 52, 1).value());
    // The palette's primary gives just the hue; chroma is fixed at 30, and the tone is 70 in dark
    // mode and 46 in light.
    EXPECT_EQ(colour(*soft, "claude"),
              hct_hex(to_hct(*kPalette.get("primary")).value().hue, 30, mode == "dark" ? 70 : 46));
  }
}

// Several cases carry two faults, and the wanted text shows which is met first: term5 before
// term1, and primary before term15. Reordering the lookups in dynamic() would change the reported
// error even though the finished themes stayed the same.
TEST(ClaudeThemes, FirstFailureInReadingOrder) {
  struct Case {
    const char* name;
    py::Json terminal;
    py::Json palette;
    bool soft;
    std::string want;
  } cases[] = {
      {"no term5", terminal_with({{"term5", ""}}), kPalette, false, "KeyError: 'term5'"},
      {"no term5 nor term1", terminal_with({{"term5", ""}, {"term1", ""}}), kPalette, false, "KeyError: 'term5'"},
      {"no primary before term15", terminal_with({{"term15", ""}}), doc("{}"), false, "KeyError: 'primary'"},
      {"palette a list", file_doc("claude/dark-terminal.json"), doc("[]"), false,
       "TypeError: list indices must be integers or slices, not str"},
      {"terminal a string", doc(R"("x")"), kPalette, false, "TypeError: string indices must be integers, not 'str'"},
      {"term0 a number", terminal_with({{"term0", "5"}}), kPalette, false,
       "AttributeError: 'int' object has no attribute 'lstrip'"},
      {"soft term15 a number", terminal_with({{"term15", "5"}}), kPalette, true,
       "AttributeError: 'int' object has no attribute 'lstrip'"},
      {"soft status colour missing", terminal_with({{"term3", ""}}), kPalette, true, "KeyError: 'term3'"},
      {"soft status colour bad", terminal_with({{"term4", R"("#12 456")"}}), kPalette, true,
       "ValueError: invalid literal for int() with base 16: 'FF12 456'"},
  };
  // The last case shows how a colour is read: the # is dropped, FF is put in front and the whole
  // is parsed as one base 16 number, so the space inside spoils it.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A success reads "no failure", which equals none of the wanted texts, so a case that wrongly
    // succeeds is caught too.
    EXPECT_EQ(failure(dynamic("t", c.soft, c.terminal, c.palette, "dark")), c.want);
  }
}

// The normal theme passes term15 through as it is, so the number 5 stays a number. The soft theme
// has to compute with that colour and fails on the same document, as the table above expects.
TEST(ClaudeThemes, NormalThemeCopiesTextUnvalidated) {
  auto theme = dynamic("nexil", false, terminal_with({{"term15", "5"}}), kPalette, "dark");
  ASSERT_TRUE(theme) << failure(theme);
  EXPECT_TRUE(overrides(*theme).get("text")->is_int());
  EXPECT_EQ(colour(*theme, "inverseText"), "#1d2021");
}

// monokai() is given no terminal or palette document here, so in dark mode the colours are
// constants that can be written out in full.
TEST(ClaudeThemes, DarkMonokaiIgnoresTheWallpaper) {
  py::Json a = monokai("nexil Monokai", monokai_palette(), "dark");
  EXPECT_EQ(colour(a, "text"), "#F8F8F2");
  EXPECT_EQ(colour(a, "claude"), "#FFA23A");
  EXPECT_EQ(colour(a, "diffAdded"), "#1F5A2B");
  EXPECT_EQ(colour(a, "rainbow_indigo_shimmer"), "#B4C4FF");
  // The 69 overrides are filled from a palette of 39 colours, so some keys share one.
  EXPECT_EQ(overrides(a).entries().size(), 69u);
  py::Json soft = monokai("nexil Monokai Soft", monokai_soft(), "dark");
  EXPECT_EQ(colour(soft, "inverseText"), "#1C1A17");
  EXPECT_EQ(colour(soft, "text"), "#DDD6C6");
  EXPECT_EQ(colour(soft, "rainbow_indigo_shimmer"), "#B4C4FF");
  // The palettes hold what the tables name.
  EXPECT_EQ(paper().colours.size(), 26u);
  // The paper palettes start with 26 colours; paper_backgrounds() brings them to these same 39
  // before render_themes() hands them to monokai().
  EXPECT_EQ(monokai_palette().colours.size(), 39u);
  EXPECT_EQ(paper_soft().colours.size(), 26u);
  EXPECT_EQ(paper_soft().at("amber_hi"), "#C8661E");
  EXPECT_EQ(paper_soft().at("amber"), "#9A5524");
}

// A known name keeps its position and takes the new colour, an unknown one goes to the end: a, b
// with b, c gives a, b, c. The base must stay unchanged because other palettes may be built from
// it.
TEST(ClaudeThemes, WithReplacesInPlaceAndLeavesItsInputAlone) {
  Palette base = pal(std::vector<PaletteRow>{{"a", "#000001"}, {"b", "#000002"}});
  Palette p = with(base, std::vector<PaletteRow>{{"b", "#0000FF"}, {"c", "#000003"}});
  ASSERT_EQ(p.colours.size(), 3u);
  EXPECT_EQ(p.colours[1], (std::pair<std::string, std::string>{"b", "#0000FF"}));
  EXPECT_EQ(p.colours[2].first, "c");
  EXPECT_EQ(base.at("b"), "#000002");
}

TEST(ClaudeThemes, PaperBackgroundsFromTheTerminal) {
  // The first background leaves room for the full steps (96 - 7 is 89 and 96 - 16 is 80); from the
  // second both would fall below zero and stop at 0.
  for (double bg : {96.0, 5.0}) {
    SCOPED_TRACE(bg);
    py::Json t = terminal_with({{"term0", "\"" + hct_hex(60, 8, bg) + "\""}}, "claude/light-terminal.json");
    auto p = paper_backgrounds(paper(), t);
    ASSERT_TRUE(p);
    EXPECT_EQ(p->colours.size(), 39u);
    // Index 26 is the first place after paper()'s own 26 colours, so the backgrounds are appended
    // and displace nothing.
    EXPECT_EQ(p->colours[26].first, "umsg");
    EXPECT_EQ(p->colours.back().first, "rl_empty");
    // The tone is measured from the stored hex, not taken from bg, since rounding to bytes has
    // already moved it a little.
    const double t0 = tone(t, "term0");
    EXPECT_NEAR(tone(p->at("umsg")), std::max(0.0, t0 - 7), 0.5);
    EXPECT_NEAR(tone(p->at("del_word")), std::max(0.0, t0 - 16), 0.5);
  }
  // The soft palette's amber gives the selection another hue.
  const py::Json t = file_doc("claude/light-terminal.json");
  EXPECT_NE(paper_backgrounds(paper(), t)->at("select"), paper_backgrounds(paper_soft(), t)->at("select"));
}

// The light Monokai themes also depend on the terminal file, so a missing slot fails them,
// whichever paper palette is used.
TEST(ClaudeThemes, LightFixedThemesNeedTerm1) {
  const py::Json no_red = terminal_with({{"term1", ""}}, "claude/light-terminal.json");
  for (const Palette& p : {paper(), paper_soft()}) {
    auto r = paper_backgrounds(p, no_red);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().type + ": " + r.error().message, "KeyError: 'term1'");
  }
  // With both slots gone the error names term2, so that one is looked up first. The message is the
  // key in quotes, as Python prints a KeyError.
  EXPECT_EQ(paper_backgrounds(paper(), terminal_with({{"term2", ""}, {"term1", ""}}, "claude/light-terminal.json"))
                .error()
                .message,
            "'term2'");
}

// One input is bad at a time: first the terminal path, then the palette, so each load is shown to
// pass its own error on. The types and messages are those Python gives for open() and json.load().
TEST(ClaudeThemes, RenderFailsOnTheFirstDocument) {
  testkit::Sandbox box;
  const auto missing = (box.root / "none.json").string();
  auto r = render_themes(missing, testkit::fixture("claude/dark-palette.json").string(), "dark");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().type, "FileNotFoundError");
  EXPECT_EQ(r.error().message, "[Errno 2] No such file or directory: '" + missing + "'");
  // The text stops where a value should begin, so the file can be read but not parsed.
  testkit::write_file(box.root / "broken.json", "{\"primary\": ");
  r = render_themes(testkit::fixture("claude/dark-terminal.json").string(), (box.root / "broken.json").string(), "dark");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().type, "json.decoder.JSONDecodeError");
}

}  // namespace
}  // namespace accel::claude_theme
