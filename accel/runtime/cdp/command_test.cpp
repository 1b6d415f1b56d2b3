#include "accel/runtime/cdp/command.h"

#include <gtest/gtest.h>

#include <cmath>

namespace accel::cdp {
namespace {

TEST(Command, CompactWithSortedKeysInsideParams) {
  auto params = py::parse_document(
      R"({"returnByValue": true, "expression": "a\"b\\\n\u00e9\u0001", "z": {"b": [3, {"y": null, "x": 1.5}], "a": -7}})");
  ASSERT_TRUE(params);
  EXPECT_EQ(command(1, "Runtime.evaluate", *params),
            "{\"id\":1,\"method\":\"Runtime.evaluate\",\"params\":{\"expression\":\"a\\\"b\\\\\\n\xC3\xA9\\u0001\","
            "\"returnByValue\":true,\"z\":{\"a\":-7,\"b\":[3,{\"x\":1.5,\"y\":null}]}}}");
}

TEST(Command, ScalarsAndEdges) {
  struct Case {
    std::uint64_t id;
    py::Json params;
    const char* want;
  } cases[] = {
      {18446744073709551615ull, py::Json::object(), R"({"id":18446744073709551615,"method":"M","params":{}})"},
      {2, py::Json::list(), R"({"id":2,"method":"M","params":[]})"},
      {3, py::Json(nullptr), R"({"id":3,"method":"M","params":null})"},
      {4, py::Json(std::nan("")), R"({"id":4,"method":"M","params":null})"},
      {5, py::Json(1e16), R"({"id":5,"method":"M","params":1e+16})"},
  };
  for (const auto& c : cases) EXPECT_EQ(command(c.id, "M", c.params), c.want) << c.want;
}

}  // namespace
}  // namespace accel::cdp
