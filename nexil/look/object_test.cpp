/*
 * Pins the JSON reader, the two writers, the path setter and the comparison of values to exact
 * texts. Most cases go through parsed, which turns a literal into a Value, and then compare what
 * Format, Compact or Equal makes of it. Key order and the spelling of numbers are checked across a
 * read and a write, so a change to the parser can break the layout tests too. The tests share no
 * state.
 */
#include "nexil/look/object.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace nexil::look {
namespace {

// A failed parse is recorded with its text and error, and a default Value is returned so that the
// test goes on instead of dereferencing an empty result.
Value parsed(std::string_view text) {
  auto v = Parse(text);
  EXPECT_TRUE(v) << text << ": " << (v ? "" : v.error());
  return v ? *v : Value{};
}

TEST(LookParse, KeepsOrderNumbersAndTheLastOfARepeatedKey) {
  Value v = parsed(R"({"z": 1.50, "a": [1e3, -2, 18446744073709551616, 0.10], "m": {"y": true, "x": null},
                      "s": "t\u00e9\"\/", "a2": false})");
  // An ASSERT, because the lines below dereference what Get returns, which is null for an absent
  // key.
  ASSERT_EQ(v.kind, Value::Kind::Object);
  // The order of appearance, not a sorted one: "a2" stays last although it sorts right after "a".
  EXPECT_EQ(v.object.Keys(), (std::vector<std::string>{"z", "a", "m", "s", "a2"}));
  EXPECT_EQ(Plain(*v.object.Get("s")), "t\u00e9\"/");
  EXPECT_EQ(v.object.Get("missing"), nullptr);

