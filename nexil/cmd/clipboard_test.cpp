/*
 * Checks the clipboard code's PNG header reader, its word parser and its type detection. The PNG
 * test builds files with a small chunk encoder, sends the same bytes as hex lines to a Go program,
 * and compares that program's answer for each line with what the C++ reader gives for the same
 * bytes in a file. The other two tests compare against expected values written in their tables.
 */
#include "nexil/cmd/clipboard.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>

#include "tests/fixtures/go/oracle.h"
#include "tests/testkit/python.h"
#include "tests/testkit/testkit.h"

namespace nexil::cmd {
namespace {

using V = std::vector<std::string>;

// The CRC-32 that PNG puts after each chunk, one bit at a time with the reflected polynomial. The
// register starts as all ones and is inverted at the end; without both steps even the good chunks
// would carry wrong checksums.
std::uint32_t crc(std::string_view bytes) {
  std::uint32_t c = 0xFFFFFFFFu;
  for (unsigned char b : bytes) {
    c ^= b;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
  }
  return ~c;
}

// Most significant byte first, as PNG stores its numbers: 640 becomes 00 00 02 80.
std::string be32(std::uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}

// The length counts the data alone, while the checksum covers kind and data. With goodCRC false
// the lowest checksum bit is flipped, so it is sure to be wrong.
std::string chunk(std::string_view kind, std::string_view data, bool goodCRC = true) {
  std::string body = std::string(kind) + std::string(data);
  return be32(static_cast<std::uint32_t>(data.size())) + body + be32(crc(body) ^ (goodCRC ? 0 : 1));
}

// Thirteen bytes: two four-byte sizes and five single ones. The filter method, fourth of the five,
// stays zero.
std::string ihdr(std::uint32_t w, std::uint32_t h, int depth, int colour, int compression = 0, int interlace = 0) {
  std::string d = be32(w) + be32(h);
  d += static_cast<char>(depth);
  d += static_cast<char>(colour);
  d += static_cast<char>(compression);
  d += '\0';
  d += static_cast<char>(interlace);
  return d;
}

const std::string kSig = "\x89PNG\r\n\x1a\n";

TEST(PNGConfig, ReadsTheHeaderAsGosDecoderDoes) {
  // 33 bytes: 8 of signature, 8 of length and kind, 13 of data, 4 of checksum. Cutting 8 from the
  // end therefore leaves 9 data bytes, and cutting 4 leaves the data whole without its checksum.
  const std::string good = kSig + chunk("IHDR", ihdr(640, 480, 8, 6));
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"a whole header", good + chunk("IEND", "")},
      {"the signature alone", kSig},
      {"cut inside the chunk head", kSig + std::string("\0\0\0\x0dIH", 6)},
      {"cut inside the header data", good.substr(0, good.size() - 8)},
      {"cut before the checksum", good.substr(0, good.size() - 4)},
      {"a wrong checksum", kSig + chunk("IHDR", ihdr(640, 480, 8, 6), false)},
      {"a header of the wrong length", kSig + chunk("IHDR", ihdr(1, 1, 8, 6) + "x")},
      {"zero width", kSig + chunk("IHDR", ihdr(0, 5, 8, 2))},
      {"a negative height", kSig + chunk("IHDR", ihdr(5, 0x80000000u, 8, 2))},
      {"a huge image", kSig + chunk("IHDR", ihdr(0x7fffffff, 0x7fffffff, 8, 2))},
      {"depth 3", kSig + chunk("IHDR", ihdr(5, 5, 3, 0))},
      {"16-bit palette", kSig + chunk("IHDR", ihdr(5, 5, 16, 3))},
      {"compression 1", kSig + chunk("IHDR", ihdr(5, 5, 8, 2, 1))},
      {"interlace 2", kSig + chunk("IHDR", ihdr(5, 5, 8, 2, 0, 2))},
      {"data before the header", kSig + chunk("IDAT", "x") + chunk("IHDR", ihdr(5, 5, 8, 2))},
      {"an unknown chunk first", kSig + chunk("tEXt", "a=b") + chunk("IHDR", ihdr(7, 9, 16, 4))},
      {"an unknown chunk of a bad length", kSig + be32(0x80000000u) + "tEXt"},
      {"two headers for a palette", kSig + chunk("IHDR", ihdr(5, 5, 8, 3)) + chunk("IHDR", ihdr(5, 5, 8, 3))},
      {"a palette image with its palette", kSig + chunk("IHDR", ihdr(5, 5, 2, 3)) + chunk("PLTE", "abcdef")},
      {"a palette too long for its depth",
       kSig + chunk("IHDR", ihdr(5, 5, 1, 3)) + chunk("PLTE", "abcdefghi")},
      {"a palette of a bad length", kSig + chunk("IHDR", ihdr(5, 5, 8, 3)) + chunk("PLTE", "abcd")},
      {"a palette image without one", kSig + chunk("IHDR", ihdr(5, 5, 8, 3)) + chunk("IDAT", "x")},
      {"transparency before the palette", kSig + chunk("IHDR", ihdr(5, 5, 8, 3)) + chunk("tRNS", "x")},
      {"not a PNG at all", "GIF89a-------"},
  };
  std::string lines;
  // Hex keeps newlines and zero bytes out of the exchange, so line i of the answer belongs to case
  // i.
  for (const auto& [name, bytes] : cases) lines += testkit::hex(bytes) + "\n";
  std::vector<std::string> want = testkit::split_lines(testkit::go_run("png_config.go", lines));
  // The loop indexes want by case, so a short answer has to stop the test here.
  ASSERT_EQ(want.size(), cases.size());
  testkit::Sandbox box;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    auto path = box.root / "f.png";
    testkit::write_file(path, cases[i].second);
    int fd = open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    auto got = detail::pngConfig(fd);
    close(fd);
    // A failure is compared by its error text, so the wording must match Go's too; a success reads
    // like "ok 640 480".
    std::string text = got ? "ok " + std::to_string(got->first) + " " + std::to_string(got->second) : got.error();
    EXPECT_EQ(text, want[i]) << cases[i].first;
  }
}

