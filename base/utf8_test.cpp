/*
 * Checks the UTF-8 code with one shared table of broken inputs under both replacement policies.
 * Per-byte counts are written in the table; for maximal subparts the expected text and lengths
 * come from a Python run over the same bytes. The stepping functions are then held against lossy,
 * and well-formed text against an exact round trip.
 */
#include "base/utf8.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/testkit/python.h"

namespace {

using base::utf8::Replace;

// Broken inputs, each with the number of U+FFFD a per-byte decoder (Go)
// gives; Python's 'replace' answer comes from Python itself.
struct Broken {
  const char* name;
  std::string bytes;
  // For 'a' E2 82 'z' this is 2, where the maximal subpart rule gives one U+FFFD for E2 82.
  int per_byte;
};

const std::vector<Broken>& broken() {
  static const std::vector<Broken> table = {
      {"lone continuation", "a\x80z", 1},
      {"truncated three-byte", "a\xE2\x82z", 2},
      {"truncated four-byte at end", "a\xF0\x9F\x98", 3},
      {"overlong two-byte", "\xC0\xAF", 2},
      {"overlong three-byte", "\xE0\x80\xAF", 3},
      {"encoded surrogate", "\xED\xA0\x80", 3},
      {"past U+10FFFF", "\xF4\x90\x80\x80", 4},
      {"invalid lead F5", "\xF5\x80", 2},
      {"lead then ASCII", "\xE2" "A", 1},
      {"valid then broken", "\xC3\xA9\xE2\x82\xAC\xE2\x82", 2},
      {"FF and FE", "\xFF\xFE", 2},
  };
  return table;
}

int count_replacements(const std::string& s) {
  int n = 0;
  for (std::size_t p = s.find(base::utf8::kReplacement); p != std::string::npos;
       p = s.find(base::utf8::kReplacement, p + 3))
    ++n;
  return n;
}

TEST(Utf8, PerByteReplacesEveryIllFormedByte) {
  for (const auto& c : broken()) {
    EXPECT_FALSE(base::utf8::valid(c.bytes)) << c.name;
    const std::string out = base::utf8::lossy(c.bytes, Replace::PerByte);
    EXPECT_TRUE(base::utf8::valid(out)) << c.name;
    EXPECT_EQ(count_replacements(out), c.per_byte) << c.name;
  }
}

// Python's answer for each broken input, `line` being the input decoded
// with 'replace'.
std::string python_over_broken(const std::string& statement) {
  // The inputs travel as one line of hex each, so bytes such as FF reach Python unchanged. The
  // last newline leaves an empty final piece, which the script drops with [:-1]; statement must
  // fit the loop body's indentation.
  std::string hex;
  for (const auto& c : broken()) {
    for (unsigned char b : c.bytes) hex += fmt::format("{:02x}", b);
    hex += '\n';
  }
  return testkit::python(
      "import sys\n"
      "for line in sys.stdin.read().split('\\n')[:-1]:\n"
      "    line = bytes.fromhex(line).decode('utf-8', 'replace')\n"
      "    " + statement + "\n",
      hex);
}

TEST(Utf8, MaximalSubpartMatchesPythonReplace) {
  const std::string py = python_over_broken("sys.stdout.buffer.write(line.encode() + b'\\n')");
  std::string ours;
  for (const auto& c : broken()) ours += base::utf8::lossy(c.bytes, Replace::MaximalSubpart) + "\n";
  EXPECT_EQ(ours, py);
}

// Counting, stepping and offsets must agree with lossy(): the text that
// lossy() makes holds one character per character counted here, and
// next() walks the same characters.
TEST(Utf8, CountStepAndOffsetFollowThePolicy) {
  for (const auto& c : broken()) {
    for (Replace policy : {Replace::PerByte, Replace::MaximalSubpart}) {
      const std::string out = base::utf8::lossy(c.bytes, policy);
      std::u32string want;
      for (std::size_t i = 0; i < out.size();) {
        char32_t cp = 0;
        const std::size_t len = base::utf8::decode_at(out, i, cp);
        // The output of lossy must be well formed; stopping on a length of 0 also keeps this loop
        // from running forever.
        ASSERT_NE(len, 0u) << c.name;
        want += cp;
        i += len;
      }
      std::u32string walked;
      std::vector<std::size_t> starts;
      for (std::size_t i = 0; i < c.bytes.size();) {
        // For 'a' E2 82 'z' the starts are 0, 1, 3 by maximal subpart and 0, 1, 2, 3 per byte.
        starts.push_back(i);
        walked += base::utf8::next(c.bytes, i, policy);
      }
      EXPECT_EQ(walked, want) << c.name;
      EXPECT_EQ(base::utf8::count(c.bytes, policy), want.size()) << c.name;
      for (std::size_t k = 0; k < starts.size(); ++k)
        EXPECT_EQ(base::utf8::offset_of(c.bytes, k, policy), starts[k]) << c.name << " character " << k;
      EXPECT_EQ(base::utf8::offset_of(c.bytes, starts.size() + 3, policy), c.bytes.size()) << c.name;
    }
  }
  // Python's len() of the decoded text.
  const std::string py = python_over_broken("print(len(line))");
  std::string ours;
  // Python's len counts code points, with one U+FFFD for each replaced stretch, which is what
  // count does here.
  for (const auto& c : broken()) ours += std::to_string(base::utf8::count(c.bytes, Replace::MaximalSubpart)) + "\n";
  EXPECT_EQ(ours, py);
}

TEST(Utf8, Validation) {
  EXPECT_TRUE(base::utf8::valid("plain"));
  EXPECT_TRUE(base::utf8::valid("caf\xc3\xa9 \xf0\x9f\x98\x80"));
  // In turn: a cut-off two-byte form, overlong U+0000, surrogate U+D800, the value 0x110000, a
  // byte that never leads, and a cut-off three-byte form.
  for (std::string bad : {std::string("\xc3"), std::string("\xc0\x80"), std::string("\xed\xa0\x80"),
                          std::string("\xf4\x90\x80\x80"), std::string("\xff"), std::string("\xe2\x82")})
    EXPECT_FALSE(base::utf8::valid(bad)) << bad;
}

TEST(Utf8, ValidTextIsKeptAndDecoded) {
  const std::string text = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";
  EXPECT_TRUE(base::utf8::valid(text));
  EXPECT_EQ(base::utf8::lossy(text, Replace::PerByte), text);
  char32_t cp = 0;
  // The bytes before offset 6 are 'a' (1), U+00E9 (2) and U+20AC (3).
  EXPECT_EQ(base::utf8::decode_at(text, 6, cp), 4u);
  EXPECT_EQ(cp, U'\U0001F600');
  std::string enc;
  // One code point for each encoded length, 1 to 4 bytes, so each branch of append runs.
  for (char32_t c : {U'a', U'\u00e9', U'\u20ac', U'\U0001F600'}) base::utf8::append(enc, c);
  EXPECT_EQ(enc, text);
  std::string sur;
  base::utf8::append(sur, 0xD800);
  EXPECT_EQ(sur, base::utf8::kReplacement);
}

}  // namespace
