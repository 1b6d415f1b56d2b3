/*
 * Checks order, replacement and the treatment of absent and empty values, using the JSON text to
 * see keys, values and order at once.
 */
#include "accel/palette/material/dict.h"

#include <gtest/gtest.h>

namespace accel::material::script {
namespace {

TEST(Dict, KeepsInsertionOrderAndReplacesInPlace) {
  Dict d;
  d.set("b", "1");
  d.set("a", "2");
  // Replaces "1" without moving "b" behind "a".
  d.set("b", "3");
  ASSERT_EQ(d.size(), 2u);
  EXPECT_EQ(d.entries()[0], (Dict::Entry{"b", "3"}));
  EXPECT_EQ(d.entries()[1], (Dict::Entry{"a", "2"}));
  EXPECT_EQ(*d.get("a"), "2");
  EXPECT_EQ(d.get("c"), nullptr);
  EXPECT_EQ(d.get_or("c"), "");
  EXPECT_TRUE(d.has("a"));

  Dict other;
  other.set("c", "4");
  // "a" exists in the target and keeps its place there; only "c" is appended.
  other.set("a", "5");
  d.update(other);
  std::string json;
  py::dumps_into(d.json(), json);
  EXPECT_EQ(json, "{\"b\": \"3\", \"a\": \"5\", \"c\": \"4\"}");
}

TEST(Dict, TruthyAndEmpty) {
  Dict d;
  EXPECT_FALSE(d.truthy("error"));
  // Present but empty counts as false, the same as absent.
  d.set("error", "");
  EXPECT_FALSE(d.truthy("error"));
  d.set("error", "x");
  EXPECT_TRUE(d.truthy("error"));

  std::string json;
  py::dumps_into(Dict().json(), json);
  EXPECT_EQ(json, "{}");
}

}  // namespace
}  // namespace accel::material::script
