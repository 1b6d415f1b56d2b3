// niri-config through the built accelerator: the documents the shell's
// settings pages read and the exit status they check.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/testkit/testkit.h"

namespace {

TEST(NiriConfigE2E, FrontDoorDocuments) {
  testkit::Sandbox box;
  const struct {
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {{"niri-config"},
       "{\"error\": \"No command. Use: outputs, apply-output, persist-output, persist-layout, get-input, "
       "get-hot-corners, get-layout, get-animations, get-window-rules, list-cursor-themes, sync-cursor, validate, "
       "detect-customizations, set, get-binds, set-bind, remove-bind, get-alt-tab, set-alt-tab\"}\n"},
      {{"niri-config", "Get-Blur"}, "{\"error\": \"Unknown command: Get-Blur\"}\n"},
      {{"niri-config", "get-blurs"}, "{\"error\": \"Unknown command: get-blurs\"}\n"},
      {{"niri-config", "set", "layout"}, "{\"error\": \"Usage: set <section> <key> <value>\"}\n"},
  };
  for (const auto& c : cases) {
    const auto r = box.run("nexil-accel", c.args);
    EXPECT_EQ(r.status, 1) << c.args.back();
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");
  }
}

// The settings pages open with get-input: the defaults in an empty HOME
// (further words ignored), the sample configuration's values once it is
// there.
TEST(NiriConfigE2E, GetInput) {
  testkit::Sandbox box;
  auto r = box.run("nexil-accel", {"niri-config", "get-input", "extra"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out.find("{\"keyboard\": {\"layout\": \"us\", \"variant\": \"\", \"options\": \"\","), 0u) << r.out;

  std::filesystem::copy(testkit::fixture("niri"), box.config / "niri", std::filesystem::copy_options::recursive);
  r = box.run("nexil-accel", {"niri-config", "get-input"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out.find("{\"keyboard\": {\"layout\": \"us,de\", \"variant\": \"\", "
                       "\"options\": \"grp:alt_shift_toggle,caps:escape\", \"track_layout\": \"window\", "
                       "\"repeat_delay\": 300, \"repeat_rate\": 40, \"numlock\": false}, "),
            0u)
      << r.out;
  EXPECT_TRUE(r.out.ends_with("\"mod_key\": \"Super\", \"mod_key_nested\": \"Alt\"}}\n")) << r.out;
}

}  // namespace
