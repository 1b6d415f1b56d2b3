#include "accel/niri/niriconfig/numbers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "accel/runtime/py/py.h"
#include "tests/testkit/python.h"

namespace accel::niriconfig {
namespace {

std::string decimal(Int v) {
  if (v == 0) return "0";
  const bool minus = v < 0;
  std::string digits;
  while (v != 0) {
    const int d = static_cast<int>(v % 10);
    digits.insert(digits.begin(), static_cast<char>('0' + (d < 0 ? -d : d)));
    v /= 10;
  }
  return minus ? "-" + digits : digits;
}

// One result in the form the oracle prints: repr of the value, or the
// exception's class and message.
template <class T>
std::string shown(const std::expected<T, pyrt::Exc>& r) {
  if (!r) return r.error().type + ": " + r.error().message;
  if constexpr (std::is_same_v<T, double>)
    return py::float_repr(*r);
  else
    return decimal(*r);
}

constexpr const char* kShow =
    "def show(f, v):\n"
    "    try:\n"
    "        return repr(f(v))\n"
    "    except Exception as e:\n"
    "        return type(e).__name__ + ': ' + str(e)\n";

// Texts on which Python's float() and int() and ours must agree: every
// value fits the 64-bit or plain 128-bit range, no digit is non-ASCII and
// no U+001C to U+001F frames a number (all three differ by design; see the
// table below).
std::vector<std::string> number_texts() {
  std::vector<std::string> texts = {
      "", " ", "42", " 42 ", "\t42\n", "+7", "-7", "-0", "007", "0042", "1_000", "1__0", "_1", "1_", "4.0", "4.",
      ".5", ".", "-", "+", "1e", "1e5", "1E-3", "1.2.3", "abc", "0x10", "inf", "-Infinity", "nan", "NaN", "+nan",
      "infinity ", "in f", "1e400", "-1e400", "1_0.5", "1.5_0", "\xc2\xa0" "3\xe3\x80\x80", "\xc2\x85" "5",
      "caf\xc3\xa9", "'quote'", "\"dq\"", "a\\b", "\x7f", "9223372036854775807",
      "-9223372036854775807", "+9223372036854775807", "170141183460469231731687303715884105727",
      " 170141183460469231731687303715884105727\t", "00000000000000000000000000000000000000000012",
      "0.1", "1e-05", "300", "2.5e+3", "1e16", "-0.0", "1_000.000_1",
  };
  // Short texts over the characters the grammar cares about.
  const std::vector<std::string> parts = {"1", "0", "_", "+", "-", ".", "e", " ", "9"};
  for (const auto& a : parts)
    for (const auto& b : parts)
      for (const auto& c : parts) texts.push_back(a + b + c);
  return texts;
}

TEST(NiriConfigNumbers, TextsConvertAsPythonConvertsThem) {
  const auto texts = number_texts();
  const std::string out = testkit::python(
      std::string(kShow) +
          "import sys\n"
          "for line in sys.stdin.read().split('\\n')[:-1]:\n"
          "    t = bytes.fromhex(line).decode()\n"
          "    print(show(float, t) + '\\t' + show(int, t))\n",
      testkit::hex_lines(texts));
  const auto lines = testkit::split_lines(out);
  ASSERT_EQ(lines.size(), texts.size());
  for (std::size_t i = 0; i < texts.size(); ++i)
    EXPECT_EQ(shown(float_of(texts[i])) + "\t" + shown(int_of(texts[i])), lines[i]) << "[" << texts[i] << "]";
}

TEST(NiriConfigNumbers, ValuesConvertAsPythonConvertsThem) {
  // Floats whose truncation fits 128 bits, every kind of value, and
  // integers where the nearest float is a tie or far from the integer.
  const std::string values =
      "[true, false, null, [], {}, {\"a\": 1}, 2.9, -2.9, 0.5, -0.0, 1e-300, 12345678901234567890.0, "
      "1.7014118346046921e+38, -1.7014118346046923e+38, NaN, Infinity, -Infinity, 9007199254740993, "
      "9007199254740995, -9007199254740993, 170141183460469231731687303715884105727, "
      "-170141183460469231731687303715884105728, 0, \" 12 \", \"4.0\", \"x\", \"1e3\"]";
  const std::string out = testkit::python(std::string(kShow) +
                                          "import json, sys\n"
                                          "for v in json.loads(sys.stdin.read()):\n"
                                          "    print(show(float, v) + '\\t' + show(int, v))\n",
                                          values);
  const auto lines = testkit::split_lines(out);
  const auto parsed = py::parse_document(values);
  ASSERT_TRUE(parsed);
  const auto& items = parsed->items();
  ASSERT_EQ(lines.size(), items.size());
  for (std::size_t i = 0; i < items.size(); ++i) {
    std::string text;
    py::dumps_into(items[i], text);
    EXPECT_EQ(shown(json_float(items[i])) + "\t" + shown(json_int(items[i])), lines[i]) << text;
  }
}

TEST(NiriConfigNumbers, RangesOfTheFormerScript) {
  // Where Python's integers are unbounded the former script's are not:
  // a plain digit string holds 128 bits, anything else 64 (less the most
  // negative value), non-ASCII digits are refused, and the separators
  // U+001C to U+001F count as white space around a number, as str.strip()
  // counts them.
  const struct {
    std::string text;
    std::string want;
  } texts[] = {
      {"170141183460469231731687303715884105728",
       "ValueError: invalid literal for int() with base 10: '170141183460469231731687303715884105728'"},
      {"+9223372036854775808", "ValueError: invalid literal for int() with base 10: '+9223372036854775808'"},
      {"-9223372036854775808", "ValueError: invalid literal for int() with base 10: '-9223372036854775808'"},
      {"1_0000000000000000000", "ValueError: invalid literal for int() with base 10: '1_0000000000000000000'"},
      {"\xd9\xa4\xd9\xa2", "ValueError: invalid literal for int() with base 10: '\xd9\xa4\xd9\xa2'"},
  };
  for (const auto& c : texts) EXPECT_EQ(shown(int_of(c.text)), c.want) << c.text;
  EXPECT_EQ(shown(float_of("\xd9\xa1")), "ValueError: could not convert string to float: '\xd9\xa1'");
  EXPECT_EQ(shown(int_of("\x1c" "6\x1f")), "6");
  EXPECT_EQ(shown(int_of("\x1d-6\x1e")), "-6");
  EXPECT_EQ(shown(float_of("\x1c" "6.5\x1f")), "6.5");

  const struct {
    double x;
    std::string want;
  } floats[] = {
      {1e300, "170141183460469231731687303715884105727"},
      {0x1p127, "170141183460469231731687303715884105727"},
      {0x1.fffffffffffffp126, "170141183460469212842221372237303250944"},
      {-0x1p127, "-170141183460469231731687303715884105728"},
      {-1e300, "-170141183460469231731687303715884105728"},
      {-0.9, "0"},
  };
  for (const auto& c : floats) EXPECT_EQ(shown(trunc(c.x)), c.want) << c.x;
}

}  // namespace
}  // namespace accel::niriconfig
