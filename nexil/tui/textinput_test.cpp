/*
 * Drives the input through its public methods and compares the text, the cursor position and the
 * drawn line. Most views use the NoTTY profile, where the cursor is an ordinary cell, so a
 * trailing space in an expected string is the cursor standing after the text. Timer commands are
 * never waited for: their ticks are handed back to Update by hand.
 */
#include "nexil/tui/textinput.h"

#include <gtest/gtest.h>

namespace nexil::tui {
namespace {

// No text, so Update has to go by the name.
Key key(const std::string& name) { return Key{name, "", false}; }
// The text is what gets inserted; the name only has to look like a real key's.
Key typed(const std::string& text) { return Key{text == " " ? "space" : text, text, false}; }

// Focus comes first because an unfocused input ignores keys. CursorEnd is needed since SetValue
// leaves the cursor at 0 here.
TextInput input(const std::string& value) {
  TextInput in;
  in.Focus();
  in.SetValue(value);
  in.CursorEnd();
  return in;
}

TEST(TextInput, EditingKeys) {
  // `pos` counts characters, not bytes: "a 世" ends at 3. The paste row gives "x y z", five
  // characters after the first two, hence 7: CR LF and the tab become one blank each and 0x01 is
  // dropped.
  struct Case {
    std::string value;
    std::vector<Key> keys;
    std::string want;
    int pos;
  } cases[] = {
      {"", {typed("a"), typed(" "), typed("世")}, "a 世", 3},
      {"abc", {key("backspace")}, "ab", 2},
      {"abc", {key("ctrl+h"), key("ctrl+h"), key("ctrl+h"), key("ctrl+h")}, "", 0},
      {"abc", {key("left"), key("left"), typed("X")}, "aXbc", 2},
      {"abc", {key("home"), key("delete")}, "bc", 0},
      {"abc", {key("ctrl+a"), key("right"), key("ctrl+d")}, "ac", 1},
      {"abc", {key("ctrl+a"), key("ctrl+e"), typed("d")}, "abcd", 4},
      {"abc", {key("end"), key("right"), key("delete")}, "abc", 3},
      {"one two  three", {key("ctrl+w")}, "one two  ", 9},
      {"one two  three", {key("alt+backspace"), key("alt+backspace")}, "one ", 4},
      {"one two three", {key("alt+b"), key("alt+b"), key("alt+d")}, "one  three", 4},
      {"one two three", {key("ctrl+left"), key("ctrl+left"), key("ctrl+right")}, "one two three", 7},
      {"one two", {key("left"), key("left"), key("ctrl+k")}, "one t", 5},
      {"one two", {key("left"), key("left"), key("ctrl+u")}, "wo", 0},
      {"ab", {Key{"paste", "x\r\ny\tz\x01", true}}, "abx y z", 7},
      // Keys that are not editing keys change nothing.
      {"ab", {key("up"), key("f5"), key("ctrl+x")}, "ab", 2},
  };
  for (const auto& c : cases) {
    TextInput in = input(c.value);
    for (const Key& k : c.keys) in.Update(k);
    EXPECT_EQ(in.Value(), c.want) << c.value;
    EXPECT_EQ(in.Position(), c.pos) << c.value;
  }
}

// The returned command matters too: a timer here would keep a blurred input blinking.
TEST(TextInput, BlurredTakesNoKeys) {
  TextInput in = input("ab");
  in.Blur();
  EXPECT_EQ(in.Update(typed("c")).kind, Cmd::Kind::None);
  EXPECT_EQ(in.Value(), "ab");
}

TEST(TextInput, ViewShowsPromptTextAndCursor) {
  TextInput in;
  in.Prompt = "> ";
  in.Placeholder = "type here";
  in.Focus();
  EXPECT_EQ(in.View(ui::Profile::NoTTY), "> type here");
  in.SetValue("abc");
  in.CursorEnd();
  // The cursor at the end takes a cell of its own.
  EXPECT_EQ(in.View(ui::Profile::NoTTY), "> abc ");
  // On "c" the cursor covers an existing cell, so the blank at the end goes.
  in.Update(key("left"));
  EXPECT_EQ(in.View(ui::Profile::NoTTY), "> abc");
  // In colour the cursor is the reversed cell under it.
  in.CursorStyle = ui::Style{}.Foreground(ui::Color::RGB(255, 0, 0));
  std::string coloured = in.View(ui::Profile::TrueColor);
  EXPECT_NE(coloured.find("\x1b[7m\x1b[38;2;255;0;0mc\x1b[0m\x1b[27m"), std::string::npos) << coloured;
  in.Blur();
  EXPECT_EQ(in.View(ui::Profile::NoTTY), "> abc");
  // The cursor index was 2; fit() pulls it to 0 along with the emptied text.
  in.SetValue("");
  EXPECT_EQ(in.View(ui::Profile::NoTTY), "> type here");
}

TEST(TextInput, AMaskedInputShowsOnlyTheMaskAndWipes) {
  TextInput in;
  in.Mask = U'*';
  in.Focus();
  // Long enough to outgrow the first buffers, wide characters included.
  std::string secret;
  // Three-byte and one-byte characters mixed, so that counting bytes or real widths instead of
  // masks would show in the views below.
  for (int i = 0; i < 40; ++i) secret += i % 3 == 0 ? "世" : "p";
  in.Update(Key{"paste", secret, true});
  in.Update(typed("x"));
  EXPECT_EQ(in.Value(), secret + "x");
  in.SetWidth(10);
  // Blur does not scroll back. The offset was set with a cell kept for the cursor, so nine masks
  // show in ten columns.
  in.Blur();
  // Each character one mask, the width counted in masks.
  EXPECT_EQ(in.View(ui::Profile::NoTTY), "*********");
  in.SetWidth(0);
  // 40 pasted characters and the "x".
  EXPECT_EQ(in.View(ui::Profile::NoTTY), std::string(41, '*'));
  in.Wipe();
  EXPECT_EQ(in.Value(), "");
  EXPECT_EQ(in.Position(), 0);
}

TEST(TextInput, ScrollsToKeepTheCursorInView) {
  TextInput in = input("abcdefghij");
  in.SetWidth(5);
  // Four characters and the cursor cell.
  EXPECT_EQ(in.View(ui::Profile::NoTTY), "ghij ");
  // From here on the same input is reused, so each view depends on the offset left by the steps
  // before it.
  in.Update(key("home"));
  EXPECT_EQ(in.View(ui::Profile::NoTTY), "abcde");
  for (int i = 0; i < 6; ++i) in.Update(key("right"));
  // The cursor is on "g", index 6. The offset has moved just to 2, where four characters and the
  // cursor cell fill the five columns.
  EXPECT_EQ(in.View(ui::Profile::NoTTY), "cdefg");
  in.Update(key("ctrl+k"));
  EXPECT_EQ(in.View(ui::Profile::NoTTY), "cdef ");
  // Text that got shorter scrolls back into view.
  in.Update(key("backspace"));
  // With "abcd" left, four characters and the cursor cell fit again, so the offset falls from 2 to
  // 0.
  in.Update(key("backspace"));
  EXPECT_EQ(in.View(ui::Profile::NoTTY), "abcd ");
  in.SetWidth(2);
  EXPECT_EQ(in.View(ui::Profile::NoTTY), "d ");
  in.SetWidth(0);
  EXPECT_EQ(in.View(ui::Profile::NoTTY), "abcd ");
  // A wide character is not split at the edge.
  TextInput wide = input("世界世界");
  // Two wide characters take four columns and the cursor the fifth; a third would need seven.
  wide.SetWidth(5);
  EXPECT_EQ(wide.View(ui::Profile::NoTTY), "世界 ");
}

TEST(TextInput, CursorBlinksOnItsOwnTimer) {
  TextInput in;
  // Any style would do: under Ascii the shown cursor adds reverse video, and the hidden one does
  // not, so the two views differ.
  in.CursorStyle = ui::Style{}.Bold();
  in.Focus();
  in.SetValue("a");
  in.CursorEnd();
  Cmd first = in.Blink();
  ASSERT_EQ(first.kind, Cmd::Kind::After);
  EXPECT_EQ(first.delay, TextInput::kBlink);
  std::string on = in.View(ui::Profile::Ascii);
  // Handing back the tick stands for the timer running out, and each accepted tick returns the
  // next one.
  Cmd next = in.Update(first.tick);
  ASSERT_EQ(next.kind, Cmd::Kind::After);
  EXPECT_NE(in.View(ui::Profile::Ascii), on);
  // A key shows the cursor again and starts a new timer; the old one no
  // longer blinks.
  Cmd afterKey = in.Update(typed("b"));
  // `next` was still pending when the key came, so its id is out of date.
  EXPECT_EQ(in.Update(next.tick).kind, Cmd::Kind::None);
  EXPECT_NE(in.Update(afterKey.tick).kind, Cmd::Kind::None);
}

}  // namespace
}  // namespace nexil::tui
