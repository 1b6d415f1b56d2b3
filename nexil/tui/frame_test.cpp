#include "nexil/tui/frame.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace nexil::tui
