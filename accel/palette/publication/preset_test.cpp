/*
 * Checks request decoding, the object test and the selection check separately, without running a
 * publication. The decoding and object cases work on literal texts and compare whole messages,
 * line and column included, so a change in how far the reader has advanced when it reports shows
 * up here. The selection cases rewrite one configuration file in a sandbox and ask about the
 * preset "nord" each time.
 */
#include "accel/palette/publication/preset.h"

#include <gtest/gtest.h>

#include "accel/palette/publication/object.h"
#include "tests/testkit/testkit.h"

namespace accel::publication {
namespace {

namespace fs = std::filesystem;

TEST(Preset, DecodesTheObjectFormSkippingOtherMembers) {
  // The unknown member holds nested values, so the skip has to consume it whole. The raw string
  // leaves \n to the JSON reader, which turns it into a newline. An empty chromium is present,
  // unlike a missing one, which is an error.
  auto p = decode_preset(R"( {"extra": [1, {"x": null}], "colors": "c", "palette": "p", "apps": "a",
      "terminal": "t", "scss": "s\n", "meta": "m", "chromium": ""} )");
  ASSERT_TRUE(p) << p.error().text;
  EXPECT_EQ(p->colors, "c");
  EXPECT_EQ(p->scss, "s\n");
  EXPECT_EQ(p->meta, "m");
  EXPECT_EQ(p->chromium, "");
  // The array form has no names, so position alone decides: the fourth element is the terminal
  // text.
  auto a = decode_preset(R"(["c", "p", "a", "t", "s", "m", "x"])");
  ASSERT_TRUE(a) << a.error().text;
  EXPECT_EQ(a->colors, "c");
  EXPECT_EQ(a->terminal, "t");
  EXPECT_EQ(a->chromium, "x");
}

TEST(Preset, DecodingErrorsNameTheFieldOrShapeWithThePosition) {
  // Columns count from 1 and point at the last character read. The first case ends at its closing
  // brace, column 76. The integer in {"colors":1} is consumed and reported at 11, while the map is
  // only looked at, which leaves the position on the colon at 10.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {R"({"colors":"c","palette":"p","apps":"a","terminal":"t","scss":"s","meta":"m"})",
       "missing field `chromium` at line 1 column 76"},
      {R"({})", "missing field `colors` at line 1 column 2"},
      {R"({"colors":"a","colors":"b"})", "duplicate field `colors` at line 1 column 22"},
      {R"({"colors" :"a","colors"  :"b"})", "duplicate field `colors` at line 1 column 25"},
      {R"({"colors":1})", "invalid type: integer `1`, expected a string at line 1 column 11"},
      {R"({"colors":{}})", "invalid type: map, expected a string at line 1 column 10"},
      {R"(["c","p"])", "invalid length 2, expected struct Preset with 7 elements at line 1 column 9"},
      {R"(["c","p","a","t","s","m","x","y"])", "trailing characters at line 1 column 30"},
      {R"(["c",2])", "invalid type: integer `2`, expected a string at line 1 column 6"},
      {"5", "invalid type: integer `5`, expected struct Preset at line 1 column 1"},
      {"-1.5", "invalid type: floating point `-1.5`, expected struct Preset at line 1 column 4"},
      {"\"x\\ty\"", "invalid type: string \"x\\ty\", expected struct Preset at line 1 column 6"},
      {"null", "invalid type: null, expected struct Preset at line 1 column 4"},
      {"true", "invalid type: boolean `true`, expected struct Preset at line 1 column 4"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {R"(["c","p","a","t","s","m","x"] x)", "trailing characters at line 1 column 31"},
      {R"({"colors":"c")", "EOF while parsing an object at line 1 column 13"},
  };
  for (const auto& [text, message] : cases) {
    auto p = decode_preset(text);
    ASSERT_FALSE(p) << text;
    EXPECT_EQ(p.error().text, message) << text;
  }
}

TEST(Preset, ObjectCheckWantsAJsonObject) {
  EXPECT_TRUE(object(" {\"a\": 1} \n"));
  // Valid JSON of another type gets the fixed text, and broken JSON keeps the reader's message. In
  // the third case the object ends at column 8, a blank follows and the stray brace is at 10.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"[]", "expected palette object"},
      {"\"text\"", "expected palette object"},
      {"{\"a\": 1} {", "trailing characters at line 1 column 10"},
      {"{\"a\":", "EOF while parsing a value at line 1 column 5"},
  };
  for (const auto& [text, message] : cases) {
    auto r = object(text);
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error().text, message);
  }
  // The kinds separate input that was cut off from input that is complete but has the wrong shape.
  EXPECT_EQ(object("{").error().kind, ErrorKind::UnexpectedEof);
  EXPECT_EQ(object("[]").error().kind, ErrorKind::InvalidData);
}

TEST(Preset, StillCurrentWhileTheThemeIsThePresetAndThePaletteFollowsIt) {
  testkit::Sandbox box;
  const fs::path config = box.root / "config.json";
  // The theme has to match exactly, but the palette type is lenient: only a string other than
  // "auto" ends the selection. With "palette": "x" there is no type to find, so the preset stays
  // current.
  const std::pair<std::string, bool> cases[] = {
      {R"({"appearance": {"theme": "nord", "palette": {"type": "auto"}}})", true},
      {R"({"appearance": {"theme": "nord"}})", true},
      {R"({"appearance": {"theme": "nord", "palette": {}}})", true},
      {R"({"appearance": {"theme": "nord", "palette": {"type": 3}}})", true},
      {R"({"appearance": {"theme": "nord", "palette": "x"}})", true},
      {R"({"appearance": {"theme": "nord", "palette": {"type": "scheme-vibrant"}}})", false},
      {R"({"appearance": {"theme": "Nord"}})", false},
      {R"({"appearance": {"theme": "auto"}})", false},
      {R"({"appearance": {"theme": 1}})", false},
      {R"({"appearance": {}})", false},
      {R"({})", false},
  };
  for (const auto& [text, want] : cases) {
    testkit::write_file(config, text);
    auto r = preset_still_current(config.string(), "nord");
    ASSERT_TRUE(r) << text << ": " << r.error().text;
    EXPECT_EQ(*r, want) << text;
  }
  // Unreadable configurations are errors, not a false, so they cannot pass for a changed theme.
  // The blank after the colon counts, which puts the end of input at column 15. The \xff byte is
  // refused before parsing.
  const std::pair<std::string, std::string> bad[] = {
      {"[1]", "expected palette object"},
      {"{\"appearance\": ", "EOF while parsing a value at line 1 column 15"},
      {"{\"a\": \"\xff\"}", "stream did not contain valid UTF-8"},
  };
  for (const auto& [text, message] : bad) {
    testkit::write_file(config, text);
    auto r = preset_still_current(config.string(), "nord");
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error().text, message);
  }
  // A file that cannot be read is named in the message, unlike the parse errors above.
  auto missing = preset_still_current((box.root / "none.json").string(), "nord");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text, "No such file or directory (os error 2): " + (box.root / "none.json").string());
}

}  // namespace
}  // namespace accel::publication
