/*
 * Compares both JSON layouts with exact strings, then checks that a clone can be changed without
 * touching its source and that the finiteness check names the right number. Two small wrappers
 * return the text as a new string, so each expectation starts from an empty buffer.
 */
#include "accel/theming/gotheme/write.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace accel::gotheme {
namespace {

std::string indented(const J& j, const std::string& indent = "  ", std::size_t depth = 0) {
  std::string s;
  write(s, j, indent, depth);
  return s;
}

std::string compact(const J& j) {
  std::string s;
  write_compact(s, j);
  return s;
}

// The key b is set before a, so output that starts with a shows the map sorting its keys.
J example() {
  J m = J::map();
  m.set("b", J::array({J::number(1), J::number(2)}));
  m.set("a", J::string("x"));
  return m;
}

TEST(Write, IndentedLayout) {
  EXPECT_EQ(indented(example()), "{\n  \"a\": \"x\",\n  \"b\": [\n    1,\n    2\n  ]\n}");
  EXPECT_EQ(compact(example()), "{\"a\":\"x\",\"b\":[1,2]}");

  // Empty containers stay on one line at any depth; a non-empty one closes
  // on its own line at its own depth.
  J deep = J::array({J::array({J::array({J::array(), J::map(), J::object()})})});
  EXPECT_EQ(indented(deep), "[\n  [\n    [\n      [],\n      {},\n      {}\n    ]\n  ]\n]");
  // Starting at depth 3, the item gets four tabs and the closing bracket three. The opening
  // bracket gets none, because placing it is left to the caller.
  EXPECT_EQ(indented(J::array({J::null()}), "\t", 3), "[\n\t\t\t\tnull\n\t\t\t]");
  EXPECT_EQ(indented(J::array({J::boolean(true), J::boolean(false)}), ""), "[\ntrue,\nfalse\n]");
  EXPECT_EQ(compact(J::object()), "{}");
  EXPECT_EQ(compact(J::array()), "[]");
}

TEST(Write, KeyOrderAndScalars) {
  J m = J::map();
  // The order is by byte, not by alphabet: B is 0x42, _ is 0x5F and a is 0x61.
  for (const char* k : {"a", "B", "_"}) m.set(k, J::number(0));
  m.set("a", J::number(1));  // a map keeps one value per key
  EXPECT_EQ(compact(m), "{\"B\":0,\"_\":0,\"a\":1}");

  J o = J::object();
  o.add("z", J::number(1));
  o.add("a", J::null());
  // Unlike a map, an object keeps a repeated key, in the place where it was added.
  o.add("z", J::number(2));
  EXPECT_EQ(compact(o), "{\"z\":1,\"a\":null,\"z\":2}");
  EXPECT_EQ(indented(o), "{\n  \"z\": 1,\n  \"a\": null,\n  \"z\": 2\n}");

  struct Case {
    J value;
    const char* want;
  };
  const Case cases[] = {
      {J::string("a<b&c>"), R"("a\u003cb\u0026c\u003e")"},
      {J::number(1e-7), "1e-7"},
      {J::number(1e21), "1e+21"},
      {J::number(0.000001), "0.000001"},
      {J::number(-0.0), "-0"},
      {J::boolean(false), "false"},
      {J::null(), "null"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(indented(c.value), c.want);
    EXPECT_EQ(compact(c.value), c.want);
  }
}

TEST(Write, CopiesAreDeep) {
  J a = example();
  J b = a.clone();
  // The push goes into a nested array, which a copy of the top level alone would still share with
  // a.
  b.members().at("b").push(J::number(3));
  EXPECT_EQ(compact(a), "{\"a\":\"x\",\"b\":[1,2]}");
  EXPECT_EQ(compact(b), "{\"a\":\"x\",\"b\":[1,2,3]}");
}

TEST(CheckFinite, ReportsTheFirstInWalkOrder) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(check_finite(J::array({J::number(1), J::number(nan), J::number(inf)})).error(),
            "json: unsupported value: NaN");
  // NaN is set first, but a sorts before b, so the infinity is the one reported.
  J m = J::map();
  m.set("b", J::number(nan));
  m.set("a", J::number(inf));
  EXPECT_EQ(check_finite(m).error(), "json: unsupported value: +Inf");
  J o = J::object();
  // Insertion order puts b first, and the walk goes down into its array before it looks at a.
  o.add("b", J::array({J::number(-inf)}));
  o.add("a", J::number(nan));
  EXPECT_EQ(check_finite(o).error(), "json: unsupported value: -Inf");
  EXPECT_TRUE(check_finite(example()));
  EXPECT_TRUE(check_finite(J::number(std::numeric_limits<double>::max())));
}

}  // namespace
}  // namespace accel::gotheme
