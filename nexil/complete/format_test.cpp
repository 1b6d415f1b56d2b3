#include "nexil/complete/format.h"

#include <gtest/gtest.h>

namespace nexil::complete {
namespace {

Result of(std::vector<Candidate> c) {
  Result r;
  r.Candidates = std::move(c);
  return r;
}

TEST(Summary, ShortForms) {
  const std::string eighty = std::string(20, 'a') + " " + std::string(59, 'b');  // blank at byte 20
  const std::string lateBlank = std::string(40, 'a') + ",; " + std::string(40, 'b');
  struct Case {
    std::string in, want;
  } cases[] = {
      {"Window overview. Shows every window.", "Window overview"},
      {"Toggle the `overview`.", "Toggle the overview"},
      {"  Padded all round.  ", "Padded all round"},
      {"v1.2 stays whole", "v1.2 stays whole"},  // no full stop followed by a blank
      {"Two stops..", "Two stops."},             // only one is removed
      {"", ""},
      {std::string(60, 'x'), std::string(60, 'x')},
      {eighty, eighty.substr(0, 60) + "…"},  // the blank is too early to cut at
      {std::string(70, 'x'), std::string(60, 'x') + "…"},
      {lateBlank, std::string(40, 'a') + "…"},  // cut at the blank, trailing ",;" dropped
      // Characters, not bytes: sixty two-byte letters fit.
      {[] { std::string s; for (int i = 0; i < 60; ++i) s += "é"; return s; }(),
       [] { std::string s; for (int i = 0; i < 60; ++i) s += "é"; return s; }()},
      {[] { std::string s; for (int i = 0; i < 61; ++i) s += "é"; return s; }(),
       [] { std::string s; for (int i = 0; i < 60; ++i) s += "é"; return s + "…"; }()},
      // A byte that starts no well-formed character counts as one, as Go
      // counts runes: an overlong pair is two characters, not one.
      {[] { std::string s; for (int i = 0; i < 31; ++i) s += "\xC0\x80"; return s; }(),
       [] { std::string s; for (int i = 0; i < 30; ++i) s += "\xC0\x80"; return s + "…"; }()},
      {"\xE2\x82" + std::string(59, 'x'), "\xE2\x82" + std::string(58, 'x') + "…"},
  };
  for (const auto& c : cases) EXPECT_EQ(Summary(c.in), c.want) << c.in;
}

TEST(Format, EachShellsLines) {
  Result r = of({{"hook", "Live notifications", KindCommand},
                 {"ho:", "", KindValue},
                 {"dir/", "A folder", KindValue},
                 {"overview", "", KindTarget}});
  EXPECT_EQ(Format("zsh", r, "ho"),
            "command\t0\thook\tLive notifications\nvalue\t1\tho:\t\nvalue\t1\tdir/\tA folder\ntarget\t0\toverview\t\n");
  EXPECT_EQ(Format("bash", r, "ho"), "hook\nho:\n");
  EXPECT_EQ(Format("bash", r, ""), "hook\nho:\ndir/\noverview\n");
  EXPECT_EQ(Format("bash", r, "H"), "");  // a byte comparison
  EXPECT_EQ(Format("fish", r, "ho"), "hook\tLive notifications\nho:\ndir/\tA folder\noverview\n");
  EXPECT_EQ(Format("tcsh", r, "ho"), Format("fish", r, "ho"));
}

TEST(Format, DirectoriesHintAndNothing) {
  Result dirs;
  dirs.Dirs = true;
  Result hint;
  hint.Hint = "n";
  for (const char* shell : {"bash", "zsh", "fish"}) {
    EXPECT_EQ(Format(shell, dirs, ""), ":dirs\n");
    EXPECT_EQ(Format(shell, hint, "x"), ":hint n\n");
    EXPECT_EQ(Format(shell, Result{}, ""), "");
  }
}

// Registry texts are the shell authors'; a line break or tab in them must
// not turn into a candidate or field of its own.
TEST(Format, LineBreaksInTextsCannotForgeLines) {
  Result r = of({{"ok", "first\nsecond\tthird", KindFunction}, {"bad\nvalue", "", KindFunction}});
  EXPECT_EQ(Format("zsh", r, ""), "function\t0\tok\tfirst second third\n");
  EXPECT_EQ(Format("fish", r, ""), "ok\tfirst second third\n");
  EXPECT_EQ(Format("bash", r, ""), "ok\n");
  Result hint;
  hint.Hint = "a\nb";
  EXPECT_EQ(Format("bash", hint, ""), ":hint a b\n");
}

// Nor may any other control byte: a value holding one is no candidate, and
// in a description or hint it becomes a blank, so no escape sequence or NUL
// from the registry reaches the terminal.
TEST(Format, ControlBytesNeverReachTheTerminal) {
  struct Case {
    std::string value, desc;
    std::string zsh;  // the zsh line, "" when the candidate is dropped
  } cases[] = {
      {std::string("nul\0name", 8), "", ""},
      {"esc\x1b[2J", "", ""},
      {"bell\x07", "", ""},
      {"del\x7f", "", ""},
      {"plain", "\x1b]0;title\x07red \x1b[31mtext\x7f", "target\t0\tplain\t ]0;title red  [31mtext \n"},
      {"nul", std::string("a\0b", 3), "target\t0\tnul\ta b\n"},
      {"caf\xC3\xA9", "d\xC3\xA9j\xC3\xA0 vu", "target\t0\tcaf\xC3\xA9\td\xC3\xA9j\xC3\xA0 vu\n"},
  };
  for (const auto& c : cases) {
    Result r = of({{c.value, c.desc, KindTarget}});
    EXPECT_EQ(Format("zsh", r, ""), c.zsh) << c.value;
    if (c.zsh.empty()) {
      EXPECT_EQ(Format("bash", r, ""), "") << c.value;
      EXPECT_EQ(Format("fish", r, ""), "") << c.value;
    } else {
      std::string desc = c.zsh.substr(c.zsh.rfind('\t') + 1);
      EXPECT_EQ(Format("fish", r, ""), c.value + "\t" + desc) << c.value;
    }
  }
  Result hint;
  hint.Hint = "arg\x1b[0m";
  hint.Hint += '\0';
  EXPECT_EQ(Format("bash", hint, ""), ":hint arg [0m \n");
}

TEST(Candidate, NoSpaceAfterColonOrSlash) {
  EXPECT_TRUE((Candidate{"a:", "", KindValue}.NoSpace()));
  EXPECT_TRUE((Candidate{"a/", "", KindValue}.NoSpace()));
  EXPECT_FALSE((Candidate{"a", "", KindValue}.NoSpace()));
  EXPECT_FALSE((Candidate{"", "", KindValue}.NoSpace()));
}

}  // namespace
}  // namespace nexil::complete
