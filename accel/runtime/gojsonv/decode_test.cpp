/*
 * Tests decoding and validation against two kinds of expectation. One test sends a list of texts
 * through both unmarshal functions and compares the outcomes, line by line, with what a Go program
 * prints for the same input. The others hold fixed tables and values: exact error texts, the
 * nesting limit, the places named in type errors, and the bytes of decoded strings. The comparison
 * depends on both sides writing two lines for each text, in the same order.
 */
#include "accel/runtime/gojsonv/decode.h"

#include <gtest/gtest.h>

#include "accel/runtime/gojsonv/validate.h"
#include "accel/theming/gotheme/write.h"
#include "tests/fixtures/go/oracle.h"
#include "tests/testkit/python.h"

namespace accel::gojsonv {
namespace {

// Both outcomes in the oracle program's form: "E <error>" or "V <value>".
std::string outcome(std::string_view text) {
  // An error hides the value, so a partly decoded tree beside an error is not compared here. An
  // absent value without an error prints as null.
  auto show = [](const std::optional<std::string>& error, const std::optional<J>& value) {
    if (error) return "E " + *error + "\n";
    std::string s = "V ";
    if (value) {
      gotheme::write_compact(s, *value);
    } else {
      s += "null";
    }
    return s + "\n";
  };
  const MapResult m = unmarshal_map(text);
  const SliceResult l = unmarshal_map_slice(text);
  // The map outcome comes first and the list outcome second; the index arithmetic in the
  // comparison relies on this order.
  return show(m.error, m.map ? std::optional<J>(J::map(*m.map)) : std::nullopt) +
         show(l.error, l.list ? std::optional<J>(J::array(*l.list)) : std::nullopt);
}

// Texts on which Go 1.19's decoder already words everything as the earlier
// generators did: valid documents, the separator and literal errors, and
// the top-level type errors.
TEST(Unmarshal, MatchesGoWhereItsWordingAgrees) {
  const std::vector<std::string> texts = {
      "{}", "null", " \t\r\n{ } ", "[]", "[null]", "[{\"a\":1},null,{}]",
      R"({"b":1,"a":2,"b":3})",
      R"({"a":[1,2.5,-0,1e-7,1E+21,0.000001,-1.5e300,true,false,null,"x"],"B":{},"_":[]})",
      R"({"k":{"n":{"m":[[],[{}],{"z":null}]}}})",
      R"({"s":"\ud83d\ude00 \ud83dx \udc00 \ud83d\ud83d\ude00 \u00e9\u0000 \"\\\/ \n\r\t"})",
      "{\"s\":\"\xFF\xC3\x28 \xE2\x82\xAC \xED\xA0\x80\"}",
      R"({"<&>":"\u2028\u2029 a<b"})",
      R"({"a~b/c":[{"x":"1"}]})",
      R"([{"a":{"b":[1,{"c":2}]}},{"d":"e"}])",
      "\"s\"", "1", "-2.5", "true", "false", "{\"a\":1}",
      "", "   ", "[", "{", "{\"a\"", "{\"a\":", "[1,", "\"abc", "[1,2", "{\"a\":[],",
      R"({"a":1 "b":2})", R"({"a" 1})", "{a:1}", "{,}", "[1 2]", "[1,]", "[,1]", R"({"a":1,})", "[1}",
      R"({"a":1])", "{\"a\":1}}", "1 2", "01", "[01]", "-x", "--1", "+1", ".5",
      "tx", "trux", "nulx", "falsy", "fAlse", R"({"a":tru})", "[nul]", "1 \x01", "\x01", "x", "]",
      "{\"a\":1}\n\n  x", "[1,2,3]]", "{\"a\":[1,2}",
  };
  std::string input, want;
  for (const auto& t : texts) {
    // Hex keeps each text on one input line, even the empty one and those that contain line breaks
    // or control bytes.
    input += testkit::hex(t) + "\n";
    want += outcome(t);
  }
  const std::string got = testkit::go_run("unmarshal.go", input);
  const auto g = testkit::split_lines(got), w = testkit::split_lines(want);
  // The sizes must agree before the loop, which indexes both lists with the same `i`.
  ASSERT_EQ(g.size(), w.size());
  for (std::size_t i = 0; i < g.size(); ++i)
    EXPECT_EQ(w[i], g[i]) << (i % 2 ? "slice of " : "map of ") << texts[i / 2];
}

