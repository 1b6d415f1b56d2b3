// The dictionary's small value operations, the flattening of structured
// content, the display texts, the bank names, the integer reader and the
// smart scan's tables and romaji.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "accel/study/japanese_dictionary/command.h"
#include "accel/study/japanese_dictionary/import.h"
#include "accel/study/japanese_dictionary/lookup.h"
#include "accel/study/japanese_dictionary/smart_scan.h"
#include "accel/study/japanese_dictionary/value.h"
#include "tests/testkit/python.h"

namespace accel::japanese_dictionary {
namespace {

// A text that does not parse is recorded as a failure but does not stop the test: the caller goes
// on with null.
Value json(std::string_view text) {
  auto v = parse(text);
  EXPECT_TRUE(v) << text << ": " << (v ? "" : v.error());
  return v ? *v : Value();
}

// Objects come out with sorted keys whatever their order in the source, and 60.0 keeps its
// fraction, so it stays distinct from 60.
TEST(DictionaryValues, TextAndHtmlText) {
  struct Case {
    const char* json;
    const char* text;
  } cases[] = {{"null", ""},   {"\"a b\"", "a b"}, {"[1,\"x\"]", "[1,\"x\"]"}, {"false", "false"},
               {"12", "12"},   {"1.5", "1.5"},     {"{\"b\":1,\"a\":2}", "{\"a\":2,\"b\":1}"},
               {"\"\"", ""},   {"60", "60"},       {"60.0", "60.0"}};
  for (const auto& c : cases) EXPECT_EQ(text(json(c.json)), c.text) << c.json;
  // Quotes pass through unchanged, so the result suits element text and not a quoted attribute.
  EXPECT_EQ(html_text("a<b>&\"c\""), "a&lt;b&gt;&amp;\"c\"");
  EXPECT_EQ(html_text("&amp;"), "&amp;amp;");
  EXPECT_EQ(html_text("猫 'x'"), "猫 'x'");
}

TEST(DictionaryValues, WideIntegersReadAsFloatsAndDecodedFallsBack) {
  // This is 2 to the 70th power, too wide for 64 bits, so it reads as a double and prints in
  // exponent form.
  EXPECT_EQ(compact(json("[1180591620717411303424]")), "[1.1805916207174113e21]");
  // The lowest signed and the highest unsigned 64-bit values both stay exact integers.
  EXPECT_EQ(compact(json("[-9223372036854775808,18446744073709551615]")), "[-9223372036854775808,18446744073709551615]");
  // A 1 with 400 zeros is beyond the largest double, about 1.8e308, so parsing fails and gives no
  // infinity.
  EXPECT_FALSE(parse("1" + std::string(400, '0')));
  EXPECT_EQ(compact(decoded("not json", Value(Array{}))), "[]");
  EXPECT_EQ(compact(decoded("{\"a\":[1]}", Value())), "{\"a\":[1]}");
  auto bad = parse("[1,");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "EOF while parsing a value at line 1 column 3");
}

// Pieces are trimmed, the ideographic space U+3000 included, and joined by one space; empty pieces
// add none, so " a ", "" and the nested "b", "c" give "a b c". An rt node yields nothing, which
// keeps the reading "かん" out of the ruby text "漢".
TEST(DictionaryValues, StructuredText) {
  struct Case {
    const char* json;
    const char* text;
  } cases[] = {
      {R"({"tag":"ruby","content":["漢",{"tag":"rt","content":"かん"}]})", "漢"},
      {R"([" a ", "", {"content":["b","c"]}])", "a b c"},
      {R"("  x  ")", "x"},
      {R"([1, true])", "1 true"},
      {R"({"tag":"rt","content":"y"})", ""},
      {R"({"tag":"img","path":"a.png"})", ""},
      {R"({"tag":"br"})", ""},
      {"null", ""},
      {R"({"content":{"content":" deep "}})", "deep"},
      {R"(["\u3000a\u3000", [" ", ["b"]]])", "a b"},
      {"2.5", "2.5"},
  };
  for (const auto& c : cases) EXPECT_EQ(structured_text(json(c.json)), c.text) << c.json;
}

// At most eight definitions are kept, so ten letters end at "h". Bullets and outer spaces go
// before duplicates are compared, which makes "x" and " x " one entry. In structured content only
// nodes with the glossary role count; the first info-gloss-content follows them as "Literally: …",
// even where it stands earlier in the document, and a second one is dropped.
TEST(DictionaryValues, DisplayDefinitions) {
  struct Case {
    const char* json;
    std::vector<std::string> want;
  } cases[] = {
      {R"(["a","b","c","d","e","f","g","h","i","j"])", {"a", "b", "c", "d", "e", "f", "g", "h"}},
      {R"(["x","x"," x ","y"])", {"x", "y"}},
      {R"(["• bullet ·","·middle•","  inner   runs\tof  space  ",""," • "])",
       {"bullet", "middle", "inner runs of space"}},
      {R"("a single string")", {"a single string"}},
      {R"({"type":"text","text":"other object"})", {}},
      {R"([{"type":"structured-content","content":[
           {"tag":"ul","data":{"content":"glossary"},"content":[{"tag":"li","content":"to eat"},{"tag":"li","content":"to live on"}]},
           {"tag":"div","data":{"content":"info-gloss-content"},"content":"eat thing"},
           {"tag":"div","data":{"content":"info-gloss-content"},"content":"ignored"},
           {"tag":"div","data":{"content":"glossary"},"content":{"tag":"span","data":{"content":"glossary"},"content":"not searched"}}]}])",
       {"to eat to live on", "not searched", "Literally: eat thing"}},
      {R"([{"type":"structured-content","content":{"tag":"div","content":"no glossary role"}}])", {}},
      {R"([{"type":"structured-content","content":{"data":{"content":"info-gloss-content"},"content":""}}])", {}},
      {R"([{"type":"structured-content"}])", {}},
      {R"([])", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(display_definitions(json(c.json)), c.want) << c.json;
}

