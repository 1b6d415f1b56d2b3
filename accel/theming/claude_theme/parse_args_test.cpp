/*
 * Runs take_value over a table of argument lists, checking both the result and where the position
 * ends.
 */
#include "accel/theming/claude_theme/parse_args.h"

#include <gtest/gtest.h>

#include <vector>

namespace accel::claude_theme {
namespace {

TEST(ClaudeThemeArgs, TakeValue) {
  struct Case {
    std::vector<std::string> args;  // the option at 0
    std::optional<std::string> inline_value;
    std::string value;  // or the error
    std::size_t pos;    // where the position ends
  };
  // The last two rows give an inline value, which wins over the following "b" and leaves the
  // position at 0, even when it is empty.
  const Case cases[] = {
      {{"--x", "a"}, std::nullopt, "a", 1},
      {{"--x", ""}, std::nullopt, "", 1},
      {{"--x", "-"}, std::nullopt, "-", 1},
      {{"--x", "a-b"}, std::nullopt, "a-b", 1},
      {{"--x", "-y"}, std::nullopt, "argument --x: expected one argument", 0},
      {{"--x", "--y"}, std::nullopt, "argument --x: expected one argument", 0},
      {{"--x"}, std::nullopt, "argument --x: expected one argument", 0},
      {{"--x", "b"}, "", "", 0},
      {{"--x", "b"}, "in", "in", 0},
  };
  for (const auto& c : cases) {
    std::size_t pos = 0;
    auto r = take_value("--x", c.inline_value, c.args, pos);
    // The value and the error text share one field, told apart by their wording and by the final
    // position.
    EXPECT_EQ(r ? *r : r.error(), c.value);
    EXPECT_EQ(pos, c.pos);
  }
}

}  // namespace
}  // namespace accel::claude_theme