// Where the earlier generators' decoder words things its own way (whole
// characters, escape texts, element and member places).
TEST(CheckValid, TextsOfTheEarlierDecoder) {
  struct Case {
    std::string text;
    const char* want;
  };
  // The expected texts are the complete messages after rewording. The "(expecting ...)" tail is
  // therefore gone from them except in the literal errors, which keep it.
  const Case cases[] = {
      {"\xC3\xA9", "invalid character '\xC3\xA9' looking for beginning of value"},
      {"\xFF", "invalid character '\\xff' looking for beginning of value"},
      {"[1 \xE2\x80\x8B]", "invalid character '\\u200b' after array element"},
      {"\"a\nb\"", "invalid character '\\n' in string"},
      {"\"a\x01\"", "invalid character '\\x01' in string"},
      {"\"\\x\"", "invalid escape sequence `\\x` in string"},
      {"\"\\u12x\"", "invalid escape sequence `\\u12x\"` in string"},
      {"\"\\u1\"", "invalid escape sequence `\\u1\"` in string"},
      {"\"\\u12", "unexpected end of JSON input"},
      {"\"\\", "unexpected end of JSON input"},
      {"\"\\u", "unexpected end of JSON input"},
      {"\"\\u 123\"", "invalid escape sequence \"\\\\u 123\" in string"},
      {"\"\\`\"", "invalid escape sequence \"\\\\`\" in string"},
      {"\"\\\xC3\xA9\"", "invalid escape sequence \"\\\\\\xc3\" in string"},
      // Six bytes from the backslash, even when they cut a character.
      {"\"\\u00\xEF\xBF\xBD\"", "invalid escape sequence \"\\\\u00\\xef\\xbf\" in string"},
      {"\"\\u12\t4\"", "invalid escape sequence \"\\\\u12\\t4\" in string"},
      {"\"\\u12\xC2\xA0" "4\"", "invalid escape sequence \"\\\\u12\\u00a0\" in string"},
      // A scalar cut short at the very end is the end of the input.
      {"nul", "unexpected end of JSON input"},
      {"tr", "unexpected end of JSON input"},
      {"-", "unexpected end of JSON input"},
      {"1.", "unexpected end of JSON input"},
      {"1e+", "unexpected end of JSON input"},
      {"[nul", "unexpected end of JSON input"},
      {"{\"a\":1.", "unexpected end of JSON input"},
      {"1.x", "invalid character 'x' in numeric literal"},
      {"1ex", "invalid character 'x' in numeric literal"},
      {"nux", "invalid character 'x' in literal null (expecting 'l')"},
      {"f\xC3\xA9", "invalid character '\xC3\xA9' in literal false (expecting 'a')"},
      {"-\xC3\xA9", "invalid character '\xC3\xA9' in numeric literal"},
      {"{\"a\":1 '}", "invalid character '\\'' after object key:value pair"},
  };
  for (const auto& c : cases) {
    auto r = check_valid(c.text);
    // Stops the test if a text is accepted, because error() may only be called on a result that
    // holds one.
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error(), c.want) << c.text;
  }
}

// The limit is 10000 open containers, counted alike for arrays and objects. The pairs below sit on
// both sides of it.
TEST(CheckValid, NestingLimit) {
  // Repeats `open` and `close` n times around `inner`, so an `inner` that is itself a container
  // adds one more level.
  auto nested = [](std::size_t n, const std::string& open, const std::string& inner, const std::string& close) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i) s += open;
    s += inner;
    for (std::size_t i = 0; i < n; ++i) s += close;
    return s;
  };
  EXPECT_TRUE(check_valid(nested(10000, "[", "1", "]")));
  // The innermost array is container 10001, one too many.
  EXPECT_EQ(check_valid(nested(10001, "[", "", "]")).error(), "exceeded max depth");
  // 9999 objects around an empty one make exactly 10000.
  EXPECT_TRUE(check_valid(nested(9999, "{\"k\":", "{}", "}")));
  // An empty container counts too: 10000 objects around [] fail at the array.
  EXPECT_EQ(check_valid(nested(10000, "{\"k\":", "[]", "}")).error(), "exceeded max depth");

  // Decoding the deepest valid text builds the whole tree.
  const auto m = unmarshal_map(nested(9999, "{\"k\":", "{\"n\":1e400}", "}"));
  ASSERT_TRUE(m.map);
  ASSERT_TRUE(m.error);
  // The path has 9999 k segments before the n, so only the two ends of the message are checked.
  EXPECT_TRUE(m.error->starts_with("json: cannot unmarshal number 1e400 into Go struct field .k.k.k."));
  EXPECT_TRUE(m.error->ends_with(".k.n of type float64"));
}

