/*
 * Checks the option parser alone, with a table of word lists and the single line expected for
 * each. Results and errors are both turned into text, so one string comparison covers the values,
 * the defaults and the exact error message. No theme is rendered and no file is touched.
 */
#include "accel/theming/claude_theme/cli.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace accel::claude_theme {
namespace {

// Prints the fields in a fixed order, with " print" at the end only when that flag is set, so a
// field that changed by accident shows up in the comparison.
std::string shown(const std::expected<Args, std::string>& a) {
  if (!a) return "error: " + a.error();
  return "terminal=" + a->terminal + " palette=" + a->palette + " out=" + a->out_dir + " mode=" + a->mode +
         (a->print ? " print" : "");
}

// The former script's argparse options as this parser reads them: no
// usage line, the first error only, and "-5" is no value.
TEST(ClaudeThemeArgs, ParseTable) {
  // A complete set of required options. Words added behind it are then judged by themselves,
  // without an error about missing options getting in the way.
  const std::vector<std::string> base = {"--terminal", "t", "--palette", "p", "--out-dir", "o"};
  auto with = [&](std::vector<std::string> more) {
    std::vector<std::string> w = base;
    w.insert(w.end(), more.begin(), more.end());
    return w;
  };
  // Some rows pin down order and precedence: the bad mode x is reported before the unknown
  // --bogus, a second --terminal replaces t with t2, and --print=no still turns printing on.
  struct Case {
    std::vector<std::string> words;
    std::string want;
  } cases[] = {
      {{}, "error: the following arguments are required: --terminal, --palette, --out-dir"},
      {{"--palette", "p"}, "error: the following arguments are required: --terminal, --out-dir"},
      {base, "terminal=t palette=p out=o mode=dark"},
      {with({"--mode=light"}), "terminal=t palette=p out=o mode=light"},
      {with({"--mode", "light"}), "terminal=t palette=p out=o mode=light"},
      {with({"--mode="}), "error: argument --mode: invalid choice: '' (choose from 'dark', 'light')"},
      {with({"--mode", "Dark"}), "error: argument --mode: invalid choice: 'Dark' (choose from 'dark', 'light')"},
      {{"--mode", "x", "--bogus"}, "error: argument --mode: invalid choice: 'x' (choose from 'dark', 'light')"},
      {{"--terminal", "--palette", "p"}, "error: argument --terminal: expected one argument"},
      {{"--terminal=", "--palette", "-", "--out-dir=x=y"}, "terminal= palette=- out=x=y mode=dark"},
      {with({"-h"}), "error: unrecognized arguments: -h"},
      {with({""}), "error: unrecognized arguments: "},
      {with({"--bogus=1"}), "error: unrecognized arguments: --bogus"},
      {with({"--term", "x"}), "error: unrecognized arguments: --term"},
      {with({"positional"}), "error: unrecognized arguments: positional"},
      {{"--terminal", "-5", "--palette", "p", "--out-dir", "o"}, "error: argument --terminal: expected one argument"},
      {{"--terminal", "", "--palette", "p", "--out-dir", "o"}, "terminal= palette=p out=o mode=dark"},
      {with({"--terminal", "t2", "--mode", "light", "--mode", "dark"}), "terminal=t2 palette=p out=o mode=dark"},
      {with({"--print"}), "terminal=t palette=p out=o mode=dark print"},
      {with({"--print=no"}), "terminal=t palette=p out=o mode=dark print"},
      {{"--print", "--terminal", "t", "--palette", "p"}, "error: the following arguments are required: --out-dir"},
      {{"--out-dir", "--print"}, "error: argument --out-dir: expected one argument"},
  };
  for (const auto& c : cases) {
    std::string joined;
    // The brackets keep an empty word visible in a failure message, for example [--terminal][].
    for (const auto& w : c.words) joined += "[" + w + "]";
    EXPECT_EQ(shown(parse_args(c.words)), c.want) << joined;
  }
}

}  // namespace
}  // namespace accel::claude_theme
