#include "accel/runtime/gojson/writer.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <random>
#include <vector>

#include "tests/fixtures/go/oracle.h"

namespace accel::gojson {
namespace {

std::string f64(double x) {
  std::string s;
  write_f64(s, x);
  return s;
}

std::string str(std::string_view t) {
  std::string s;
  write_str(s, t);
  return s;
}

TEST(WriteF64, Forms) {
  struct Case {
    double x;
    const char* want;
  };
  const Case cases[] = {
      {0.0, "0"},          {-0.0, "-0"},         {100, "100"},
      {0.000001, "0.000001"}, {1e20, "100000000000000000000"}, {0.1, "0.1"},
      {1e-7, "1e-7"},      {1.5e-10, "1.5e-10"}, {1e21, "1e+21"},
      {-2.5e300, "-2.5e+300"}, {123.456, "123.456"}, {-0.0000015, "-0.0000015"},
      {9.999999999999999e20, "999999999999999900000"}, {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e+308"}, {1e100, "1e+100"},
  };
  for (const auto& c : cases) EXPECT_EQ(f64(c.x), c.want) << c.want;
}

TEST(WriteF64, MatchesGo) {
  std::vector<double> xs = {0.0, -0.0, 1, -1, 0.5, 1e-6, 9.99999999999e-7, 1e-7, 1e21, 1e21 * (1 - 1e-16),
                            std::nextafter(1e21, 0.0), std::nextafter(1e-6, 0.0), 1e22, 1e23, 5e-324,
                            2.2250738585072014e-308, std::numeric_limits<double>::max(), 1.0 / 3, 2.0 / 3, 100,
                            123456789012345678.0, 0.1 + 0.2, 1e15, 1e16, 1e17};
  std::mt19937_64 rng(20240611);
  std::uniform_real_distribution<double> mant(1.0, 10.0);
  std::uniform_int_distribution<int> ex(-30, 30);
  for (int i = 0; i < 1500; ++i) {
    double x = mant(rng) * std::pow(10.0, ex(rng));
    if (i % 2) x = -x;
    xs.push_back(x);
  }
  for (int i = 0; i < 500; ++i) {
    const double x = std::bit_cast<double>(rng());  // every exponent, subnormals included
    if (std::isfinite(x)) xs.push_back(x);
  }
  std::string input, want;
  for (double x : xs) {
    char line[32];
    std::snprintf(line, sizeof line, "%016llx\n",
                  static_cast<unsigned long long>(std::bit_cast<std::uint64_t>(x)));
    input += line;
    want += f64(x) + "\n";
  }
  EXPECT_EQ(testkit::go_run("f64.go", input), want);
}

TEST(WriteStr, EscapesAsTheGenerators) {
  struct Case {
    std::string text;
    const char* want;
  };
  const Case cases[] = {
      {"", "\"\""},
      {"plain text", "\"plain text\""},
      {"\b\t\n\f\r\"\\", R"("\b\t\n\f\r\"\\")"},
      {std::string("\0\x01\x1b\x1f", 4), R"("\u0000\u0001\u001b\u001f")"},
      {"a<b&c>", R"("a\u003cb\u0026c\u003e")"},
      {"\x1f\x7f\xE2\x80\xA8\xC3\xA9", "\"\\u001f\x7f\\u2028\xC3\xA9\""},
      {"\xE2\x80\xA9\xE2\x80\xA7\xE2\x80\xAA", "\"\\u2029\xE2\x80\xA7\xE2\x80\xAA\""},
      {"/'\xF0\x9F\x98\x80", "\"/'\xF0\x9F\x98\x80\""},
  };
  for (const auto& c : cases) EXPECT_EQ(str(c.text), c.want);
}

}  // namespace
}  // namespace accel::gojson
