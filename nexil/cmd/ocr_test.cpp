/*
 * Checks the locale mapping, the page mode choice, the header parsing and the file test of the OCR
 * command through small tables of inputs and expected results. The file cases share a fixture that
 * creates a scratch directory before each test and removes it afterwards, so a test writes what it
 * needs through `put` and reads it back by path.
 */
#include "nexil/cmd/ocr.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tests/testkit/testkit.h"

namespace nexil::cmd {
namespace {

namespace fs = std::filesystem;

TEST(OcrLocale, PrefixesInOrder) {
  struct Case {
    const char* locale;
    const char* code;
  };
  // The two-letter prefix counts in either case, and Chinese is split by region: TW, HK and MO
  // give the traditional model, CN and SG the simplified one. Text that matches no prefix, such as
  // `j` or the empty string, gives `eng`.
  for (const Case& c : {Case{"ja_JP.UTF-8", "jpn"}, Case{"JA", "jpn"}, Case{"ru_RU.UTF-8", "rus"},
                        Case{"zh_TW.UTF-8", "chi_tra"}, Case{"zh_HK", "chi_tra"}, Case{"ZH_mo.UTF-8", "chi_tra"},
                        Case{"zh_CN.UTF-8", "chi_sim"}, Case{"zh_SG", "chi_sim"}, Case{"es_ES.UTF-8", "spa"},
                        Case{"C", "eng"}, Case{"de_DE.UTF-8", "eng"}, Case{"", "eng"}, Case{"j", "eng"}}) {
    EXPECT_EQ(ocrLocale(c.locale), c.code) << c.locale;
  }
}

TEST(OcrPageMode, VerticalThenOneLineThenABlock) {
  struct Case {
    const char* langs;
    long long width, height;
    int mode;
  };
  // With height 40 the limit is 120: a width of 121 is one line, exactly 120 is still a block.
  // Height 0 must give 6 although 600 > 0, and `jpn_vertical` must not pass for a vertical script.
  for (const Case& c : {Case{"eng+jpn_vert", 600, 40, 5}, Case{"chi_sim_vert", 10, 100, 5},
                        Case{"chi_tra_vert+eng", 0, 0, 5}, Case{"eng", 600, 40, 7}, Case{"eng", 121, 40, 7},
                        Case{"eng", 120, 40, 6}, Case{"eng", 600, 200, 6}, Case{"eng", 600, 0, 6},
                        Case{"jpn_vertical", 600, 40, 7}}) {
    EXPECT_EQ(ocrPageMode(c.langs, c.width, c.height), c.mode) << c.langs << " " << c.width << "x" << c.height;
  }
}

class OcrFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test programs running at the same time out of each other's directory.
    dir = fs::temp_directory_path() / ("ocr-test-" + std::to_string(getpid()));
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }
  fs::path put(const std::string& name, const std::string& bytes) {
    // The temporary stream is closed at the end of this statement, so the bytes are on file before
    // the path is returned.
    std::ofstream(dir / name, std::ios::binary) << bytes;
    return dir / name;
  }
  fs::path dir;
};

TEST_F(OcrFiles, SizesFromTheHeaders) {
  using namespace std::string_literals;
  // The `s` suffix keeps the embedded zero bytes. Width is 0x0258 = 600 and height 0x28 = 40, both
  // big-endian.
  const std::string png = "\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\0\x02\x58\0\0\0\x28\x08\0\0\0\0"s;
  // A JPEG whose frame follows an application segment and fill bytes.
  const std::string jpeg = "\xff\xd8\xff\xe1\0\x06" "Exif\xff\xff\xc2\0\x11\x08\x00\xc8\x02\x58\x03"s + std::string(12, '\0');
  struct Case {
    std::string name, bytes;
    long long width, height;
  };
  // JPEG stores the height first: 0x00c8 = 200, then 0x0258 = 600. The cut PNG ends after the
  // width, the cut JPEG inside the frame's length, so both must give 0 and 0.
  for (const Case& c : {Case{"a.png", png, 600, 40}, Case{"b.jpg", jpeg, 600, 200},
                        Case{"cut.png", png.substr(0, 20), 0, 0}, Case{"cut.jpg", jpeg.substr(0, 14), 0, 0},
                        Case{"text.png", "hello", 0, 0}}) {
    // No ImageMagick to ask for what the header does not tell.
    auto path = put(c.name, c.bytes);
    testkit::ScopedEnv env;
    env.set("PATH", dir.c_str());
    auto [w, h] = ocrDimensions(path);
    EXPECT_EQ(w, c.width) << c.name;
    EXPECT_EQ(h, c.height) << c.name;
  }
}

TEST_F(OcrFiles, OnlyNonEmptyRegularFilesCount) {
  auto full = put("full", "x");
  put("empty", "");
  fs::create_symlink(full, dir / "link");
  // The target `gone` is never created, so following this link finds nothing.
  fs::create_symlink(dir / "gone", dir / "dangling");
  fs::create_directory(dir / "sub");
  EXPECT_TRUE(nonemptyOCRFile(full));
  EXPECT_TRUE(nonemptyOCRFile(dir / "link"));
  for (const char* name : {"empty", "dangling", "sub", "missing"}) EXPECT_FALSE(nonemptyOCRFile(dir / name)) << name;
}

}  // namespace
}  // namespace nexil::cmd
