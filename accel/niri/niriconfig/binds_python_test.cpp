// The listing's patterns and its key pattern held against Debian's
// python3: every match with every group at the same byte offsets, over bind
// lines of every shape, Unicode digits, Python's separators, and keys full
// of metacharacters.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "accel/niri/niriconfig/binds.h"
#include "accel/runtime/pyrt/re.h"
#include "accel/niri/niriconfig/testing.h"
#include "tests/testkit/python.h"

namespace accel::niriconfig {
namespace {

// Fixed texts come first, each aimed at an edge of some pattern, then 300 random ones. U+2028 and
// \x1c test what \s takes in, the Arabic-Indic digit tests that [0-9] stays ASCII, and the text
// with a newline inside sets \s, which crosses it, against the dot, which does not.
std::vector<std::string> lines() {
  std::vector<std::string> out = {
      "Mod+Return hotkey-overlay-title=\"Open a Terminal\" { spawn \"kitty\"; }",
      "Mod+Q repeat=false { close-window; }",
      "Mod+T { spawn \"foot\"; }",
      "Mod+Tab{ x; }",
      "Mod+X {",
      "XF86AudioRaiseVolume allow-when-locked=true { spawn-sh \"wpctl set-volume 5%+\"; }",
      "_A+b\x1c{ quit; } // c",
      "Mod+A \xe2\x80\xa8 { a; }",
      "Mod+\xc3\x89 { a; }",
      "-Mod { a; }",
      "Mod+A { spawn-sh \"echo }\"; }",
      "Mod+A  hotkey-overlay-title=\"a\"hotkey-overlay-title=\"\" x { }",
      "Mod+A hotkey-overlay-title=\"unterminated { }",
      "{ }",
      "{\x1c  quit ;\t}",
      "focus-workspace 3",
      "focus-workspace\t\xd9\xa3",
      "move-window-to-workspace 12x",
      "set-column-width \"+10%\"",
      "set-window-height \"-\xef\xbc\x95\"",
      "set-window-height  \"800\"x",
      "Mod+.",
      "Mod+.+x { }",
      "Mod+A\n{ }",
      "",
  };
  // The seed is fixed and mt19937 is fully specified by the standard, so a failing text comes back
  // on the next run. Adding or reordering fragments changes the random texts.
  std::mt19937 rng(37);
  static const std::vector<std::string> fragments = {
      "Mod", "+", "Shift", "_", "1", " ", "\t", "\x1c", "\xe2\x80\xa8", "\xc2\xa0", "{", "}", ";", "\"", "quit",
      "hotkey-overlay-title=", "\"t\"", "repeat=false", "//", "focus-workspace", "set-column-width", "\xd9\xa3",
      "%", "-", "\xc3\xa9", "\n",
  };
  for (int k = 0; k < 300; ++k) {
    std::string t;
    // One to ten fragments, so the empty text comes only from the fixed list.
    const unsigned n = 1 + rng() % 10;
    for (unsigned i = 0; i < n; ++i) t += fragments[rng() % fragments.size()];
    out.push_back(t);
  }
  return out;
}

TEST(NiriBindsPython, PatternsMatchAsPythonsRe) {
  struct Form {
    std::string_view form;
    std::string key;  // for the key pattern
  };
  std::vector<Form> forms = {{detail::kCommentedBind, ""}, {detail::kBindLine, ""},      {detail::kOverlayTitle, ""},
                             {detail::kWholeAction, ""},   {detail::kAction, ""},        {detail::kBindWorkspace, ""},
                             {detail::kBindResize, ""}};
  // The keys must match literally: unescaped, the + of Mod+T would repeat the d, and a\s would
  // take an a followed by white space.
  for (const std::string key : {"Mod+T", "Mod+.", "Mod+A", "XF86AudioRaiseVolume", "a\\s", "(x)", "Mod+\xc3\x89"})
    forms.push_back({detail::kBindKey, key});
  const auto texts = lines();
  std::vector<testkit::FinditerCase> cases;
  // Every pattern meets every text, also those meant for another one, so that a match where none
  // belongs shows up too.
  for (const auto& f : forms)
    for (const auto& t : texts) cases.push_back({std::string(f.form), t, f.key});
  testenv::expect_finditer_as_python(cases);
}

}  // namespace
}  // namespace accel::niriconfig
