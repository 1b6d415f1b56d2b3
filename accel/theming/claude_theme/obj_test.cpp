/*
 * Pins the order and key rules of the override object and the exact JSON text of the document
 * built around it.
 */
#include "accel/theming/claude_theme/obj.h"

#include <gtest/gtest.h>

#include <string>

namespace accel::claude_theme {
namespace {

std::string dumped(const py::Json& v) {
  std::string out;
  py::dumps_into(v, out);
  return out;
}

TEST(Obj, ASetKeyKeepsItsPlace) {
  Obj o;
  o.set("text", "#111111");
  for (int i = 0; i < 20; ++i) o.set("k" + std::to_string(i), i);
  o.set("text", "#222222");
  // One "text" and twenty "k" keys make 21, so the second "text" added no entry.
  ASSERT_EQ(o.size(), 21u);
  py::Json j = std::move(o).into_json();
  EXPECT_EQ(j.entries().front().key, "text");
  EXPECT_EQ(j.entries().front().value.str(), "#222222");
  EXPECT_EQ(j.entries().back().key, "k19");
}

TEST(Obj, KeysAreExactAndGetStrIsStr) {
  Obj o;
  o.set("Text", "#2A241E");
  // A value that is not a string shows the conversion: the boolean reads back as Python's "True".
  o.set("text", true);
  EXPECT_EQ(o.size(), 2u);
  EXPECT_EQ(o.get_str("Text"), "#2A241E");
  EXPECT_EQ(o.get_str("text"), "True");
  EXPECT_EQ(o.get_str("missing"), "");
}

TEST(Obj, ThemeWrapsEvenAnEmptyObject) {
  EXPECT_EQ(dumped(theme("nexil", "dark-ansi", Obj{})), R"({"name": "nexil", "base": "dark-ansi", "overrides": {}})");
  Obj o;
  // "b" goes in before "a", so sorted output would fail the comparison.
  o.set("b", 1);
  o.set("a", 2);
  EXPECT_EQ(dumped(theme("n", "light", std::move(o))), R"({"name": "n", "base": "light", "overrides": {"b": 1, "a": 2}})");
}

}  // namespace
}  // namespace accel::claude_theme
