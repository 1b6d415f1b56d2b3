/*
 * Pins down the scores, the order and the JSON text of the application search. app() builds
 * entries and score_of() runs a search over a single one, while score_text() cuts the number out
 * of the JSON of one hit. Fixed values cover the scoring, and Python's repr serves as the
 * reference for how numbers are written.
 */
#include "accel/session/apps/fuzzy.h"

#include <gtest/gtest.h>

#include "tests/testkit/python.h"

namespace accel::apps {
namespace {

DesktopEntryInfo app(std::string name, std::string id = "", std::string comment = "") {
  DesktopEntryInfo e;
  // The id has to be derived before name is moved from below.
  if (id.empty()) id = name + ".desktop";
  e.id = std::move(id);
  e.name = std::move(name);
  e.icon = "icon-" + e.id;
  e.comment = std::move(comment);
  return e;
}

// None means that the name was not a hit, which is not the same as a score of 0.
std::optional<double> score_of(const std::string& name, const std::string& query, bool sloppy) {
  auto hits = fuzzy_search_apps({app(name)}, query, sloppy);
  if (hits.empty()) return std::nullopt;
  return hits[0].score;
}

// The first row adds up as 50000 for the prefix, 25 for a match at byte 0, three times 15 for
// neighbours and -0.7 for seven bytes of name: 50069.3. The "code" row takes the word-start bonus
// of 20000, then -7 for starting at byte 14, 45 and -1.8.
TEST(FuzzySearch, ScoresOfBothModes) {
  struct Case {
    const char* name;
    const char* query;
    bool sloppy;
    std::optional<double> want;
  } cases[] = {
      {"Firefox", "fire", false, 50069.3},
      {"Visual Studio Code", "code", false, 20036.2},
      {"Firefox", "fx", false, 18.3},
      {"Firefox", "xf", false, std::nullopt},
      {"Firefox", "Fire", false, 50069.3},
      {"Firefox", "  fire ", false, 50069.3},
      {"Firefox", "   ", false, std::nullopt},
      {"Firefox", "", false, std::nullopt},
      {"Firefox", "firfox", true, 0.8571428571428572},
      {"Firefox", "fire", true, 0.8714285714285714},
      {"Firefox", "firefox", true, 1.0},
      {"Files", "zzzz", true, std::nullopt},
      {"Firefox", "   ", true, std::nullopt},
      // A word start after a hyphen, and a plain substring.
      {"gnome-terminal", "term", false, 20000 + (-0.5 * 6 + 45) + 14 * -0.1},
      {"Xterminal", "term", false, 10000 + (-0.5 * 1 + 45) + 9 * -0.1},
      {"gnome-terminal", "term", true, (1 - 10.0 / 14) + 0.15},
      // é takes two bytes, so é and a are not neighbours: 25, then -2.
      {"éa", "éa", false, 50000 + (25.0 - 2) + 3 * -0.1},
      {"ÉA", "éa", false, 50000 + (25.0 - 2) + 3 * -0.1},
      // Two code points against one: distance 1 over two characters.
      {"éa", "e", true, std::nullopt},
      {"ab", "a", true, 0.5 + 0.3},
  };
  for (const auto& c : cases) {
    auto got = score_of(c.name, c.query, c.sloppy);
    // Stops the test on a mismatch, so both optionals hold a value when they are read below.
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.name << " / '" << c.query << "'";
    if (got) {
      // Allows a few units in the last place, since some expected values are summed in another
      // order than the code uses.
      EXPECT_DOUBLE_EQ(*got, *c.want) << c.name << " / '" << c.query << "'";
    }
  }
  // The goldens exactly, as their text shows them.
  EXPECT_EQ(*score_of("Firefox", "fire", false), 50069.3);
  EXPECT_EQ(*score_of("Visual Studio Code", "code", false), 20036.2);
  EXPECT_EQ(*score_of("Firefox", "fx", false), 18.3);
}

TEST(FuzzySearch, OnlyTheNameIsSearched) {
  DesktopEntryInfo e = app("Quassel", "quassel.desktop", "Browse firefox bookmarks");
  e.generic_name = "firefox";
  e.keywords = {"firefox"};
  for (bool sloppy : {false, true}) EXPECT_TRUE(fuzzy_search_apps({e}, "firefox", sloppy).empty()) << sloppy;
}

// "Terminal B" and "Terminal A" have equal length and the same match, so they tie at 50069 and B
// stays first as in the input. "Xterm" has only the substring bonus and comes last, and "Files" is
// no hit.
TEST(FuzzySearch, BestFirstAndTiesKeepTheEntryOrder) {
  std::vector<DesktopEntryInfo> entries = {app("Terminal B", "b.desktop"), app("Xterm", "x.desktop"),
                                           app("Terminal A", "a.desktop"), app("Files", "f.desktop"),
                                           app("Term", "t.desktop")};
  auto hits = fuzzy_search_apps(entries, "term", false);
  std::vector<std::string> got;
  for (const auto& h : hits) got.push_back(h.id);
  EXPECT_EQ(got, (std::vector<std::string>{"t.desktop", "b.desktop", "a.desktop", "x.desktop"}));
  EXPECT_EQ(hits[1].score, hits[2].score);
  ASSERT_FALSE(hits.empty());
  EXPECT_EQ(hits[0], (ScoredApp{"t.desktop", "Term", "icon-t.desktop", "", 50000 + 70 + 4 * -0.1}));
}

TEST(FuzzySearch, JsonOfTheHits) {
  EXPECT_EQ(scored_apps_json({}), "[]\n");
  // The second record holds what needs escaping: a quote, a backslash, a tab, a line feed and a
  // control character. Letters outside ASCII and U+2028 pass through as they are, and a whole
  // score keeps its ".0".
  EXPECT_EQ(scored_apps_json({{"firefox.desktop", "Firefox", "firefox", "Browse the Web", 50069.3},
                              {"a\"b\\.desktop", "Ünïcode \u2028", "", "tab\tnl\n\x01", 50000}}),
            "[{\"id\":\"firefox.desktop\",\"name\":\"Firefox\",\"icon\":\"firefox\",\"comment\":\"Browse the Web\","
            "\"score\":50069.3},"
            "{\"id\":\"a\\\"b\\\\.desktop\",\"name\":\"Ünïcode \u2028\",\"icon\":\"\",\"comment\":\"tab\\tnl\\n\\u0001\","
            "\"score\":50000.0}]\n");
}

std::string score_text(double v) {
  std::string json = scored_apps_json({{"", "", "", "", v}});
  // Eight is the length of the key with its quotes and colon; the three characters cut from the
  // end are the closing brace, the bracket and the line feed.
  const std::size_t at = json.find("\"score\":") + 8;
  return json.substr(at, json.size() - at - 3);
}

// Here the text departs from repr: 1e16 has no plus sign, exponents are not padded to two digits,
// and 1e-5 is still written out in full.
TEST(FuzzySearch, ScoreTextsOutsidePythonsRange) {
  struct Case {
    double v;
    const char* want;
  } cases[] = {
      {1e16, "1e16"}, {2.5e-6, "2.5e-6"}, {1e-5, "0.00001"}, {9.5e-6, "9.5e-6"}, {-3.25e17, "-3.25e17"}, {0.0, "0.0"}, {-0.0, "-0.0"},
  };
  for (const auto& c : cases) EXPECT_EQ(score_text(c.v), c.want) << c.v;
}

// Scores in their usual range are written as Python's repr writes them.
TEST(FuzzySearch, ScoreTextsMatchPythonRepr) {
  // Includes values near the limits of repr's plain notation, 1e-4 and just under 1e16, and sums
  // such as 0.1 + 0.2 that need all 17 digits.
  const std::vector<double> values = {50069.3,  20036.2, 18.3,    0.8571428571428572, 0.8714285714285714, 1.0,
                                      0.2000001, -7.5,   1e-4,    123456789012345.6,  9999999999999998.0, 50000.0,
                                      -0.35,    0.1 + 0.2, 1.0 / 3, 10036.199999999999, 5e15,              0.30000000000000004};
  std::string input;
  for (double v : values) {
    char buf[64];
    // Hexadecimal floating point is exact, so Python's float.fromhex gets the same bits and only
    // the formatting is compared.
    std::snprintf(buf, sizeof buf, "%a\n", v);
    input += buf;
  }
  const auto want = testkit::split_lines(testkit::python(
      "import sys\nfor l in sys.stdin.read().split():\n    print(repr(float.fromhex(l)))\n", input));
  // Guards the indexing of want in the loop below.
  ASSERT_EQ(want.size(), values.size());
  for (std::size_t i = 0; i < values.size(); ++i) EXPECT_EQ(score_text(values[i]), want[i]) << values[i];
}

}  // namespace
}  // namespace accel::apps
