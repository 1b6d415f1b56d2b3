#include "accel/theming/app_theming/manifests.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/testkit/testkit.h"

namespace accel::app_theming {
namespace {

namespace fs = std::filesystem;


// A shell with a colours tree at <shell>/<tree>/colors.
struct Shell {
  testkit::Sandbox box;
  testkit::ScopedEnv env;
  fs::path colors;
  explicit Shell(const std::string& tree) {
    colors = box.root / "shell" / tree / "colors";
    fs::create_directories(colors / "targets");
    fs::create_directories(colors / "modules");
    env.set("NEXIL_APP_TARGETS_LEGACY", nullptr);
  }
  std::string manifest(const std::string& name, const std::string& text) {
    testkit::write_file(colors / "targets" / name, text);
    return (colors / "targets" / name).string();
  }
  Result<Module> resolve(const std::string& path) {
    return resolve_manifest(colors.string(), path, *config(path));
  }
};

constexpr const char* kFirefox = R"({"id":"firefox","native":"firefox","module":"45-firefox.sh"})";

TEST(TargetManifests, NativeOrScriptByTreeAndLegacySwitch) {
  for (const char* tree : {"scripts", "defaults"}) {
    Shell s(tree);
    testkit::write_file(s.colors / "modules/45-firefox.sh", "exit 0\n");
    std::string m = s.manifest("firefox.json", kFirefox);
    auto native = s.resolve(m);
    ASSERT_TRUE(native) << native.error().text;
    EXPECT_EQ(native->target, targets::Target::Firefox) << tree;
    EXPECT_EQ(native->path, m);

    s.env.set("NEXIL_APP_TARGETS_LEGACY", "1");
    auto legacy = s.resolve(m);
    ASSERT_TRUE(legacy);
    if (std::string(tree) == "defaults") {
      EXPECT_EQ(legacy->target, targets::Target::Firefox);  // the switch does not reach a defaults tree
    } else {
      EXPECT_EQ(legacy->target, std::nullopt);
      EXPECT_EQ(legacy->path, (s.colors / "modules/45-firefox.sh").string());
    }
  }
}

TEST(TargetManifests, WhatFallsBackToAScriptOrFails) {
  Shell s("scripts");
  testkit::write_file(s.colors / "modules/real.sh", "exit 0\n");
  testkit::write_file(s.colors / "modules/40-chrome.sh", "exit 0\n");
  testkit::write_file(s.colors / "modules/x.sh", "exit 0\n");
  fs::create_symlink(s.colors / "modules/real.sh", s.colors / "modules/45-firefox.sh");
  struct Case {
    std::string file, text, script, error;
  } cases[] = {
      // A legacy script that is a link means no native target.
      {"firefox.json", kFirefox, "45-firefox.sh", ""},
      // The id must be the target's name exactly.
      {"chrome.json", R"({"id":"Chrome","native":"chrome","module":"40-chrome.sh"})", "40-chrome.sh", ""},
      // A native name under another file name is no native manifest.
      {"other.json", R"({"id":"chrome","native":"chrome","module":"40-chrome.sh"})", "40-chrome.sh", ""},
      {"a.json", R"({"module":"x.sh"})", "x.sh", ""},
      {"b.json", R"({"module":"../x.sh"})", "", "invalid module name"},
      {"c.json", R"({"module":""})", "", "invalid module name"},
      {"d.json", R"({"module":".."})", "", "invalid module name"},
      {"e.json", R"({"label":"no module"})", "", "invalid module name"},
      {"f.json", R"({"module":7})", "", "invalid module name"},
      {"g.json", R"({"module":"gone.sh"})", "", "missing module \"" + (s.colors / "modules/gone.sh").string() + "\""},
  };
  for (const auto& c : cases) {
    auto m = s.resolve(s.manifest(c.file, c.text));
    if (c.error.empty()) {
      ASSERT_TRUE(m) << c.file << ": " << m.error().text;
      EXPECT_EQ(m->target, std::nullopt) << c.file;
      EXPECT_EQ(m->path, (s.colors / "modules" / c.script).string()) << c.file;
    } else {
      ASSERT_FALSE(m) << c.file;
      EXPECT_EQ(m.error().text, c.error) << c.file;
    }
  }
  // A null manifest (a file that vanished) has no module either.
  EXPECT_EQ(resolve_manifest(s.colors.string(), (s.colors / "targets/z.json").string(), Json()).error().text,
            "invalid module name");
}

TEST(TargetManifests, AModuleFolderNeverDeclaresANativeTarget) {
  Shell s("defaults");
  fs::path own = s.box.root / "shell/modules/extra/colors";
  testkit::write_file(own / "targets/chrome.json", R"({"id":"chrome","native":"chrome","module":"40-chrome.sh"})");
  testkit::write_file(own / "modules/40-chrome.sh", "exit 0\n");
  std::string path = (own / "targets/chrome.json").string();
  auto m = resolve_manifest(s.colors.string(), path, *config(path));
  ASSERT_TRUE(m) << m.error().text;
  EXPECT_EQ(m->target, std::nullopt);
  EXPECT_EQ(m->path, (own / "modules/40-chrome.sh").string());
}

TEST(TargetManifests, ListingKeepsVisibleJsonFilesInOrder) {
  Shell s("defaults");
  s.manifest("b.json", "{}");
  s.manifest("a.json", "{}");
  s.manifest(".hidden.json", "{}");
  s.manifest("notes.txt", "{}");
  s.manifest("a.JSON", "{}");
  s.manifest(".json", "{}");
  fs::create_directories(s.colors / "targets/d.json");
  fs::create_symlink(s.colors / "targets/a.json", s.colors / "targets/c.json");
  fs::path modules = s.box.root / "shell/modules";
  testkit::write_file(modules / "m1/colors/targets/a.json", "{}");
  testkit::write_file(modules / ".m0/colors/targets/a.json", "{}");
  fs::create_directories(modules / "m2");

  testkit::ScopedEnv env;
  env.set("HOME", s.box.home.c_str());
  auto paths = Paths::create(s.colors.string());
  ASSERT_TRUE(paths);
  std::vector<std::string> want = {
      (s.colors / "targets/a.json").string(),
      (s.colors / "targets/b.json").string(),
      (s.colors / "targets/c.json").string(),
      (modules / "m1/colors/targets/a.json").string(),
  };
  EXPECT_EQ(manifests(*paths), want);
}

TEST(TargetManifests, KelboNeedsItsSocketEvenWithTheProgram) {
  Shell s("defaults");
  s.box.fake("kelbo");
  testkit::ScopedEnv env;
  env.set("HOME", s.box.home.c_str());
  env.set("PATH", s.box.env.at("PATH").c_str());
  env.set("KELBO_SOCKET", nullptr);
  auto paths = Paths::create(s.colors.string());
  ASSERT_TRUE(paths);
  EXPECT_FALSE(targets::installed(targets::Target::Kelbo, *paths));
  env.set("KELBO_SOCKET", "/run/kelbo.sock");
  EXPECT_TRUE(targets::installed(targets::Target::Kelbo, *paths));
}

TEST(TargetTable, NamesScriptsAndLocksLookUpBothWays) {
  for (auto t : targets::all()) {
    EXPECT_EQ(targets::by_name(targets::name(t)), t);
    EXPECT_EQ(targets::by_legacy_script(targets::properties(t).legacy_script), t);
  }
  EXPECT_EQ(targets::properties(targets::Target::GtkKde).lock_file, "app-theme.lock");
  EXPECT_EQ(targets::properties(targets::Target::Spicetify).wait_seconds, 180u);
  EXPECT_EQ(targets::manifest(targets::Target::PearDesktop, "/s/colors"), "/s/colors/targets/pear-desktop.json");
  EXPECT_EQ(targets::by_name("Chrome"), std::nullopt);
}

}  // namespace
}  // namespace accel::app_theming
