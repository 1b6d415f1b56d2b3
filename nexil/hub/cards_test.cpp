/*
 * Checks the audit card's wording, the way an audit shares out problems between items, and the
 * pictures drawn for themes. Text, Markdown and JSON are compared as whole strings, so a changed
 * space counts as a failure. Colours and rounding are compared with the output of a Go program,
 * and two finished SVG pictures with stored fixtures. Tests of the card start from one sample card
 * or a default one, and tests of the pictures from a nearly empty entry, and then set what they
 * are about.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "nexil/gofmt/gofmt.h"
#include "nexil/hub/repo.h"
#include "nexil/hub/repo_testing.h"
#include "tests/fixtures/go/oracle.h"

namespace nexil::hub {
namespace {

namespace fs = std::filesystem;
using repotest::HubFixture;
using Lines = std::vector<std::string>;

// The values are picked for their edges: a score of 4 is the lowest the verdict mentions, Paths
// stays empty to show its phrase, and one reason holds a pipe for the Markdown escape.
Card sample() {
  Card c;
  c.ID = "clock";
  c.Kind = "widget";
  c.Version = "1.2.0";
  c.Permissions = {"process", "network"};
  c.Commands = {"date", "notify-send"};
  c.Hosts = {"api.example.org"};
  c.Files = 4;
  c.Lines = 120;
  c.Slop = 4;
  c.SlopWhy = {"5 debug prints (+2)", "a|b (+2)"};
  c.Warnings = {"widgets/clock/a.js: Windows line endings"};
  return c;
}

TEST(HubCards, Verdicts) {
  Card c = sample();
  c.Slop = 3;
  EXPECT_EQ(c.verdict(), "passes");
  c.Slop = 4;
  EXPECT_EQ(c.verdict(), "passes, quality score 4");
  // The score is still 4 here, which shows that an error replaces the score in the verdict.
  c.Errors = {"widgets/clock: x"};
  EXPECT_EQ(c.verdict(), "refused, 1 problem(s)");
  // A default card has every list empty, so each row shows its phrase for nothing. Indexing the
  // rows also pins their order.
  Card plain;
  plain.Reviewed = true;
  const auto rows = plain.rows();
  EXPECT_EQ(rows[0], (std::pair<std::string, std::string>{"may", "nothing beyond drawing"}));
  EXPECT_EQ(rows[1].second, "no programs");
  EXPECT_EQ(rows[2].second, "no hosts");
  EXPECT_EQ(rows[3].second, "no paths");
  EXPECT_EQ(rows[4].second, "0 files, 0 lines of code");
  EXPECT_EQ(rows[5].second, "nothing generated-looking (reviewed)");
}

TEST(HubCards, TextAndMarkdown) {
  EXPECT_EQ(sample().Text(),
            "clock 1.2.0 (widget): passes, quality score 4\n"
            "  may      runs commands on your computer, talks to the internet\n"
            "  runs     date, notify-send\n"
            "  reaches  api.example.org\n"
            "  touches  no paths\n"
            "  size     4 files, 120 lines of code\n"
            "  quality  score 4: 5 debug prints (+2); a|b (+2)\n"
            "  warning  widgets/clock/a.js: Windows line endings\n");
  // Adding an error to the sample covers both kinds of list entry at once, errors before warnings.
  Card refused = sample();
  refused.Errors = {"widgets/clock/hub.json: bad"};
  EXPECT_EQ(refused.Markdown(),
            "### `clock` 1.2.0 (widget): refused, 1 problem(s)\n\n| | |\n|---|---|\n"
            "| may | runs commands on your computer, talks to the internet |\n"
            "| runs | date, notify-send |\n"
            "| reaches | api.example.org |\n"
            "| touches | no paths |\n"
            "| size | 4 files, 120 lines of code |\n"
            "| quality | score 4: 5 debug prints (+2); a\\|b (+2) |\n"
            "\n- **error** widgets/clock/hub.json: bad"
            "\n- warning widgets/clock/a.js: Windows line endings\n\n");
}

// Gives one item an error and a warning and leaves the other two clean. "alarm-two" begins with
// the other item's name, so it would pick up those problems if folders were compared by prefix
// alone.
TEST(HubCards, AuditCollectsEachItemsProblems) {
  HubFixture f;
  f.widget();
  f.widget("alarm");
  f.file("widgets/alarm/b.exe", "x");
  f.file("widgets/alarm/a.js", "var a;\r\n");
  f.widget("alarm-two");
  // An empty folder list audits all three items. They come back as alarm, alarm-two and clock,
  // although the clock was created first.
  auto cards = f.repo.Audit({});
  ASSERT_EQ(cards.size(), 3u);
  EXPECT_EQ(cards[0].ID, "alarm");
  EXPECT_EQ(cards[0].Version, "1.0.0");
  EXPECT_EQ(cards[0].Errors, Lines{"widgets/alarm/b.exe: .exe files are not accepted: send source, pictures, fonts or sounds"});
  EXPECT_EQ(cards[0].Warnings, Lines{"widgets/alarm/a.js: Windows line endings"});
  EXPECT_TRUE(cards[1].Errors.empty());  // alarm-two is not alarm's
  EXPECT_EQ(cards[0].verdict(), "refused, 1 problem(s)");
  // Empty lists are written as null and not as [], and the keys keep this order.
  EXPECT_EQ(gofmt::Marshal(toJSON({cards[1], cards[2]})),
            R"([{"id":"alarm-two","kind":"widget","permissions":null,"commands":null,"hosts":null,"paths":null,)"
            R"("files":5,"lines":4,"slop":0,"slopWhy":null,"reviewed":false,"version":"1.0.0","errors":null,)"
            R"("warnings":null},{"id":"clock","kind":"widget","permissions":null,"commands":null,"hosts":null,)"
            R"("paths":null,"files":5,"lines":4,"slop":0,"slopWhy":null,"reviewed":false,"version":"1.0.0",)"
            R"("errors":null,"warnings":null}])");
}

// Feeds the same triples to the Go program and to hsl and compares line by line. The hues include
// -30 and 720 to cover wrapping on both sides.
TEST(HubCards, ColoursMatchGo) {
  const std::vector<std::array<double, 3>> cases = {
      {0, 0, 0.5}, {120, 1, 0.5}, {-30, 0.52, 0.58}, {330, 0.52, 0.58}, {214, 0.1, 0.17}, {359.9, 0.82, 0.62},
      {720, 0.3, 0.07}, {60, 0.5, 0.5}, {32, 0.82, 0.62}, {200, 0.12, 0.88}, {5, 0.75, 0.25}};
  std::string input;
  for (const auto& c : cases) input += fmt::format("{} {} {}\n", c[0], c[1], c[2]);
  const auto want = testkit::split_lines(testkit::go_run("hub_hsl.go", input));
  ASSERT_EQ(want.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto [h, s, l] = cases[i];
    // The two extra numbers compare rounding on its own. The last case gives 14 * 0.25 * 3 = 10.5,
    // which must become 10 and not 11.
    EXPECT_EQ(hsl(h, s, l) + " " + std::to_string(std::lrint(30 * s * 2)) + " " + std::to_string(std::lrint(14 * l * 3)),
              want[i])
        << h << " " << s << " " << l;
  }
  EXPECT_EQ(hsl(0, 0, 0.5), "#808080");
  EXPECT_EQ(hsl(120, 1, 0.5), "#00ff00");
}

TEST(HubCards, Numbers) {
  // Six of these give the fallback of 7. "NaN" and "Inf" are refused for not being finite, and "
  // 3" because leading spaces are not skipped. "-4e1" shows that exponents in strings are read.
  const nlohmann::json values[] = {1.5, "2.5", "NaN", "Inf", "x", true, nullptr, " 3", "-4e1"};
  const double want[] = {1.5, 2.5, 7, 7, 7, 7, 7, 7, -40};
  for (std::size_t i = 0; i < std::size(values); ++i) EXPECT_EQ(number(&values[i], 7), want[i]) << values[i].dump();
  EXPECT_EQ(number(nullptr, 7), 7);
}

// An entry with just a name. Its values are an empty object, so a card drawn from it uses defaults
// until a test sets something.
entry themed(const std::string& name) {
  entry e;
  e.item = {{"name", name}};
  e.values = nlohmann::json::object();
  return e;
}

TEST(HubCards, PreviewCardsMatchTheirGoldens) {
  entry theme = themed("Dusk <'&'>");
  for (const char* role : {"m3background", "m3onPrimary", "m3onSurface", "m3onSurfaceVariant", "m3primary",
                           "m3primaryContainer", "m3secondaryContainer", "m3surfaceContainer", "m3surfaceContainerHigh",
                           "m3surfaceContainerLow", "m3tertiary"}) {
    // Picks a letter from a to f by the length of the role's name, which keeps each colour valid
    // hex: "m3primary" has 9 characters, 9 % 6 is 3, and the result is "#dddddd". Renaming a role
    // can therefore change the golden picture.
    theme.palette[role] = "#" + std::string(6, static_cast<char>('a' + (std::string(role).size() % 6)));
  }
  // m3tertiaryContainer is left out: it draws #808080.
  EXPECT_EQ(themeCard(theme), testkit::read_file(testkit::fixture("hub/theme-card.svg")));

  entry blue = themed("Blue \"shape\" <150>");
  blue.values = {{"nexil.appearance.accent", "blue"}, {"nexil.appearance.theme.shape", 150}};
  const std::string card = nexilCard(blue);
  EXPECT_EQ(card, testkit::read_file(testkit::fixture("hub/nexil-card.svg")));
  // Spells out the scaling apart from the stored picture: at 150 the island's radius is 30 * 1.5 =
  // 45 and an app tile's is 14 * 1.5 = 21.
  EXPECT_NE(card.find("rx=\"45\" fill=\"" + hsl(214, 0.1, 0.1) + "\""), std::string::npos);
  EXPECT_NE(card.find("width=\"56\" height=\"56\" rx=\"21\""), std::string::npos);

  // A custom hue below zero draws as that hue plus 360; one that is no
  // number draws the default.
  entry custom = themed("c");
  custom.values = {{"nexil.appearance.accent", "custom"}, {"nexil.appearance.theme.accentHue", -30}};
  entry shifted = themed("c");
  shifted.values = {{"nexil.appearance.accent", "custom"}, {"nexil.appearance.theme.accentHue", 330}};
  EXPECT_EQ(nexilCard(custom), nexilCard(shifted));
  entry nan = themed("c");
  nan.values = {{"nexil.appearance.accent", "custom"}, {"nexil.appearance.theme.accentHue", "NaN"}};
  entry zero = themed("c");
  zero.values = {{"nexil.appearance.accent", "custom"}, {"nexil.appearance.theme.accentHue", 0}};
  EXPECT_EQ(nexilCard(nan), nexilCard(zero));
  // Shows that the colour for hue 0 is really drawn; the comparison above would also hold if both
  // cards ignored the custom accent.
  EXPECT_NE(nexilCard(zero).find(hsl(0, 0.52, 0.58)), std::string::npos);
}

}  // namespace
}  // namespace nexil::hub
