/*
 * Checks white-space trimming and the rewording of operating-system errors, the second by feeding
 * the output of os_error_text straight into go_err.
 */
#include "accel/theming/gotheme/text.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace accel::gotheme {
namespace {

TEST(Text, TrimSpace) {
  struct Case {
    std::string text, want;
  };
  // The last row ends in a space after a byte that is never valid in UTF-8: the byte must stay and
  // the space must still go.
  const Case cases[] = {
      {"\xC2\xA0x\xE3\x80\x80", "x"},
      {"\xE2\x80\x8Bx", "\xE2\x80\x8Bx"},  // U+200B is not white space
      {"\xEF\xBB\xBFx ", "\xEF\xBB\xBFx"},  // nor is U+FEFF
      {" \t\n\v\f\r\xC2\x85 a b \xE2\x80\xA8\xE2\x80\xAF\xE2\x81\x9F\xE1\x9A\x80", "a b"},
      {"\xE2\x80\x80\xE2\x80\x8A", ""},
      {"", ""},
      {"x\xFF ", "x\xFF"},
  };
  for (const auto& c : cases) EXPECT_EQ(go_trim_space(c.text), c.want) << c.text;
}

TEST(Text, ErrorReasons) {
  EXPECT_EQ(os_error_text(ENOENT), "No such file or directory (os error 2)");
  EXPECT_EQ(go_err(os_error_text(ENOENT)), "no such file or directory");
  EXPECT_EQ(go_err(os_error_text(EACCES)), "permission denied");
  EXPECT_EQ(go_err("Bad thing happened"), "bad thing happened");
  EXPECT_EQ(go_err("\xC4\xB0stanbul (os error 5) rest"), "i\xCC\x87stanbul");  // İ lower-cases to two characters
  EXPECT_EQ(go_err(""), "");
  // Cutting at the marker leaves nothing here, so the lower-casing step has to cope with empty
  // text.
  EXPECT_EQ(go_err(" (os error 2)"), "");
}

}  // namespace
}  // namespace accel::gotheme
