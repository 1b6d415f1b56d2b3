/*
 * Runs parse_options over a table of word lists and compares either the error text or the parsed
 * fields, then checks the flags and the colour syntax separately. The table fixes the less obvious
 * grammar: what counts as a value, which words --color uses up, and when the workspace range is
 * checked.
 */
#include "accel/palette/switchwall/command.h"

#include <gtest/gtest.h>

#include <vector>

namespace accel::switchwall {
namespace {

using State = Color::State;

TEST(SwitchwallOptions, GrammarTable) {
  const struct {
    std::vector<std::string> words;
    std::string error;  // empty: parsed
    std::string image, mode;
    State color;
    std::string hex;
    // Rows that set no workspace expect the defaults, 1 and 10.
    std::int64_t start, end;
  } cases[] = {
      {{"--image"}, "missing value for --image", "", "", State::Unset, "", 1, 10},
      {{"--image", "--mode", "dark"}, "missing value for --image", "", "", State::Unset, "", 1, 10},
      {{"--image", "-x.png"}, "", "-x.png", "", State::Unset, "", 1, 10},
      {{"--image", "-"}, "", "-", "", State::Unset, "", 1, 10},
      {{"--color", "--mode", "light"}, "", "", "light", State::Pick, "", 1, 10},
      {{"--color"}, "", "", "", State::Pick, "", 1, 10},
      {{"--color", "blue"}, "", "", "", State::Pick, "", 1, 10},
      {{"--color", ""}, "", "", "", State::Pick, "", 1, 10},
      {{"--color", "ff8800"}, "", "", "", State::Hex, "ff8800", 1, 10},
      {{"--color", "#ff8800"}, "", "", "", State::Hex, "#ff8800", 1, 10},
      {{"--color", "#ff880"}, "", "", "", State::Pick, "", 1, 10},
      {{"--color", "clear", "a.png"}, "", "a.png", "", State::Clear, "", 1, 10},
      {{"--mode", "Dark"}, "expected dark or light", "", "", State::Unset, "", 1, 10},
      {{"a.png", "b.png"}, "unknown wallpaper option b.png", "a.png", "", State::Unset, "", 1, 10},
      {{"", "b.png"}, "", "b.png", "", State::Unset, "", 1, 10},
      {{"a.png", "--image", "c.png"}, "", "c.png", "", State::Unset, "", 1, 10},
      {{"-v"}, "unknown wallpaper option -v", "", "", State::Unset, "", 1, 10},
      {{"--Image", "x"}, "unknown wallpaper option --Image", "", "", State::Unset, "", 1, 10},
      {{"--monitor", "DP-1", "--start-workspace", "0"}, "invalid workspace range", "", "", State::Unset, "", 0, 10},
      {{"--start-workspace", "5", "--end-workspace", "4"}, "", "", "", State::Unset, "", 5, 4},
      {{"--monitor", "DP-1", "--start-workspace", "5", "--end-workspace", "4"}, "invalid workspace range", "", "",
       State::Unset, "", 5, 4},
      {{"--start-workspace", "+3"}, "", "", "", State::Unset, "", 3, 10},
      {{"--end-workspace", "-2"}, "", "", "", State::Unset, "", 1, -2},
      {{"--start-workspace", "3x"}, "invalid first workspace", "", "", State::Unset, "", 1, 10},
      {{"--start-workspace", " 3"}, "invalid first workspace", "", "", State::Unset, "", 1, 10},
      {{"--end-workspace", "9223372036854775808"}, "invalid last workspace", "", "", State::Unset, "", 1, 10},
      {{"--end-workspace", "+"}, "invalid last workspace", "", "", State::Unset, "", 1, 10},
  };
  for (const auto& c : cases) {
    std::string shown;
    // Brackets around each word keep empty words and stray spaces readable in failure messages.
    for (const auto& w : c.words) shown += "[" + w + "]";
    auto o = parse_options(c.words);
    // When an error is expected, only its text is compared; the remaining columns of such a row
    // are not looked at.
    if (!c.error.empty()) {
      ASSERT_FALSE(o) << shown;
      EXPECT_EQ(o.error().text, c.error) << shown;
      continue;
    }
    // Must be an ASSERT: the lines below dereference the result, which is not allowed when it
    // holds an error.
    ASSERT_TRUE(o) << shown << ": " << o.error().text;
    EXPECT_EQ(o->image, c.image) << shown;
    EXPECT_EQ(o->mode, c.mode) << shown;
    EXPECT_EQ(o->color.state, c.color) << shown;
    EXPECT_EQ(o->color.hex, c.hex) << shown;
    EXPECT_EQ(o->start_workspace, c.start) << shown;
    EXPECT_EQ(o->end_workspace, c.end) << shown;
  }
}

TEST(SwitchwallOptions, FlagsAndNoswitchImpliesSkipConfigWrite) {
  // The word list is a temporary that is gone after this statement. The result stays usable
  // because Options holds its own strings.
  auto o = parse_options(std::vector<std::string>{"--noswitch", "--auto-only", "--skip-accent-write"});
  ASSERT_TRUE(o);
  // skip_config_write was not among the words; --noswitch sets it.
  EXPECT_TRUE(o->noswitch && o->auto_only && o->skip_config_write && o->skip_accent_write);
  o = parse_options(std::vector<std::string>{"--skip-config-write"});
  ASSERT_TRUE(o);
  EXPECT_TRUE(o->skip_config_write);
  // The implication runs one way only: skipping the config write does not turn on noswitch.
  EXPECT_FALSE(o->noswitch);
}

TEST(SwitchwallOptions, ValidColour) {
  for (const char* ok : {"#ABCDEF", "abcdef", "#012345", "9aF0b1"}) EXPECT_TRUE(valid_color(ok)) << ok;
  // Only one '#' is stripped, so "##abcdef" keeps a character that is no digit. Spaces are not
  // trimmed, which makes " abcdef" seven characters long.
  for (const char* bad : {"", "#", "##abcdef", "#abcde", "abcdefa", "#ghijkl", " abcdef"}) {
    EXPECT_FALSE(valid_color(bad)) << bad;
  }
}

}  // namespace
}  // namespace accel::switchwall
