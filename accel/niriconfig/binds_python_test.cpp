// The listing's patterns and its key pattern held against Debian's
// python3: every match with every group at the same byte offsets, over bind
// lines of every shape, Unicode digits, Python's separators, and keys full
// of metacharacters.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "accel/niriconfig/binds.h"
#include "accel/pyrt/re.h"
#include "tests/testkit/python.h"

namespace accel::niriconfig {
namespace {

// Hand-written lines come first, each aimed at one edge such as a missing space before the brace,
// an unterminated title or a non-ASCII digit; 300 random texts follow.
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
  // The fixed seed and the plain % give the same texts on every run and with every standard
  // library; the standard fixes mt19937's output but not that of its distributions.
  std::mt19937 rng(37);
  // Multibyte characters are whole fragments, so any joining of them stays valid UTF-8, which the
  // script's decode() requires.
  static const std::vector<std::string> fragments = {
      "Mod", "+", "Shift", "_", "1", " ", "\t", "\x1c", "\xe2\x80\xa8", "\xc2\xa0", "{", "}", ";", "\"", "quit",
      "hotkey-overlay-title=", "\"t\"", "repeat=false", "//", "focus-workspace", "set-column-width", "\xd9\xa3",
      "%", "-", "\xc3\xa9", "\n",
  };
  for (int k = 0; k < 300; ++k) {
    std::string t;
    const unsigned n = 1 + rng() % 10;
    for (unsigned i = 0; i < n; ++i) t += fragments[rng() % fragments.size()];
    out.push_back(t);
  }
  return out;
}

// Writes the matches in the form the script prints: start:end for each group, commas between
// groups, "-" for a group that took no part, spaces between matches. A match over bytes 0 to 5
// whose first group is unset gives "0:5,-".
std::string matches(const pyrt::Regex& rx, std::string_view text) {
  std::string out;
  // The <= gives an empty text its one search at offset 0.
  for (std::size_t pos = 0; pos <= text.size();) {
    auto m = rx.search(text, pos);
    if (!m) break;
    if (!out.empty()) out += ' ';
    for (int g = 0; g <= rx.group_count(); ++g) {
      if (g) out += ',';
      out += m->group(g) ? std::to_string(m->start(g)) + ":" + std::to_string(m->end(g)) : "-";
    }
    // None of these patterns can match empty text.
    if (m->end() == m->start()) return "an empty match";
    pos = m->end();
  }
  return out.empty() ? "none" : out;
}

TEST(NiriBindsPython, PatternsMatchAsPythonsRe) {
  struct Form {
    std::string_view form;
    std::string key;  // for the key pattern
  };
  std::vector<Form> forms = {{detail::kCommentedBind, ""}, {detail::kBindLine, ""},      {detail::kOverlayTitle, ""},
                             {detail::kWholeAction, ""},   {detail::kAction, ""},        {detail::kBindWorkspace, ""},
                             {detail::kBindResize, ""}};
  // Only this form has a key put into it. The keys carry metacharacters, a backslash and a
  // two-byte letter, so the escaping here is held against re.escape by what it matches, not by how
  // it is spelled.
  for (const std::string key : {"Mod+T", "Mod+.", "Mod+A", "XF86AudioRaiseVolume", "a\\s", "(x)", "Mod+\xc3\x89"})
    forms.push_back({detail::kBindKey, key});
  const auto texts = lines();
  // One case per line as three hex fields, so the spaces and newlines inside a text cannot break
  // the framing. An empty key leaves two spaces side by side, which split(" ") reads as an empty
  // field.
  std::string input;
  for (const auto& f : forms)
    for (const auto& t : texts)
      input += testkit::hex(f.form) + " " + testkit::hex(f.key) + " " + testkit::hex(t) + "\n";
  // Python counts characters while the regex here counts bytes, so the script builds a table of
  // byte offsets: for "é{" it is 0, 2, 3, and a match of the brace is printed as 2:3.
  const auto got_lines = testkit::split_lines(testkit::python(R"(
import re, sys
for line in sys.stdin.read().split("\n")[:-1]:
    form, key, text = (bytes.fromhex(x).decode() for x in line.split(" "))
    pattern = form.replace("{}", re.escape(key), 1)
    at = [0]
    for ch in text:
        at.append(at[-1] + len(ch.encode()))
    found = []
    for m in re.finditer(pattern, text):
        found.append(",".join(f"{at[m.start(g)]}:{at[m.end(g)]}" if m.start(g) >= 0 else "-"
                              for g in range(len(m.groups()) + 1)))
    print(" ".join(found) if found else "none")
)",
                                                              input));
  // Fatal on purpose: the loops below index got_lines without a check of their own.
  ASSERT_EQ(got_lines.size(), forms.size() * texts.size());
  // Advances through the answers in the order the input was written, forms outside and texts
  // inside.
  std::size_t k = 0;
  for (const auto& f : forms) {
    const pyrt::Regex rx = pyrt::re(detail::pattern(f.form, f.key));
    for (const auto& t : texts) {
      EXPECT_EQ(matches(rx, t), got_lines[k]) << "pattern " << f.form << " key " << f.key << " text " << testkit::hex(t);
      ++k;
    }
  }
}

}  // namespace
}  // namespace accel::niriconfig
