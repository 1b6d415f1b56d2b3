/*
 * Compares Render's exact output, blanks and escape codes included, for plain layout, for colours
 * under several profiles, and for sizes and borders.
 */
#include "nexil/ui/style.h"

#include <gtest/gtest.h>

namespace nexil::ui {
namespace {

const Color kRed = Color::RGB(255, 0, 0);
const Color kBlue = Color::RGB(0, 0, 255);

TEST(Style, PlainLayoutWithoutATerminal) {
  // No escape sequence at all, but the layout stays.
  Style box = Style{}.Bold().Foreground(kRed).Border(BorderKind::Rounded).Padding(0, 2).MarginLeft(2);
  // "日本" is two characters but four columns, so 4 plus 2 + 2 of padding gives an edge of eight
  // glyphs.
  EXPECT_EQ(box.Render("hi\n日本", Profile::NoTTY),
            "  ╭────────╮\n"
            "  │  hi    │\n"
            "  │  日本  │\n"
            "  ╰────────╯");
  EXPECT_EQ(Style{}.Padding(1, 1).Render("x", Profile::NoTTY), "   \n x \n   ");
  EXPECT_EQ(Style{}.Render("", Profile::NoTTY), "");
  // With the tab as four spaces the first line has six columns, so "c" gets five blanks.
  EXPECT_EQ(Style{}.Render("a\tb\r\nc", Profile::NoTTY), "a    b\nc     ");
}

TEST(Style, ColoursAndAttributes) {
  // The padding carries only the background, in pieces of its own, since a reset follows each
  // piece.
  EXPECT_EQ(Style{}.Bold().Foreground(kRed).Background(kBlue).Padding(0, 1).Render("T", Profile::TrueColor),
            "\x1b[48;2;0;0;255m \x1b[0m\x1b[1;38;2;255;0;0;48;2;0;0;255mT\x1b[0m\x1b[48;2;0;0;255m \x1b[0m");
  // Without colours a terminal still gets the attributes.
  EXPECT_EQ(Style{}.Bold().Foreground(kRed).Render("T", Profile::Ascii), "\x1b[1mT\x1b[0m");
  EXPECT_EQ(Style{}.Foreground(kRed).Render("T", Profile::Ascii), "T");
  EXPECT_EQ(Style{}.Foreground(kRed).Render("T", Profile::ANSI), "\x1b[91mT\x1b[0m");
  EXPECT_EQ(Style{}.Border(BorderKind::Normal, false, false, false, true).BorderForeground(kRed).Render("ab", Profile::TrueColor),
            "\x1b[38;2;255;0;0m│\x1b[0mab");
}

TEST(Style, OwnTextWidthHeightAndHiddenBorder) {
  EXPECT_EQ(Style{}.SetString("✓ ").String(Profile::NoTTY), "✓ ");
  EXPECT_EQ(Style{}.SetString("✓ ").Render("done", Profile::NoTTY), "✓ done");
  // Padding leaves 7 columns: "one two" fits exactly and "three" gets two blanks.
  EXPECT_EQ(Style{}.Width(8).PaddingLeft(1).Render("one two three", Profile::NoTTY), " one two\n three  ");
  // Added rows are blanks as wide as the block, not empty lines.
  EXPECT_EQ(Style{}.Height(3).Render("x", Profile::NoTTY), "x\n \n ");
  Style framed = Style{}.PaddingLeft(1).Border(BorderKind::Thick, false, false, false, true);
  EXPECT_EQ(framed.Render("q", Profile::NoTTY), "┃ q");
  EXPECT_EQ(framed.BorderStyle(BorderKind::Hidden).Render("q", Profile::NoTTY), "  q");  // same layout
  EXPECT_EQ(Style{}.MarginRight(1).MarginBottom(1).Render("x", Profile::NoTTY), "x \n");
}

}  // namespace
}  // namespace nexil::ui
