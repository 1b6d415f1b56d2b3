#include "accel/runtime/quote/quote.h"

#include <gtest/gtest.h>

namespace accel::quote {
namespace {

TEST(QuotePath, EscapesAsTheMessagesShowThem) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"/home/u/a b.json", R"("/home/u/a b.json")"},
      {"it's \"x\"\\", R"("it\'s \"x\"\\")"},
      {std::string("t\tr\rn\nz\0.", 9), R"("t\tr\rn\nz\0.")"},
      {"\x1b\x7f", R"("\u{1b}\u{7f}")"},
      {"caf\xC3\xA9", "\"caf\xC3\xA9\""},                  // printable non-ASCII stays
      {"e\xCC\x81", R"("e\u{301}")"},                      // combining acute
      {"a\xE2\x80\x8B" "b", R"("a\u{200b}b")"},          // zero-width space (format)
      {"nb\xC2\xA0sp", R"("nb\u{a0}sp")"},                 // separator other than space
      {"bad\xFF\xC3", R"("bad\xFF\xC3")"},                 // invalid bytes, upper-case hex
      {"\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD", "\"\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD\""},  // emoji + modifier
  };
  for (const auto& c : cases) EXPECT_EQ(path(c.in), c.want) << c.in;
}

TEST(QuoteText, KeepsSingleQuotes) {
  EXPECT_EQ(text("it's\n"), R"("it's\n")");
}

}  // namespace
}  // namespace accel::quote
