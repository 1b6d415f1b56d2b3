/*
 * Checks the plan view at three levels: the bare grid of columns, the whole text of planText and
 * the JSON of planJSON. The text tests share samplePlan and sampleResolution, first without colour
 * to pin the exact layout, then in true colour to pin the style of each piece. Expected headers
 * and cards are built with the ui functions themselves, so these tests cover what goes into them
 * and not how they are drawn. The JSON is compared with the output of a Go program fed the same
 * plans.
 */
#include "nexil/deps/plan_view.h"

#include <gtest/gtest.h>

#include "tests/fixtures/go/oracle.h"
#include "nexil/ui/blocks.h"
#include "nexil/ui/style.h"

namespace nexil::deps {
namespace {

using V = std::vector<std::string>;

// A plan with every section kind: two core packages, two audio and one
// fonts package, an AUR package, a first list and a build.
Plan samplePlan() {
  Plan p;
  p.Distro = "debian";
  p.Groups = {"audio", "fonts"};
  p.Packages = {"curl", "fonts-noto", "git", "pipewire", "wireplumber"};
  p.AUR = {"yay-bin"};
  p.First = {{"foot", "kitty+kitty-terminfo"}};
  p.Builds = {"gsr"};
  p.Group = {{"curl", "core"},       {"git", "core"},          {"pipewire", "audio"},
             {"wireplumber", "audio"}, {"fonts-noto", "fonts"}, {"yay-bin", "core"}};
  return p;
}

// Gives each verdict a case: curl and fonts-noto are in no list and so count as installed,
// wireplumber is missing, the rest is to install. kitty-terminfo is not among the plan's packages,
// so the card counts 4 to install while the sections mark 3.
Resolution sampleResolution() {
  Resolution r;
  r.Install = {"git", "pipewire", "kitty-terminfo"};
  r.Missing = {"wireplumber"};
  r.AUR = {"yay-bin"};
  return r;
}

// Builds the expected escape sequences the way the view's own Painter does, so a search for the
// result matches text, colour and weight at once.
std::string paint(ui::Color c, std::string_view text, bool bold, ui::Profile p) {
  return ui::Style{}.Bold(bold).Foreground(c).Render(text, p);
}

TEST(Columns, FillColumnByColumnAndPadOnThePlainName) {
  // Eight names of up to 10 cells in 36 cells (a 40-cell terminal): cells
  // of 13, two columns, four rows; names 1 and 5 share the first row.
  const V plain = {"alpha", "bravo-long", "c", "delta", "echo", "foxtrot-xy", "golf", "hotel"};
  V rendered;
  // The escape codes lengthen the string but take no cells; padding measured on these instead of
  // the plain names would come out short.
  for (const auto& n : plain) rendered.push_back("\x1b[1m" + n + "\x1b[0m");
  EXPECT_EQ(columns(rendered, plain, 36), "  \x1b[1malpha\x1b[0m        \x1b[1mecho\x1b[0m\n"
                                          "  \x1b[1mbravo-long\x1b[0m   \x1b[1mfoxtrot-xy\x1b[0m\n"
                                          "  \x1b[1mc\x1b[0m            \x1b[1mgolf\x1b[0m\n"
                                          "  \x1b[1mdelta\x1b[0m        \x1b[1mhotel\x1b[0m");

  struct Case {
    const char* name;
    V names;
    int width;
    std::string want;
  };
  // In the first case the widest name has 4 cells, so a cell is 7 and all three fit in one row.
  // With width 4 a cell of 9 does not fit even once, and one column is still used. With width 8 a
  // cell of 4 gives two columns and two rows, the second holding only b.
  const Case cases[] = {
      // Wide characters take two cells each: 日本 is 4 cells, not 6 bytes.
      {"wide characters", {"日本", "abc", "d"}, 36, "  日本   abc    d"},
      {"a column of its own when nothing fits", {"abcdef", "gh"}, 4, "  abcdef\n  gh"},
      {"the last column is short", {"a", "b", "c"}, 8, "  a   c\n  b"},
      {"one name", {"only"}, 100, "  only"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(columns(c.names, c.names, c.width), c.want) << c.name;
  }
  EXPECT_EQ(columns({}, {}, 36), "");
}

TEST(PlanText, SectionsFirstListsBuildsAndCardAsPlainText) {
  // NoTTY writes no escape codes, so the layout can be compared as plain text.
  const auto p = ui::Profile::NoTTY;
  const ui::Theme t = ui::Stock(true);
  const Plan plan = samplePlan();
  const Resolution res = sampleResolution();
  EXPECT_EQ(planText(plan, &res, t, p, 36),
            ui::HeaderText("nexil deps", "debian · core audio fonts", t, p) +
                "\n"
                "  CORE  2 packages · 1 to install\n"
                "  curl   git\n"
                "\n"
                "  AUDIO  2 packages · 1 to install · 1 not found\n"
                "  pipewire      wireplumber\n"
                "\n"
                "  FONTS  1 packages · all installed\n"
                "  fonts-noto\n"
                "\n"
                "  AUR  1 packages · 1 to install\n"
                "  yay-bin\n"
                "\n"
                "  first available of foot, kitty+kitty-terminfo\n"
                "  built from source when still missing: gsr\n"
                "\n" +
                ui::CardText(t.Warning,
                             "6 packages, 4 to install.\n1 not in your repositories: wireplumber\n"
                             "nexil deps install takes care of that.",
                             p));

  // Another distribution: no verdicts, the count for that distribution.
  Plan other = plan;
  other.Distro = "void";
  // The sections stay although Groups is empty: they follow the Group map, while Groups only feeds
  // the header, which then ends in "core " with its blank.
  other.Groups.clear();
  other.First.clear();
  other.Builds.clear();
  EXPECT_EQ(planText(other, nullptr, t, p, 36),
            ui::HeaderText("nexil deps", "void · core ", t, p) +
                "\n"
                "  CORE  2 packages\n  curl   git\n\n"
                "  AUDIO  2 packages\n  pipewire      wireplumber\n\n"
                "  FONTS  1 packages\n  fonts-noto\n\n"
                "  AUR  1 packages\n  yay-bin\n\n" +
                ui::CardText(t.Accent, "6 packages for void", p));

  // Only names no repository has: the card turns to the error colour.
  Resolution lost;
  // An entry of Missing may be a whole choice and not one package name; the card counts and prints
  // it as it stands.
  lost.Missing = {"foot | kitty", "wireplumber"};
  std::string text = planText(plan, &lost, t, ui::Profile::TrueColor, 36);
  EXPECT_TRUE(text.ends_with(ui::CardText(t.Error,
                                          "6 packages, 0 to install.\n" +
                                              paint(t.Error, "2 not in your repositories: foot | kitty wireplumber",
                                                    false, ui::Profile::TrueColor),
                                          ui::Profile::TrueColor)))
      << text;
}

TEST(PlanText, StockColoursSayWhatEachNameIs) {
  const auto p = ui::Profile::TrueColor;
  const ui::Theme t = ui::Stock(true);
  const Plan plan = samplePlan();
  const Resolution res = sampleResolution();
  const std::string text = planText(plan, &res, t, p, 36);
  struct Want {
    std::string text;
    ui::Color colour;
    bool bold;
  };
  const Want wants[] = {
      {"CORE", t.Accent, true},      {"AUDIO", t.Accent, true},        {"AUR", t.Accent, true},
      {"curl", t.Faint, false},      {"fonts-noto", t.Faint, false},   {"git", t.Warning, true},
      {"pipewire", t.Warning, true}, {"yay-bin", t.Warning, true},     {"wireplumber", t.Error, true},
      {"2 packages", t.Muted, false}, {"1 to install", t.Warning, false}, {"1 not found", t.Error, false},
      {"all installed", t.Success, false}, {" · ", t.Muted, false},
      {"first available of ", t.Muted, false}, {", ", t.Muted, false},
      {"built from source when still missing: ", t.Muted, false},
      {"nexil deps install takes care of that.", t.Muted, false},
  };
  // Each piece is looked up with its codes, so a right word in the wrong colour or weight fails.
  for (const auto& w : wants) {
    EXPECT_NE(text.find(paint(w.colour, w.text, w.bold, p)), std::string::npos) << w.text;
  }

  // Without a resolution every name is muted and the card is the accent's.
  const std::string other = planText(plan, nullptr, t, p, 36);
  for (const auto& name : plan.Packages) EXPECT_NE(other.find(paint(t.Muted, name, false, p)), std::string::npos);
  EXPECT_TRUE(other.ends_with(ui::CardText(t.Accent, "6 packages for debian", p)));

  // Everything installed: every section says so, and the card is green.
  Resolution none;
  const std::string done = planText(plan, &none, t, p, 36);
  std::size_t sections = 0;
  // Stepping one past each match keeps the search from finding the same one again.
  for (std::size_t at = 0; (at = done.find(paint(t.Success, "all installed", false, p), at)) != std::string::npos;
       ++at) {
    ++sections;
  }
  // One each for core, audio, fonts and aur; groups without packages add none.
  EXPECT_EQ(sections, 4u);
  EXPECT_TRUE(done.ends_with(ui::CardText(t.Success, "6 packages, all installed.", p)));

  // NO_COLOR keeps the attributes: the verdicts stay bold, no colour at all.
  const std::string bare = planText(plan, &res, t, ui::Profile::Ascii, 36);
  EXPECT_NE(bare.find(paint(t.Error, "wireplumber", true, ui::Profile::Ascii)), std::string::npos);
  // 38; opens an extended foreground colour in an ANSI escape sequence, so its absence shows that
  // no such colour was written.
  EXPECT_EQ(bare.find("38;"), std::string::npos);
}

TEST(PlanText, SectionsFollowTheGroupMapAndSkipEmptyOnes) {
  Plan plan;
  plan.Distro = "arch";
  plan.Packages = {"a", "b"};
  plan.Group = {{"a", "toolkit"}, {"b", "screencapture"}};
  const std::string text = planText(plan, nullptr, ui::Stock(true), ui::Profile::NoTTY, 80);
  // The header has core in small letters, so only a section heading could match CORE.
  EXPECT_EQ(text.find("CORE"), std::string::npos);
  EXPECT_EQ(text.find("AUR"), std::string::npos);
  // The two groups come out in the order of OptionalGroups, since planText walks that list and not
  // the map.
  EXPECT_LT(text.find("TOOLKIT  1 packages\n  a\n"), text.find("SCREENCAPTURE  1 packages\n  b\n"));
}

// The JSON as Go's encoder writes the same plan, `<`, `>` and `&` escaped.
TEST(PlanJSON, MatchesGoByteForByte) {
  std::vector<Plan> plans;
  Plan full = samplePlan();
  full.Packages.push_back("a<b>");
  full.AUR.push_back("x&y");
  // U+2028, the quotes and the backslash need escapes in Go's encoding, while ü stays as it is.
  full.First.push_back({"ü\u2028\"q\"", "back\\slash"});
  full.Builds.push_back("<build>");
  plans.push_back(full);
  Plan bare;
  bare.Distro = "void";
  plans.push_back(bare);
  Plan some;
  some.Distro = "arch";
  some.Groups = {"fonts"};
  some.Packages = {"ttf-a"};
  some.First = {{"a+b"}, {"a+b"}};
  plans.push_back(some);

  std::string input;
  std::string ours;
  // One line per list, the key first and a tab before each value, so no value may hold a tab or a
  // line feed.
  auto line = [&](std::string_view key, const V& values) {
    input += key;
    for (const auto& v : values) input += "\t" + v;
    input += "\n";
  };
  for (const auto& p : plans) {
    line("distro", {p.Distro});
    if (!p.Groups.empty()) line("groups", p.Groups);
    if (!p.Packages.empty()) line("packages", p.Packages);
    if (!p.AUR.empty()) line("aur", p.AUR);
    // A line for each list keeps the choices apart, even two equal ones as in the last plan.
    for (const auto& f : p.First) line("first", f);
    if (!p.Builds.empty()) line("builds", p.Builds);
    input += "end\n";
    // planJSON ends in a line feed, so the objects can simply be joined and compared in one go.
    ours += planJSON(p);
  }
  EXPECT_EQ(ours, testkit::go_run("deps_plan.go", input));
  // Written out by hand, this also pins the smallest plan without leaning on the Go program.
  EXPECT_EQ(planJSON(bare), "{\n  \"distro\": \"void\",\n  \"groups\": null,\n  \"packages\": []\n}\n");
  EXPECT_NE(ours.find("\"a\\u003cb\\u003e\""), std::string::npos);
}

}  // namespace
}  // namespace nexil::deps