// A match adds the node's content, not the node, and ends the search below it, so the inner "r"
// node is no result of its own. Nodes are reached through "content" alone, hence nothing from
// "other". A match without content still counts and gives null.
TEST(DictionaryValues, ByRoleStopsAtTheNodeThatCarriesIt) {
  Value v = json(R"({"content":[{"data":{"content":"r"},"content":{"data":{"content":"r"},"content":"inner"}},
                              {"other":{"data":{"content":"r"},"content":"never"}},
                              {"data":{"content":"r"}}, 5, "r"]})");
  // The results are pointers, so the searched value stays in a named variable until the last
  // check.
  std::vector<const Value*> out;
  by_role(v, "r", out);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(compact(*out[0]), R"({"content":"inner","data":{"content":"r"}})");
  EXPECT_TRUE(out[1]->is_null());
}

// Only the last path component is matched, and case matters. The kinds are 0 for term, 1 for
// term_meta and 2 for kanji. The number may carry a plus sign but no minus or space, and must fit
// 64 unsigned bits: 18446744073709551615 passes and one more does not.
TEST(DictionaryValues, BankNames) {
  struct Case {
    const char* name;
    int kind;  // -1: not a bank
    std::uint64_t number;
  } cases[] = {
      {"term_bank_1.json", 0, 1},          {"dict/term_bank_10.json", 0, 10},
      {"term_bank_+3.json", 0, 3},         {"term_bank_.json", -1, 0},
      {"term_bank_-1.json", -1, 0},        {"term_bank_+.json", -1, 0},
      {"term_bank_1.JSON", -1, 0},         {"Term_bank_1.json", -1, 0},
      {"term_meta_bank_2.json", 1, 2},     {"a/b/kanji_bank_7.json", 2, 7},
      {"kanji_meta_bank_1.json", -1, 0},   {"tag_bank_1.json", -1, 0},
      {"term_bank_18446744073709551615.json", 0, 18446744073709551615u},
      {"term_bank_18446744073709551616.json", -1, 0},
      {"term_bank_1.json/x", -1, 0},       {"term_bank_1a.json", -1, 0},
      {"term_bank_ 1.json", -1, 0},        {"x_term_bank_1.json", -1, 0},
  };
  for (const auto& c : cases) {
    auto b = bank_name(c.name);
    if (c.kind < 0) {
      EXPECT_FALSE(b) << c.name;
    } else {
      // The assertion ends the test on an empty result, since the next lines dereference it.
      ASSERT_TRUE(b) << c.name;
      EXPECT_EQ(b->kind, c.kind) << c.name;
      EXPECT_EQ(b->number, c.number) << c.name;
    }
  }
}

TEST(DictionaryValues, EntryNamesAreUtf8ElseCodePage437) {
  // Python's cp437 codec is the table.
  std::string all;
  // All 128 high bytes in rising order cannot be UTF-8, because 0x80 never starts a character, so
  // the whole name takes the code page 437 path.
  for (int b = 0x80; b < 0x100; ++b) all += static_cast<char>(b);
  std::string want = testkit::python("import sys; sys.stdout.write(bytes(range(128, 256)).decode('cp437'))");
  EXPECT_EQ(entry_name("x/" + all), "x/" + want);
  EXPECT_EQ(entry_name("辞書/index.json"), "辞書/index.json");
  // The literal is split because a hex escape takes every hex digit after it, and "a" is one. Byte
  // 0x81 is "ü" in code page 437.
  EXPECT_EQ(entry_name("\x81" "a"), "\xc3\xbc" "a");
}

