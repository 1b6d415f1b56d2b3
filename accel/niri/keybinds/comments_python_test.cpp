// Every pattern of the bind rules held against Debian's python3: each match
// with each group at the same byte offsets, over actions built from the
// shapes binds take, Unicode digits and letters (which \d and \w take in),
// Python's separators and line breaks.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "accel/niri/keybinds/comments.h"
#include "tests/testkit/python.h"

namespace accel::keybinds {
namespace {

// The composed patterns come from the same functions that patterns() compiles, so the test sees
// the exact text in use. The fixed ones are taken from kFixedCalls, which covers a new entry
// without a change here.
std::vector<std::string> pattern_texts() {
  std::vector<std::string> out = {
      std::string(detail::kRecent),  std::string(detail::kWorkspace), std::string(detail::kResize),
      std::string(detail::kIpcAny),  std::string(detail::kSpawn),     std::string(detail::kIpcShell),
      detail::ipc_pattern(),         detail::direct_pattern(),
  };
  for (const auto& call : detail::kFixedCalls) out.push_back(detail::fixed_pattern(call.word));
  return out;
}

std::vector<std::string> actions() {
  // Hand-picked edges come first. An accented letter or an underscore after next-window removes
  // the word boundary, so those must not match. The literal after \x1c is split because a directly
  // following 4 would be read as part of the hex escape.
  std::vector<std::string> out = {
      "next-window",
      "previous-window filter=\"app-id\"",
      "next-window\xc3\xa9",
      "next-window_x",
      "focus-workspace 3",
      "move-window-to-workspace\t12x",
      "move-column-to-workspace \xd9\xa3",  // ARABIC-INDIC DIGIT THREE
      "focus-workspace\x1c" "4",
      "set-column-width \"+10%\"",
      "set-window-height  \"-\xef\xbc\x95\"",  // FULLWIDTH DIGIT FIVE
      "set-column-width \"10%%\"",
      "spawn \"nexil\" \"ipc\" \"call\" \"region\" \"ocr\"",
      "spawn \"/usr/bin/nexil\" \"ipc\" \"call\" \"r\xc3\xa9gion\" \"a-b\"",
      "spawn\x1f\"nexil\"\xe2\x80\xa8\"settings\"",
      "spawn \"nexil\" \"settings\";",
      "spawn \"nexil\" \"terminal\"\n",
      "spawn \"nexil\" \"close-window\" x",
      "spawn \"nexil\" \"browser\"x",
      "spawn \"./nexil\" \"overview\" \"toggle\"",
      "spawn \"a/b\"c/nexil\" \"x\" \"y\"",
      "spawn \"qs\" \"-c\" \"nexil\" \"ipc\" \"call\" \"overview\" \"toggle\"",
      "spawn \"qs\" \"ipc\" \"call\" \"panelfamily\" \"cycle\"",
      "spawn-sh \"qs ipc call lock activate\"",
      "spawn \"kitty\" \"-e\" \"/usr/bin/htop\"",
      "spawn \"\"",
      "spawn\"x\"",
      "ipc call \"a\"\n\"b\"",
      "",
  };
  // A constant seed and plain % keep the texts the same on every run and standard library; the
  // library's distributions may differ between implementations.
  std::mt19937 rng(1228);
  // Whole tokens mixed with loose quotes, separators and half words, so that random texts often
  // come close to a match.
  static const std::vector<std::string> fragments = {
      "spawn", " ", "\t", "\x1c", "\n", "\xc2\x85", "\xe2\x80\xa8", "\"", "\"nexil\"", "/", "nexil", "ipc", "call",
      "\"ipc\"", "\"call\"", "\"x\"", "\"a-b\"", "\"\xc3\xa9\"", ";", "settings", "terminal", "browser",
      "close-window", "-window", "next", "previous", "focus-workspace", "set-column-width", "\"+", "5", "\xd9\xa3",
      "%", "overlay", "lock", "_", "app-id",
  };
  for (int k = 0; k < 400; ++k) {
    std::string t;
    const unsigned n = 1 + rng() % 12;
    for (unsigned i = 0; i < n; ++i) t += fragments[rng() % fragments.size()];
    out.push_back(t);
  }
  return out;
}

TEST(KeybindsCommentsPython, PatternsMatchAsPythonsRe) {
  const auto forms = pattern_texts();
  const auto texts = actions();
  // Cases are gathered pattern by pattern, with all texts for each, and go to Python in one call.
  std::vector<testkit::FinditerCase> cases;
  for (const auto& f : forms)
    for (const auto& t : texts) cases.push_back({f, t});
  const auto lines = testkit::python_finditer(cases);
  // An assertion that stops the test, because the loop below indexes lines without a check of its
  // own.
  ASSERT_EQ(lines.size(), forms.size() * texts.size());
  // k follows the nesting used to build the cases: pattern i with text j is at i * texts.size() +
  // j. Both loops must keep that order.
  std::size_t k = 0;
  for (const auto& f : forms) {
    const pyrt::Regex rx = pyrt::re(f);
    for (const auto& t : texts) {
      // The text is printed as hex because many hold control bytes or line breaks.
      EXPECT_EQ(testkit::finditer_spans(rx, t), lines[k]) << "pattern " << f << " text " << testkit::hex(t);
      ++k;
    }
  }
}

}  // namespace
}  // namespace accel::keybinds
