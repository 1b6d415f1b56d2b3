#include "accel/runtime/gojson/reader.h"

#include <gtest/gtest.h>

#include <string>

namespace accel::gojson {
namespace {

std::string error_of(std::string_view text) {
  auto v = parse(text);
  return v ? std::string("(parsed)") : v.error();
}

TEST(Parse, FailsWithTheGeneratorsTexts) {
  struct Case {
    std::string text;
    const char* want;
  };
  const Case cases[] = {
      {"", "unexpected end of JSON input"},
      {" \t\r\n", "unexpected end of JSON input"},
      {"[1,", "unexpected end of JSON input"},
      {"\"abc", "unexpected end of JSON input"},
      {"\"ab\\", "unexpected end of JSON input"},
      {"{\"a\"", "unexpected end of JSON input"},
      {"{", "unexpected end of JSON input"},
      {"[1,]", "invalid character ']' looking for beginning of value"},
      {"{\"a\":1 \"b\":2}", "invalid character '\"' looking for beginning of value"},
      {"{\"a\" 1}", "invalid character '1' looking for beginning of value"},
      {"{\"a\":1,}", "invalid character '}' looking for beginning of value"},
      {"{1:2}", "invalid character '1' looking for beginning of value"},
      {"[1 2]", "invalid character '2' looking for beginning of value"},
      {"1 2", "invalid character '2' after top-level value"},
      {"truex", "invalid character 'x' after top-level value"},
      {"tru", "invalid literal"},
      {"nul", "invalid literal"},
      {"nulL", "invalid literal"},
      {"-", "unexpected end of JSON input"},
      {"-a", "invalid character 'a' looking for beginning of value"},
      {"1.", "unexpected end of JSON input"},
      {"1.e5", "invalid character 'e' looking for beginning of value"},
      {"1e", "unexpected end of JSON input"},
      {"1e+", "unexpected end of JSON input"},
      {"1e+x", "invalid character 'x' looking for beginning of value"},
      {"[01]", "invalid character '1' looking for beginning of value"},
      {"\"a\tb\"", "invalid character in string literal"},
      {"\"\\x\"", "invalid character 'x' in string escape code"},
      {"\"\\u12\"", "invalid character in \\u hexadecimal character escape"},
      {"\"\\u12", "invalid character in \\u hexadecimal character escape"},
      {"\"\\ud83d\\u12\"", "invalid character in \\u hexadecimal character escape"},
      // The offending byte is shown as the character of its value.
      {"\xC3\xA9", "invalid character '\xC3\x83' looking for beginning of value"},
      {"\xFF", "invalid character '\xC3\xBF' looking for beginning of value"},
      {std::string("\0", 1), "invalid character '\\0' looking for beginning of value"},
      {"\x01", "invalid character '\\u{1}' looking for beginning of value"},
      {"\x1f", "invalid character '\\u{1f}' looking for beginning of value"},
      {"\x7f", "invalid character '\\u{7f}' looking for beginning of value"},
      {"\xA0", "invalid character '\\u{a0}' looking for beginning of value"},
      {"\xAD", "invalid character '\\u{ad}' looking for beginning of value"},
      {"\xA1", "invalid character '\xC2\xA1' looking for beginning of value"},
      {"1\t\v", "invalid character '\\u{b}' after top-level value"},
      {"[\n", "unexpected end of JSON input"},
      {"[1\r]x", "invalid character 'x' after top-level value"},
      {"'", "invalid character '\\'' looking for beginning of value"},
      {"\\", "invalid character '\\\\' looking for beginning of value"},
      {"[1}", "invalid character '}' looking for beginning of value"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(c.text), c.want) << "input: " << c.text;
}

TEST(Parse, KeepsOrderDuplicatesAndNumberText) {
  auto v = parse(" {\"b\": -0.50E+3, \"a\": [true, false, null], \"b\": \"x\"} ");
  ASSERT_TRUE(v) << v.error();
  ASSERT_EQ(v->kind, Value::Object);
  ASSERT_EQ(v->members.size(), 3u);
  EXPECT_EQ(v->members[0].key, "b");
  EXPECT_EQ(v->members[0].value.kind, Value::Number);
  EXPECT_EQ(v->members[0].value.text, "-0.50E+3");
  const Value& arr = v->members[1].value;
  ASSERT_EQ(arr.items.size(), 3u);
  EXPECT_EQ(arr.items[0].kind, Value::Bool);
  EXPECT_TRUE(arr.items[0].boolean);
  EXPECT_FALSE(arr.items[1].boolean);
  EXPECT_EQ(arr.items[2].kind, Value::Null);
  EXPECT_EQ(v->members[2].value.text, "x");
}

TEST(Parse, DecodesEscapesAndSurrogates) {
  struct Case {
    const char* json;
    std::string want;
  };
  const Case cases[] = {
      {R"("\"\\\/\b\f\n\r\t")", "\"\\/\b\f\n\r\t"},
      {R"("\u0041\u00e9\u20AC")", "A\xC3\xA9\xE2\x82\xAC"},
      {R"("\u0000")", std::string("\0", 1)},
      {R"("\ud83d\ude00")", "\xF0\x9F\x98\x80"},
      {R"("\ud83dx")", "\xEF\xBF\xBDx"},
      {R"("\ud83d\u0041")", "\xEF\xBF\xBD" "A"},
      {R"("\ud83d\ud83d\ude00")", "\xEF\xBF\xBD\xF0\x9F\x98\x80"},
      {R"("\udc00")", "\xEF\xBF\xBD"},
      // Raw bytes are taken as they stand, valid UTF-8 or not.
      {"\"\xC3\xA9\xFF\x7F\"", "\xC3\xA9\xFF\x7F"},
  };
  for (const auto& c : cases) {
    auto v = parse(c.json);
    ASSERT_TRUE(v) << c.json << ": " << v.error();
    EXPECT_EQ(v->kind, Value::String);
    EXPECT_EQ(v->text, c.want) << c.json;
  }
}

TEST(Parse, LimitsNestingToTenThousand) {
  auto nested = [](std::size_t n, std::string_view inner) {
    return std::string(n, '[') + std::string(inner) + std::string(n, ']');
  };
  EXPECT_TRUE(parse(nested(10001, "")));
  EXPECT_EQ(error_of(nested(10002, "")), "exceeded max depth");
  EXPECT_TRUE(parse(nested(10000, "1")));
  EXPECT_EQ(error_of(nested(10001, "1")), "exceeded max depth");
  std::string objects;
  for (int i = 0; i < 10001; ++i) objects += "{\"k\":";
  objects += "0" + std::string(10001, '}');
  EXPECT_EQ(error_of(objects), "exceeded max depth");
}

TEST(Fields, MatchesExactlyOrAfterLowerCasing) {
  auto v = parse(R"({"Name":1,"name":2,"other":3,"NAME":4,"names":5})");
  ASSERT_TRUE(v);
  auto got = fields(v->members, "name");
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0]->text, "1");
  EXPECT_EQ(got[1]->text, "2");
  EXPECT_EQ(got[2]->text, "4");

