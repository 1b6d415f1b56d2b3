#include "nexil/tui/frame.h"

#include <gtest/gtest.h>

#include "nexil/tui/screen.h"
#include "nexil/tui/testterm.h"

namespace nexil::tui {
namespace {

TEST(FrameWriter, RewritesOnlyChangedLines) {
  FrameWriter f;
  // The first frame clears the screen; empty lines need no writing.
  EXPECT_EQ(f.Render("one\n\nthree", 80, 24), "\x1b[H\x1b[2J\x1b[1;1H\x1b[2Kone\x1b[3;1H\x1b[2Kthree");
  EXPECT_EQ(f.Render("one\n\nthree", 80, 24), "");
  EXPECT_EQ(f.Render("one\ntwo\nthree", 80, 24), "\x1b[2;1H\x1b[2Ktwo");
  // A shorter frame clears what is left below it.
  EXPECT_EQ(f.Render("one", 80, 24), "\x1b[2;1H\x1b[J");
  f.Invalidate();
  EXPECT_EQ(f.Render("one", 80, 24), "\x1b[H\x1b[2J\x1b[1;1H\x1b[2Kone");
}

TEST(FrameWriter, NeverWrapsOrScrolls) {
  FrameWriter f;
  // Lines are cut at the screen's width; a frame taller than the screen
  // keeps its last rows.
  EXPECT_EQ(f.Render("abcdef\n世界x\nlast", 4, 2), "\x1b[H\x1b[2J\x1b[1;1H\x1b[2K世界\x1b[2;1H\x1b[2Klast");
  // An unknown size cuts nothing.
  FrameWriter g;
  EXPECT_EQ(g.Render("abcdef\r\nx", 0, 0), "\x1b[H\x1b[2J\x1b[1;1H\x1b[2Kabcdef\x1b[2;1H\x1b[2Kx");
}

TEST(InlineWriter, DrawsEachFrameOverTheLastBelowThePrompt) {
  using Lines = std::vector<std::string>;
  struct Step {
    const char* what;
    std::string frame;
    bool resized;
    Lines screen;  // what the terminal shows afterwards
  };
  const std::string prompt = "$ nexil";
  const Step steps[] = {
      {"first frame under the prompt", "\nA\nB\n", false, {prompt, "", "A", "B"}},
      {"a line changes, one is added", "\nA\nB2\nC\n", false, {prompt, "", "A", "B2", "C"}},
      {"a shorter frame leaves nothing of the longer", "\nX\n", false, {prompt, "", "X"}},
      {"a wide line is cut, not wrapped", "\nabcdefghijkl\n", false, {prompt, "", "abcdefghij"}},
      {"after a resize the frame is drawn whole", "\nZ\nW\n", true, {prompt, "", "Z", "W"}},
      // Taller than the screen: the last rows show, the prompt scrolls away.
      {"taller than the screen", "1\n2\n3\n4\n5\n6\n7\n8\n", false, {"3", "4", "5", "6", "7", "8"}},
      {"and back to a short one from the top", "\nY\n", false, {"", "Y"}},
  };
  testing::Term term(10, 6);
  term.Feed(prompt + "\r\n");
  InlineWriter w;
  for (const Step& s : steps) {
    if (s.resized) w.Invalidate();
    term.Feed(w.Render(s.frame, 10, 6));
    EXPECT_EQ(term.Lines(), s.screen) << s.what;
    EXPECT_EQ(w.Render(s.frame, 10, 6), "") << s.what << ": an unchanged frame writes nothing";
  }
  // Leaving goes to the line under the last frame, where the next output
  // begins.
  term.Feed(detail::kInlineLeave);
  term.Feed("next");
  EXPECT_EQ(term.Lines(), (Lines{"", "Y", "next"}));
}

}  // namespace
}  // namespace nexil::tui
