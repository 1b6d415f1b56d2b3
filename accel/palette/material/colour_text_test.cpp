/*
 * Checks the colour text functions for both their results and what they print. Calls that may
 * raise run inside stderr_of, which returns the text written to standard error, and value_error
 * builds the traceback expected there. A good text must print nothing; a bad one must print
 * exactly one traceback and give no value.
 */
#include "accel/palette/material/colour_text.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>

#include "tests/testkit/testkit.h"

namespace accel::material::script {
namespace {

// Swaps the descriptor itself rather than a stream object, so output is caught whichever library
// wrote it.
std::string stderr_of(const std::function<void()>& fn) {
  char path[] = "/tmp/colour_text_testXXXXXX";
  int fd = mkstemp(path);
  // A duplicate of the real standard error, needed to put it back after the call.
  int saved = dup(STDERR_FILENO);
  dup2(fd, STDERR_FILENO);
  fn();
  dup2(saved, STDERR_FILENO);
  close(saved);
  close(fd);
  std::string text = testkit::read_file(path);
  unlink(path);
  return text;
}

std::string value_error(const std::string& repr) {
  return "Traceback (most recent call last):\n  File \"generate_colors_material.py\", in <module>\n"
         "ValueError: invalid literal for int() with base 16: " + repr + "\n";
}

TEST(ColourText, HexToArgbReadsCharacterSlices) {
  const std::vector<std::pair<std::string, std::uint32_t>> good = {
      {"#ABCDEF", 0xFFABCDEF},
      {"#abcdef", 0xFFABCDEF},
      {"ABCDEF", 0xFFBCDE0F},   // first character skipped: BC, DE, F
      {"#12345", 0xFF123405},   // blue from the last digit alone
      {"x 1 2 3", 0xFF010203},  // white space around each part is allowed
      {"\u00e9ffeedd", 0xFFFFEEDD},
  };
  for (const auto& [text, want] : good) {
    std::optional<std::uint32_t> got;
    EXPECT_EQ(stderr_of([&] { got = hex_to_argb(text); }), "") << text;
    EXPECT_EQ(got, want) << text;
  }
  const std::vector<std::pair<std::string, std::string>> bad = {
      {"#GG0000", "'GG'"},
      {"#00GG00", "'GG'"},
      {"#AABBCCDD", "'CCDD'"},  // more than a byte
      {"#AABB", "''"},
      {"#AABB-1", "'-1'"},
      {"", "''"},
      // Characters are those of the decoded text: a stray continuation
      // byte is one, not a part of the '#' before it.
      {"#\x80" "AABBCC", "'\x80" "A'"},
  };
  for (const auto& [text, repr] : bad) {
    // Starts with a value, so the check for none below proves that the failed call replaced it.
    std::optional<std::uint32_t> got = 1;
    EXPECT_EQ(stderr_of([&] { got = hex_to_argb(text); }), value_error(repr)) << text;
    EXPECT_FALSE(got) << text;
  }
}

TEST(ColourText, ParseHexByteOrDie) {
  std::optional<std::uint8_t> v;
  EXPECT_EQ(stderr_of([&] { v = parse_hex_byte_or_die(" 0x1F "); }), "");
  EXPECT_EQ(v, 0x1F);
  // The apostrophe makes Python's repr switch to double quotes around the text.
  EXPECT_EQ(stderr_of([&] { v = parse_hex_byte_or_die("it's"); }), value_error("\"it's\""));
  EXPECT_FALSE(v);
}

TEST(ColourText, SeedFlagAndForms) {
  EXPECT_EQ(seed_flag(std::string("  #a1B2c3 ")), "a1B2c3");
  EXPECT_EQ(seed_flag(std::string("a1b2c3")), "a1b2c3");
  EXPECT_FALSE(seed_flag(std::string("##a1b2c3")));
  EXPECT_FALSE(seed_flag(std::string("#a1b2c")));
  EXPECT_FALSE(seed_flag(std::string("#a1b2cg")));
  EXPECT_FALSE(seed_flag(std::string("")));
  EXPECT_FALSE(seed_flag(std::nullopt));

  // The alpha byte 0x12 must not show up in the result.
  EXPECT_EQ(rgb_hex(0x12AB0C0D), "#AB0C0D");
  EXPECT_TRUE(is_hex6("#aBc123"));
  EXPECT_FALSE(is_hex6("#abc12"));
  // Seven characters long, so it is the missing "#" that fails it and not the length.
  EXPECT_FALSE(is_hex6("abc1234"));
}

}  // namespace
}  // namespace accel::material::script
