// Lower-casing held against Debian's python3 over every code point and over
// texts where a capital sigma's context decides its form; White_Space
// stripping and character counts on their own.
#include <gtest/gtest.h>
#include <unicode/uchar.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "accel/runtime/unitext/text.h"
#include "base/utf8.h"
#include "tests/testkit/python.h"

namespace accel::unitext {
namespace {

std::string utf8(char32_t cp) {
  std::string s;
  base::utf8::append(s, cp);
  return s;
}

TEST(UnicodeText, LowerMatchesPythonForEveryCodePoint) {
  // Python lists only the code points its lower() changes.
  const auto lines = testkit::split_lines(testkit::python(R"(
for cp in range(0x110000):
    if 0xD800 <= cp < 0xE000:
        continue
    low = chr(cp).lower()
    if low != chr(cp):
        print(f"{cp:x} {low.encode().hex()}")
)"));
  ASSERT_GT(lines.size(), 1000u);
  std::map<char32_t, std::string> changed;
  for (const auto& line : lines) {
    const auto space = line.find(' ');
    changed[static_cast<char32_t>(std::stoul(line.substr(0, space), nullptr, 16))] = line.substr(space + 1);
  }
  int mismatches = 0;
  for (char32_t cp = 0; cp < 0x110000; ++cp) {
    if (cp >= 0xD800 && cp < 0xE000) continue;
    const std::string ch = utf8(cp);
    const auto it = changed.find(cp);
    const std::string want = it == changed.end() ? testkit::hex(ch) : it->second;
    const std::string got = testkit::hex(lower(ch));
    if (got != want && ++mismatches <= 20) ADD_FAILURE() << "U+" << std::hex << static_cast<unsigned>(cp) << ": " << got << " want " << want;
  }
  EXPECT_EQ(mismatches, 0);
}

TEST(UnicodeText, UpperMatchesPythonForEveryCodePoint) {
  const auto lines = testkit::split_lines(testkit::python(R"(
for cp in range(0x110000):
    if 0xD800 <= cp < 0xE000:
        continue
    up = chr(cp).upper()
    if up != chr(cp):
        print(f"{cp:x} {up.encode().hex()}")
)"));
  ASSERT_GT(lines.size(), 1000u);
  std::map<char32_t, std::string> changed;
  for (const auto& line : lines) {
    const auto space = line.find(' ');
    changed[static_cast<char32_t>(std::stoul(line.substr(0, space), nullptr, 16))] = line.substr(space + 1);
  }
  int mismatches = 0;
  for (char32_t cp = 0; cp < 0x110000; ++cp) {
    if (cp >= 0xD800 && cp < 0xE000) continue;
    const std::string ch = utf8(cp);
    const auto it = changed.find(cp);
    const std::string want = it == changed.end() ? testkit::hex(ch) : it->second;
    const std::string got = testkit::hex(upper(ch));
    if (got != want && ++mismatches <= 20) ADD_FAILURE() << "U+" << std::hex << static_cast<unsigned>(cp) << ": " << got << " want " << want;
  }
  EXPECT_EQ(mismatches, 0);
}

TEST(UnicodeText, LowerOfWholeTextsMatchesPython) {
  // Capital sigma is final after a cased letter (case-ignorable characters
  // between) and when no cased letter follows; the special mappings grow
  // the text; ASCII takes its own road.
  const std::vector<std::string> texts = {
      "\xce\xa3",                                   // Σ alone
      "\xce\x91\xce\xa3",                           // ΑΣ
      "\xce\x91\xce\xa3\xce\x91",                   // ΑΣΑ
      "\xce\x91\xce\xa3 \xce\x91",                  // ΑΣ Α
      "\xce\x91'\xce\xa3",                          // Α'Σ (apostrophe is case-ignorable)
      "\xce\x91\xce\xa3'",                          // ΑΣ'
      "\xce\x91\xce\xa3'\xce\x91",                  // ΑΣ'Α
      "1\xce\xa3",                                  // digit before
      "\xce\x91\xcc\x81\xce\xa3.",                  // combining mark between
      "\xc4\xb0stanbul",                            // İstanbul
      "MOD+SHIFT+\xc3\x89",                         // É
      "\xe1\xba\x9e\xc3\x9f",                       // ẞß
      "\xe2\x84\xaa \xe2\x84\xab \xe2\x85\xa0",     // Kelvin, Angstrom, Roman numeral one
      "\xf0\x90\x90\x80\xf0\x9e\xa4\x80",           // Deseret and Adlam capitals
      "Spawn \"FOOT\" --Title=\"\xce\x9f\xce\xa3\"",
      "",
      "plain ascii 123 +-",
  };
  const auto lines = testkit::split_lines(testkit::python(R"(
import sys
for line in sys.stdin.read().split("\n")[:-1]:
    print(bytes.fromhex(line).decode().lower().encode().hex())
)",
                                                          testkit::hex_lines(texts)));
  ASSERT_EQ(lines.size(), texts.size());
  for (std::size_t k = 0; k < texts.size(); ++k)
    EXPECT_EQ(testkit::hex(lower(texts[k])), lines[k]) << testkit::hex(texts[k]);
}

TEST(UnicodeText, LowerReadsStrayBytesAsReplacement) {
  EXPECT_EQ(lower("A\xff\xc3\x89"), "a\xef\xbf\xbd\xc3\xa9");
}

TEST(UnicodeText, StripRemovesWhiteSpaceOnly) {
  // Our table of the property against ICU's.
  for (char32_t cp = 0; cp < 0x110000; ++cp) {
    const bool want = u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_WHITE_SPACE) != 0;
    if (is_white_space(cp) != want) ADD_FAILURE() << "U+" << std::hex << static_cast<unsigned>(cp);
  }
  struct Case {
    std::string in, out;
  };
  const std::vector<Case> cases = {
      {"  spawn \"kitty\";\t\n", "spawn \"kitty\";"},
      // Python's strip() would take the separators; White_Space does not.
      {"\x1c quit \x1f", "\x1c quit \x1f"},
      {"\xe3\x80\x80quit\xc2\x85\xe2\x80\xa8", "quit"},
      {"\xe1\xa0\x8equit", "\xe1\xa0\x8equit"},  // U+180E is no longer a space
      {"\xc2\xa0", ""},
      {"", ""},
      {"a\xff ", "a\xff"},
      {" \xe2\x80", "\xe2\x80"},
  };
  for (const auto& c : cases) EXPECT_EQ(strip(c.in), c.out) << testkit::hex(c.in);
}

TEST(UnicodeText, AlphabeticIsIcusProperty) {
  // Marks and letter numbers count, punctuation and the separators do not.
  for (char32_t cp : {U'a', U'Z', U'0', U'!', U'\u00e9', U'\u0301', U'\u16ee', U'\u30fc', U'\u3042', U'\u3001',
                      U'\u00b7', U'\u0000', U'\U0001f600', U'\u4e00'}) {
    EXPECT_EQ(is_alphabetic(cp), u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_ALPHABETIC) != 0)
        << "U+" << std::hex << static_cast<unsigned>(cp);
  }
  for (char32_t cp = 0; cp < 0x110000; cp += 7) {
    if (is_alphabetic(cp) != (u_hasBinaryProperty(static_cast<UChar32>(cp), UCHAR_ALPHABETIC) != 0))
      ADD_FAILURE() << "U+" << std::hex << static_cast<unsigned>(cp);
  }
}

TEST(UnicodeText, LengthAndPrefixCountCharacters) {
  const std::string t = "\xc3\xa9" "abc\xf0\x9f\x98\x80";
  EXPECT_EQ(length(t), 5u);
  EXPECT_EQ(prefix(t, 1), "\xc3\xa9");
  EXPECT_EQ(prefix(t, 4), "\xc3\xa9" "abc");
  EXPECT_EQ(prefix(t, 9), t);
  EXPECT_EQ(length("a\xff" "b"), 3u);
}

}  // namespace
}  // namespace accel::unitext
