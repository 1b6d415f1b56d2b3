#include "nexil/tui/keys.h"

#include <gtest/gtest.h>

namespace nexil::tui {
namespace {

std::vector<std::string> names(const std::vector<Key>& keys) {
  std::vector<std::string> out;
  for (const Key& k : keys) out.push_back(k.name);
  return out;
}

TEST(KeyDecoder, NamesWhatTerminalsSend) {
  struct Case {
    std::string bytes;
    std::vector<std::string> want;
  } cases[] = {
      {"ab", {"a", "b"}},
      {" ", {"space"}},
      {"\r", {"enter"}},
      {"\t", {"tab"}},
      {"\x7f", {"backspace"}},
      {"\x08", {"ctrl+h"}},
      {"\x03\x10\x0e", {"ctrl+c", "ctrl+p", "ctrl+n"}},
      {std::string("\0", 1), {"ctrl+@"}},
      {"\x1b[A\x1b[B\x1b[C\x1b[D", {"up", "down", "right", "left"}},
      {"\x1bOA\x1bOH\x1bOF", {"up", "home", "end"}},
      {"\x1b[5~\x1b[6~\x1b[3~\x1b[2~", {"pgup", "pgdown", "delete", "insert"}},
      {"\x1b[1~\x1b[4~\x1b[7~\x1b[8~\x1b[H\x1b[F", {"home", "end", "home", "end", "home", "end"}},
      {"\x1b[Z", {"shift+tab"}},
      {"\x1b[1;5D\x1b[1;3C\x1b[1;2A\x1b[3;5~", {"ctrl+left", "alt+right", "shift+up", "ctrl+delete"}},
      {"\x1bOP\x1b[15~\x1b[24~", {"f1", "f5", "f12"}},
      {"\x1b"
       "b\x1b\x7f\x1b\r",
       {"alt+b", "alt+backspace", "alt+enter"}},
      {"\x1b\x1b[A", {"esc", "up"}},
      // Unknown sequences go whole; the keys after them still come.
      {"\x1b[?1;2cx\x1b[99~y\x1b[<0;3;4Mz", {"x", "y", "z"}},
      {"é世", {"é", "世"}},
      {"\xff"
       "a\xc3",
       {"a"}},  // not UTF-8, and a character cut short at the end (flushed)
  };
  for (const auto& c : cases) {
    KeyDecoder d;
    std::vector<Key> keys = d.Feed(c.bytes);
    for (Key& k : d.Flush()) keys.push_back(k);
    EXPECT_EQ(names(keys), c.want) << testing::PrintToString(c.bytes);
    EXPECT_FALSE(d.Pending());
  }
}

TEST(KeyDecoder, TextIsWhatAKeyTypes) {
  KeyDecoder d;
  auto keys = d.Feed(
      "a \x1b"
      "b\r世");
  ASSERT_EQ(keys.size(), 5u);
  EXPECT_EQ(keys[0].text, "a");
  EXPECT_EQ(keys[1].text, " ");
  EXPECT_EQ(keys[2].text, "");  // alt+b types nothing
  EXPECT_EQ(keys[3].text, "");
  EXPECT_EQ(keys[4].text, "世");
}

TEST(KeyDecoder, HoldsBackWhatMayContinue) {
  KeyDecoder d;
  // A lone ESC waits: it may begin a sequence.
  EXPECT_TRUE(d.Feed("\x1b").empty());
  EXPECT_TRUE(d.Pending());
  EXPECT_EQ(names(d.Feed("[A")), (std::vector<std::string>{"up"}));
  EXPECT_FALSE(d.Pending());
  // When nothing follows, it is the esc key.
  EXPECT_TRUE(d.Feed("\x1b").empty());
  EXPECT_EQ(names(d.Flush()), (std::vector<std::string>{"esc"}));
  // A sequence and a character split between reads.
  EXPECT_TRUE(d.Feed("\x1b[1;").empty());
  EXPECT_EQ(names(d.Feed("5C")), (std::vector<std::string>{"ctrl+right"}));
  EXPECT_TRUE(d.Feed("\xe4\xb8").empty());
  EXPECT_EQ(names(d.Feed("\x96")), (std::vector<std::string>{"世"}));
  // ESC [ with nothing after it, flushed: alt+[.
  EXPECT_TRUE(d.Feed("\x1b[").empty());
  EXPECT_EQ(names(d.Flush()), (std::vector<std::string>{"alt+["}));
}

TEST(KeyDecoder, BracketedPaste) {
  KeyDecoder d;
  EXPECT_TRUE(d.Feed("x\x1b[200~one\r\ntwo \x1b[A").size() == 1);
  // A paste in progress is not an escape to time out.
  EXPECT_FALSE(d.Pending());
  EXPECT_TRUE(d.Flush().empty());
  auto keys = d.Feed("three\x1b[201~q");
  ASSERT_EQ(keys.size(), 2u);
  EXPECT_TRUE(keys[0].paste);
  EXPECT_EQ(keys[0].name, "paste");
  EXPECT_EQ(keys[0].text, "one\r\ntwo \x1b[Athree");
  EXPECT_EQ(keys[1].name, "q");
}

}  // namespace
}  // namespace nexil::tui