  Value dup = parsed(R"({"a": 1, "b": 2, "a": 3})");
  // The repeated "a" keeps its first place, takes the last value and counts once.
  EXPECT_EQ(dup.object.Keys(), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(dup.object.Get("a")->text, "3");
  EXPECT_EQ(dup.object.Len(), 2u);

  // Every top-level kind reads as itself.
  EXPECT_EQ(parsed("[]").kind, Value::Kind::Array);
  EXPECT_EQ(parsed(" \"x\" ").kind, Value::Kind::String);
  EXPECT_EQ(parsed("null").kind, Value::Kind::Null);
  EXPECT_TRUE(parsed("true").isTrue());
  EXPECT_EQ(parsed("{} \n").object.Len(), 0u);
}

TEST(LookParse, NumberTextsComeBackAsWritten) {
  // Texts that a trip through a double would change: 1E+3 would lose its spelling and the 24-digit
  // integer its low digits.
  for (const char* n : {"-0", "1E+3", "1.50", "123456789012345678901234", "0.10", "-2e-7", "0"}) {
    Value v = parsed(n);
    EXPECT_EQ(v.kind, Value::Kind::Number) << n;
    EXPECT_EQ(Format(v), std::string(n) + "\n");
  }
}

TEST(LookParse, Errors) {
  struct Case {
    std::string text;
    std::string error;
  };
  // Input without any value gives "EOF", input that stops inside a value "unexpected EOF". A byte
  // order mark is not skipped: its first byte, 0xEF, is reported as the character U+00EF.
  const std::vector<Case> cases = {
      {"", "EOF"},
      {" \n\t", "EOF"},
      {"{", "unexpected EOF"},
      {"[1,", "unexpected EOF"},
      {R"({"a)", "unexpected EOF"},
      {"{}{}", "more after the JSON value"},
      {"{}x", "more after the JSON value"},
      {"1 2", "more after the JSON value"},
      {"\xEF\xBB\xBF{}", "invalid character '\u00ef' looking for beginning of value"},
      {"{\"a\": 1,}", "invalid character '}' looking for beginning of object key string"},
      {"[1,]", "invalid character ']' looking for beginning of value"},
      {"{/* c */}", "invalid character '/' looking for beginning of object key string"},
      {"// c\n{}", "invalid character '/' looking for beginning of value"},
      {"{\"a\" 1}", "invalid character '1' after object key"},
      {"{\"a\": 1 \"b\"}", "invalid character '\"' after object key:value pair"},
      {"[1 2]", "invalid character '2' after array element"},
      {"tru", "unexpected EOF"},
      {"trux", "invalid character 'x' in literal true (expecting 'e')"},
      {"-x", "invalid character 'x' in numeric literal"},
      {"1.e3", "invalid character 'e' after decimal point in numeric literal"},
      {"1e+", "unexpected EOF"},
      {"\"a\nb\"", "invalid character '\\n' in string literal"},
      {R"("\x")", "invalid character 'x' in string escape code"},
      {R"("\u12g4")", "invalid character 'g' in \\u hexadecimal character escape"},
      {std::string(1001, '[') + std::string(1001, ']'), "exceeded max depth"},
  };
  for (const Case& c : cases) {
    auto v = Parse(c.text);
    // Must stop here on success, since error() may be called only on a failed result.
    ASSERT_FALSE(v) << c.text.substr(0, 40);
    EXPECT_EQ(v.error(), c.error) << c.text.substr(0, 40);
  }
  // The depth limit lies exactly here: 1000 nested arrays pass, and the 1001 in the table above
  // are refused.
  EXPECT_TRUE(Parse(std::string(1000, '[') + std::string(1000, ']')));
}

TEST(LookFormat, TheShellsLayout) {
  Object inner;
  inner.Set("c", Value::Number("1.50"));
  Object top;
  top.Set("a", Value::Array({}));
  top.Set("b", Value::Of(inner));
  // An empty array or object still takes two lines, its closing bracket indented like the line
  // that opened it. Each level adds four spaces, and the text ends in one newline.
  EXPECT_EQ(Format(Value::Of(top)),
            "{\n"
            "    \"a\": [\n"
            "    ],\n"
            "    \"b\": {\n"
            "        \"c\": 1.50\n"
            "    }\n"
            "}\n");
  EXPECT_EQ(Format(Value::Of(Object{})), "{\n}\n");
  EXPECT_EQ(Format(Value::Array({})), "[\n]\n");
  EXPECT_EQ(Format(parsed(R"([{}, [], [true, null]])")), "[\n    {\n    },\n    [\n    ],\n    [\n        true,\n"
                                                          "        null\n    ]\n]\n");
  // A read and a write keep order and number texts; escapes are rewritten.
  EXPECT_EQ(Format(parsed(R"({"k":"\u00e9\/", "n": -0, "m": {"x": 1E+3}})")),
            "{\n    \"k\": \"\u00e9/\",\n    \"n\": -0,\n    \"m\": {\n        \"x\": 1E+3\n    }\n}\n");
}

TEST(LookFormat, StringEscapes) {
  struct Case {
    std::string in;
    std::string want;
  };
  const std::vector<Case> cases = {
      {"a\tb", R"("a\tb")"},
      {std::string("\x01", 1), R"("\u0001")"},
      {"\x1b[0m", R"("\u001b[0m")"},
      {std::string("\0", 1), R"("\u0000")"},
      {"\u00e9", "\"\u00e9\""},
      {"\"\\\b\f\n\r", R"("\"\\\b\f\n\r")"},
      {"<>&/\x7f", "\"<>&/\x7f\""},
      {"\u2028\u2029", R"("\u2028\u2029")"},
      {"x\xff\xc3y", "\"x\xEF\xBF\xBD\xEF\xBF\xBDy\""},
      {"\xF0\x9F\x98\x80", "\"\xF0\x9F\x98\x80\""},
  };
  for (const Case& c : cases) EXPECT_EQ(Format(Value::String(c.in)), c.want + "\n") << c.in;
  // Keys go through the same escaper.
  Object o;
  o.Set("t\tk", Value{});
  EXPECT_EQ(Format(o), "{\n    \"t\\tk\": null\n}\n");
  // A bad byte read inside a string is U+FFFD, and is written so.
  Value bad = parsed("[\"a\xff\x62\"]");
  // The literal is split because "b" would otherwise be read as a further hex digit of \xBD.
  EXPECT_EQ(bad.items.at(0).text, "a\xEF\xBF\xBD" "b");
  EXPECT_EQ(Compact(bad), "[\"a\xEF\xBF\xBD" "b\"]");
}

TEST(LookObject, SetKeepsPlacesAndAppendsNewKeys) {
  Value v = parsed(R"({"a": 1, "b": 2, "c": 3})");
  Object& o = v.object;
  // "b" exists, so its value changes where it stands; "new" does not and goes to the end.
  o.Set("b", Value::String("x"));
  o.Set("new", Value::Bool(true));
  EXPECT_EQ(o.Keys(), (std::vector<std::string>{"a", "b", "c", "new"}));
  EXPECT_EQ(Plain(*o.Get("b")), "x");

  // The path setter walks the tree in place: a string on the way is
  // replaced, where it stood, by an object.
  Value s = parsed(R"({"x": 0, "a": "text", "z": 1})");
  Set(s.object, Value::Native(std::int64_t{7}), {"a", "b", "c"});
  EXPECT_EQ(Compact(s), R"({"x":0,"a":{"b":{"c":7}},"z":1})");
  // "a" and "b" are objects by now, so "d" joins "c" instead of replacing it.
  Set(s.object, Value::String("ui"), {"a", "b", "d"});
  Set(s.object, Value::String("de_DE"), {"language", "ui"});
  EXPECT_EQ(Compact(s), R"({"x":0,"a":{"b":{"c":7,"d":"ui"}},"z":1,"language":{"ui":"de_DE"}})");
  // An empty path names no key to set, so the call throws instead of doing nothing.
  EXPECT_THROW(Set(s.object, Value{}, {}), std::invalid_argument);
}

TEST(LookObject, NativeNumbersInTheirShortestForm) {
  struct Case {
    Value v;
    std::string want;
  };
  // A whole double loses its fraction, exponents have no padding zero (1e-7, not 1e-07), and NaN,
  // which JSON cannot express, becomes null.
  const std::vector<Case> cases = {
      {Value::Native(0.1), "0.1"},
      {Value::Native(2.0), "2"},
      {Value::Native(1e21), "1e+21"},
      {Value::Native(1e-7), "1e-7"},
      {Value::Native(123456.789), "123456.789"},
      {Value::Native(std::int64_t{-42}), "-42"},
      {Value::Native(std::numeric_limits<double>::quiet_NaN()), "null"},
  };
  for (const Case& c : cases) EXPECT_EQ(Format(c.v), c.want + "\n");
}

TEST(LookEqual, Table) {
  struct Case {
    std::string a, b;
    bool equal;
  };
  // Numbers compare by value, not by text, and without overflow: 1e400 and 2e400 are both beyond a
  // double, yet they differ. Arrays compare by position, objects by key whatever the order.
  const std::vector<Case> cases = {
      {"2", "2.0", true},
      {"1", "1e0", true},
      {"1.50", "1.5", true},
      {"1e400", "1e400", true},
      {"1e400", "2e400", false},
      {R"({"a": 1, "b": [1, 2]})", R"({"b": [1, 2.0], "a": 1})", true},
      {R"({"a": 1})", R"({"a": 1, "b": 2})", false},
      {R"({"a": 1})", R"({"b": 1})", false},
      {"[1, 2]", "[2, 1]", false},
      {"[1]", "[1, 1]", false},
      {"1", "\"1\"", false},
      {"null", "null", true},
      {"null", "false", false},
      {"{}", "[]", false},
      {"true", "true", true},
      {"\"x\"", "\"x\"", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Equal(parsed(c.a), parsed(c.b)), c.equal) << c.a << " vs " << c.b;
    // The result must not depend on the order of the arguments: a walk over the left side's keys
    // alone would miss the extra "b" above in one direction.
    EXPECT_EQ(Equal(parsed(c.b), parsed(c.a)), c.equal) << c.b << " vs " << c.a;
  }
  EXPECT_TRUE(Equal(Value::Of(Object{}), parsed("{}")));
  // A native 2 and a parsed 2 count as different, unlike the parsed 2 and 2.0 in the table.
  EXPECT_FALSE(Equal(Value::Native(std::int64_t{2}), parsed("2")));
}

TEST(LookCompact, OneLineWithoutSpacesOutsideStrings) {
  EXPECT_EQ(Compact(parsed(R"({"a b": [1, [2, {"c": "d e"}], []], "e": {}})")), R"({"a b":[1,[2,{"c":"d e"}],[]],"e":{}})");
  // Compact escapes as Format does: U+2028 is rewritten, < is left.
  EXPECT_EQ(Compact(parsed("\"\u2028<\"")), "\"\\u2028<\"");
  // A number text a caller set that is no JSON leaves the indented text.
  Object o;
  o.Set("n", Value::Number("1.2.3"));
  // The fallback is Format's layout without its final newline.
  EXPECT_EQ(Compact(Value::Of(o)), "{\n    \"n\": 1.2.3\n}");
}

}  // namespace
}  // namespace nexil::look
