/*
 * Pins the reader, the writers, the number texts and the pointers to exact strings, so a changed
 * word, column or digit fails a test. Input mostly goes through parse first, and the resulting
 * tree or error is what the checks look at. The streaming path, compact_value, has no expected
 * texts of its own: parse followed by compact is its reference. No state passes from one test to
 * another.
 */
#include "accel/runtime/jsonvalue/json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace accel::jsonvalue {
namespace {

// Columns start at 1 and restart after a newline. An EOF error gives the column of the last byte
// read, so the empty text reports column 0 and three spaces report column 3.
TEST(Json, ReaderErrorsCarryTheMessageWithLineAndColumn) {
  struct Case {
    std::string_view text;
    std::string_view message;
    ErrorKind kind;
  };
  // Near twins decide the message: "nul" runs out of text and is an EOF, while "nulx" fails on its
  // fourth byte. In the four-line case the `}` does not close a list, so it counts as a missing
  // value and not as a trailing comma; two spaces before it make the column 3.
  const Case cases[] = {
      {"", "EOF while parsing a value at line 1 column 0", ErrorKind::UnexpectedEof},
      {"   ", "EOF while parsing a value at line 1 column 3", ErrorKind::UnexpectedEof},
      {"x", "expected value at line 1 column 1", ErrorKind::InvalidData},
      {"{\"a\":", "EOF while parsing a value at line 1 column 5", ErrorKind::UnexpectedEof},
      {"{\"a\":1", "EOF while parsing an object at line 1 column 6", ErrorKind::UnexpectedEof},
      {"[1,2", "EOF while parsing a list at line 1 column 4", ErrorKind::UnexpectedEof},
      {"\"abc", "EOF while parsing a string at line 1 column 4", ErrorKind::UnexpectedEof},
      {"1 2", "trailing characters at line 1 column 3", ErrorKind::InvalidData},
      {"[1,]", "trailing comma at line 1 column 4", ErrorKind::InvalidData},
      {"{\"a\":1,}", "trailing comma at line 1 column 8", ErrorKind::InvalidData},
      {"{\"a\" 1}", "expected `:` at line 1 column 6", ErrorKind::InvalidData},
      {"{1:2}", "key must be a string at line 1 column 2", ErrorKind::InvalidData},
      {"[1 2]", "expected `,` or `]` at line 1 column 4", ErrorKind::InvalidData},
      {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8", ErrorKind::InvalidData},
      {"nul", "EOF while parsing a value at line 1 column 3", ErrorKind::UnexpectedEof},
      {"nulx", "expected ident at line 1 column 4", ErrorKind::InvalidData},
      {"01", "invalid number at line 1 column 2", ErrorKind::InvalidData},
      {"-x", "invalid number at line 1 column 2", ErrorKind::InvalidData},
      {"1.x", "invalid number at line 1 column 3", ErrorKind::InvalidData},
      {"1e", "EOF while parsing a value at line 1 column 2", ErrorKind::UnexpectedEof},
      {"1e999", "number out of range at line 1 column 5", ErrorKind::InvalidData},
      {"\"\\q\"", "invalid escape at line 1 column 3", ErrorKind::InvalidData},
      {"\"a\tb\"", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3",
       ErrorKind::InvalidData},
      {"\"\\ud800x\"", "unexpected end of hex escape at line 1 column 8", ErrorKind::InvalidData},
      {"{\n  \"a\": [\n    1,\n  }", "expected value at line 4 column 3", ErrorKind::InvalidData},
      {"\"\xff\"", "invalid unicode code point at line 1 column 2", ErrorKind::InvalidData},
  };
  for (const auto& c : cases) {
    auto v = parse(c.text);
    ASSERT_FALSE(v) << c.text;
    EXPECT_EQ(v.error().text, c.message) << c.text;
    EXPECT_EQ(v.error().kind, c.kind) << c.text;
  }
}

TEST(Json, NestingIsBounded) {
  // The limit is 128: 127 open arrays pass and the 128th bracket fails, hence column 128 below,
  // however many brackets follow.
  EXPECT_TRUE(parse(std::string(127, '[') + std::string(127, ']')));
  auto deep = parse(std::string(100000, '['));
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error().text, "recursion limit exceeded at line 1 column 128");
}

TEST(Json, NumbersKeepTheirKindAndWideIntegersTheirDigits) {
  // Here u is 2^64 - 1 and s is -2^63, the extremes that Unsigned and Signed can hold; big and neg
  // fit neither and must come back digit for digit.
  auto v = parse(R"({"u": 18446744073709551615, "s": -9223372036854775808, "d": 1.50, "z": -0,
                     "big": 123456789012345678901234567890, "neg": -99999999999999999999999})");
  ASSERT_TRUE(v) << v.error().text;
  EXPECT_EQ(v->get("u")->number(), Number::of_unsigned(std::numeric_limits<std::uint64_t>::max()));
  EXPECT_EQ(v->get("s")->number(), Number::of_signed(std::numeric_limits<std::int64_t>::min()));
  EXPECT_EQ(v->get("d")->number(), Number::of_double(1.5));
  // An integer has no negative zero, so -0 must be a double. The sign bit is tested because -0.0
  // == 0.0 would hide a lost sign.
  EXPECT_TRUE(std::signbit(v->get("z")->number().f));
  EXPECT_EQ(number_text(v->get("big")->number()), "123456789012345678901234567890");
  EXPECT_EQ(number_text(v->get("neg")->number()), "-99999999999999999999999");
}

