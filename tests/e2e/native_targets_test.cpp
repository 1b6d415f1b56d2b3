// apply-targets-native, app-target-native and editor-target-native: the
// command contract, and which of them take the engine-wide lock.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/testkit/testkit.h"

namespace {

namespace fs = std::filesystem;
using testkit::Sandbox;

// Runs nexil-accel on a small shell tree inside a sandbox and checks exit status, messages and
// effects on disk. A made-up target is a manifest plus a module script that appends its own name
// to a log, and reading the log back tells which modules ran and in what order. The log only
// grows, so a test removes it before a run it wants to judge alone. The colors folder is the root
// handed to the commands, and the generated folder holds the lock, the palette and the recorded
// cover.
struct NativeTargets : ::testing::Test {
  Sandbox box;
  fs::path colors = box.root / "shell/defaults/colors";
  fs::path gen = box.state / "quickshell/user/generated";
  fs::path out = box.root / "out";

  void SetUp() override {
    fs::create_directories(colors / "targets");
    fs::create_directories(out);
  }

  void script(const std::string& name, const std::string& body = "", const fs::path& dir = {}) {
    fs::path base = dir.empty() ? colors : dir;
    // The name is logged before the body runs, so a failing module still leaves its trace:
    // script("aa", "exit 4\n") logs aa and then exits with 4.
    testkit::write_file(base / "modules" / (name + ".sh"),
                        "echo " + name + " >> '" + (out / "runs").string() + "'\n" + body);
    testkit::write_file(base / "targets" / (name + ".json"), R"({"module":")" + name + R"(.sh"})");
  }

  // No log yet means that no module has run, which reads as an empty string.
  std::string runs() const { return fs::exists(out / "runs") ? testkit::read_file(out / "runs") : ""; }

  testkit::Result accel(const std::vector<std::string>& args, testkit::RunOptions opts = {}) const {
    return box.run("nexil-accel", args, opts);
  }
};

// Wrong usage gives status 2 and prints nothing on either stream, unlike a refusal by a target,
// which gives 1 and a message.
TEST_F(NativeTargets, UsageCapabilityAndProbeLines) {
  std::string root = colors.string();
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out;
  } cases[] = {
      {{"apply-targets-native", "--capability"}, 0, "apply-targets-native-v1\n"},
      {{"apply-targets-native"}, 2, ""},
      {{"apply-targets-native", root}, 2, ""},
      {{"apply-targets-native", root, "all", "zed"}, 2, ""},
      {{"app-target-native", "--capability"}, 0, "app-target-native-v1\n"},
      {{"app-target-native", "--capability", "steam"}, 0, "app-target-native-v1\n"},
      {{"app-target-native", "--capability", "nosuch"}, 2, ""},
      {{"app-target-native", "--capability", "steam", "zed"}, 2, ""},
      {{"app-target-native", root, "zed", "extra"}, 2, ""},
      {{"editor-target-native", "--capability"}, 0, "editor-target-native-v1\n"},
      {{"editor-target-native"}, 2, ""},
      {{"editor-target-native", root}, 2, ""},
      {{"editor-target-native", root, "nosuch"}, 2, ""},
      {{"editor-target-native", root, "zed", "extra"}, 2, ""},
  };
  for (const auto& c : cases) {
    auto r = accel(c.args);
    EXPECT_EQ(r.status, c.status) << testing::PrintToString(c.args);
    EXPECT_EQ(r.out, c.out) << testing::PrintToString(c.args);
    EXPECT_EQ(r.err, "") << testing::PrintToString(c.args);
  }
  // Has to stand before the two calls below, which get past the usage check.
  EXPECT_FALSE(fs::exists(gen)) << "usage errors touch nothing";

  // With a word after it, --capability is no longer the question but is taken as the colors root,
  // and fails as one.
  auto as_root = accel({"apply-targets-native", "--capability", "x"});
  EXPECT_EQ(as_root.status, 1);
  EXPECT_EQ(as_root.err, "apply-targets: invalid colors payload\n");
  // One argument after cava is its cover; a second is refused by the target itself, hence status 1
  // and its message.
  auto two = accel({"editor-target-native", root, "cava", "a", "b"});
  EXPECT_EQ(two.status, 1);
  EXPECT_EQ(two.err, "cava: invalid app target arguments\n");
}

