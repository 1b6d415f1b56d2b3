/*
 * Runs publish_material_locked on a sandbox with one template, a configuration and a colors.json
 * that starts as "old". Each outcome is read from the return value and from whether colors.json
 * was replaced, and in the automatic cases also from the rendered template, so a half-done
 * publication would show.
 */
#include "accel/palette/publication/material_publish.h"

#include <gtest/gtest.h>

#include "tests/testkit/testkit.h"

namespace accel::publication {
namespace {

namespace fs = std::filesystem;

// The wallpaper switch's call: the theme in the configuration, read after
// the generation, decides whether anything is written.
TEST(PublishMaterialLocked, PublishesOnlyWhileTheThemeIsAutomatic) {
  testkit::Sandbox box;
  testkit::ScopedEnv env;
  env.set("HOME", box.home.c_str());
  const fs::path gen = box.root / "gen";
  const fs::path config = box.root / "config.json";
  const fs::path tpl = box.root / "templates";
  const fs::path rendered = box.root / "out" / "t.txt";
  testkit::write_file(tpl / "templates" / "t.txt", "{{colors.primary.default.hex}}\n");
  testkit::write_file(tpl / "templates.json",
                      R"({"templates": [{"input": "t.txt", "output": ")" + rendered.string() + "\"}]}");
  fs::create_directories(gen);
  testkit::write_file(gen / "colors.json", "old");
  const std::vector<std::string> options{"--color", "#6750A4"};

  // Only a string other than "auto" stops the publication. The number 5 and a missing theme both
  // count as automatic.
  const std::pair<std::string, bool> cases[] = {
      {R"({"appearance": {"theme": "nord"}})", false},
      {R"({"appearance": {"theme": "auto"}})", true},
      {R"({"appearance": {"theme": 5}})", true},
      {R"({"appearance": {}})", true},
  };
  for (const auto& [text, published] : cases) {
    SCOPED_TRACE(text);
    testkit::write_file(config, text);
    // Both outputs are reset, or files from an earlier published case would hide a refusal in a
    // later one.
    fs::remove(rendered);
    testkit::write_file(gen / "colors.json", "old");
    auto r = publish_material_locked(gen.string(), tpl.string(), false, options, true, config.string());
    ASSERT_TRUE(r) << r.error().text;
    EXPECT_EQ(*r, published);
    EXPECT_EQ(testkit::read_file(gen / "colors.json") != "old", published);
    EXPECT_EQ(fs::exists(rendered), published);
  }
  // Without auto_only the configuration is not read at all.
  testkit::write_file(config, "not json");
  testkit::write_file(gen / "colors.json", "old");
  auto r = publish_material_locked(gen.string(), "", false, options, false, config.string());
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_TRUE(*r);
  EXPECT_NE(testkit::read_file(gen / "colors.json"), "old");

  testkit::write_file(gen / "colors.json", "old");
  // The configuration still holds "not json": the reader takes the n as the start of null and
  // stops at the o, column 2. The error arrives after generation but before publication.
  auto bad = publish_material_locked(gen.string(), "", false, options, true, config.string());
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text, "expected ident at line 1 column 2");
  EXPECT_EQ(testkit::read_file(gen / "colors.json"), "old");
  // No stage may be left behind, whether the run published, declined or failed.
  for (const auto& e : fs::directory_iterator(gen)) {
    EXPECT_FALSE(e.path().filename().string().starts_with(".palette-stage-")) << e.path();
  }
}

}  // namespace
}  // namespace accel::publication