  auto u = parse("{\"\xC3\x89T\xC3\x89\":1,\"\xCE\xA3\xCE\xA3\":2}");  // ÉTÉ, ΣΣ
  ASSERT_TRUE(u);
  EXPECT_EQ(fields(u->members, "\xC3\xA9t\xC3\xA9").size(), 1u);
  EXPECT_EQ(fields(u->members, "\xCF\x83\xCF\x82").size(), 1u);  // σς: the last is final
  EXPECT_EQ(fields(u->members, "\xCF\x83\xCF\x83").size(), 0u);
}

TEST(Lower, MapsFullyWithFinalSigma) {
  EXPECT_EQ(lower("ABC xyz"), "abc xyz");
  EXPECT_EQ(lower("\xC4\xB0"), "i\xCC\x87");                          // İ → i + combining dot
  EXPECT_EQ(lower("\xCE\xA3"), "\xCF\x83");                           // Σ alone is not final
  EXPECT_EQ(lower("A\xCE\xA3"), "a\xCF\x82");                         // word-final
  EXPECT_EQ(lower("A\xCE\xA3" "B"), "a\xCF\x83" "b");                 // inside a word
  EXPECT_EQ(lower("A'\xCE\xA3'"), "a'\xCF\x82'");                     // apostrophes are ignorable
  EXPECT_EQ(lower("A\xCE\xA3 B"), "a\xCF\x82 b");
  EXPECT_EQ(lower("A\xFF\xCE\xA3"), "a\xFF\xCF\x83");                 // a broken byte ends the context
}

TEST(Number, ConvertsOrNamesTheKind) {
  struct Case {
    const char* json;
    std::optional<double> want;
    const char* error;
  };
  const Case cases[] = {
      {"null", std::nullopt, nullptr},
      {"-0.50E+3", -500.0, nullptr},
      {"0.1", 0.1, nullptr},
      {"1e-400", 0.0, nullptr},
      {"4.9e-324", 4.9e-324, nullptr},
      {"1.7976931348623157e308", 1.7976931348623157e308, nullptr},
      {"1e400", std::nullopt, "json: cannot unmarshal number 1e400 into Go value of type float64"},
      {"-1e400", std::nullopt, "json: cannot unmarshal number -1e400 into Go value of type float64"},
      {"true", std::nullopt, "json: cannot unmarshal bool into Go value of type float64"},
      {"\"1\"", std::nullopt, "json: cannot unmarshal string into Go value of type float64"},
      {"[]", std::nullopt, "json: cannot unmarshal array into Go value of type float64"},
      {"{}", std::nullopt, "json: cannot unmarshal object into Go value of type float64"},
  };
  for (const auto& c : cases) {
    auto v = parse(c.json);
    ASSERT_TRUE(v) << c.json;
    auto n = number(*v);
    if (c.error) {
      ASSERT_FALSE(n) << c.json;
      EXPECT_EQ(n.error(), c.error);
    } else {
      ASSERT_TRUE(n) << c.json << ": " << n.error();
      EXPECT_EQ(*n, c.want) << c.json;
    }
  }
}

}  // namespace
}  // namespace accel::gojson