TEST_F(NativeTargets, ApplyTargetsRunsNamedManifestsInOrder) {
  script("zz");
  script("aa", "exit 4\n");
  // A module folder's manifest of the same name comes second and loses.
  script("zz", "", box.root / "shell/modules/extra/colors");
  // The zz script in the module folder logs the same name, so running both manifests would show as
  // two lines.
  std::string root = colors.string();

  // The unknown name is reported without stopping the run, and zz, though named twice, runs once.
  auto r = accel({"apply-targets-native", root, "nosuch", "zz", "zz"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "unknown theming target: nosuch\napply-targets: one or more theming targets failed\n");
  EXPECT_EQ(runs(), "zz\n");

  fs::remove(out / "runs");
  // Here aa goes first although zz was written first, and its failure does not keep zz from
  // running; it only turns the final status into 1.
  r = accel({"apply-targets-native", root, "all"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "theme target aa failed\napply-targets: one or more theming targets failed\n");
  EXPECT_EQ(runs(), "aa\nzz\n");

  // configKey gates are not consulted for a named target.
  testkit::write_file(colors / "targets/zz.json", R"({"module":"zz.sh","configKey":"off"})");
  testkit::write_file(box.config / "nexil/config.json", R"({"off":false})");
  fs::remove(out / "runs");
  EXPECT_EQ(accel({"apply-targets-native", root, "zz"}).status, 0);
  EXPECT_EQ(runs(), "zz\n");

  fs::remove_all(colors / "targets");
  fs::create_directories(colors / "targets");
  r = accel({"apply-targets-native", root, "all"});
  EXPECT_EQ(r.status, 0) << r.err;
}

// Holds applycolor.lock from this test process.
struct HeldLock {
  // The lock lasts as long as this descriptor is open, so closing it in the destructor releases
  // it. O_CLOEXEC keeps started commands from inheriting it, as an inherited copy would hold the
  // lock on.
  int fd;
  explicit HeldLock(const fs::path& path) {
    fs::create_directories(path.parent_path());
    fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    // EXPECT and not ASSERT, because a fatal assertion returns from the function and is not
    // allowed in a constructor.
    EXPECT_EQ(::flock(fd, LOCK_EX), 0);
  }
  ~HeldLock() { ::close(fd); }
};

TEST_F(NativeTargets, OnlyTheEngineWideCommandsWaitForApplycolorLock) {
  script("zz");
  std::string root = colors.string();
  {
    // Held until the end of this block, so the same command can succeed right after it.
    HeldLock held(gen / "applycolor.lock");
    testkit::RunOptions brief;
    // Running into this limit is the sign of waiting for the lock.
    brief.timeout = std::chrono::milliseconds(1500);
    auto waits = accel({"apply-targets-native", root, "zz"}, brief);
    EXPECT_TRUE(waits.timed_out);
    // An empty cover is still a cover argument, and that is enough to make the command wait.
    auto cover = accel({"editor-target-native", root, "cava", ""}, brief);
    EXPECT_TRUE(cover.timed_out);
    // A single target without a cover takes only its own lock.
    auto chrome = accel({"editor-target-native", root, "chrome"}, brief);
    EXPECT_FALSE(chrome.timed_out);
  }
  // The run that timed out must have been stopped by the lock before it started any module.
  EXPECT_EQ(runs(), "");
  EXPECT_EQ(accel({"apply-targets-native", root, "zz"}).status, 0);
  EXPECT_EQ(runs(), "zz\n");
}

TEST_F(NativeTargets, ACoverUpdateRecordsTheCoverOnce) {
  std::string root = colors.string();
  fs::path cover = gen / "cava-active-cover.path";
  accel({"editor-target-native", root, "cava", "/x/cover.png"});
  ASSERT_EQ(testkit::read_file(cover), "/x/cover.png\n");
  struct stat before{}, after{};
  ::stat(cover.c_str(), &before);
  // The same cover again must leave the file alone: replacing it by a newly written one would give
  // another inode.
  accel({"editor-target-native", root, "cava", "/x/cover.png"});
  // An empty cover does not erase the recorded one.
  accel({"editor-target-native", root, "cava", ""});
  ::stat(cover.c_str(), &after);
  EXPECT_EQ(before.st_ino, after.st_ino);
  EXPECT_EQ(testkit::read_file(cover), "/x/cover.png\n");
}

TEST_F(NativeTargets, SpotifyTakesTheRequestedThemeThroughSpicetify) {
  // Each template carries its own name and a placeholder, so the results show which template they
  // came from and whether it was filled in.
  for (const char* name : {"spotify-tui-finish.css", "spotify-finish.css", "spotify-bridge.css", "spotify-playback.css",
                           "spotify-tui-colors.css", "spotify-tui-overrides.css", "spotify-colors.ini",
                           "spotify-tui-colors.ini"})
    testkit::write_file(colors / "templates" / name, std::string("/* ") + name + " #${hex_primary} */\n");
  // With this palette "#${hex_primary}" becomes "#336699" wherever a template is rendered.
  testkit::write_file(gen / "app-palette.json", R"({"primary": "#336699"})");
  testkit::FakeProgram spicetify = box.fake("spicetify");
  // Finds the file named after -o and writes a fixed text there, so the test needs no network.
  testkit::write_file(box.bin / "curl",
                      "#!/bin/sh\nwhile [ $# -gt 1 ]; do [ \"$1\" = -o ] && out=\"$2\"; shift; done\n"
                      "printf '/* text */\\n' > \"$out\"\n",
                      fs::perms(0755));
  auto r = accel({"app-target-native", colors.string(), "spicetify", "--theme", "NexilTUI"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<std::vector<std::string>> argv;
  for (const auto& call : spicetify.calls()) argv.push_back(call.argv);
  using V = std::vector<std::string>;
  // The full list in order: the theme has to be configured before it is applied.
  EXPECT_EQ(argv, (std::vector<V>{{"spicetify", "-c"},
                                  {"spicetify", "config", "inject_css", "1", "replace_colors", "1", "current_theme",
                                   "NexilTUI", "color_scheme", "matugen"},
                                  {"spicetify", "-n", "apply"}}));
  fs::path themes = box.config / "spicetify/Themes";
  // Both themes are written, each from its own colors template, although only NexilTUI was
  // requested and made current.
  EXPECT_EQ(testkit::read_file(themes / "Nexil/color.ini"), "/* spotify-colors.ini #336699 */\n");
  EXPECT_EQ(testkit::read_file(themes / "NexilTUI/color.ini"), "/* spotify-tui-colors.ini #336699 */\n");
  EXPECT_NE(testkit::read_file(themes / "NexilTUI/user.css").find("/* text */"), std::string::npos);
  EXPECT_NE(testkit::read_file(themes / "Nexil/user.css").find("/* spotify-finish.css #${hex_primary} */"),
            std::string::npos)
      << "the finish file is taken as it is";

  // --theme without a value is refused by the target, so status 1 with a message and not the
  // silent 2.
  r = accel({"app-target-native", colors.string(), "spicetify", "--theme"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("invalid Spicetify arguments"), std::string::npos) << r.err;
}

}  // namespace
