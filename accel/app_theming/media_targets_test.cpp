/*
 * Checks the colour lookup through a table of palettes and the mode lookup through one file
 * rewritten in a sandbox. In the table an empty error means success is expected; otherwise the
 * error text must match exactly.
 */
#include "accel/app_theming/media_targets.h"

#include <gtest/gtest.h>

#include "tests/testkit/testkit.h"

namespace accel::media_targets {
namespace {

TEST(MediaTargets, ColourByRoleOrFallback) {
  struct Case {
    std::string palette;
    std::vector<std::string> roles;
    std::string fallback, want, error;
  } cases[] = {
      {R"({"a":null,"b":"#AbCdEf"})", {"a", "b"}, "#000000", "#AbCdEf", ""},
      {R"({"c":"#123456"})", {"a", "b"}, "#000000", "#000000", ""},
      {R"({"a":"#12345"})", {"a", "b"}, "#000000", "", "invalid colour for a/b"},
      {R"({"a":"red"})", {"a"}, "#000000", "", "invalid colour for a"},
      {R"({"a":7})", {"a", "b"}, "#000000", "", "invalid colour value"},
      {R"(["#123456"])", {"a"}, "#ffffff", "#ffffff", ""},
      {"null", {"a", "b"}, "none", "", "invalid colour for a/b"},
  };
  for (const auto& c : cases) {
    // The palette is dereferenced unchecked, so every row must hold valid JSON, even those that
    // are not objects.
    auto r = color(*publication::parse(c.palette), c.roles, c.fallback);
    if (c.error.empty()) {
      ASSERT_TRUE(r) << c.palette << ": " << r.error().text;
      EXPECT_EQ(*r, c.want) << c.palette;
    } else {
      ASSERT_FALSE(r) << c.palette;
      EXPECT_EQ(r.error().text, c.error) << c.palette;
    }
  }
}

TEST(MediaTargets, ModeIsLightOnlyWhenTheMetaSaysSo) {
  testkit::Sandbox box;
  std::string gen = box.root.string();
  // No meta file exists yet, which must give dark and not an error.
  EXPECT_EQ(*mode(gen), "dark");
  testkit::write_file(box.root / "theme-meta.json", R"({"mode":"light"})");
  EXPECT_EQ(*mode(gen), "light");
  testkit::write_file(box.root / "theme-meta.json", R"({"mode":"LIGHT"})");
  EXPECT_EQ(*mode(gen), "dark");
  // A file that exists but does not parse must fail, unlike the missing one above.
  testkit::write_file(box.root / "theme-meta.json", "{");
  EXPECT_FALSE(mode(gen));
}

}  // namespace
}  // namespace accel::media_targets
