/*
 * Checks the dictionary's ordering rules, its text lookups and the merging of JSON files. Most
 * results are compared through keys, which flattens a dictionary into one string, so that a wrong
 * order shows up as clearly as a wrong value. The merge test writes its files into a sandbox.
 */
#include "accel/theming/terminals/dict.h"

#include <gtest/gtest.h>

#include "accel/runtime/pyrt/text.h"
#include "tests/testkit/testkit.h"

namespace accel::terminals {
namespace {

namespace fs = std::filesystem;

// Each entry ends in a space, the last one included, which is why the expected strings do too.
std::string keys(const Dict& d) {
  std::string s;
  for (const auto& e : d.entries()) s += e.key + "=" + pyrt::str_of(e.value) + " ";
  return s;
}

TEST(TerminalDict, FromJsonKeepsFirstPlacesAndLastValues) {
  Json o = Json::object();
  // Pushed straight into the entries to get a real duplicate, which setting the key twice would
  // not leave behind.
  o.entries().push_back({"b", Json(1)});
  o.entries().push_back({"a", Json("x")});
  o.entries().push_back({"b", Json(2)});
  auto d = Dict::from_json(o);
  ASSERT_TRUE(d);
  EXPECT_EQ(keys(*d), "b=2 a=x ");

  // Every other JSON type is refused under its Python type name.
  for (auto [value, type] : {std::pair{Json::list(), "list"}, {Json(nullptr), "NoneType"}, {Json(1), "int"},
                             {Json(1.5), "float"}, {Json(true), "bool"}, {Json("s"), "str"}}) {
    auto bad = Dict::from_json(value);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().type, "AttributeError");
    EXPECT_EQ(bad.error().message, "'" + std::string(type) + "' object has no attribute 'items'");
  }
}

TEST(TerminalDict, UpdateGetAndOr) {
  Dict d;
  d.set("term0", Json("#000000"));
  d.set("primary", Json("#111111"));
  Dict other;
  other.set("new", Json("#222222"));
  other.set("term0", Json("#333333"));
  d.update(other);
  // term0 keeps its first place with the new value, and the new key goes to the end.
  EXPECT_EQ(keys(d), "term0=#333333 primary=#111111 new=#222222 ");
  EXPECT_EQ(d.get("Term0"), nullptr);
  EXPECT_EQ(d.get("primary")->str(), "#111111");
  EXPECT_EQ(d.get_or("missing", Json("#282828")).str(), "#282828");
  Json copy = d.get_or("primary", Json(nullptr));
  // Changing the result of get_or must not reach the dictionary, unlike a pointer into it.
  copy.str() = "changed";
  EXPECT_EQ(d.get("primary")->str(), "#111111");
}

TEST(TerminalDict, BareDropsOneCharacter) {
  Dict d;
  d.set("a", Json("#abcdef"));
  d.set("b", Json("abcdef"));
  d.set("c", Json("#"));
  d.set("d", Json(""));
  // Empty and one-character texts both give an empty result and must not read past the end.
  d.set("e", Json("éabc"));
  d.set("f", Json(12));
  EXPECT_EQ(bare(d, "a", ""), "abcdef");
  EXPECT_EQ(bare(d, "b", ""), "bcdef");
  EXPECT_EQ(bare(d, "c", ""), "");
  EXPECT_EQ(bare(d, "d", ""), "");
  // The é is two bytes long, so dropping a single byte would leave half a character.
  EXPECT_EQ(bare(d, "e", ""), "abc");
  // The number is turned into the text "12" first and then loses its 1.
  EXPECT_EQ(bare(d, "f", ""), "2");
  EXPECT_EQ(bare(d, "missing", "#282828"), "282828");
  EXPECT_EQ(hexes(d, "f", "x"), "12");
  EXPECT_EQ(hexes(d, "missing", "#458588"), "#458588");
}

TEST(TerminalDict, MergedAddsThePaletteFilesEntries) {
  testkit::Sandbox box;
  Dict base;
  base.set("term0", Json("#000000"));
  auto file = [&](const std::string& name, const std::string& text) {
    testkit::write_file(box.root / name, text);
    return (box.root / name).string();
  };
  // Values that are not strings are kept here, even a null that replaces a colour, whereas
  // load_json_colors drops them.
  std::string palette = file("palette.json", R"({"term0":null,"list":[1,"a"],"n":2.5})");
  std::string over = file("terminal.json", R"({"n":"#123456","x":true})");

  auto both = merged(base, palette, over);
  ASSERT_TRUE(both);
  // n comes from both files: the override's value wins, in the place the palette gave it.
  EXPECT_EQ(keys(*both), "term0=None list=[1, 'a'] n=#123456 x=True ");
  EXPECT_EQ(keys(base), "term0=#000000 ");

  auto no_override = merged(base, palette, (box.root / "absent.json").string());
  ASSERT_TRUE(no_override);
  EXPECT_EQ(keys(*no_override), "term0=None list=[1, 'a'] n=2.5 ");

  // The two files fail with different messages for a wrong type: the palette is "not a mapping",
  // the override below "not iterable".
  auto list = merged(base, file("list.json", "[]"), std::nullopt);
  ASSERT_FALSE(list);
  EXPECT_EQ(list.error().type, "TypeError");
  EXPECT_EQ(list.error().message, "'list' object is not a mapping");

  auto str = merged(base, palette, file("str.json", "\"x\""));
  ASSERT_FALSE(str);
  EXPECT_EQ(str.error().type, "TypeError");
  EXPECT_EQ(str.error().message, "'str' object is not iterable");

  auto bad_override = merged(base, palette, file("bad.json", "{"));
  ASSERT_FALSE(bad_override);
  EXPECT_EQ(bad_override.error().type, "json.decoder.JSONDecodeError");

  // A missing palette is an error, although a missing override was accepted above.
  std::string missing = (box.root / "missing.json").string();
  auto gone = merged(base, missing, over);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().type, "FileNotFoundError");
  EXPECT_EQ(gone.error().message, "[Errno 2] No such file or directory: '" + missing + "'");
}

}  // namespace
}  // namespace accel::terminals
