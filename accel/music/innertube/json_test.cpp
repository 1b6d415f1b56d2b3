#include "accel/music/innertube/json.h"

#include <gtest/gtest.h>

namespace accel::innertube {
namespace {

TEST(Parse, EveryFaultIsAnErrorText) {
  struct Case {
    const char* text;
    std::string want;
  } cases[] = {
      {R"({"expires_at": 1e400})", "number overflow parsing '1e400'"},
      {"[3e337]", "number overflow parsing '3e337'"},
      {"-1e309", "number overflow parsing '-1e309'"},
      {"{\"a\": [1,}", "syntax error while parsing value - unexpected '}'; expected '[', '{', or a literal at line 1 column 10"},
  };
  for (const auto& c : cases) {
    auto got = parse(c.text);
    ASSERT_FALSE(got) << c.text;
    EXPECT_EQ(got.error(), c.want) << c.text;
  }
  // Close to the edges of a double's range, a number still reads.
  auto edge = parse("[1.7976931348623157e308, 4.9e-324, 1e-400]");
  ASSERT_TRUE(edge) << edge.error();
  EXPECT_EQ((*edge)[0].get<double>(), 1.7976931348623157e308);
  EXPECT_EQ((*edge)[2].get<double>(), 0.0);
}

}  // namespace
}  // namespace accel::innertube