TEST(Json, DoublesAreTheShortestTextThatReadsBack) {
  // The cases sit on both sides of the switch to exponents: 1e15 is written out but 1e16 is not,
  // and 1e-5 is "0.00001" while 1e-7 keeps its exponent.
  const std::pair<double, std::string_view> cases[] = {
      {1.0, "1.0"},       {0.65, "0.65"},   {1.5, "1.5"},       {-8.0, "-8.0"},      {0.0, "0.0"},
      {-0.0, "-0.0"},     {1e-7, "1e-7"},   {1e16, "1e16"},     {1e15, "1000000000000000.0"},
      {0.0001, "0.0001"}, {1e-5, "0.00001"}, {1.5e300, "1.5e300"}, {123.456, "123.456"}, {2.5e-8, "2.5e-8"},
  };
  for (const auto& [f, text] : cases) {
    EXPECT_EQ(double_text(f), text);
    EXPECT_EQ(std::strtod(std::string(text).c_str(), nullptr), f);
  }
}

TEST(Json, PrettyFormSortsKeysAndEscapesOnlyWhatItMust) {
  auto v = parse("{\"b\": [1, {}, []], \"a\": \"q\\\"\\\\\\n\\u0001\\u007f\\u00e9\", \"c\": {\"y\": null, \"x\": true}}");
  ASSERT_TRUE(v) << v.error().text;
  EXPECT_EQ(pretty(*v),
            "{\n"
            "  \"a\": \"q\\\"\\\\\\n\\u0001\x7f\xc3\xa9\",\n"
            "  \"b\": [\n"
            "    1,\n"
            "    {},\n"
            "    []\n"
            "  ],\n"
            "  \"c\": {\n"
            "    \"x\": true,\n"
            "    \"y\": null\n"
            "  }\n"
            "}");
  EXPECT_EQ(pretty(Value(Value::Object{})), "{}");
}

TEST(Json, RepeatedKeysKeepTheLastValue) {
  auto v = parse(R"({"a": 1, "a": 2})");
  ASSERT_TRUE(v);
  // Inserting without overwriting, as std::map::emplace does, would leave 1 here.
  EXPECT_EQ(v->get("a")->number(), Number::of_unsigned(2));
}

