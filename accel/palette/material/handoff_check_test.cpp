/*
 * Tries both checks on small values built in memory, mostly one departure from a good input at a
 * time, so a failing line points to the broken rule.
 */
#include "accel/palette/material/handoff_check.h"

#include <gtest/gtest.h>

namespace accel::material::script {
namespace {

// Keeps order and types as given, so a test can hand in a number where a colour belongs.
py::Json roles(std::vector<std::pair<std::string, py::Json>> members) {
  py::Json::Object o;
  for (auto& [k, v] : members) o.push_back(py::Entry{k, std::move(v)});
  return py::Json(std::move(o));
}

TEST(HandoffCheck, RolesIncomplete) {
  const std::vector<std::string_view> names = {"primary", "background"};
  const std::vector<std::string_view> none;
  EXPECT_FALSE(kozra_roles_incomplete(names, roles({{"primary", "#A1b2C3"}, {"background", "#000000"}})));
  EXPECT_TRUE(kozra_roles_incomplete(names, roles({{"primary", "#A1b2C3"}})));
  // G is no hex digit, and the next text is one digit short.
  EXPECT_TRUE(kozra_roles_incomplete(names, roles({{"primary", "#12345G"}, {"background", "#000000"}})));
  EXPECT_TRUE(kozra_roles_incomplete(names, roles({{"primary", "#12345"}, {"background", "#000000"}})));
  EXPECT_TRUE(kozra_roles_incomplete(names, roles({{"primary", 1}, {"background", "#000000"}})));
  // Not an object, or an empty one: incomplete exactly when names are asked for.
  EXPECT_TRUE(kozra_roles_incomplete(names, py::Json("x")));
  EXPECT_TRUE(kozra_roles_incomplete(names, py::Json::object()));
  EXPECT_FALSE(kozra_roles_incomplete(none, py::Json::object()));
  EXPECT_FALSE(kozra_roles_incomplete(none, py::Json()));
  // With no names asked for, a bad value is not looked at.
  EXPECT_FALSE(kozra_roles_incomplete(none, roles({{"primary", "bad"}})));
}

TEST(HandoffCheck, SeedMatches) {
  EXPECT_TRUE(kozra_seed_matches("#A1B2C3", std::string("a1b2c3")));
  // The option may carry blanks and a #, while the hand-off's text must be exactly # and six
  // digits.
  EXPECT_TRUE(kozra_seed_matches("#a1b2c3", std::string(" #A1B2C3 ")));
  EXPECT_FALSE(kozra_seed_matches("#A1B2C3", std::string("a1b2c")));
  EXPECT_FALSE(kozra_seed_matches("#A1B2C3", std::string("a1b2c4")));
  EXPECT_FALSE(kozra_seed_matches("#A1B2C3", std::nullopt));
  EXPECT_FALSE(kozra_seed_matches("A1B2C3", std::string("a1b2c3")));
  EXPECT_TRUE(kozra_seed_matches("", std::nullopt));
  // An unusable option counts as no option.
  EXPECT_TRUE(kozra_seed_matches("", std::string("nonsense")));
  EXPECT_FALSE(kozra_seed_matches("", std::string("a1b2c3")));
}

}  // namespace
}  // namespace accel::material::script
