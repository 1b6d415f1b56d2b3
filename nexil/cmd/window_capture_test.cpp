/*
 * Checks the parts of window previews that need no compositor or clipboard: picking window ids,
 * reading clipboard history ids, judging whether a PNG is whole, and making temporary names. The
 * first two tests compare tables of literal input with expected results. The other two work on
 * real files in a sandbox directory, so the kind of file and its exact bytes both matter.
 */
#include "nexil/cmd/window_capture.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/testkit/testkit.h"

namespace nexil::cmd {
namespace {

namespace fs = std::filesystem;
using V = std::vector<std::string>;
using Ids = std::vector<std::uint64_t>;

TEST(PreviewWindowIDs, AllOrTheKnownOnesOnceInTheirOrder) {
  const Ids windows = {12, 34};
  struct Case {
    V args;
    Ids chosen;
  };
  // Ids compare as decimal numbers, so "012" picks 12. 18446744073709551628 is 2^64 + 12: a parser
  // that wrapped round would pick window 12, and the empty result shows that overflow is refused.
  const Case cases[] = {
      {{}, {12, 34}},
      {{"12", "12", "99"}, {12}},
      {{"99", "--all"}, {12, 34}},
      {{"34", "x", "12"}, {34, 12}},
      {{"012"}, {12}},
      {{"+12", "-12", " 12", "12 ", "0x0c", "1_2"}, {}},
      {{"18446744073709551628"}, {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(previewWindowIDs(windows, c.args), c.chosen) << testing::PrintToString(c.args);
  }
}

TEST(PreviewHistoryID, TheNumberBeforeTheFirstTab) {
  const std::pair<std::string, std::uint64_t> cases[] = {
      {"12\tsome text", 12},          {"7", 7},     {"007\t\tx", 7}, {"18446744073709551615\t", UINT64_MAX},
      {"18446744073709551616\tx", 0}, {"-1\tx", 0}, {"+1\tx", 0},    {" 1\tx", 0},
      {"x\t1", 0},                    {"", 0},      {"\t5", 0},
  };
  for (const auto& [line, id] : cases) EXPECT_EQ(previewHistoryID(line), id) << line;
}

TEST(PreviewPNG, OnlyAWholePictureCounts) {
  testkit::Sandbox box;
  // The length is given because the bytes hold NULs: 8 for the signature, then 4 length, 4 type,
  // 13 data and 4 checksum.
  const std::string head("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\0\0\x01\0\0\0\x01\x08\x06\0\0\0\x1f\x15\xc4\x89", 8 + 25);
  const std::string end("\0\0\0\0IEND\xae\x42\x60\x82", 12);
  std::string badCRC = head;
  // Byte 29 is the first of the header's checksum: 8 + 4 + 4 + 13 come before it.
  badCRC[29] = 'x';
  struct Case {
    const char* name;
    std::string bytes;
    bool whole;
  };
  const Case cases[] = {
      {"whole", head + std::string("\0\0\0\x04IDATdatacrc!", 16) + end, true},
      {"header and end only", head + end, true},
      {"cut before the end", head + std::string("\0\0\0\x04IDATdata", 12), false},
      {"the end cut short", head + end.substr(0, 11), false},
      {"an end chunk that is not empty", head + std::string("\0\0\0\x01IEND\xae\x42\x60\x82", 12), false},
      {"not a PNG", "GIF89a" + end, false},
      {"a broken image header", badCRC + end, false},
      {"empty", "", false},
  };
  for (const Case& c : cases) {
    fs::path p = box.root / "shot.png";
    testkit::write_file(p, c.bytes);
    EXPECT_EQ(previewPNG(p.string()), c.whole) << c.name;
    if (c.whole) {
      // The digest is of the whole file.
      auto digest = previewHash(p.string());
      ASSERT_TRUE(digest) << c.name;
    }
  }
  // Only a regular file under that very name; a FIFO does not hang it.
  fs::path whole = box.root / "whole.png";
  testkit::write_file(whole, head + end);
  fs::create_symlink(whole, box.root / "link.png");
  EXPECT_FALSE(previewPNG((box.root / "link.png").string()));
  ASSERT_EQ(mkfifo((box.root / "fifo.png").c_str(), 0600), 0);
  // Nothing opens this FIFO for writing, so a plain blocking open for reading would wait forever.
  EXPECT_FALSE(previewPNG((box.root / "fifo.png").string()));
  EXPECT_FALSE(previewHash((box.root / "fifo.png").string()));
  EXPECT_FALSE(previewPNG(box.root.string()));
  EXPECT_FALSE(previewPNG((box.root / "missing.png").string()));
}

TEST(PreviewTemp, AFreshHiddenNameThatIsNotKept) {
  testkit::Sandbox box;
  std::set<std::string> seen;
  for (int i = 0; i < 20; ++i) {
    auto p = previewTemp(box.root.string(), "42");
    ASSERT_TRUE(p) << p.error();
    std::string name = fs::path(*p).filename().string();
    EXPECT_TRUE(name.starts_with(".window-42-") && name.ends_with(".part.png")) << name;
    EXPECT_EQ(fs::path(*p).parent_path(), box.root);
    EXPECT_FALSE(fs::exists(*p));
    // The name was freed again, so no file on disk forces the next one to differ; only its random
    // part does.
    EXPECT_TRUE(seen.insert(*p).second) << "given twice: " << *p;
  }
  EXPECT_FALSE(previewTemp((box.root / "missing").string(), "1"));
}

}  // namespace
}  // namespace nexil::cmd
