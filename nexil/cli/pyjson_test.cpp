/*
 * Compares DumpIndented with the output of a real Python json.dumps over awkward values and
 * several indents, and checks that floats are refused.
 */
#include "nexil/cli/pyjson.h"

#include <nlohmann/json.hpp>
#include <gtest/gtest.h>

#include "tests/testkit/python.h"

namespace nexil::cli {
namespace {

using nlohmann::ordered_json;

// Python re-dumps the same value (handed over as ASCII-safe compact JSON)
// with json.dumps(indent=N, ensure_ascii=False).
std::string pythonDump(const ordered_json& v, int indent) {
  std::string script =
      "import json,sys\n"
      "v = json.loads(sys.stdin.read())\n"
      "sys.stdout.write(json.dumps(v, indent=" +
      std::to_string(indent) + ", ensure_ascii=False))\n";
  // Escaped to ASCII, so the input does not depend on the encoding Python reads with.
  return testkit::python(script, v.dump(-1, ' ', /*ensure_ascii=*/true));
}

TEST(DumpIndented, MatchesPython) {
  ordered_json tricky = ordered_json::object();
  tricky["quote\"back\\slash"] = "tab\there\nnew\rret\bbs\fff";
  tricky["controls"] = std::string("\x01\x1f\x7f end", 7);
  tricky["unicode"] = "ünïcødé 日本 👩‍👩‍👧 \u2028 ·✓";
  tricky["slash"] = "a/b </script>";
  tricky["empty"] = "";
  // The explicit length keeps the zero byte; a plain literal would end at it.
  tricky["zero"] = std::string("a\0b", 3);
  ordered_json nested = ordered_json::object();
  // "z" before "a" shows that keys keep insertion order.
  nested["z"] = 1;
  nested["a"] = ordered_json::array({ordered_json::array(), ordered_json::object(), nullptr, true, false, -7,
                                     std::uint64_t{18446744073709551615ull}});
  nested["deep"] = ordered_json::array({ordered_json::array({ordered_json::array({"x"})})});
  const std::vector<ordered_json> values = {
      tricky, nested, ordered_json::array(), ordered_json::object(), "just a string", 42, nullptr,
      ordered_json::array({tricky, nested}),
  };
  for (const auto& v : values) {
    for (int indent : {1, 2, 4}) {
      EXPECT_EQ(DumpIndented(v, indent), pythonDump(v, indent)) << v.dump() << " indent " << indent;
    }
  }
}

TEST(DumpIndented, RefusesFloats) {
  // The float sits inside an array, so the check has to descend.
  EXPECT_THROW(DumpIndented(ordered_json::array({1.5}), 1), std::invalid_argument);
}

}  // namespace
}  // namespace nexil::cli
