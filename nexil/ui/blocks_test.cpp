/*
 * Pins the exact bytes of the blocks, first as text for chosen profiles and then through the FILE
 * writers. The stock theme's colours are part of the expected strings, so changing them means
 * changing these too.
 */
#include "nexil/ui/blocks.h"

#include <stdio.h>

#include <gtest/gtest.h>

namespace nexil::ui {
namespace {

TEST(Blocks, PlainText) {
  Theme t = Stock(true);
  EXPECT_EQ(HeaderText("nexil doctor", "checking your install", t, Profile::NoTTY),
            "\n   nexil doctor   checking your install\n");
  // Twelve dashes: eight columns of text and two of padding on each side.
  EXPECT_EQ(CardText(t.Success, "All good\n3 checks", Profile::NoTTY),
            "  ╭────────────╮\n"
            "  │  All good  │\n"
            "  │  3 checks  │\n"
            "  ╰────────────╯\n");
  EXPECT_EQ(StepText("Installing packages", t, Profile::NoTTY), "\n  ▸ Installing packages\n");
}

TEST(Blocks, Coloured) {
  Theme t = Stock(true);
  // The padding cells carry the background alone, each run closed by its own reset.
  EXPECT_EQ(HeaderText("look", "sub", t, Profile::TrueColor),
            "\n  \x1b[48;2;107;80;255m \x1b[0m\x1b[1;38;2;241;239;239;48;2;107;80;255mlook\x1b[0m"
            "\x1b[48;2;107;80;255m \x1b[0m  \x1b[38;2;133;131;146msub\x1b[0m\n");
  EXPECT_EQ(StepText("go", t, Profile::TrueColor),
            "\n  \x1b[38;2;107;80;255m▸\x1b[0m \x1b[1;38;2;223;219;221mgo\x1b[0m\n");
  EXPECT_EQ(CardText(Color::RGB(1, 2, 3), "x", Profile::TrueColor),
            "  \x1b[38;2;1;2;3m╭─────╮\x1b[0m\n"
            "  \x1b[38;2;1;2;3m│\x1b[0m  x  \x1b[38;2;1;2;3m│\x1b[0m\n"
            "  \x1b[38;2;1;2;3m╰─────╯\x1b[0m\n");
  // NO_COLOR on a terminal: bold survives, colours do not.
  EXPECT_EQ(StepText("go", t, Profile::Ascii), "\n  ▸ \x1b[1mgo\x1b[0m\n");
}

TEST(Blocks, WritersReduceToTheDestination) {
  char* buf = nullptr;
  size_t len = 0;
  // A memory stream is not a terminal, so the writers have to choose NoTTY by themselves.
  std::FILE* f = open_memstream(&buf, &len);
  ASSERT_NE(f, nullptr);
  Theme t = Stock(false);
  Header(f, "T", "s", t);
  Step(f, "step", t);
  Card(f, t.Error, "e");
  // Closing flushes the stream and settles `buf` and `len`; the buffer is then ours to free.
  std::fclose(f);
  std::string got(buf, len);
  free(buf);
  EXPECT_EQ(got, "\n   T   s\n\n  ▸ step\n  ╭─────╮\n  │  e  │\n  ╰─────╯\n");  // not a terminal
}

}  // namespace
}  // namespace nexil::ui
