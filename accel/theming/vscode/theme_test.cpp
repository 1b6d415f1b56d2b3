/*
 * Pins the theme generator at several depths: whole documents against golden files and Go's
 * encoder, derived colours against worked hex values, and the structure through both the J tree
 * and the written text. The fixtures drive the first two tests, and later code borrows some of
 * them by index, so their order matters. One test names no exact colours for the six terminal
 * slots but states what must hold on several backgrounds: 4.5:1 contrast, and text on the proper
 * side of the background.
 */
#include "accel/theming/vscode/theme.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "accel/theming/gotheme/write.h"
#include "accel/theming/vscode/colour.h"
#include "tests/fixtures/go/oracle.h"
#include "tests/testkit/testkit.h"

namespace accel::vscode {
namespace {

using gotheme::J;
using gotheme::StringMap;

// The palettes the committed documents were rendered from.
struct Fixture {
  std::string golden;  // under tests/fixtures/vscode/
  StringMap palette;
  StringMap scss;
};

// Index 0 must stay the empty pair and index 1 the dark palette with its terminal colours, as
// tests pick them by position; add new fixtures at the end. The static is built once, so the
// returned reference holds for the whole run.
const std::vector<Fixture>& fixtures() {
  static const std::vector<Fixture> all = {
      {"empty.json", {}, {}},
      {"dark.json",
       {{"background", "#141218"},
        {"error", "#f2b8b5"},
        {"on_background", "#e6e0e9"},
        {"on_primary", "#381e72"},
        {"on_primary_container", "#eaddff"},
        {"on_surface", "#e6e0e9"},
        {"on_surface_variant", "#cac4d0"},
        {"outline", "#938f99"},
        {"outline_variant", "#49454f"},
        {"primary", "#d0bcff"},
        {"primary_container", "#4f378b"},
        {"secondary", "#ccc2dc"},
        {"surface", "#141218"},
        {"surface_container", "#211f26"},
        {"surface_container_high", "#2b2930"},
        {"surface_container_highest", "#36343b"},
        {"surface_container_low", "#1d1b20"},
        {"surface_container_lowest", "#0f0d13"},
        {"tertiary", "#efb8c8"}},
       {{"primary", "#d0bcff"},  {"term0", "#282828"},  {"term1", "#cc241d"},  {"term2", "#98971a"},
        {"term3", "#d79921"},    {"term4", "#458588"},  {"term5", "#b16286"},  {"term6", "#689d6a"},
        {"term7", "#a89984"},    {"term8", "#928374"},  {"term9", "#fb4934"},  {"term10", "#b8bb26"},
        {"term11", "#fabd2f"},   {"term12", "#83a598"}, {"term13", "#d3869b"}, {"term14", "#8ec07c"},
        {"term15", "#ebdbb2"}}},
      {"light.json", {{"background", "#fafafa"}}, {}},
      {"upper.json",
       {{"background", "#FBF8FF"}, {"on_surface", "#1B1B21"}, {"on_surface_variant", "#46464F"},
        {"primary", "#4F5B92"}, {"error", "#BA1A1A"}, {"surface", "#FBF8FF"}},
       {{"term1", "#CC241D"}, {"term2", "#98971A"}, {"term3", "#D79921"}, {"term4", "#458588"},
        {"term5", "#B16286"}, {"term6", "#689D6A"}}},
  };
  return all;
}

TEST(VscodeTheme, DocumentsMatchTheirGoldens) {
  for (const Fixture& f : fixtures()) {
    const std::string want = testkit::read_file(testkit::fixture("vscode/" + f.golden));
    EXPECT_EQ(render_theme(f.palette, &f.scss), want) << f.golden;
  }
  // No SCSS map is an empty one.
  EXPECT_EQ(render_theme({}), render_theme({}, &fixtures()[0].scss));
}

// What editors see is the layout Go's encoder gives the same tree.
TEST(VscodeTheme, LayoutIsTheEncodersIndent) {
  std::string input;
  std::vector<std::string> texts;
  for (const Fixture& f : fixtures()) {
    texts.push_back(render_theme(f.palette, &f.scss));
    // One run of the Go program serves all fixtures, with a NUL closing each document. The
    // one-character string is needed because appending the literal "\0" would add nothing.
    input += texts.back() + std::string(1, '\0');
  }
  const std::string out = testkit::go_run("raw_json.go", input);
  const auto answers = testkit::split_nul(out);
  // Stops the test here on a short answer, since the loop indexes both vectors by the same i.
  ASSERT_EQ(answers.size(), texts.size());
  for (std::size_t i = 0; i < texts.size(); ++i) {
    ASSERT_TRUE(texts[i].ends_with("}\n") && !texts[i].ends_with("\n\n")) << fixtures()[i].golden;
    // An answer opens with a "1" line and lacks the final newline that render_theme adds, so each
    // side is completed before they are compared.
    EXPECT_EQ("1\n" + texts[i], answers[i] + "\n") << fixtures()[i].golden;
  }
}

TEST(VscodeTheme, TheDerivedColoursOfTheWorkedPalettes) {
  const Derived empty = derive({}, {});
  EXPECT_TRUE(empty.dark);
  // Without SCSS all six slots start from the same grey, so they end alike; the property colour, a
  // mix of two equal colours, matches them here too.
  for (const std::string* c : {&empty.syntax.keyword, &empty.syntax.string, &empty.syntax.function, &empty.syntax.type,
                               &empty.syntax.constant, &empty.syntax.special, &empty.syntax.property})
    EXPECT_EQ(*c, "#bcb7b2");
  EXPECT_EQ(empty.error, "#ffb3aa");
  EXPECT_EQ(empty.comment, "#c4bfb8aa");
  EXPECT_EQ(empty.doc_comment, "#c4bfb8cc");

  const Derived light = derive({{"background", "#fafafa"}}, {});
  EXPECT_FALSE(light.dark);
  for (const std::string* c : {&light.syntax.keyword, &light.syntax.string, &light.syntax.function, &light.syntax.type,
                               &light.syntax.constant, &light.syntax.special})
    EXPECT_EQ(*c, "#79726b");
  // The property colour is the same mix re-encoded once more by its own
  // contrast step, and "#79726b" loses a unit on that round trip.
  EXPECT_EQ(light.syntax.property, "#78716a");
  EXPECT_EQ(light.comment, "#797064");
  EXPECT_EQ(light.doc_comment, "#797064");

  // An empty background falls back to the surface.
  EXPECT_FALSE(derive({{"background", ""}, {"surface", "#fafafa"}}, {}).dark);
  // A grey error keeps its text; a coloured one is saturated, with no contrast step.
  EXPECT_EQ(derive({{"error", "#777777"}}, {}).error, "#777777");
  // "#996666" has a saturation of 0.2; times 1.4 that is 0.28, so the floor of 0.5 decides.
  EXPECT_EQ(derive({{"error", "#996666"}}, {}).error, hsl_to_hex({0, 0.5, hex_to_hsl("#996666").l}));
}

TEST(VscodeTheme, SyntaxColoursReadOnTheBackground) {
  const StringMap terms = fixtures()[1].scss;
  for (const std::string bg : {"#141218", "#0f1417", "#fafafa", "#fbf8ff"}) {
    // The same threshold as the generator's, so the expected direction flips exactly where the
    // code changes branch.
    const bool dark = hex_to_hsl(bg).l < 0.5;
    for (int n = 1; n <= 6; ++n) {
      const std::string c = syntax_color(terms, "#d0bcff", bg, n);
      EXPECT_GE(contrast_ratio(c, bg), 4.5) << bg << " term" << n;
      // Compares two booleans: on a dark background the text must be lighter, on a light one it
      // must not be.
      EXPECT_EQ(hex_to_hsl(c).l > hex_to_hsl(bg).l, dark) << bg << " term" << n;
    }
  }
  const Syntax s = syntax_set(terms, "#d0bcff", "#141218");
  EXPECT_EQ(s.keyword, syntax_color(terms, "#d0bcff", "#141218", 5));
  EXPECT_EQ(s.special, syntax_color(terms, "#d0bcff", "#141218", 1));
  EXPECT_EQ(s.property, with_contrast(blend_colors(s.function, s.type, 0.5), "#141218", true));
}

TEST(VscodeTheme, TheDocumentsShape) {
  J rule11 = rule({"string.regexp"}, {{"foreground", "#123456"}});
  std::string text;
  gotheme::write_compact(text, rule11);
  EXPECT_EQ(text, R"({"scope":["string.regexp"],"settings":{"foreground":"#123456"}})");
  text.clear();
  // The settings go in with foreground first and come out with fontStyle first, which shows the
  // sorting; the scopes keep the order given.
  gotheme::write_compact(text, rule({"a", "b"}, {{"foreground", "#1"}, {"fontStyle", "bold"}}));
  EXPECT_EQ(text, R"({"scope":["a","b"],"settings":{"fontStyle":"bold","foreground":"#1"}})");

  const J rules = generate_syntax({}, {});
  ASSERT_EQ(rules.items().size(), 49u);
  // Every scope is followed by a space, hence the trailing one in the expected texts. Position 0
  // of the pairs is the scope because rule adds it first.
  auto scopes = [&](std::size_t i) {
    std::string out;
    for (const J& s : rules.items()[i].pairs()[0].second.items()) out += s.text() + " ";
    return out;
  };
  // A rule without a fontStyle reads as an empty string, so absence can be checked like any other
  // value.
  auto style = [&](std::size_t i) {
    const auto& m = rules.items()[i].pairs()[1].second.members();
    auto it = m.find("fontStyle");
    return it == m.end() ? std::string() : it->second.text();
  };
  EXPECT_EQ(scopes(0), "comment punctuation.definition.comment ");
  EXPECT_EQ(scopes(10), "string.regexp ");
  EXPECT_EQ(scopes(48), "invalid.deprecated ");
  EXPECT_EQ(style(0), "italic");
  EXPECT_EQ(style(38), "bold");
  EXPECT_EQ(style(39), "bold");
  EXPECT_EQ(style(41), "underline");
  EXPECT_EQ(style(48), "italic strikethrough");
  EXPECT_EQ(style(2), "");

  const StringMap semantic = generate_semantic(derive({}, {}));
  EXPECT_EQ(semantic.size(), 23u);
  EXPECT_EQ(semantic.begin()->first, "class");
  EXPECT_EQ(semantic.rbegin()->first, "variable.defaultLibrary");
  EXPECT_EQ(semantic.at("comment"), "#c4bfb8aa");
  EXPECT_EQ(semantic.at("parameter"), "#e3dfd9");

  const std::string doc = render_theme({});
  const std::string keys[] = {"\"$schema\": \"vscode://schemas/color-theme\"", "\"colors\": {",
                              "\"name\": \"nexil Material\"", "\"semanticHighlighting\": true",
                              "\"semanticTokenColors\": {", "\"tokenColors\": [", "\"type\": \"dark\""};
  std::size_t at = 0;
  for (const std::string& k : keys) {
    // The newline, two spaces and opening quote match only a key at the top level, as deeper ones
    // are indented further. Searching on from the last hit also proves the order.
    const std::size_t found = doc.find("\n  " + k, at);
    ASSERT_NE(found, std::string::npos) << k;
    at = found;
  }
  EXPECT_TRUE(doc.starts_with("{\n  \"$schema\""));
  // '.' sorts before 'H' in a plain byte comparison, so the shorter area name comes first; the
  // next line checks the same with 'B'.
  EXPECT_LT(doc.find("\"editorGroup.border\""), doc.find("\"editorGroupHeader.border\""));
  EXPECT_LT(doc.find("\"activityBar.inactiveForeground\""), doc.find("\"activityBarBadge.background\""));
  EXPECT_NE(render_theme({{"background", "#fafafa"}}).find("\"name\": \"nexil Material Light\""), std::string::npos);
}

}  // namespace
}  // namespace accel::vscode
