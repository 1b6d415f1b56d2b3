#include "accel/theming/app_theming/paths.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "base/xdg.h"
#include "tests/testkit/testkit.h"

namespace accel::app_theming {
namespace {

namespace fs = std::filesystem;

// A sandbox whose HOME and XDG directories are this process's for the test.
struct Env {
  testkit::Sandbox box;
  testkit::ScopedEnv env;
  Env() {
    for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_RUNTIME_DIR"})
      env.set(name, box.env.at(name).c_str());
  }
  fs::path colors(const std::string& rel = "shell/defaults/colors") {
    fs::path p = box.root / rel;
    fs::create_directories(p / "targets");
    return p;
  }
};

TEST(ThemingPaths, AreBuiltFromTheColorsRootAndTheEnvironment) {
  Env e;
  fs::path colors = e.colors();
  auto p = Paths::create(colors.string());
  ASSERT_TRUE(p) << p.error().text;
  EXPECT_EQ(p->colors, colors.string());
  EXPECT_EQ(p->modules, (e.box.root / "shell/modules").string());
  EXPECT_EQ(p->home, e.box.home.string());
  EXPECT_EQ(p->config, e.box.config.string());
  EXPECT_EQ(p->data, e.box.data.string());
  EXPECT_EQ(p->generated, (e.box.state / "quickshell/user/generated").string());
  EXPECT_EQ(p->config_file, (e.box.config / "nexil/config.json").string());

  // Trailing slashes and "." components do not count as levels.
  auto q = Paths::create(colors.string() + "/./");
  ASSERT_TRUE(q) << q.error().text;
  EXPECT_EQ(q->modules, (e.box.root / "shell/modules").string());

  e.env.set("XDG_STATE_HOME", "");
  e.env.set("XDG_CONFIG_HOME", "");
  auto r = Paths::create(colors.string());
  ASSERT_TRUE(r);
  EXPECT_EQ(r->generated, (e.box.home / ".local/state/quickshell/user/generated").string());
  EXPECT_EQ(r->config, (e.box.home / ".config").string());
  EXPECT_EQ(r->config_file, (e.box.home / ".config/nexil/config.json").string());
}

TEST(ThemingPaths, TheSettingsFileOfTheOlderDirectoryName) {
  struct Case {
    const char* what;
    bool real_legacy, link_legacy, own;
    const char* want;  // below XDG_CONFIG_HOME
  } cases[] = {
      {"only a real vivid-lattice", true, false, false, "vivid-lattice/config.json"},
      {"a vivid-lattice link and no nexil", false, true, false, "vivid-lattice/config.json"},
      {"a vivid-lattice link beside nexil", false, true, true, "nexil/config.json"},
  };
  for (const auto& c : cases) {
    Env e;
    if (c.real_legacy) fs::create_directories(e.box.config / "vivid-lattice");
    if (c.link_legacy) {
      fs::create_directories(e.box.root / "elsewhere");
      fs::create_symlink(e.box.root / "elsewhere", e.box.config / "vivid-lattice");
    }
    if (c.own) fs::create_directories(e.box.config / "nexil");
    auto p = Paths::create(e.colors().string());
    ASSERT_TRUE(p) << p.error().text;
    EXPECT_EQ(p->config_file, (e.box.config / c.want).string()) << c.what;
  }
}

TEST(ThemingPaths, RefuseWhatIsNoColourPayload) {
  Env e;
  fs::path good = e.colors();
  fs::create_directories(e.box.root / "t/x/plain");
  testkit::write_file(e.box.root / "t/x/plain/targets", "not a directory");
  fs::create_directories(e.box.root / "t/x/script");
  testkit::write_file(e.box.root / "t/x/script/applycolor.sh", "#!/bin/sh\n");
  fs::path was = fs::current_path();
  fs::current_path(e.box.root / "shell/defaults");
  struct Case {
    std::string root, error;
  } cases[] = {
      {"", "invalid colors payload"},
      {"colors", "invalid colors payload"},  // relative, though it exists here
      {(e.box.root / "t/x/plain").string(), "invalid colors payload"},
      {(e.box.root / "missing").string(), "invalid colors payload"},
      {(e.box.root / "t/x/script").string(), ""},
  };
  for (const auto& c : cases) {
    auto p = Paths::create(c.root);
    if (c.error.empty()) {
      EXPECT_TRUE(p) << c.root;
    } else {
      ASSERT_FALSE(p) << c.root;
      EXPECT_EQ(p.error().text, c.error) << c.root;
    }
  }
  fs::current_path(was);
  // Without HOME the password database's home is the home; without that
  // there is none and nothing is made.
  e.env.set("HOME", nullptr);
  e.env.set("NEXIL_TEST_PASSWORD_HOME", "/pw");
  auto p = Paths::create(good.string());
  ASSERT_TRUE(p);
  EXPECT_EQ(p->home, "/pw");
  e.env.set("NEXIL_TEST_PASSWORD_HOME", "");
  EXPECT_THROW((void)Paths::create(good.string()), base::NoHome);
}

TEST(ThemingPaths, PathsAreTakenByComponents) {
  // A colors root right under "/" has "/" as its parent, which has none:
  // that is what "missing shell root" stands for.
  EXPECT_EQ(parent("/colors"), std::optional<std::string>("/"));
  EXPECT_EQ(parent("/"), std::nullopt);
  EXPECT_EQ(parent("/x/y/colors/"), std::optional<std::string>("/x/y"));
  EXPECT_EQ(parent("/x/./y"), std::optional<std::string>("/x"));
  EXPECT_TRUE(same_path("/a//b/", "/a/b"));
  EXPECT_FALSE(same_path("a/b", "/a/b"));
  EXPECT_EQ(join("/a", "/b"), "/b");
  EXPECT_TRUE(is_defaults_tree("/s/defaults/colors"));
  EXPECT_FALSE(is_defaults_tree("/s/scripts/colors"));
}

TEST(ThemingPaths, ConfigReadsStrictJsonAndOnlyAbsenceIsNull) {
  Env e;
  fs::path f = e.box.root / "c.json";
  auto missing = config(f.string());
  ASSERT_TRUE(missing);
  EXPECT_TRUE(missing->is_null());
  testkit::write_file(f, "  \n");
  EXPECT_FALSE(config(f.string()));
  testkit::write_file(f, R"({"b": 1, "a": [true]})");
  auto v = config(f.string());
  ASSERT_TRUE(v);
  EXPECT_EQ(jsonvalue::compact(*v), R"({"a":[true],"b":1})");
  testkit::write_file(f, "{\"a\": 1,}");
  auto bad = config(f.string());
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().text.find("line 1 column"), std::string::npos) << bad.error().text;
}

TEST(ThemingPaths, AtomicWriteKeepsModesAndRefusesLinks) {
  Env e;
  fs::path dir = e.box.root / "out";
  fs::create_directories(dir);
  mode_t old = ::umask(077);
  ASSERT_TRUE(atomic_write((dir / "new").string(), "x"));
  ::umask(old);
  EXPECT_EQ(fs::status(dir / "new").permissions(), fs::perms(0644));

  testkit::write_file(dir / "private", "old", fs::perms(0600));
  ASSERT_TRUE(atomic_write((dir / "private").string(), "new"));
  EXPECT_EQ(testkit::read_file(dir / "private"), "new");
  EXPECT_EQ(fs::status(dir / "private").permissions(), fs::perms(0600));

  fs::create_symlink(dir / "private", dir / "link");
  auto r = atomic_write((dir / "link").string(), "through");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "refusing nonregular theme output");
  EXPECT_TRUE(fs::is_symlink(dir / "link"));
  EXPECT_EQ(testkit::read_file(dir / "private"), "new");
  EXPECT_EQ(atomic_write("/", "x").error().text, "missing parent");

