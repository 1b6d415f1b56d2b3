/*
 * Tests both map readers on real files, and merge and pick on maps built in place. The fixture
 * writes each input into its own sandbox directory, so the readers go through the same path, file
 * type and size checks as in use.
 */
#include "accel/theming/gotheme/string_map.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "tests/testkit/testkit.h"

namespace accel::gotheme {
namespace {

namespace fs = std::filesystem;

class StringMaps : public ::testing::Test {
 protected:
  // Writing the same name again gives the next case its text, so the tables can reuse one file
  // name.
  std::string file(const std::string& name, const std::string& text) {
    const auto p = box_.root / name;
    testkit::write_file(p, text);
    return p.string();
  }
  testkit::Sandbox box_;
};

TEST_F(StringMaps, JsonLastOccurrenceDecides) {
  struct Case {
    const char* text;
    StringMap want;
  };
  // In the last case E2 82 is the start of a three-byte character that FF cannot finish: the two
  // bytes become one U+FFFD and FF becomes another.
  const Case cases[] = {
      {R"({"a":"x","b":2,"a":"y"})", {{"a", "y"}}},
      {R"({"a":"x","a":1})", {}},
      {R"({"a":1,"a":"x"})", {{"a", "x"}}},
      {"null", {}},
      {" {\"k\":\"\\u00e9\", \"B\":\"1\"} ", {{"B", "1"}, {"k", "\xC3\xA9"}}},
      // Bytes that are not UTF-8 are read as U+FFFD, one per maximal subpart.
      {"{\"k\":\"\xE2\x82\xFF\"}", {{"k", "\xEF\xBF\xBD\xEF\xBF\xBD"}}},
  };
  for (const auto& c : cases) {
    auto got = read_string_map_json(file("m.json", c.text));
    ASSERT_TRUE(got) << c.text << ": " << got.error();
    EXPECT_EQ(*got, c.want) << c.text;
  }
}

// Covers three sources of failure: a document that is not an object, a syntax error, and a path
// that cannot be read as a file.
TEST_F(StringMaps, JsonFailures) {
  struct Case {
    const char* text;
    const char* want;
  };
  const Case cases[] = {
      {"[]", "json: cannot unmarshal into map"},
      {"\"s\"", "json: cannot unmarshal into map"},
      {"true", "json: cannot unmarshal into map"},
      {"{\"a\":}", "invalid character '}' looking for beginning of value"},
      {"", "unexpected end of JSON input"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_string_map_json(file("m.json", c.text)).error(), c.want) << c.text;
  EXPECT_EQ(read_string_map_json((box_.root / "missing.json").string()).error(),
            "No such file or directory (os error 2)");
  EXPECT_EQ(parse_scss((box_.root / "missing.scss").string()).error(), "No such file or directory (os error 2)");
  EXPECT_EQ(read_string_map_json(box_.root.string()).error(), "Is a directory (os error 21)");
}

TEST_F(StringMaps, ScssVariables) {
  // Comments get no special treatment, so the line starting with // still gives a, while b is
  // dropped as the second variable on its line. The no-break space before $tab is trimmed with the
  // other white space, and a repeated name such as dup keeps its last value.
  const std::string text =
      "$primary: #AABBCC;\n"
      "$darkmode:True;\n"
      "$x1: #abc;\n"
      "$x2: true;\n"
      "$x3: #aabbcc ;\n"
      "$x4: #aabbccdd;\n"
      "// $a: False; $b: True;\n"
      "  \xC2\xA0$tab:\t\f #1a2B3c;   trailing\r\n"
      "$dup: #000000;\n"
      "$dup: #111111;\n"
      "no variables here; $: #123456;\n"
      "$bad name: #123456; $late: #654321;\n";
  auto got = parse_scss(file("c.scss", text));
  ASSERT_TRUE(got) << got.error();
  const StringMap want = {{"primary", "#AABBCC"}, {"darkmode", "True"}, {"a", "False"},
                          {"tab", "#1a2B3c"},     {"dup", "#111111"},   {"late", "#654321"}};
  EXPECT_EQ(*got, want);
}

// Neither reader waits on a FIFO nor reads a device or an oversized file
// to its end; a palette just under the cap still reads.
TEST_F(StringMaps, WhatIsNoPaletteFileIsRefusedAtOnce) {
  // No process writes to this FIFO, so a reader that opened it the ordinary way would block and
  // hang the test.
  const std::string fifo = (box_.root / "fifo").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", box_.root / "zero");
  fs::create_symlink("fifo", box_.root / "to-fifo");
  // The line is 19 bytes long, so the loop stops at 220752 copies or 4194288 bytes, 16 short of
  // the cap. One more line's length goes 3 bytes past it.
  const std::string line = "$primary: #123456;\n";
  std::string big;
  while (big.size() + line.size() <= (4u << 20)) big += line;
  const std::string under = file("under.scss", big);
  // The padding is blank, so the size is what sets this file apart from the one that reads.
  const std::string over = file("over.scss", big + std::string(line.size(), ' '));
  struct Case {
    std::string path;
    const char* want;
  };
  // The links are followed first and their targets judged, so a link to a FIFO fails just as the
  // FIFO does.
  const Case cases[] = {
      {fifo, "Invalid argument (os error 22)"},
      {(box_.root / "to-fifo").string(), "Invalid argument (os error 22)"},
      {(box_.root / "zero").string(), "Invalid argument (os error 22)"},
      {over, "File too large (os error 27)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(parse_scss(c.path).error(), c.want);
    EXPECT_EQ(read_string_map_json(c.path).error(), c.want);
  }
  auto got = parse_scss(under);
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(*got, (StringMap{{"primary", "#123456"}}));
}

// The overrides apply from left to right, so c ends as 5, not 4, and the base map keeps its own b.
TEST(MergePick, LaterMapsWin) {
  const StringMap base = {{"a", "1"}, {"b", "2"}};
  const StringMap m = merge(base, {{{"b", "3"}, {"c", "4"}}, {{"c", "5"}}});
  EXPECT_EQ(m, (StringMap{{"a", "1"}, {"b", "3"}, {"c", "5"}}));
  EXPECT_EQ(base.at("b"), "2");
  const StringMap p = {{"set", "v"}, {"empty", ""}};
  EXPECT_EQ(pick(p, "set", "d"), "v");
  EXPECT_EQ(pick(p, "empty", "d"), "d");
  EXPECT_EQ(pick(p, "absent", "d"), "d");
}

}  // namespace
}  // namespace accel::gotheme