TEST(Unmarshal, ResultsAndPlaces) {
  {
    // The repeated key b leaves two members, and its later value 3 replaces the 1.
    const auto r = unmarshal_map(R"({"b":1,"a":2,"b":3})");
    ASSERT_TRUE(r.map);
    EXPECT_FALSE(r.error);
    EXPECT_EQ(r.map->size(), 2u);
    EXPECT_EQ(r.map->at("a").num(), 2);
    EXPECT_EQ(r.map->at("b").num(), 3);
  }
  {
    const auto r = unmarshal_map("null");
    EXPECT_FALSE(r.map);
    EXPECT_FALSE(r.error);
    const auto bad = unmarshal_map("[1,]");
    ASSERT_TRUE(bad.map);  // an empty map beside a validation error
    EXPECT_TRUE(bad.map->empty());
    // The same invalid text gives no list at all, unlike the empty map above.
    EXPECT_FALSE(unmarshal_map_slice("[1,]").list);
  }
  // `slice` chooses the function under test: the list form when true, the map form when false.
  struct Case {
    const char* text;
    bool slice;
    const char* want;
  };
  // The wording turns on the last path segment: all digits drop the words "Go struct field",
  // whether they come from an index or from a key such as 7. The list rows also show that the
  // first error in reading order is kept. In [{"a":[1e400]},true] the number at .0.a.0 comes
  // before the wrong element at .1, and in [null,[1e400],{"a":1e400}] the array is reported before
  // the number inside it.
  const Case cases[] = {
      {"[]", false, "json: cannot unmarshal array into Go value of type map[string]interface {}"},
      {R"({"a":{"b":1e400}})", false, "json: cannot unmarshal number 1e400 into Go struct field .a.b of type float64"},
      {R"({"a":[0,-1e999]})", false, "json: cannot unmarshal number -1e999 into .a.1 of type float64"},
      {R"({"":1e400})", false, "json: cannot unmarshal number 1e400 into Go value of type float64"},
      {R"({"":{"":1e400}})", false, "json: cannot unmarshal number 1e400 into Go struct field .. of type float64"},
      {R"({"x~/y":{"7":1e400}})", false, "json: cannot unmarshal number 1e400 into .x~0~1y.7 of type float64"},
      {R"({"a.5":1e400})", false, "json: cannot unmarshal number 1e400 into .a.5 of type float64"},
      {R"({"a":1e400,"b":2e400})", false, "json: cannot unmarshal number 1e400 into Go struct field .a of type float64"},
      {R"([{"a":1},"x",null,2])", true, "json: cannot unmarshal string into .1 of type map[string]interface {}"},
      {R"([null,[1e400],{"a":1e400}])", true, "json: cannot unmarshal array into .1 of type map[string]interface {}"},
      {R"([{"a":[1e400]},true])", true, "json: cannot unmarshal number 1e400 into .0.a.0 of type float64"},
      {"{}", true, "json: cannot unmarshal object into Go value of type []map[string]interface {}"},
      {"[[1]]", true, "json: cannot unmarshal array into .0 of type map[string]interface {}"},
      {"[1]", true, "json: cannot unmarshal number into .0 of type map[string]interface {}"},
  };
  for (const auto& c : cases) {
    const auto err = c.slice ? unmarshal_map_slice(c.text).error : unmarshal_map(c.text).error;
    ASSERT_TRUE(err) << c.text;
    EXPECT_EQ(*err, c.want) << c.text;
  }
  // A wrong element does not end the list. The string and the number become nulls like the real
  // null between them, and all four positions remain.
  const auto l = unmarshal_map_slice(R"([{"a":1},"x",null,2])");
  ASSERT_TRUE(l.list);
  ASSERT_EQ(l.list->size(), 4u);
  EXPECT_EQ((*l.list)[0].kind(), J::Map);
  for (int i = 1; i < 4; ++i) EXPECT_EQ((*l.list)[i].kind(), J::Null);
}

// The parts between bars are separate cases: a surrogate pair, a high surrogate before a plain
// letter, a lone low surrogate, an ill-formed byte, a high surrogate before an ordinary escape,
// and two control escapes.
TEST(Unmarshal, DecodesStrings) {
  const auto r = unmarshal_map("{\"s\":\"\\ud83d\\ude00|\\ud83dx|\\udc00|\xFF|\\ud83d\\u0041|\\b\\f\"}");
  ASSERT_TRUE(r.map);
  // The pair becomes one four-byte character, and each lone surrogate or bad byte becomes U+FFFD.
  // The literal is split before the A because a hex escape would otherwise take the A as another
  // digit.
  EXPECT_EQ(r.map->at("s").text(),
            "\xF0\x9F\x98\x80|\xEF\xBF\xBDx|\xEF\xBF\xBD|\xEF\xBF\xBD|\xEF\xBF\xBD" "A|\b\f");
}

}  // namespace
}  // namespace accel::gojsonv
