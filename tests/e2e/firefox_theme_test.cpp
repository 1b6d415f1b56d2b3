// firefox-theme-native through the built accelerator: the managed colour
// block in a profile's user.js, the command's refusals.
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <ctime>
#include <filesystem>

#include "tests/testkit/testkit.h"

namespace {

namespace fs = std::filesystem;

// Runs the built nexil-accel command inside a sandboxed home and judges it by exit status, output
// and the files it leaves behind. The fixture lays out a colours directory and a Firefox profile;
// a test adds a palette or a configuration, runs the command, then reads user.js, the log and the
// profile directory. Several tests run the command again on the same files, because what a later
// run leaves alone or cleans up matters as much as the first write.
struct FirefoxCommand : ::testing::Test {
  testkit::Sandbox box;
  fs::path colors = box.root / "shell/defaults/colors";
  // SetUp does not create this directory, so a test can tell whether the command made it.
  fs::path gen = box.state / "quickshell/user/generated";
  fs::path profile = box.home / ".mozilla/firefox/abc.default";
  void SetUp() override {
    fs::create_directories(colors / "targets");
    fs::create_directories(profile);
    // IsRelative=1 makes Path relative to the directory holding profiles.ini, so it resolves to
    // the profile made above.
    testkit::write_file(box.home / ".mozilla/firefox/profiles.ini", "[Profile0]\nName=default\nIsRelative=1\nPath=abc.default\n");
  }
  testkit::Result run(std::vector<std::string> args) {
    args.insert(args.begin(), "firefox-theme-native");
    return box.run("nexil-accel", args);
  }
};

TEST_F(FirefoxCommand, RefusalsAndTheCapability) {
  // No argument and one too many: a wrong count exits 2 in silence, unlike the failures below,
  // which exit 1 with a message.
  for (std::vector<std::string> args : std::vector<std::vector<std::string>>{{}, {colors.string(), "x"}}) {
    auto r = run(args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out + r.err, "");
  }
  auto r = run({"--capability"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "firefox-theme-native-v1\n");
  // Asking for the capability must leave no trace on disk.
  EXPECT_FALSE(fs::exists(gen));
  r = run({"relative/colors"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "firefox-theme: invalid colors payload\n");
  testkit::write_file(box.config / "nexil/config.json", "{ broken");
  r = run({colors.string()});
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(r.err.starts_with("firefox-theme: ")) << r.err;
  EXPECT_TRUE(fs::exists(gen)) << "made before the configuration is read";
}

TEST_F(FirefoxCommand, TheBlockWrittenOnceThenBlanked) {
  testkit::write_file(gen / "app-palette.json",
                      R"({"app_headerbar_bg":"#2b2930","app_surface_popup":"#141218","app_foreground":"#e6e0e9",)"
                      R"("app_subtext":"#cac4d0","app_on_surface_popup":"#e6e1e9","app_selection":"#4a4458",)"
                      R"("app_on_selection":"#e8def8","app_accent":"#d0bcff","app_border_subtle":"#49454f","app_on_accent":"#381e72"})");
  testkit::write_file(profile / "user.js", "user_pref(\"browser.x\", true);\n");
  auto r = run({colors.string()});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out + r.err, "");
  std::string text = testkit::read_file(profile / "user.js");
  EXPECT_TRUE(text.starts_with("user_pref(\"browser.x\", true);\n// nexil colours: begin")) << text;
  // This colour appears nowhere in the palette above: it is computed, so a change to the
  // derivation shows up here.
  EXPECT_NE(text.find("user_pref(\"ui.-moz-dialog\", \"#06030b\");\n"), std::string::npos);
  EXPECT_TRUE(text.ends_with("// nexil colours: end\n"));
  // Counts the user's own line as well as the block, so adding or dropping a preference changes
  // it.
  EXPECT_EQ(testkit::split_lines(text).size(), 46u);
  const std::string log = testkit::read_file(gen / "theming_modules.log");
  EXPECT_EQ(log, "[applycolor-native] firefox: wrote \"" + (profile / "user.js").string() + "\"\n");

  // The same inputs again: an unchanged log shows that no second write was reported.
  r = run({colors.string()});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(testkit::read_file(gen / "theming_modules.log"), log);

  testkit::write_file(box.config / "nexil/config.json", R"({"appearance":{"wallpaperTheming":{"enableFirefox":false}}})");
  r = run({colors.string()});
  EXPECT_EQ(r.status, 0) << r.err;
  // Turning Firefox off keeps the preference in the block with an empty value instead of removing
  // its line.
  EXPECT_NE(testkit::read_file(profile / "user.js").find("user_pref(\"ui.-moz-dialog\", \"\");\n"), std::string::npos);
}

// A run killed with its temporary written leaves a whole copy of user.js
// beside it; the next run removes it, and such copies of any run that is
// gone, but not one of a run that still lives.
TEST_F(FirefoxCommand, ARunKilledDuringItsWriteLeavesNothingForLong) {
  testkit::write_file(gen / "app-palette.json",
                      R"({"app_headerbar_bg":"#2b2930","app_surface_popup":"#141218","app_foreground":"#e6e0e9",)"
                      R"("app_subtext":"#cac4d0","app_on_surface_popup":"#e6e1e9","app_selection":"#4a4458",)"
                      R"("app_on_selection":"#e8def8","app_accent":"#d0bcff","app_border_subtle":"#49454f","app_on_accent":"#381e72"})");
  const std::string mine = "user_pref(\"browser.x\", true);\n";
  testkit::write_file(profile / "user.js", mine);
  testkit::RunOptions killed;
  killed.env["NEXIL_TEST_FAULT"] = "firefox_user_js:1";
  auto r = box.run("nexil-accel", {"firefox-theme-native", colors.string()}, killed);
  // Fatal on failure, because everything below depends on the file the killed run leaves.
  ASSERT_EQ(r.signal, SIGKILL) << r.status << r.err;
  auto temporaries = [&] {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(profile))
      if (e.path().filename().string().starts_with(".theme-")) out.push_back(e.path().filename().string());
    // Directory iteration has no fixed order, so sorting is what makes the list comparable.
    std::sort(out.begin(), out.end());
    return out;
  };
  ASSERT_EQ(temporaries().size(), 1u);
  // The kill lands before user.js is replaced, so the user's text is intact.
  EXPECT_EQ(testkit::read_file(profile / "user.js"), mine);

  // Another run's, of a process that is gone; one of this test, alive; and
  // one named by this test's pid from before it started, which a process
  // gone since left (pids are reused).
  const pid_t gone = ::fork();
  // _exit keeps the child from running the exit handlers and flushing the buffers it inherited
  // from the test. The parent then reaps it, as an unreaped child would still hold its pid.
  if (gone == 0) ::_exit(0);
  ::waitpid(gone, nullptr, 0);
  // The name carries the writer's pid, then a time in nanoseconds since the epoch.
  testkit::write_file(profile / (".theme-" + std::to_string(gone) + "-1767225600000000000"), mine);
  struct timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  // Stamped now, hence after this process started, which marks the file as belonging to a living
  // run.
  const std::string live =
      ".theme-" + std::to_string(::getpid()) + "-" + std::to_string(now.tv_sec * 1'000'000'000LL + now.tv_nsec);
  testkit::write_file(profile / live, mine);
  // Same pid as the live file but an older stamp, so a check of the pid alone would wrongly keep
  // it.
  testkit::write_file(profile / (".theme-" + std::to_string(::getpid()) + "-1767225600000000000"), mine);
  // Shares the prefix but has no pid or time, so it must survive.
  testkit::write_file(profile / ".theme-notes", "the user's own");

  r = run({colors.string()});
  ASSERT_EQ(r.status, 0) << r.err;
  // Five files went in and two remain. Digits sort before letters, which puts the live name first.
  EXPECT_EQ(temporaries(), (std::vector<std::string>{live, ".theme-notes"}));
  EXPECT_NE(testkit::read_file(profile / "user.js").find("// nexil colours: begin"), std::string::npos);

  // With nothing left to write, a run still clears what a killed one left.
  ASSERT_EQ(box.run("nexil-accel", {"firefox-theme-native", colors.string()}, killed).signal, 0)
      << "nothing to write: no temporary, no kill";
  // A new leftover is needed here, since the earlier run already removed the others.
  testkit::write_file(profile / (".theme-" + std::to_string(gone) + "-1767225600000000001"), mine);
  ASSERT_EQ(run({colors.string()}).status, 0);
  EXPECT_EQ(temporaries(), (std::vector<std::string>{live, ".theme-notes"}));
}

}  // namespace