TEST(Json, CompactValueWritesWhatTheTreeWould) {
  // Documents as the tree writes them, and faults at every depth: the
  // text, or the error, must be the same either way, and checking alone
  // must fail alike.
  const std::string deep = std::string(127, '[') + std::string(127, ']');
  const std::string too_deep = std::string(200, '[');
  // With no tree there is no map to order members or drop repeats, so both are tried: of the three
  // k members only the last survives, giving {"j":0,"k":{"q":{"r":2}}}. The non-ASCII keys must
  // sort by byte: NUL, Z, z, c3, e3.
  const std::string cases[] = {
      "[]", "{}", " [ 1 , 2 ] ", "null", "true", "-0", "1.50", "1e2", "-1E-7", "18446744073709551616",
      "-9223372036854775809", "\"a\\u00e9\\ud83d\\ude00\\n\\u0001\\\"\"",
      R"({"b": 1, "a": {"y": [true, null, {"z": 1, "x": 2}], "x": -3}, "": 0})",
      R"({"a": 1, "b": 2, "a": 3})",
      R"({"k": {"p": 1}, "k": [2], "j": 0, "k": {"q": {"r": 1, "r": 2}}})",
      "{\"\xc3\xa9\": 1, \"z\": 2, \"\\u0000\": 3, \"Z\": 4, \"\xe3\x81\x82\": 5}",
      R"([{"type": "structured-content", "content": {"tag": "span", "content": ["a", {"tag": "rt"}]}}])",
      deep, too_deep, "", "[1,]", "[1 2]", "{\"a\":1,}", "{\"a\" 1}", "{1:2}", R"({"a": [1, {"b": 01}]})",
      R"([{"a": "x"}, {"b": "\q"}])", "[1e999]", "{\"a\": {\"b\": [1, 2}}", "[\"\xff\"]", "[1] x", "{\"a\":1",
      "[{\"a\":", "\"\\ud800x\"",
  };
  // The mode matters for the two integers just past 64 bits, which keep their digits in one run
  // and become the nearest double in the other.
  for (const auto wide : {Reader::Wide::Digits, Reader::Wide::Double}) {
    for (const std::string& text : cases) {
      auto tree = parse(text, wide);
      // Without the call to end(), "[1] x" would pass here and fail in parse. Each call needs its
      // own Reader, since a Reader only moves forward.
      auto whole = [&](std::string* out) -> Result<void> {
        Reader r(text, wide);
        if (auto v = r.compact_value(out); !v) return v;
        return r.end();
      };
      std::string out;
      auto got = whole(&out);
      auto checked = whole(nullptr);
      if (tree) {
        ASSERT_TRUE(got) << text << ": " << got.error().text;
        EXPECT_EQ(out, compact(*tree)) << text;
        EXPECT_TRUE(checked) << text;
      } else {
        ASSERT_FALSE(got) << text;
        EXPECT_EQ(got.error().text, tree.error().text) << text;
        EXPECT_EQ(got.error().kind, tree.error().kind) << text;
        ASSERT_FALSE(checked) << text;
        EXPECT_EQ(checked.error().text, tree.error().text) << text;
      }
    }
  }
}

TEST(Json, PointersFollowMembersAndIndices) {
  auto v = parse(R"({"a": {"b/c": [10, 20], "m~n": 1, "": 3}, "x": "s"})");
  ASSERT_TRUE(v);
  // In a pointer ~1 means / and ~0 means ~, so b~1c names the member b/c. "/a/" ends in an empty
  // key, which exists here. An index must be plain decimal: 01 and +1 are refused, though both
  // could be read as 1.
  const std::pair<std::string_view, std::optional<std::string>> cases[] = {
      {"/a/b~1c/1", "20"}, {"/a/b~1c/0", "10"}, {"/a/m~0n", "1"},  {"/a/", "3"},     {"/a/b~1c/2", std::nullopt},
      {"/a/b~1c/01", std::nullopt}, {"/a/b~1c/+1", std::nullopt}, {"/x/0", std::nullopt}, {"a", std::nullopt},
      {"/missing", std::nullopt},
  };
  for (const auto& [ptr, want] : cases) {
    const Value* got = v->pointer(ptr);
    if (!want) {
      EXPECT_EQ(got, nullptr) << ptr;
    } else {
      ASSERT_NE(got, nullptr) << ptr;
      EXPECT_EQ(number_text(got->number()), *want) << ptr;
    }
  }
  // Compares addresses: the empty pointer yields the root itself, not an equal copy.
  EXPECT_EQ(v->pointer(""), &*v);
}

}  // namespace
}  // namespace accel::jsonvalue