TEST(ParseClipboard, WordsOptionsAndTheirErrors) {
  struct Case {
    V words;
    bool primary, screen;
    std::string type;
    V text;
    std::string error;
  };
  // In the fifth row the later --type wins, giving c/d, and --screen after the first plain word x
  // is text.
  const Case cases[] = {
      {{"hello", "--primary"}, false, false, "", {"hello", "--primary"}, ""},
      {{"--", "--primary"}, false, false, "", {"--primary"}, ""},
      {{}, false, false, "", {}, ""},
      {{""}, false, false, "", {""}, ""},
      {{"--primary", "--type", "a/b", "--type=c/d", "x", "--screen"}, true, false, "c/d", {"x", "--screen"}, ""},
      {{"--type="}, false, false, "", {}, ""},
      {{"--type"}, false, false, "", {}, "missing clipboard MIME type"},
      {{"--type", "", "x"}, false, false, "", {}, "missing clipboard MIME type"},
      {{"--screen"}, false, true, "image/png", {}, ""},
      {{"--screen", "--type", "image/png", "--primary"}, true, true, "image/png", {}, ""},
      {{"--screen", "--type", "image/jpeg"}, false, true, "image/jpeg", {}, "screen capture accepts only PNG data"},
      {{"--screen", "some", "words"}, false, true, "", {"some", "words"}, "screen capture accepts only PNG data"},
  };
  for (const Case& c : cases) {
    ClipboardRequest r = parseClipboard(c.words);
    std::string label = testing::PrintToString(c.words);
    EXPECT_EQ(r.error, c.error) << label;
    // Rows that expect an error are compared by that error alone; their other columns are not
    // checked.
    if (!c.error.empty()) continue;
    EXPECT_EQ(r.primary, c.primary) << label;
    EXPECT_EQ(r.screen, c.screen) << label;
    EXPECT_EQ(r.type, c.type) << label;
    EXPECT_EQ(r.words, c.text) << label;
  }
}

// Each signature appears whole and one byte short. The WAVE row shows that RIFF alone does not
// make a WebP.
TEST(ClipboardMIME, SignaturesNeedTheirWholeLength) {
  const std::pair<std::string, std::string> cases[] = {
      {kSig, "image/png"},
      {kSig.substr(0, 7), ""},
      {"\xFF\xD8\xFF", "image/jpeg"},
      {"\xFF\xD8", ""},
      {"RIFF1234WEBP", "image/webp"},
      {"RIFF1234WEB", ""},
      {"RIFF1234WAVE", ""},
      {"GIF8", "image/gif"},
      {"GIF", ""},
      {"hello", ""},
  };
  for (const auto& [bytes, type] : cases) EXPECT_EQ(clipboardMIME(bytes), type) << testkit::hex(bytes);
}

}  // namespace
}  // namespace nexil::cmd
