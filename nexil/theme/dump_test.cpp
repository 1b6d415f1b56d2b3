/*
 * Checks Dump and Text against Python itself: the same JSON texts go through Python's json module
 * and through look::Parse, and the two printed forms must agree byte for byte. Texts and answers
 * travel as hex, one a line, so that line feeds inside an indented dump do not split an answer.
 */
#include "nexil/theme/dump.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/testkit/python.h"

namespace nexil::theme {
namespace {

using look::Value;

// A text that does not parse is reported and becomes a default Value, so the caller's loop goes on
// to its other cases.
Value parsed(const std::string& text) {
  auto v = look::Parse(text);
  EXPECT_TRUE(v) << text;
  return v ? *v : Value{};
}

// What Python makes of each JSON text: json.dumps(indent=2,
// ensure_ascii=False) and, for a scalar, str() of the value read.
std::vector<std::string> python(const std::vector<std::string>& texts, const char* how) {
  // `how` is pasted into the script between double quotes, so it must hold none; any word but
  // "dump" selects str().
  return testkit::split_lines(testkit::python(std::string(R"(
import json, sys
how = ")") + how + R"("
for line in sys.stdin.read().split("\n")[:-1]:
    v = json.loads(bytes.fromhex(line).decode())
    out = json.dumps(v, indent=2, ensure_ascii=False) if how == "dump" else str(v)
    print(out.encode().hex())
)",
                                                           testkit::hex_lines(texts)));
}

// Two digits make one byte, "1b" giving 27; an empty line gives the empty string, which is what
// str() of "" needs.
std::string unhex(const std::string& hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return out;
}

// Several numbers sit at the edges of the positional form: 0.0001 stays while 0.00001 becomes
// 1e-05, and 1e15 becomes 1000000000000000.0 while 1e16 becomes 1e+16. -0 is an integer to Python
// and prints 0; -0.0 keeps its sign.
const std::vector<std::string> kScalars = {
    "1.50", "1e3", "1E+3", "-0", "-0.0", "0", "0.0", "1e16", "1e15", "9999999999999999.0", "0.000015", "0.0001",
    "0.00001", "123456789012345678901234", "-17", "2.5e-300", "5e-324", "1.7976931348623157e308", "-1.25E-7",
    "123456789.123456789", "100", "1e22", "0.1", "3.14159265358979323846",
    R"("\u001b")", R"("é")", R"("\t")", R"("a\"b\\c\/d")", R"("\b\f\n\r\u0001\u001f")", R"("\u007f")",
    R"("\u2028\u2029")", R"("😀 <&>")", R"("")", "null", "true", "false"};

TEST(ThemeDump, ScalarsAsPythonWritesThem) {
  const std::vector<std::string> want = python(kScalars, "dump");
  // The loop indexes both lists together, so a short answer from Python has to stop the test here.
  ASSERT_EQ(want.size(), kScalars.size());
  for (std::size_t i = 0; i < kScalars.size(); ++i) {
    EXPECT_EQ(Dump(parsed(kScalars[i])), unhex(want[i])) << kScalars[i];
  }
}

TEST(ThemeDump, ContainersAsPythonLaysThemOut) {
  const std::vector<std::string> texts = {
      "[]", "{}", R"({"inputs": []})", R"({"a": {}, "b": [[], {}], "c": [1, [2, [3.0]]]})",
      R"([{"id": "kitty", "n": 1e3, "nested": {"deep": {"x": [null, true, "é\t"]}}}, "tail"])",
      R"({"z": 1, "a": 2, "é": {"k\n": -0}})"};
  const std::vector<std::string> want = python(texts, "dump");
  ASSERT_EQ(want.size(), texts.size());
  for (std::size_t i = 0; i < texts.size(); ++i) EXPECT_EQ(Dump(parsed(texts[i])), unhex(want[i])) << texts[i];
  // An absent value, and an invalid byte, which no parsed text holds.
  EXPECT_EQ(Dump(nullptr), "null");
  // The literal is split because \xff would otherwise take the b in as another hex digit.
  EXPECT_EQ(Dump(Value::String("a\xff" "b")), "\"a\xEF\xBF\xBD" "b\"");
}

TEST(ThemeText, ScalarsAsPythonsStrAndContainersCompact) {
  const std::vector<std::string> want = python(kScalars, "str");
  ASSERT_EQ(want.size(), kScalars.size());
  for (std::size_t i = 0; i < kScalars.size(); ++i) {
    const Value v = parsed(kScalars[i]);
    EXPECT_EQ(Text(&v), unhex(want[i])) << kScalars[i];
  }
  EXPECT_EQ(Text(nullptr), "None");
  const Value list = parsed(R"([1.50, {"a": "b"}, []])");
  // The compact text keeps 1.50 as it was written, where Dump would print 1.5.
  EXPECT_EQ(Text(&list), R"([1.50,{"a":"b"},[]])");
}

}  // namespace
}  // namespace nexil::theme
