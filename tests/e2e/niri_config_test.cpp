// niri-config through the built accelerator: the documents the shell's
// settings pages read and the exit status they check.
#include <gtest/gtest.h>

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
      {{"niri-config", "get-input", "extra"}, "{\"error\": \"get-input is not built into this nexil-accel yet\"}\n"},
      {{"niri-config", "set", "layout", "gaps", "16"}, "{\"error\": \"set is not built into this nexil-accel yet\"}\n"},
  };
  for (const auto& c : cases) {
    const auto r = box.run("nexil-accel", c.args);
    EXPECT_EQ(r.status, 1) << c.args.back();
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");
  }
}

}  // namespace