// Both 64-bit limits are read exactly and one step past either is an error of its own. A bad
// character outranks overflow: twenty nines and an "x" report an invalid digit, not a number too
// large.
TEST(DictionaryValues, IntegerReaderMessages) {
  struct Case {
    const char* text;
    std::int64_t value;
    const char* error;
  } cases[] = {
      {"16", 16, nullptr},
      {"+7", 7, nullptr},
      {"-5", -5, nullptr},
      {"0", 0, nullptr},
      {"9223372036854775807", INT64_MAX, nullptr},
      {"-9223372036854775808", INT64_MIN, nullptr},
      {"", 0, "cannot parse integer from empty string"},
      {"abc", 0, "invalid digit found in string"},
      {"+", 0, "invalid digit found in string"},
      {"-", 0, "invalid digit found in string"},
      {" 1", 0, "invalid digit found in string"},
      {"1.0", 0, "invalid digit found in string"},
      {"++1", 0, "invalid digit found in string"},
      {"9223372036854775808", 0, "number too large to fit in target type"},
      {"99999999999999999999999", 0, "number too large to fit in target type"},
      {"-9223372036854775809", 0, "number too small to fit in target type"},
      {"99999999999999999999x", 0, "invalid digit found in string"},
  };
  for (const auto& c : cases) {
    auto v = parse_i64(c.text);
    if (c.error) {
      // An unexpected success turns into "(value)", which equals none of the messages, so the
      // check fails and shows why.
      EXPECT_EQ(v ? std::string("(value)") : v.error(), c.error) << c.text;
    } else {
      // No row expects -1, so a failed read cannot pass for a right value.
      EXPECT_EQ(v.value_or(-1), c.value) << c.text;
    }
  }
}

// Pins the table sizes, so a row added, lost or repeated by an edit shows up here.
TEST(SmartScanTables, CountsAndUniqueness) {
  EXPECT_EQ(deinflection_rules().size(), 69u);
  EXPECT_EQ(irregular_forms().size(), 16u);
  ASSERT_EQ(romaji_table().size(), 104u);
  std::size_t pairs = 0;
  std::set<std::string_view> kana;
  for (const auto& r : romaji_table()) {
    // insert reports false in its second member when the kana is already in the set.
    EXPECT_TRUE(kana.insert(r.kana).second) << r.kana;
    // A kana takes three bytes in UTF-8, so six bytes mean a two-kana row such as "きゃ".
    if (r.kana.size() == 6) ++pairs;
  }
  EXPECT_EQ(pairs, 33u);
  // The godan rows use three labels only.
  std::set<std::string_view> v5;
  for (const auto& r : deinflection_rules())
    if (r.word_class == "v5") v5.insert(r.label);
  EXPECT_EQ(v5, (std::set<std::string_view>{"polite", "negative", "past/te-form"}));
}

// Katakana is read as hiragana first, and kana without a table row stay as they are: "ファ" gives
// "fuぁ". A small っ doubles the first letter of what follows, so "まっちゃ" is "maccha". Two in a row
// double once, and one with nothing after it vanishes. The doubling copies a whole character and
// not a byte, as "éé" shows.
TEST(SmartScanTables, Romaji) {
  struct Case {
    const char* kana;
    const char* romaji;
  } cases[] = {
      {"がっこう", "gakkou"}, {"ちゃ", "cha"},     {"まっちゃ", "maccha"}, {"コーヒー", "koーhiー"},
      // A doubling waits past what is not alphabetic; ー (a modifier
      // letter) is alphabetic.
      {"ほん", "hon"},       {"あっ", "a"},       {"っっか", "kka"},     {"ファ", "fuぁ"},
      {"きょう", "kyou"},     {"じゃあ", "jaa"},   {"ゐゑゔ", "ゐゑゔ"},   {"", ""},
      {"っ", ""},            {"っ!か", "!kka"},    {"っ!", "!"},          {"をん", "on"},
      {"ぢづ", "jizu"},      {"ABC", "ABC"},      {"っa", "aa"},         {"っé", "éé"},
      {"シャツ", "shatsu"},   {"ヴ", "ゔ"},        {"っー", "ーー"},
  };
  for (const auto& c : cases) EXPECT_EQ(romaji(c.kana), c.romaji) << c.kana;
}

TEST(SmartScanTables, JapaneseCharacters) {
  // The accepted characters include the edges of each range: ぁ to ゖ, ァ to ヺ, and 一 to U+9FAF.
  for (char32_t cp : {U'ぁ', U'ゖ', U'ァ', U'ヺ', U'一', U'\u9FAF', U'々', U'〆', U'ー'}) EXPECT_TRUE(is_japanese(cp));
  // These include the direct neighbours of those edges, such as U+3040, U+3097, ・ and U+9FB0;
  // half-width katakana and the iteration marks of kana are refused as well.
  for (char32_t cp : {U'・', U'ゝ', U'ゞ', U'ヽ', U'ヾ', U'ｱ', U'\u9FB0', U'\u3400', U'a', U'。', U'\u3040', U'\u3097'})
    EXPECT_FALSE(is_japanese(cp)) << std::hex << static_cast<unsigned>(cp);
}

}  // namespace
}  // namespace accel::japanese_dictionary
