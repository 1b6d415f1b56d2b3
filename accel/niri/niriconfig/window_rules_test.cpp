/*
 * Checks the window-rule edits and the block search against results written out in full. Each edit
 * takes a text and returns a new one, so the table rows share no state and can stand in any order.
 * The block tests look at the offsets as well as the bodies, since an edit splices the text at
 * those offsets. The last two tests read the shipped rules file: one repeats it to see that
 * offsets shift exactly with the text, the other builds each wanted result from the file itself,
 * so that any further change shows up.
 */
#include "accel/niri/niriconfig/window_rules.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/testkit/testkit.h"

namespace accel::niriconfig {
namespace {

// `edit` is a std::function so that lambdas binding a property and value sit in the same table as
// protect_games_rule, which needs no arguments beyond the text. `what` is printed when a row
// fails.
struct EditCase {
  const char* what;
  std::string text;
  std::function<std::string(std::string_view)> edit;
  std::string want;
};

// Used as a whole text and as a piece between other rules, so it must end in a newline and hold an
// opacity line; several wanted results below repeat its contents by hand.
const std::string kGlobal = "window-rule {\n    geometry-corner-radius 12\n    opacity 0.9\n}\n";

TEST(WindowRules, Edits) {
  const std::vector<EditCase> cases = {
      {"no rule: a new one at the end, after one blank line", "layout {\n}\n\n\n",
       [](auto t) { return set_global_rule_property(t, "clip-to-geometry", "true"); },
       "layout {\n}\n\nwindow-rule {\n    clip-to-geometry true\n}\n"},
      {"only the value word is replaced", "window-rule {\n    opacity 0.8 // dim\n}\n",
       [](auto t) { return set_global_opacity(t, 0.95); }, "window-rule {\n    opacity 0.95 // dim\n}\n"},
      {"a missing property becomes the rule's first line", "window-rule {\n    opacity 0.9\n}\n",
       [](auto t) { return set_global_rule_property(t, "draw-border-with-background", "false"); },
       "window-rule {\n    draw-border-with-background false\n    opacity 0.9\n}\n"},
      {"a rule with a match line is passed over",
       "window-rule {\n    match app-id=\"x\"\n    opacity 0.5\n}\nwindow-rule {\n    opacity 0.7\n}\n",
       [](auto t) { return set_global_opacity(t, 1); },
       "window-rule {\n    match app-id=\"x\"\n    opacity 0.5\n}\nwindow-rule {\n    opacity 1.0\n}\n"},
      {"an exclude line makes a rule specific too", "window-rule {\n\texclude is-floating=true\n}\n",
       [](auto t) { return set_global_rule_property(t, "opacity", "1.0"); },
       "window-rule {\n\texclude is-floating=true\n}\n\nwindow-rule {\n    opacity 1.0\n}\n"},
      {"a commented-out match counts for nothing", "window-rule {\n    // match app-id=\"x\"\n}\n",
       [](auto t) { return set_global_rule_property(t, "opacity", "1.0"); },
       "window-rule {\n    opacity 1.0\n    // match app-id=\"x\"\n}\n"},
      {"opacity stays in the first global rule only",
       "window-rule {\n    opacity 0.5\n}\nwindow-rule {\n    match title=\"a\"\n    opacity 0.3\n}\n" + kGlobal +
           "window-rule {\n  opacity 0.1  \n  opacity 0.2\n}",
       [](auto t) { return set_global_opacity(t, 0.9); },
       "window-rule {\n    opacity 0.9\n}\nwindow-rule {\n    match title=\"a\"\n    opacity 0.3\n}\n"
       "window-rule {\n    geometry-corner-radius 12\n}\nwindow-rule {\n}"},
      {"offsets hold past a comment with multi-byte letters",
       "window-rule {\n    // r\xc3\xa8gle \xe2\x80\xa8 {\n    opacity 0.8\n}\n",
       [](auto t) { return set_global_opacity(t, 0.25); },
       "window-rule {\n    // r\xc3\xa8gle \xe2\x80\xa8 {\n    opacity 0.25\n}\n"},

      {"clearing the only effect removes the block and the space before it",
       "window-rule {\n    opacity 0.9\n\n    background-effect {\n        xray true\n    }\n}\n",
       [](auto t) { return set_global_effect(t, "xray", std::nullopt); }, "window-rule {\n    opacity 0.9\n}\n"},
      {"clearing without a block changes nothing", kGlobal,
       [](auto t) { return set_global_effect(t, "xray", std::nullopt); }, kGlobal},
      {"clearing one of two effects keeps the other",
       "window-rule {\n    background-effect {\n        xray true\n        blur true\n    }\n}\n",
       [](auto t) { return set_global_effect(t, "xray", std::nullopt); },
       "window-rule {\n    background-effect {\n        blur true\n    }\n}\n"},
      {"a new block goes last, at four and eight spaces", kGlobal,
       [](auto t) { return set_global_effect(t, "blur", "true"); },
       "window-rule {\n    geometry-corner-radius 12\n    opacity 0.9\n    background-effect {\n        blur true\n"
       "    }\n}\n"},
      {"an effect line keeps its indentation and loses its trailing blanks",
       "window-rule {\n    background-effect {\n\t  blur false  \n    }\n}\n",
       [](auto t) { return set_global_effect(t, "blur", "true"); },
       "window-rule {\n    background-effect {\n\t  blur true\n    }\n}\n"},
      {"a new effect is appended to the block", "window-rule {\n    background-effect { blur true }\n}\n",
       [](auto t) { return set_global_effect(t, "xray", "false"); },
       "window-rule {\n    background-effect { blur true\n        xray false\n    }\n}\n"},
      {"a rewritten effect body loses its comments to spaces",
       "window-rule {\n    background-effect {\n        blur true // on\n        // xray true\n    }\n}\n",
       [](auto t) { return set_global_effect(t, "blur", "false"); },
       "window-rule {\n    background-effect {\n        blur false\n" + std::string(20, ' ') + "\n    }\n}\n"},
      {"no global rule: an empty one is added first", "layout {\n}\n",
       [](auto t) { return set_global_effect(t, "blur", "true"); },
       "layout {\n}\n\nwindow-rule {\n    background-effect {\n        blur true\n    }\n}\n"},
      {"no global rule and nothing to clear: the empty rule stays", "layout {\n}",
       [](auto t) { return set_global_effect(t, "blur", std::nullopt); }, "layout {\n}\n\nwindow-rule {\n}\n"},

      {"a games rule keeps its opacity and gains the blur block",
       "window-rule {\n    match app-id=r#\"^steam_app_\\d+$\"#\n    opacity 0.5\n}\n", protect_games_rule,
       "window-rule {\n    match app-id=r#\"^steam_app_\\d+$\"#\n    opacity 0.5\n    background-effect {\n"
       "        blur false\n    }\n}\n"},
      {"a complete games rule is left",
       "window-rule {\n    match app-id=\"steam_app_1\"\n    opacity 0.5\n    background-effect { blur true; }\n}\n",
       protect_games_rule,
       "window-rule {\n    match app-id=\"steam_app_1\"\n    opacity 0.5\n    background-effect { blur true; }\n}\n"},
      {"a games rule lacking both gains both, opacity first", "window-rule {\n    match app-id=\"steam_app_1\"\n\n}\n",
       protect_games_rule,
       "window-rule {\n    match app-id=\"steam_app_1\"\n    opacity 1.0\n    background-effect {\n        blur false\n"
       "    }\n}\n"},
      {"games words in a comment or without a match line make no games rule",
       "window-rule {\n    // steam_app_\n    match app-id=\"x\"\n}\nwindow-rule {\n    exclude "
       "app-id=\"steam_app_2\"\n}\n",
       protect_games_rule,
       "window-rule {\n    // steam_app_\n    match app-id=\"x\"\n}\nwindow-rule {\n    exclude "
       "app-id=\"steam_app_2\"\n}\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.edit(c.text), c.want) << c.what;
}

// The bodies found, each checked to sit between its braces.
std::vector<std::string> bodies(std::string_view text) {
  std::vector<std::string> out;
  for (const auto& rule : window_rule_blocks(text)) {
    // A head always stands before `start`, so `start - 1` is a valid index. These are EXPECT
    // checks because gtest's ASSERT needs a function returning void. The size check shows that
    // masking kept the length, without which offsets in the body would not hold in the text.
    EXPECT_EQ(text[rule.start - 1], '{');
    EXPECT_EQ(text[rule.end], '}');
    EXPECT_EQ(rule.body.size(), rule.end - rule.start);
    out.push_back(rule.body);
  }
  return out;
}

TEST(WindowRules, Blocks) {
  using List = std::vector<std::string>;
  struct Case {
    const char* what;
    std::string text;
    List want;
  };
  // Traces of the brace count: `title="{"` raises the depth to 2 and the one real brace brings it
  // back only to 1, so no rule is listed. In the raw string the `}` brings the depth to 0, and the
  // body ends in the middle of the line. In `{ // }` the comment's 4 bytes become spaces, which
  // with the space before them make the 5 in the wanted body.
  const std::vector<Case> cases = {
      {"an unbalanced head near the end is dropped", "window-rule {\n    opacity 1\n}\nwindow-rule {\n    opacity 2\n",
       List{"\n    opacity 1\n"}},
      {"a rule inside another's body is listed as well", "window-rule {\n  window-rule { a }\n}",
       List{"\n  window-rule { a }\n", " a "}},
      {"a brace in a string counts", "window-rule {\n    match title=\"{\"\n}\n", List{}},
      {"a brace in a raw string counts", "window-rule {\n    match title=r#\"}\"#\n    x\n}\n",
       List{"\n    match title=r#\""}},
      {"a brace in a comment does not, and the body is masked", "window-rule { // }\n}", List{"     \n"}},
      {"a head that is all the text", "window-rule {", List{}},
      {"the head may break across lines and separators", "window-rule\x1c\n{x}window-rule{}", List{"x", ""}},
      {"a commented head is no head", "// window-rule { }\nwindow-rule {y}", List{"y"}},
  };
  for (const auto& c : cases) EXPECT_EQ(bodies(c.text), c.want) << c.what;

  // Of the five rules, `match b` and `exclude c` are specific. `matches` is a different word and
  // `x match` does not begin its line, so both rules stay global, as does the one whose `match` is
  // a comment: its line of 2 + 10 bytes shows up as 12 spaces.
  const std::string text =
      "window-rule {\n  // match a\n}\nwindow-rule {\n  match b\n}\nwindow-rule {\n  exclude c\n}\n"
      "window-rule {\n  matches d\n}\nwindow-rule {\n  x match\n}\n";
  List globals;
  for (const auto& rule : global_rules(text)) globals.push_back(rule.body);
  EXPECT_EQ(globals, (List{"\n" + std::string(12, ' ') + "\n", "\n  matches d\n", "\n  x match\n"}));
}

// The shipped rules file many times over, and with a head that never
// closes after each copy: each copy's rules where that copy alone has
// them, the search going on after every head.
TEST(WindowRules, BlocksOfTheSampleManyTimesOver) {
  const std::string sample = testkit::read_file(testkit::fixture("niri/config.d/30-window-rules.kdl"));
  const auto one = window_rule_blocks(sample);
  // With no rules found in one copy, the comparison below would hold for two empty lists and prove
  // nothing.
  ASSERT_FALSE(one.empty());
  // The second tail opens a rule in every copy that never gets its closing brace, as the copies
  // after it balance their own. It must add no block and must not hide the rules that follow, so
  // the wanted list is the same in both rounds but for the offsets.
  for (const std::string& tail : {std::string(), std::string("\nwindow-rule {\n")}) {
    constexpr std::size_t kCopies = 400;
    std::string text;
    std::vector<RuleBlock> want;
    for (std::size_t k = 0; k < kCopies; ++k) {
      // Taken by value, because the offsets are moved for this copy while `one` must stay as
      // found. The shift is the length of the text so far, so the copy may be appended only after
      // its blocks are listed.
      for (RuleBlock b : one) {
        b.start += text.size();
        b.end += text.size();
        want.push_back(std::move(b));
      }
      text += sample + tail;
    }
    const auto got = window_rule_blocks(text);
    ASSERT_EQ(got.size(), want.size());
    // Compared as a bool, so a mismatch does not print both lists with all their bodies.
    EXPECT_TRUE(got == want);
  }
}

// The shipped rules file edited as the appearance settings do: each edit
// is one insertion or one replaced word, and every other byte of the file
// stays.
TEST(WindowRules, SampleFileKeepsEveryOtherByte) {
  const std::string sample = testkit::read_file(testkit::fixture("niri/config.d/30-window-rules.kdl"));
  // Gives the offset just past the first occurrence of the anchor; a later repeat of the same
  // words is never looked at.
  auto after = [&](std::string_view anchor) {
    const std::size_t at = sample.find(anchor);
    EXPECT_NE(at, std::string::npos) << anchor;
    return at + anchor.size();
  };
  // These offsets rely on the sample's layout: its first `window-rule {` must open the first
  // global rule, `clip-to-geometry true` must be the last thing in that rule, and the first such
  // `shadow` block the last thing in the games rule. New blocks go in after the rule's last
  // non-blank character, so anything added below these lines in the sample moves the insertion
  // point away from the anchor.
  const std::size_t first_open = after("window-rule {");
  const std::size_t clip = after("    clip-to-geometry ");
  const std::size_t first_close = after("    clip-to-geometry true");
  const std::size_t games_close = after("    shadow {\n        off\n    }");
  auto insert = [&](std::size_t at, std::string_view text) {
    return sample.substr(0, at) + std::string(text) + sample.substr(at);
  };
  // The wanted texts are cut from the untouched sample. In the first row `clip + 4` skips the four
  // letters of `true`, so only that word differs.
  const struct {
    const char* what;
    std::string got, want;
  } cases[] = {
      {"a property's value word", set_global_rule_property(sample, "clip-to-geometry", "false"),
       sample.substr(0, clip) + "false" + sample.substr(clip + 4)},
      {"opacity as the first global rule's new first line, the rule with `match` left",
       set_global_opacity(sample, 0.95), insert(first_open, "\n    opacity 0.95")},
      {"blur as a block at the end of the first global rule", set_global_effect(sample, "blur", "true"),
       insert(first_close, "\n    background-effect {\n        blur true\n    }")},
      {"clearing an effect the rule does not have", set_global_effect(sample, "xray", std::nullopt), sample},
      {"the games rule keeps its opacity and gains the blur block", protect_games_rule(sample),
       insert(games_close, "\n    background-effect {\n        blur false\n    }")},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.what;
}

}  // namespace
}  // namespace accel::niriconfig
