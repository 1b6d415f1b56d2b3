#include "accel/app_theming/editor_targets.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/testkit/testkit.h"

namespace accel {
namespace {

namespace fs = std::filesystem;
using app_theming::Json;

TEST(TargetSwitches, ReadTheSwitchOrItsDefault) {
  struct Case {
    std::string config, key;
    bool fallback;
    std::optional<bool> want;  // none: "invalid boolean <key>"
  } cases[] = {
      {"null", "enableTerminal", true, true},
      {R"({"appearance":"dark"})", "enableZed", true, true},
      {R"({"appearance":{"wallpaperTheming":{"enableTerminal":null}}})", "enableTerminal", true, true},
      {R"({"appearance":{"wallpaperTheming":{"enableTerminal":false}}})", "enableTerminal", true, false},
      {R"({"appearance":{"wallpaperTheming":{"enableNeovim":true}}})", "enableNeovim", false, true},
      {R"({"appearance":{"wallpaperTheming":{"enableTerminal":0}}})", "enableTerminal", true, std::nullopt},
      {R"({"appearance":{"wallpaperTheming":{"enableTerminal":"false"}}})", "enableTerminal", true, std::nullopt},
      // The key is not escaped: a slash goes one level deeper.
      {R"({"appearance":{"wallpaperTheming":{"terminals":{"kitty":false}}}})", "terminals/kitty", true, false},
  };
  for (const auto& c : cases) {
    auto r = editor_targets::toggle(*publication::parse(c.config), c.key, c.fallback);
    if (c.want) {
      ASSERT_TRUE(r) << c.config;
      EXPECT_EQ(*r, *c.want) << c.config;
    } else {
      ASSERT_FALSE(r) << c.config;
      EXPECT_EQ(r.error().text, "invalid boolean " + c.key);
    }
  }
}

TEST(TargetSwitches, InputReadiness) {
  testkit::Sandbox box;
  testkit::write_file(box.root / "full", "x");
  testkit::write_file(box.root / "empty", "");
  fs::create_symlink(box.root / "full", box.root / "link");
  fs::create_symlink(box.root / "gone", box.root / "dangling");
  fs::create_directories(box.root / "dir");
  struct Case {
    std::string name;
    bool non_empty, want;
  } cases[] = {
      {"full", true, true},     {"empty", false, true}, {"empty", true, false},
      {"link", true, true},     {"dangling", true, false}, {"missing", false, false},
  };
  for (const auto& c : cases) {
    auto r = editor_targets::file_ready((box.root / c.name).string(), c.non_empty);
    ASSERT_TRUE(r) << c.name;
    EXPECT_EQ(*r, c.want) << c.name;
  }
  auto dir = editor_targets::file_ready((box.root / "dir").string(), false);
  ASSERT_FALSE(dir);
  EXPECT_EQ(dir.error().text, "nonregular input \"" + (box.root / "dir").string() + "\"");
  EXPECT_EQ(editor_targets::path_str("/a/\xff").error().text, "non-UTF-8 generator input path");
}

TEST(TargetSwitches, ManagedMarkerStartsALine) {
  testkit::Sandbox box;
  const std::string marker = "# nexil \u2014 Umbriel configuration";
  testkit::write_file(box.root / "own", "x = 1\r\n" + marker + " (do not edit)\r\n");
  testkit::write_file(box.root / "inner", "  " + marker + "\n");
  testkit::write_file(box.root / "bad", marker + "\n\xff");
  EXPECT_TRUE(compositor_targets::managed((box.root / "own").string(), marker));
  EXPECT_FALSE(compositor_targets::managed((box.root / "inner").string(), marker));
  EXPECT_FALSE(compositor_targets::managed((box.root / "bad").string(), marker));
  EXPECT_FALSE(compositor_targets::managed((box.root / "missing").string(), marker));
}

}  // namespace
}  // namespace accel