  auto no_dir = atomic_write((dir / "absent/file").string(), "x");
  ASSERT_FALSE(no_dir);
  for (const auto& entry : fs::directory_iterator(dir))
    EXPECT_FALSE(entry.path().filename().string().starts_with(".theme-")) << entry.path();
}

TEST(ThemingPaths, LogAppendsLinesAndLosesThemQuietly) {
  Env e;
  fs::path dir = e.box.root / "gen";
  fs::create_directories(dir);
  log(dir.string(), "one");
  log(dir.string(), "two");
  EXPECT_EQ(testkit::read_file(dir / "theming_modules.log"), "[applycolor-native] one\n[applycolor-native] two\n");
  log((e.box.root / "missing").string(), "lost");  // nothing to check but that it returns
  EXPECT_FALSE(fs::exists(e.box.root / "missing"));
}

TEST(ThemingPaths, EntriesAreSortedByBytes) {
  Env e;
  fs::path dir = e.box.root / "d";
  for (const char* n : {"b", "B", "a.sh", "_"}) testkit::write_file(dir / n, "");
  std::vector<std::string> want;
  for (const char* n : {"B", "_", "a.sh", "b"}) want.push_back((dir / n).string());
  EXPECT_EQ(entries(dir.string()), want);
  EXPECT_TRUE(entries((dir / "none").string()).empty());
}

}  // namespace
}  // namespace accel::app_theming
