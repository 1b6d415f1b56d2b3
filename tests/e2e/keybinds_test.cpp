// The two keybind cheatsheets through the built accelerator, as the
// shell's cheatsheet panel runs them: the sample niri configuration found
// by its default path, and the Hyprland keybinds fixture by --path.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tests/testkit/testkit.h"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The sample is copied to niri's default place in the sandbox's configuration directory, so the
// command is given no path and has to find it; configPath then proves which file was read.
TEST(KeybindsE2E, NiriCheatsheetOfTheSampleConfiguration) {
  testkit::Sandbox box;
  fs::copy(testkit::fixture("niri"), box.config / "niri", fs::copy_options::recursive);
  const auto r = box.run("nexil-accel", {"niri-keybinds"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  ASSERT_TRUE(r.out.ends_with("}\n"));
  // The first newline must also be the last byte. The assertion above has already ruled out empty
  // output, for which size() - 1 would wrap round.
  EXPECT_EQ(r.out.find('\n'), r.out.size() - 1) << "one line";
  EXPECT_EQ(r.out.find(": "), std::string::npos) << "compact";
  const json doc = json::parse(r.out);
  EXPECT_EQ(doc["configPath"], (box.config / "niri/config.kdl").string());
  std::vector<std::string> names;
  for (const auto& category : doc["children"]) {
    names.push_back(category["name"]);
    // This must stop the test on failure, because the inner loop indexes element 0.
    ASSERT_EQ(category["children"].size(), 1u);
    for (const auto& bind : category["children"][0]["keybinds"]) {
      EXPECT_EQ(bind.size(), 3u) << bind.dump();
      EXPECT_TRUE(bind["mods"].is_array());
    }
  }
  ASSERT_FALSE(names.empty());
  EXPECT_EQ(names.front(), "System");

  // A path that doesn't exist still exits 0 and reports the problem inside the JSON, with an empty
  // children list.
  const auto missing = box.run("nexil-accel", {"niri-keybinds", (box.root / "none.kdl").string()});
  EXPECT_EQ(missing.status, 0);
  EXPECT_EQ(missing.out, "{\"children\":[],\"error\":\"Config not found: " + (box.root / "none.kdl").string() + "\"}\n");
}

TEST(KeybindsE2E, HyprlandCheatsheetOfTheFixture) {
  testkit::Sandbox box;
  const auto r = box.run("nexil-accel", {"hyprland-keybinds", "--path", testkit::fixture("hypr/keybinds.conf").string()});
  ASSERT_EQ(r.status, 0) << r.err;
  const json doc = json::parse(r.out);
  std::vector<std::string> top;
  for (const auto& child : doc["children"]) top.push_back(child["name"]);
  // The vector comparison checks order as well as names, and keeps a section called Empty in the
  // list.
  EXPECT_EQ(top, (std::vector<std::string>{"Apps", "Windows", "Empty"}));
  EXPECT_EQ(doc["children"][0]["children"][0]["name"], "Screenshots");

  // No keybinds file in the home: the panel is told so.
  const auto none = box.run("nexil-accel", {"hyprland-keybinds"});
  EXPECT_EQ(none.status, 0);
  EXPECT_EQ(none.out, "\"error\"\n");

  // Without commas the value after the equals sign is a single field, hence "expected at least 3,
  // got 1" below. This run also covers the joined --path= spelling, where the first run passed the
  // path as a separate word.
  testkit::write_file(box.root / "broken.conf", "bind = SUPER Q exec kitty\n");
  const auto broken = box.run("nexil-accel", {"hyprland-keybinds", "--path=" + (box.root / "broken.conf").string()});
  EXPECT_EQ(broken.status, 1);
  EXPECT_EQ(broken.out, "");
  EXPECT_EQ(broken.err,
            "Traceback (most recent call last):\n  (nexil-accel)\n"
            "ValueError: not enough values to unpack (expected at least 3, got 1)\n");
}

}  // namespace
