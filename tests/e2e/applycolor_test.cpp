// applycolor-native as the shell runs it: a throw-away colours payload with
// bash colour modules, the generated palette files, and the theming log.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <optional>
#include <thread>

#include "tests/testkit/held_flock.h"
#include "tests/testkit/material.h"
#include "tests/testkit/testkit.h"

namespace {

namespace fs = std::filesystem;
using testkit::Sandbox;

struct Apply : ::testing::Test {
  Sandbox box;
  fs::path shell = box.root / "shell";
  fs::path colors = shell / "defaults/colors";
  fs::path gen = box.state / "quickshell/user/generated";
  fs::path config = box.config / "nexil/config.json";
  fs::path out = box.root / "out";

  void SetUp() override {
    fs::create_directories(colors / "targets");
    fs::create_directories(out);
    testkit::write_file(gen / "palette.json", "{\n  \"primary\": \"#112233\"\n}\n");
    // Application theming is on, but no GTK outputs are looked after in
    // most cases: the unchanged path then only logs.
    testkit::write_file(config, R"({"appearance":{"wallpaperTheming":{"enableAppsAndShell":false}}})");
  }

  // A colour module that records each run in out/<name>.runs.
  void module(const std::string& name, const std::string& body = "", const std::string& manifest = "") {
    testkit::write_file(colors / "modules" / (name + ".sh"),
                        "echo run >> '" + (out / (name + ".runs")).string() + "'\n" + body);
    testkit::write_file(colors / "targets" / (name + ".json"),
                        manifest.empty() ? R"({"id":")" + name + R"(","module":")" + name + R"(.sh"})" : manifest);
  }

  int runs(const std::string& name) const {
    fs::path p = out / (name + ".runs");
    return fs::exists(p) ? static_cast<int>(testkit::split_lines(testkit::read_file(p)).size()) : 0;
  }

  std::string log() const {
    fs::path p = gen / "theming_modules.log";
    return fs::exists(p) ? testkit::read_file(p) : "";
  }

  testkit::Result apply(const std::vector<std::string>& args = {}, testkit::RunOptions opts = {}) const {
    std::vector<std::string> all{"applycolor-native", colors.string()};
    all.insert(all.end(), args.begin(), args.end());
    for (const char* name : {"NEXIL_THEME_FORCE", "NEXIL_THEME_MAX_JOBS", "NEXIL_APP_TARGETS_LEGACY"})
      if (!opts.env.contains(name)) opts.env[name] = std::nullopt;
    return box.run("nexil-accel", all, opts);
  }
};

TEST_F(Apply, CommandContract) {
  module("10-a");
  struct Case {
    std::vector<std::string> args;
    bool with_root;
    int status;
    std::string out, err;
  } cases[] = {
      {{}, false, 2, "", ""},
      {{"--capability"}, false, 0, "applycolor-native-v1\n", ""},
      {{"--capability"}, true, 1, "", "applycolor: unknown applycolor argument --capability\n"},
      {{"--fingerprint", "--force"}, true, 1, "", "applycolor: unknown applycolor argument --fingerprint\n"},
      {{"--overlay"}, true, 1, "", "applycolor: missing overlay JSON\n"},
      {{"--overlay", R"({"primary":1})"}, true, 1, "", "applycolor: overlay must contain string palette roles\n"},
      {{"--overlay", R"(["#112233"])"}, true, 1, "", "applycolor: overlay must contain string palette roles\n"},
      {{"--overlay", R"({"primary":"red; rm -rf ~"})"}, true, 1, "",
       "applycolor: overlay role \"primary\" must be a colour like #1a2b3c, not \"red; rm -rf ~\"\n"},
      {{"--overlay", "{"}, true, 1, "", "applycolor: EOF while parsing an object at line 1 column 1\n"},
      {{"--bogus"}, true, 1, "", "applycolor: unknown applycolor argument --bogus\n"},
  };
  fs::remove_all(gen);
  for (const auto& c : cases) {
    std::vector<std::string> all{"applycolor-native"};
    if (c.with_root) all.push_back(colors.string());
    all.insert(all.end(), c.args.begin(), c.args.end());
    auto r = box.run("nexil-accel", all);
    EXPECT_EQ(r.status, c.status) << testing::PrintToString(c.args);
    EXPECT_EQ(r.out, c.out) << testing::PrintToString(c.args);
    EXPECT_EQ(r.err, c.err) << testing::PrintToString(c.args);
  }
  EXPECT_FALSE(fs::exists(gen)) << "refused arguments touch nothing";
  EXPECT_EQ(runs("10-a"), 0);

  auto bad = box.run("nexil-accel", {"applycolor-native", "relative/colors"});
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(bad.err, "applycolor: invalid colors payload\n");
}

TEST_F(Apply, FingerprintOnlyPrintsAndLocksNothing) {
  module("10-a");
  auto r = apply({"--fingerprint"});
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(r.out.size(), 10u + 40u + 1u);
  EXPECT_TRUE(r.out.starts_with("native-v1:"));
  EXPECT_EQ(r.out.find_first_not_of("0123456789abcdef", 10), r.out.size() - 1);
  EXPECT_FALSE(fs::exists(gen / "applycolor.lock"));
  EXPECT_EQ(apply({"--fingerprint"}).out, r.out);
}

TEST_F(Apply, RunsOnceForAGivenSetOfInputs) {
  module("10-a");
  module("20-b");
  auto first = apply();
  ASSERT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(runs("10-a"), 1);
  EXPECT_EQ(runs("20-b"), 1);
  auto fp = apply({"--fingerprint"}).out;
  EXPECT_EQ(testkit::read_file(gen / "applycolor.inputs"), fp);

  auto second = apply();
  ASSERT_EQ(second.status, 0) << second.err;
  EXPECT_EQ(runs("10-a"), 1) << "unchanged inputs run nothing";
  EXPECT_NE(log().find("[applycolor-native] inputs unchanged; apps left alone\n"), std::string::npos);

  // Spaces around the stored fingerprint still count as unchanged.
  testkit::write_file(gen / "applycolor.inputs", "  " + fp + "\n\n");
  ASSERT_EQ(apply().status, 0);
  EXPECT_EQ(runs("10-a"), 1);

  // A touched template runs every module again; so does --force, and so
  // does NEXIL_THEME_FORCE=1 but not "true".
  testkit::write_file(colors / "templates/kitty.conf", "x\n");
  ASSERT_EQ(apply().status, 0);
  EXPECT_EQ(runs("10-a"), 2);
  ASSERT_EQ(apply({"--force"}).status, 0);
  EXPECT_EQ(runs("10-a"), 3);
  testkit::RunOptions truthy;
  truthy.env["NEXIL_THEME_FORCE"] = "true";
  ASSERT_EQ(apply({}, truthy).status, 0);
  EXPECT_EQ(runs("10-a"), 3);
  testkit::RunOptions one;
  one.env["NEXIL_THEME_FORCE"] = "1";
  ASSERT_EQ(apply({}, one).status, 0);
  EXPECT_EQ(runs("20-b"), 4);
}

TEST_F(Apply, AFailingModuleFailsTheRunButNotTheOthers) {
  module("10-a", "exit 3\n");
  module("20-b");
  module("30-c");
  auto r = apply();
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "applycolor: one or more theming modules failed\n");
  EXPECT_EQ(runs("20-b"), 1);
  EXPECT_EQ(runs("30-c"), 1);
  EXPECT_NE(log().find("[applycolor-native] module failed: \"" + (colors / "modules/10-a.sh").string() + "\"\n"),
            std::string::npos)
      << log();
  EXPECT_FALSE(fs::exists(gen / "applycolor.inputs"));
  // Nothing was stored, so the next run repeats every module.
  apply();
  EXPECT_EQ(runs("20-b"), 2);
}

TEST_F(Apply, AFailingNativeTargetFailsItsModule) {
  testkit::write_file(colors / "targets/terminals.json", R"({"id":"terminals","native":"terminals"})");
  testkit::write_file(config,
                      R"({"appearance":{"wallpaperTheming":{"enableAppsAndShell":false,"enableTerminal":"no"}}})");
  module("20-b");
  auto r = apply();
  EXPECT_EQ(r.status, 1);
  std::string l = log();
  EXPECT_NE(l.find("[applycolor-native] terminals: invalid boolean enableTerminal\n"), std::string::npos) << l;
  EXPECT_NE(l.find("[applycolor-native] module failed: \"" + (colors / "targets/terminals.json").string() + "\"\n"),
            std::string::npos)
      << l;
  EXPECT_EQ(runs("20-b"), 1);
}

TEST_F(Apply, InputsChangedMidRunAreNotStored) {
  module("10-a", "printf '{\"primary\": \"#445566\"}\\n' > '" + (gen / "palette.json").string() + "'\n");
  auto r = apply();
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "applycolor: theme inputs changed during application; retry\n");
  EXPECT_FALSE(fs::exists(gen / "applycolor.inputs"));
}

TEST_F(Apply, ManifestsAreGatedAndRunOncePerScript) {
  testkit::write_file(colors / "modules/10-a.sh", "echo run >> '" + (out / "10-a.runs").string() + "'\n");
  testkit::write_file(colors / "targets/one.json", R"({"module":"10-a.sh"})");
  testkit::write_file(colors / "targets/two.json", R"({"module":"10-a.sh"})");
  module("20-gated", "", R"({"module":"20-gated.sh","configKey":"appearance.wallpaperTheming.enableGated"})");
  testkit::write_file(config, R"({"appearance":{"wallpaperTheming":{"enableAppsAndShell":false,"enableGated":false}}})");
  ASSERT_EQ(apply().status, 0);
  EXPECT_EQ(runs("10-a"), 1);
  EXPECT_EQ(runs("20-gated"), 0);
  for (const char* value : {"null", "true"}) {
    testkit::write_file(config, std::string(R"({"appearance":{"wallpaperTheming":{"enableAppsAndShell":false,"enableGated":)") +
                                    value + "}}}");
    ASSERT_EQ(apply().status, 0);
  }
  EXPECT_EQ(runs("20-gated"), 2);

  // Unusable manifests are logged; alone they fail the run.
  fs::remove_all(colors / "targets");
  testkit::write_file(colors / "targets/bad.json", "{not json");
  testkit::write_file(colors / "targets/nomod.json", R"({"module":"../x.sh"})");
  auto r = apply();
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "applycolor: invalid theming targets\n");
  EXPECT_NE(log().find("invalid target \"" + (colors / "targets/nomod.json").string() + "\": invalid module name"),
            std::string::npos);
  EXPECT_NE(log().find("invalid target \"" + (colors / "targets/bad.json").string() + "\": key must be a string"),
            std::string::npos)
      << log();
}

TEST_F(Apply, WithoutManifestsTheModulesFolderIsTheList) {
  fs::remove_all(colors / "targets");
  testkit::write_file(colors / "applycolor.sh", "#!/bin/sh\n");
  fs::create_directories(colors / "modules");
  auto none = apply();
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(none.err, "applycolor: no theming modules\n");
  testkit::write_file(colors / "modules/10-a.sh", "echo run >> '" + (out / "10-a.runs").string() + "'\n");
  testkit::write_file(colors / "modules/.sh", "exit 1\n");
  testkit::write_file(colors / "modules/notes.txt", "exit 1\n");
  ASSERT_EQ(apply().status, 0);
  EXPECT_EQ(runs("10-a"), 1);
}

TEST_F(Apply, ColourModulesRunAtLowPriorityWithTheirRuntime) {
  module("10-a");
  auto ionice = box.fake("ionice");
  ASSERT_EQ(apply().status, 0);
  auto calls = ionice.calls();
  ASSERT_EQ(calls.size(), 1u);
  std::vector<std::string> want{"ionice", "-c", "3", "nice", "-n", "10", "bash", (colors / "modules/10-a.sh").string()};
  EXPECT_EQ(calls[0].argv, want);
  EXPECT_EQ(calls[0].env.at("NEXIL_COLOR_RUNTIME"), (shell / "scripts/lib/color-module-runtime.sh").string());

  // Without ionice on the search path: nice alone.
  fs::remove(box.bin / "ionice");
  auto nice = box.fake("nice");
  testkit::RunOptions only_fakes;
  only_fakes.env["PATH"] = box.bin.string();
  ASSERT_EQ(apply({"--force"}, only_fakes).status, 0);
  ASSERT_EQ(nice.calls().size(), 1u);
  want.erase(want.begin(), want.begin() + 3);
  EXPECT_EQ(nice.calls()[0].argv, want);
}

TEST_F(Apply, TheRuntimeOfAScriptsTreeLiesInItsLib) {
  fs::path scripts = shell / "scripts/colors";
  testkit::write_file(scripts / "modules/10-a.sh", "printf '%s' \"$NEXIL_COLOR_RUNTIME\" > '" + (out / "rt").string() + "'\n");
  testkit::write_file(scripts / "targets/a.json", R"({"module":"10-a.sh"})");
  auto r = box.run("nexil-accel", {"applycolor-native", scripts.string()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(testkit::read_file(out / "rt"), (scripts / "lib/module-runtime.sh").string());
}

// Each module notes how many modules run beside it.
TEST_F(Apply, MaxJobsIsTheRealMaximumOfConcurrentModules) {
  fs::path running = box.root / "running";
  fs::create_directories(running);
  for (int i = 0; i < 6; ++i) {
    std::string name = "m" + std::to_string(i);
    module(name, "touch '" + (running / name).string() + "'\nsleep 0.3\nls '" + running.string() +
                     "' | wc -l >> '" + (out / "peaks").string() + "'\nrm '" + (running / name).string() + "'\n");
  }
  struct Case {
    std::string jobs;
    int peak;
  } cases[] = {{"0", 1}, {"2", 2}, {"+3", 3}, {"9", 4}};
  for (const auto& c : cases) {
    fs::remove(out / "peaks");
    testkit::RunOptions opts;
    opts.env["NEXIL_THEME_MAX_JOBS"] = c.jobs;
    auto r = apply({"--force"}, opts);
    ASSERT_EQ(r.status, 0) << r.err;
    int peak = 0;
    for (const auto& line : testkit::split_lines(testkit::read_file(out / "peaks")))
      peak = std::max(peak, std::stoi(line));
    EXPECT_EQ(peak, c.peak) << "NEXIL_THEME_MAX_JOBS=" << c.jobs;
  }
}

TEST_F(Apply, ASecondRunWaitsAndThenFindsNothingToDo) {
  module("10-a", "sleep 1\n");
  testkit::RunOptions opts;
  testkit::Result first;
  std::thread t([&] { first = apply({}, opts); });
  // The first run holds applycolor.lock while its module sleeps.
  for (int i = 0; i < 200 && runs("10-a") == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  auto second = apply();
  t.join();
  ASSERT_EQ(first.status, 0) << first.err;
  ASSERT_EQ(second.status, 0) << second.err;
  EXPECT_EQ(runs("10-a"), 1);
  EXPECT_NE(log().find("inputs unchanged; apps left alone"), std::string::npos);
}

TEST_F(Apply, OverlayMergesRolesIntoTheAppPalette) {
  module("10-a");
  fs::path app = gen / "app-palette.json";
  testkit::write_file(app, "{\n  // comment\n  \"surface\": \"#000000\", \"primary\": \"#111111\"\n}\n");
  ASSERT_EQ(apply({"--overlay", R"({"primary":"#ABCDEF","accent":"#123456"})"}).status, 0);
  const std::string written = "{\n  \"accent\": \"#123456\",\n  \"primary\": \"#ABCDEF\",\n  \"surface\": \"#000000\"\n}\n";
  EXPECT_EQ(testkit::read_file(app), written);

  // Already in the written form: an empty overlay leaves the file alone.
  struct stat before{}, after{};
  ::stat(app.c_str(), &before);
  ASSERT_EQ(apply({"--overlay", "{}"}).status, 0);
  ::stat(app.c_str(), &after);
  EXPECT_EQ(before.st_ino, after.st_ino);
  EXPECT_EQ(testkit::read_file(app), written);

  testkit::write_file(app, "[1]");
  auto r = apply({"--overlay", "{}"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "applycolor: expected a JSON object\n");
}

TEST_F(Apply, LogsAboveOneMebibyteAreCutToTheirTail) {
  module("10-a");
  std::string big(1048577, 'a');
  big[1048577 - 262144] = 'T';
  testkit::write_file(gen / "terminal_colors.log", big);
  std::string exact(1048576, 'b');
  testkit::write_file(gen / "code_editor_themes.log", exact);
  ASSERT_EQ(apply().status, 0);
  std::string cut = testkit::read_file(gen / "terminal_colors.log");
  EXPECT_EQ(cut.size(), 262144u);
  EXPECT_EQ(cut[0], 'T');
  EXPECT_EQ(fs::file_size(gen / "code_editor_themes.log"), 1048576u);
}

TEST_F(Apply, UnchangedInputsStillLookAfterTheGtkOutputs) {
  module("10-a");
  testkit::write_file(config, "{}");
  testkit::write_file(colors / "apply-gtk-theme.sh", "echo \"$@\" >> '" + (out / "repair").string() + "'\nexit 1\n");
  ASSERT_EQ(apply().status, 0);  // first run: modules only
  EXPECT_FALSE(fs::exists(out / "repair"));
  auto r = apply();
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "applycolor: GTK repair failed\n");
  EXPECT_EQ(testkit::read_file(out / "repair"), "--repair-gtk\n");
  EXPECT_NE(log().find("repairing GTK outputs; other targets left alone"), std::string::npos);
  EXPECT_TRUE(fs::exists(gen / "applycolor.inputs")) << "a repair keeps the stored inputs";

  // Outputs in place, recorded, and settings that load them: current.
  for (const char* v : {"gtk-3.0", "gtk-4.0"}) {
    testkit::write_file(box.config / v / "gtk.css", std::string("/* ") + v + " */\n");
    testkit::write_file(box.config / v / "settings.ini", "[Settings]\ngtk-theme-name=adw-gtk3\n");
  }
  std::string cmd = "cd / && sha256sum '" + (box.config / "gtk-3.0/gtk.css").string() + "' '" +
                    (box.config / "gtk-4.0/gtk.css").string() + "' > '" + (gen / "gtk.outputs").string() + "'";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  r = apply();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(testkit::split_lines(testkit::read_file(out / "repair")).size(), 1u);

  // The colour-reload module anywhere in a gtk-modules list makes them stale.
  testkit::write_file(box.config / "gtk-4.0/settings.ini",
                      "[Settings]\n[Other]\n gtk-modules = a: colorreload-gtk-module \n");
  EXPECT_EQ(apply().status, 1);
  EXPECT_EQ(testkit::split_lines(testkit::read_file(out / "repair")).size(), 2u);
}

TEST_F(Apply, AnUnreadablePaletteFailsTheFingerprint) {
  constexpr unsigned kNobody = 65534;
  if (auto why = testkit::cannot_run_as(kNobody)) GTEST_SKIP() << "the permission is not tested: " << *why;
  module("10-a");
  // Whatever the umask made the folders, nobody reads the payload and the
  // settings (their files are 0644); only the palette is closed to it.
  for (const fs::path& leaf : {gen, config.parent_path()}) {
    for (fs::path p = leaf; p != box.root.parent_path(); p = p.parent_path()) fs::permissions(p, fs::perms(0755));
  }
  testkit::open_tree(shell);
  fs::permissions(gen / "palette.json", fs::perms(0));
  testkit::RunOptions as_nobody;
  as_nobody.user = kNobody;
  auto r = apply({"--fingerprint"}, as_nobody);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "applycolor: Permission denied (os error 13)\n");
}

// Steam with Millennium but no skin, in a build that carries no skin
// source: a note in the log, no git, and a run that counts as done.
TEST_F(Apply, SteamWithoutASkinSourceLeavesTheSkinToTheUser) {
  if (fs::is_directory("/usr/lib/millennium")) GTEST_SKIP() << "this machine has Millennium installed";
  testkit::write_file(colors / "targets/steam.json", R"({"id":"steam","native":"steam"})");
  testkit::write_file(colors / "templates/steam-finish.css", ".finish {}\n");
  // As after an earlier run: the folder of the skins' stylesheets is one
  // of the stamped inputs, so its first creation makes a run retry.
  fs::create_directories(box.home / ".local/share/Steam/steamui/skins/Material-Theme/css/main/colors");
  auto pacman = box.fake("pacman").answer({.exit_code = 0});
  auto git = box.fake("git");
  module("20-b");
  testkit::RunOptions opts;
  opts.env["NEXIL_TEST_STEAM_SKIN_REPOSITORY"] = std::nullopt;
  opts.env["NEXIL_TEST_STEAM_SKIN_COMMIT"] = std::nullopt;
  auto first = apply({}, opts);
  ASSERT_EQ(first.status, 0) << first.err << log();
  std::string l = log();
  const std::string note = "[applycolor-native] Steam skin source not configured; install the Material-Theme skin by hand\n";
  ASSERT_NE(l.find(note), std::string::npos) << l;
  EXPECT_EQ(l.find(note), l.rfind(note)) << "once per run: " << l;
  EXPECT_TRUE(git.calls().empty());
  EXPECT_FALSE(fs::exists(box.home / ".local/share/Steam/millennium/themes/Material-Theme"));
  EXPECT_TRUE(fs::exists(gen / "steam-millennium-material.css"));
  EXPECT_TRUE(fs::exists(gen / "applycolor.inputs"));

  auto second = apply({}, opts);
  ASSERT_EQ(second.status, 0) << second.err;
  EXPECT_NE(log().find("[applycolor-native] inputs unchanged; apps left alone\n"), std::string::npos) << log();
  EXPECT_EQ(runs("20-b"), 1);
  EXPECT_TRUE(git.calls().empty());
  EXPECT_GE(pacman.calls().size(), 1u);
}

// A child that never answers: stopped at its limit it fails its target at
// once, no further query of that target starts, and the other modules run.
TEST_F(Apply, AChildStoppedAtItsLimitFailsItsTargetOnce) {
  if (fs::is_directory("/usr/lib/millennium")) GTEST_SKIP() << "this machine has Millennium installed";
  struct Case {
    const char* target;
    const char* program;
    const char* log;
  } cases[] = {
      {"cava", "pactl", "cava: pactl timed out after 400 ms"},
      {"steam", "pacman", "steam: pacman timed out after 400 ms"},
      {"kelbo", "kelbo", "kelbo: kelbo timed out after 400 ms"},
  };
  for (const auto& c : cases) {
    fs::remove_all(colors / "targets");
    fs::remove_all(out);
    fs::create_directories(out);
    fs::remove(gen / "theming_modules.log");
    module("20-b");
    testkit::write_file(colors / "targets" / (std::string(c.target) + ".json"),
                        std::string(R"({"id":")") + c.target + R"(","native":")" + c.target + R"("})");
    testkit::write_file(gen / "theme-meta.json", R"({"seed_color":"#112233","mode":"dark"})");
    fs::create_directories(box.home / ".local/share/Steam");
    box.fake("cava");
    auto hung = box.fake(c.program).answer({.hang = true});
    testkit::RunOptions opts;
    opts.env["NEXIL_TEST_ACTION_LIMIT_MS"] = "400";
    opts.env["KELBO_SOCKET"] = std::string(c.target) == "kelbo" ? std::optional<std::string>("kelbo.sock") : std::nullopt;
    auto r = apply({"--force"}, opts);
    EXPECT_EQ(r.status, 1) << c.target;
    EXPECT_EQ(r.err, "applycolor: one or more theming modules failed\n") << c.target;
    std::string l = log();
    const std::string line = std::string("[applycolor-native] ") + c.log + "\n";
    EXPECT_NE(l.find(line), std::string::npos) << c.target << ": " << l;
    EXPECT_EQ(l.find(line), l.rfind(line)) << c.target << ": " << l;
    EXPECT_EQ(hung.calls().size(), 1u) << c.target << ": no further query";
    EXPECT_EQ(runs("20-b"), 1) << c.target;
    fs::remove(box.bin / c.program);
  }
}

// kill -9 of the engine while a colour module runs: that module dies with
// it, and what the module started keeps the run's lock until it ends, so
// the killed run's colours never land after the next run's.
TEST_F(Apply, AKilledRunLeavesNoLateWriter) {
  using namespace std::chrono_literals;
  testkit::write_file(out / "delay", "3\n");
  module("10-a", "p=$(cat '" + (gen / "palette.json").string() + "')\n" +
                     "echo $$ >> '" + (out / "pids").string() + "'\n" +
                     "echo $PPID > '" + (out / "engine").string() + "'\n" +
                     "sleep \"$(cat '" + (out / "delay").string() + "')\"\n" +
                     "printf '%s' \"$p\" > '" + (out / "result").string() + "'\n");
  testkit::Result killed;
  std::thread first([&] { killed = apply(); });
  for (int i = 0; i < 1000 && !(fs::exists(out / "engine") && fs::file_size(out / "engine") > 0); ++i)
    std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(fs::exists(out / "engine"));
  pid_t engine = std::stoi(testkit::read_file(out / "engine"));
  ASSERT_EQ(::kill(engine, SIGKILL), 0);
  auto gone = [](pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    std::getline(stat, text);
    auto close = text.rfind(')');
    return text.empty() || close == std::string::npos || text.substr(close + 2, 1) == "Z";
  };
  for (int i = 0; i < 500 && !gone(engine); ++i) std::this_thread::sleep_for(10ms);

  const std::string palette = "{\"primary\": \"#445566\"}\n";
  testkit::write_file(gen / "palette.json", palette);
  testkit::write_file(out / "delay", "0\n");
  auto second = apply();
  first.join();
  EXPECT_EQ(killed.signal, SIGKILL);
  EXPECT_EQ(second.status, 0) << second.err;
  for (const auto& pid : testkit::split_lines(testkit::read_file(out / "pids")))
    for (int i = 0; i < 1000 && !gone(std::stoi(pid)); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(testkit::read_file(out / "result"), palette.substr(0, palette.size() - 1));
}

constexpr const char* kSix[] = {"palette.json",         "app-palette.json", "terminal.json",
                                "material_colors.scss", "colors.json",      "theme-meta.json"};

// The six published files, each absent one as "<none>".
std::map<std::string, std::string> published(const fs::path& gen) {
  std::map<std::string, std::string> out;
  for (const char* name : kSix) out[name] = fs::exists(gen / name) ? testkit::read_file(gen / name) : "<none>";
  return out;
}

std::vector<std::string> stages(const fs::path& gen) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(gen))
    if (e.path().filename().string().starts_with(".palette-stage-")) out.push_back(e.path().filename().string());
  return out;
}

// Publications and the theming run after them, with a target that
// records the six files it themed from.
struct Journal : Apply {
  void SetUp() override {
    Apply::SetUp();
    std::string files;
    for (const char* name : kSix) files += " '" + (gen / name).string() + "'";
    module("10-a", "cat" + files + " > '" + (out / "seen").string() + "'\n");
  }

  testkit::Result publish(const char* colour, const testkit::RunOptions& opts = {}) const {
    return box.run("nexil-accel", {"material-publish", gen.string(), "", "false", "--color", colour}, opts);
  }

  // A publication of `colour` killed between its third and fourth rename,
  // which leaves its one stage behind.
  ::testing::AssertionResult killed_after_third_rename(const char* colour) const {
    testkit::RunOptions killed;
    killed.env["NEXIL_TEST_FAULT"] = "palette_rename:4";
    auto r = publish(colour, killed);
    if (r.signal != SIGKILL) return ::testing::AssertionFailure() << "not killed: " << r.status << " " << r.err;
    if (stages(gen).size() != 1) return ::testing::AssertionFailure() << stages(gen).size() << " stages";
    return ::testing::AssertionSuccess();
  }

  // The whole set of that colour, as one run makes it.
  std::map<std::string, std::string> whole_set(const char* colour) const {
    const fs::path whole = box.root / (std::string("whole-") + colour);
    fs::create_directories(whole);
    std::vector<std::string> args{"material-colors", "--color", colour};
    for (const auto& o : testkit::material::output_options(whole)) args.push_back(o);
    EXPECT_EQ(box.run("nexil-accel", args).status, 0);
    return published(whole);
  }

  // nexil-accel with `words` in a mount namespace of its own where
  // colors.json is bound over itself, so that a rename onto it fails
  // (status 99: no bind mount). A normal user gets the namespace inside a
  // user namespace of its own.
  testkit::Result with_colors_json_busy(const std::vector<std::string>& words) const {
    const std::string script = "mount --bind \"$1\" \"$1\" || exit 99\nshift\nexec \"$@\"\n";
    std::vector<std::string> args{"--user", "--map-root-user", "--mount", "sh", "-c", script, "sh",
                                  (gen / "colors.json").string(), (testkit::bin_dir() / "nexil-accel").string()};
    args.insert(args.end(), words.begin(), words.end());
    return box.run("/usr/bin/unshare", args);
  }

  // A theming run without the right to override modes: root's goes
  // without that capability.
  testkit::Result apply_without_override() const {
    std::vector<std::string> args{"applycolor-native", colors.string()};
    if (::geteuid() != 0) return box.run("nexil-accel", args);
    args.insert(args.begin(),
                {"--bounding-set=-all", "--inh-caps=-all", (testkit::bin_dir() / "nexil-accel").string()});
    return box.run("/usr/bin/setpriv", args);
  }

  // A theming run leaves `set` in place, no stage, and themes from it.
  void expect_themed_from(const std::map<std::string, std::string>& set) const {
    auto applied = apply();
    ASSERT_EQ(applied.status, 0) << applied.err;
    EXPECT_EQ(published(gen), set);
    EXPECT_TRUE(stages(gen).empty());
    std::string seen;
    for (const char* name : kSix) seen += set.at(name);
    EXPECT_EQ(testkit::read_file(out / "seen"), seen);
    EXPECT_EQ(testkit::read_file(gen / "applycolor.inputs"), apply({"--fingerprint"}).out);
  }
};

// A publication killed between its third and fourth rename leaves three
// files of its palette beside three of the one before. The next run
// finishes it before it reads the set, so the set is the killed run's
// whole set, and the targets are themed from that.
TEST_F(Journal, AnInterruptedPublicationIsFinishedBeforeTheSetIsRead) {
  ASSERT_EQ(publish("#6750A4").status, 0);
  const auto earlier = published(gen);
  ASSERT_TRUE(killed_after_third_rename("#B3261E"));
  const auto mixed = published(gen);
  for (const char* name : {"material_colors.scss", "colors.json", "theme-meta.json"})
    EXPECT_EQ(mixed.at(name), earlier.at(name)) << name;

  // The whole set the killed run would have published.
  const auto want = whole_set("#B3261E");
  for (const char* name : {"palette.json", "app-palette.json", "terminal.json"})
    EXPECT_EQ(mixed.at(name), want.at(name)) << name;
  expect_themed_from(want);
  EXPECT_EQ(runs("10-a"), 1);
}

bool lock_is_free(const fs::path& file) {
  int fd = ::open(file.c_str(), O_RDWR | O_CLOEXEC);
  const bool free = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0;
  if (fd >= 0) ::close(fd);
  return free;
}

// The engine's own inputs behind a link to /dev/zero, or a FIFO nobody
// writes: the run ends at once in its own words, its memory does not grow
// with what the device would give, no lock stays held, and once the input
// is a file again the run themes as usual.
TEST_F(Apply, AnInputThatIsNoFileEndsTheRunAtOnce) {
  module("10-a");
  const auto baseline = apply({"--force"});
  ASSERT_EQ(baseline.status, 0) << baseline.err;
  struct Case {
    fs::path input;
    int status;
    std::string err;
  } cases[] = {
      {config, 1, "applycolor: Invalid argument (os error 22)\n"},
      {gen / "palette.json", 1, "applycolor: Invalid argument (os error 22)\n"},
      {gen / "applycolor.inputs", 0, ""},
  };
  for (const Case& c : cases) {
    for (bool fifo : {false, true}) {
      SCOPED_TRACE(c.input.string() + (fifo ? " as a FIFO" : " as a link to /dev/zero"));
      const std::string saved = fs::exists(c.input) ? testkit::read_file(c.input) : "";
      fs::remove(c.input);
      if (fifo) {
        ASSERT_EQ(::mkfifo(c.input.c_str(), 0600), 0);
      } else {
        fs::create_symlink("/dev/zero", c.input);
      }
      const auto r = apply();
      ASSERT_FALSE(r.timed_out);
      EXPECT_EQ(r.signal, 0);
      EXPECT_EQ(r.status, c.status) << r.err;
      EXPECT_EQ(r.err, c.err);
      EXPECT_LT(r.peak_kb, baseline.peak_kb + 64 * 1024) << "the device was not read";
      for (const char* lock : {"applycolor.lock", "palette-generation.lock"}) {
        if (fs::exists(gen / lock)) {
          EXPECT_TRUE(lock_is_free(gen / lock)) << lock;
        }
      }
      fs::remove(c.input);
      if (!saved.empty()) testkit::write_file(c.input, saved);
      const auto again = apply({"--force"});
      EXPECT_EQ(again.status, 0) << again.err;
    }
  }
}

// A process that stays until killed: a pid that some other program holds.
struct Holder {
  pid_t pid = ::fork();
  Holder() {
    if (pid == 0) {
      ::pause();
      ::_exit(0);
    }
  }
  void end() {
    if (pid <= 0) return;
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    pid = -1;
  }
  ~Holder() { end(); }
};

// A killed publication's stage under the pid of another live process, as
// after pids were reused: a process that started before the stage keeps
// it (the next publication leaves it and publishes its own whole set), one
// that started after does not. Either way, once it is dealt with, the set
// in place is the later publication's whole set, nothing of the killed run
// is renamed over it, and the theming follows that set.
TEST_F(Journal, ADeadStageNeverLandsOverALaterPublication) {
  for (bool started_before : {true, false}) {
    SCOPED_TRACE(started_before ? "a pid that started before the stage" : "a pid that started after it");
    ASSERT_EQ(publish("#2e7d32").status, 0);
    std::optional<Holder> holder;
    if (started_before) holder.emplace();
    ASSERT_TRUE(killed_after_third_rename("#c62828"));
    if (!started_before) holder.emplace();
    const std::string name = stages(gen).front();
    const std::string digits = name.substr(name.rfind('-') + 1);
    fs::rename(gen / name, gen / (".palette-stage-" + std::to_string(holder->pid) + "-" + digits));

    ASSERT_EQ(publish("#1565c0").status, 0);
    const auto later = published(gen);
    EXPECT_EQ(later, whole_set("#1565c0"));
    EXPECT_EQ(stages(gen).size(), started_before ? 1u : 0u);
    holder->end();
    expect_themed_from(later);
  }
}

// The names left in a stage, sorted.
std::vector<std::string> listing(const fs::path& stage) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(stage)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// A publication killed after its third rename, whose roll-forward then
// cannot rename (the generated directory read-only, for a run without the
// right to override modes): that run themes nothing from the mixed set
// and fails in its own words, whether or not a stored fingerprint was
// there to remove, and the journal stays as it was, so once the directory
// is writable again the next run finishes the killed run's whole set and
// themes from it.
TEST_F(Journal, ARollForwardThatCannotRenameKeepsTheJournal) {
  for (bool stored : {true, false}) {
    SCOPED_TRACE(stored ? "with the fingerprint of the earlier theming" : "with no fingerprint stored");
    ASSERT_EQ(publish("#2e7d32").status, 0);
    ASSERT_EQ(apply({"--force"}).status, 0);
    const std::string themed = testkit::read_file(out / "seen");
    if (!stored) fs::remove(gen / "applycolor.inputs");
    ASSERT_TRUE(killed_after_third_rename("#c62828"));
    const fs::path stage = gen / stages(gen).front();
    const auto held = listing(stage);
    const auto mixed = published(gen);

    fs::permissions(gen, fs::perms(0555));
    auto denied = apply_without_override();
    fs::permissions(gen, fs::perms(0755));
    EXPECT_EQ(denied.status, 1) << denied.err;
    EXPECT_EQ(denied.err,
              "applycolor: an interrupted palette publication could not be finished: " +
                  (gen / "material_colors.scss").string() + ": Permission denied\n");
    EXPECT_TRUE(testkit::read_file(out / "seen") == themed) << "the targets were themed from the mix";
    EXPECT_EQ(fs::exists(gen / "applycolor.inputs"), stored);
    EXPECT_EQ(published(gen), mixed);
    EXPECT_EQ(listing(stage), held);
    EXPECT_EQ(held,
              (std::vector<std::string>{".publishing", "colors.json", "material_colors.scss", "theme-meta.json"}));

    expect_themed_from(whole_set("#c62828"));
  }
}

// The same roll-forward refused at colors.json alone, the directory still
// writable: in a mount namespace of its own, colors.json is bound over
// itself, and a rename onto a mount point fails. The run stops before it
// reads the set: no target is themed from palette files of one colour and
// colors.json of the other, no fingerprint is stored, and the journal
// keeps what is still to move. Outside the namespace the next run
// finishes the set and themes from it.
TEST_F(Journal, ARefusedRenameInAWritableDirectoryThemesNothing) {
  ASSERT_EQ(publish("#2e7d32").status, 0);
  ASSERT_EQ(apply().status, 0);
  const std::string themed = testkit::read_file(out / "seen");
  const std::string fingerprint = testkit::read_file(gen / "applycolor.inputs");
  ASSERT_TRUE(killed_after_third_rename("#c62828"));
  const fs::path stage = gen / stages(gen).front();
  const auto mixed = published(gen);

  auto busy = with_colors_json_busy({"applycolor-native", colors.string()});
  ASSERT_NE(busy.status, 99) << "no bind mount: " << busy.err;
  EXPECT_EQ(busy.status, 1) << busy.err;
  EXPECT_EQ(busy.err,
            "applycolor: an interrupted palette publication could not be finished: " +
                (gen / "colors.json").string() + ": Device or resource busy\n");
  EXPECT_TRUE(testkit::read_file(out / "seen") == themed) << "the targets were themed from the mix";
  EXPECT_EQ(testkit::read_file(gen / "applycolor.inputs"), fingerprint);
  auto now = published(gen);
  EXPECT_EQ(now.at("material_colors.scss"), whole_set("#c62828").at("material_colors.scss"))
      << "the renames before the refused one were made";
  now["material_colors.scss"] = mixed.at("material_colors.scss");
  EXPECT_EQ(now, mixed);
  EXPECT_EQ(listing(stage), (std::vector<std::string>{".publishing", "colors.json", "theme-meta.json"}));

  expect_themed_from(whole_set("#c62828"));
}

// A set name that is a link when a publication is killed before renaming
// it: the mark recorded the link itself, so the next run finishes the
// killed set, the link is replaced by the published file and what it
// named is left as it was.
TEST_F(Journal, ALinkedSetNameStillLetsTheJournalFinish) {
  ASSERT_EQ(publish("#2e7d32").status, 0);
  const fs::path copy = box.root / "colors-copy.json";
  fs::copy_file(gen / "colors.json", copy);
  const std::string copied = testkit::read_file(copy);
  fs::remove(gen / "colors.json");
  fs::create_symlink(copy, gen / "colors.json");
  ASSERT_TRUE(killed_after_third_rename("#c62828"));

  expect_themed_from(whole_set("#c62828"));
  EXPECT_FALSE(fs::is_symlink(gen / "colors.json"));
  EXPECT_TRUE(fs::is_regular_file(gen / "colors.json"));
  EXPECT_EQ(testkit::read_file(copy), copied);
}

using namespace std::chrono_literals;

// Holds the palette lock from now until `held` has passed, as a running
// publication does.
struct BriefHolder {
  int fd = -1;
  std::thread releaser;
  BriefHolder(const fs::path& file, std::chrono::milliseconds held) {
    fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0 || ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      ADD_FAILURE() << "could not hold " << file;
      return;
    }
    releaser = std::thread([this, held] {
      std::this_thread::sleep_for(held);
      ::close(fd);
    });
  }
  ~BriefHolder() {
    if (releaser.joinable()) releaser.join();
  }
};

// A reader that finds the palette lock held waits for its holder, then
// finishes the dead publication's journal before it reads the set; under
// a fault that lasts, it refuses the mix once the lock is free. Either way
// the wait is the holder's, not the whole limit.
TEST_F(Journal, AReaderWaitsForThePaletteLockThenFinishesOrRefuses) {
  for (bool fault : {false, true}) {
    SCOPED_TRACE(fault ? "a journal that cannot be finished" : "a journal that can");
    ASSERT_EQ(publish("#2e7d32").status, 0);
    ASSERT_EQ(apply({"--force"}).status, 0);
    const std::string themed = testkit::read_file(out / "seen");
    ASSERT_TRUE(killed_after_third_rename("#c62828"));
    const auto mixed = published(gen);
    testkit::RunOptions opts;
    if (fault) opts.env["NEXIL_TEST_FAULT"] = "palette_finish:1";
    const auto started = std::chrono::steady_clock::now();
    testkit::Result r;
    {
      BriefHolder holder(gen / "palette-generation.lock", 700ms);
      r = apply({}, opts);
    }
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_GE(took, 700ms) << "the run did not wait for the holder";
    EXPECT_LT(took, 15s);
    if (!fault) {
      ASSERT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(published(gen), whole_set("#c62828"));
      EXPECT_TRUE(stages(gen).empty());
      continue;
    }
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "applycolor: an interrupted palette publication could not be finished: " +
                         (gen / "material_colors.scss").string() + ": Input/output error\n");
    EXPECT_TRUE(testkit::read_file(out / "seen") == themed) << "the targets were themed from the mix";
    EXPECT_EQ(published(gen), mixed);
    EXPECT_EQ(stages(gen).size(), 1u);
    expect_themed_from(whole_set("#c62828"));
  }
}

// While a theming run waits for the palette lock to finish a dead
// journal, the theming lock is free: a storm of publications must not
// queue every other theming run behind the one that waits.
TEST_F(Journal, TheThemingLockIsFreeWhileARunWaitsForThePaletteLock) {
  const fs::path palette = gen / "palette-generation.lock";
  for (const std::vector<std::string>& words :
       {std::vector<std::string>{"applycolor-native", colors.string()},
        std::vector<std::string>{"apply-targets-native", colors.string(), "all"}}) {
    SCOPED_TRACE(words[0]);
    ASSERT_EQ(publish("#2e7d32").status, 0);
    ASSERT_TRUE(killed_after_third_rename("#c62828"));
    std::optional<testkit::HeldFlock> holder(std::in_place, palette);
    testkit::RunOptions opts{.timeout = 120s};
    for (const char* name : {"NEXIL_THEME_FORCE", "NEXIL_THEME_MAX_JOBS", "NEXIL_APP_TARGETS_LEGACY"})
      opts.env[name] = std::nullopt;
    auto run = std::async(std::launch::async, [&] { return box.run("nexil-accel", words, opts); });
    bool queued = false;
    for (auto until = std::chrono::steady_clock::now() + 60s; !queued && std::chrono::steady_clock::now() < until;) {
      queued = testkit::flock_waiters(palette) > 0;
      if (!queued) std::this_thread::sleep_for(20ms);
    }
    EXPECT_TRUE(queued) << "the run never waited for the palette lock";
    EXPECT_TRUE(testkit::flock_free(gen / "applycolor.lock")) << "the theming lock is held through the wait";
    holder.reset();
    const auto r = run.get();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(published(gen), whole_set("#c62828"));
    EXPECT_TRUE(stages(gen).empty());
  }
}

// A held palette lock with no journal standing is a publication at work
// on a set that is still whole: the theming run neither waits for it nor
// holds anyone up, and themes from the set in place.
TEST_F(Journal, AHeldPaletteLockWithNoJournalIsNotWaitedFor) {
  ASSERT_EQ(publish("#2e7d32").status, 0);
  const auto set = published(gen);
  testkit::HeldFlock holder(gen / "palette-generation.lock");
  expect_themed_from(set);
}

// Where a dead publication's journal stands, a palette lock that cannot be
// taken for any reason but a holder is an error that names it, and nothing
// is themed: the directory read-only with no lock file in it (for a run
// without the right to override modes), or something other than a file at
// its name.
TEST_F(Journal, APaletteLockThatCannotBeTakenIsNamed) {
  ASSERT_EQ(publish("#2e7d32").status, 0);
  ASSERT_EQ(apply({"--force"}).status, 0);
  const fs::path lock = gen / "palette-generation.lock";
  fs::remove(gen / "applycolor.inputs");
  struct Case {
    const char* what;
    std::function<void()> make;
    std::string err;
  } cases[] = {
      {"a read-only directory", [&] { fs::permissions(gen, fs::perms(0555)); },
       lock.string() + ": Permission denied (os error 13)"},
      {"a directory", [&] { fs::create_directory(lock); }, lock.string() + ": not a regular file"},
      {"a FIFO", [&] { ASSERT_EQ(::mkfifo(lock.c_str(), 0600), 0); }, lock.string() + ": not a regular file"},
      {"a link", [&] { fs::create_symlink(gen / "palette.json", lock); },
       lock.string() + ": Too many levels of symbolic links (os error 40)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(lock);
    ASSERT_TRUE(killed_after_third_rename("#c62828"));
    fs::remove(lock);
    c.make();
    const auto r = apply_without_override();
    fs::permissions(gen, fs::perms(0755));
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "applycolor: " + c.err + "\n");
    EXPECT_FALSE(fs::exists(gen / "applycolor.inputs")) << "themed";
    fs::remove(lock);
  }
}

// Every command but applycolor-native that reads the published set to
// theme or write from it, as the shell, the login and the user run them.
std::vector<std::vector<std::string>> readers(const fs::path& colors, const fs::path& gen) {
  const std::string exe = (testkit::bin_dir() / "nexil-accel").string();
  return {
      {"apply-targets-native", colors.string(), "all"},
      {"app-target-native", colors.string(), "terminals"},
      {"editor-target-native", colors.string(), "terminals"},
      {"firefox-theme-native", colors.string()},
      {"terminals"},
      {"vscode-themegen"},
      {"zed-themegen"},
      {"opencode-themegen"},
      {"system24-themegen"},
      {"claude-code-theme", "--terminal", (gen / "terminal.json").string(), "--palette",
       (gen / "palette.json").string(), "--out-dir", (gen.parent_path() / "claude").string()},
  };
}

std::string joined(const std::vector<std::string>& words) {
  std::string s;
  for (const auto& w : words) s += (s.empty() ? "" : " ") + w;
  return s;
}

// Every regular file below `root` but those in `skip`, with its bytes.
std::map<std::string, std::string> tree(const fs::path& root, const fs::path& skip) {
  std::map<std::string, std::string> files;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    if (it->path() == skip) {
      it.disable_recursion_pending();
      continue;
    }
    if (it->is_regular_file() && !it->is_symlink()) files[it->path().string()] = testkit::read_file(it->path());
  }
  return files;
}

// After a publication killed between two renames, each reader finishes
// the set before it reads it: the killed run's whole set, no stage left,
// and the reader ends as it does over a whole set; apply-targets-native
// themes its targets from that set.
TEST_F(Journal, EveryReaderFinishesAnInterruptedPublication) {
  box.fake("pkill");
  ASSERT_EQ(publish("#2e7d32").status, 0);
  const auto want = whole_set("#c62828");
  for (const auto& words : readers(colors, gen)) {
    SCOPED_TRACE(joined(words));
    ASSERT_EQ(publish("#2e7d32").status, 0);
    const int usual = box.run("nexil-accel", words).status;
    ASSERT_TRUE(killed_after_third_rename("#c62828"));
    const auto r = box.run("nexil-accel", words);
    EXPECT_EQ(r.status, usual) << r.err;
    EXPECT_EQ(published(gen), want);
    EXPECT_TRUE(stages(gen).empty());
    if (words[0] == "apply-targets-native") {
      std::string seen;
      for (const char* name : kSix) seen += want.at(name);
      EXPECT_EQ(testkit::read_file(out / "seen"), seen);
    }
  }
}

// Over a journal that cannot be finished, each reader fails in its own
// words with the reason, writes nothing anywhere and keeps the journal.
TEST_F(Journal, EveryReaderRefusesAMixItCannotFinish) {
  box.fake("pkill");
  ASSERT_EQ(publish("#2e7d32").status, 0);
  for (const auto& words : readers(colors, gen)) (void)box.run("nexil-accel", words);
  ASSERT_TRUE(killed_after_third_rename("#c62828"));
  const fs::path stage = gen / stages(gen).front();
  const auto held = listing(stage);
  const auto mixed = published(gen);
  const std::string why = "an interrupted palette publication could not be finished: " +
                          (gen / "material_colors.scss").string() + ": Input/output error";
  testkit::RunOptions opts;
  opts.env["NEXIL_TEST_FAULT"] = "palette_finish:1";
  for (const auto& words : readers(colors, gen)) {
    SCOPED_TRACE(joined(words));
    const auto before = tree(box.root, gen);
    const auto r = box.run("nexil-accel", words, opts);
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find(why), std::string::npos) << r.err;
    EXPECT_TRUE(tree(box.root, gen) == before) << "something was written from the mix";
    EXPECT_EQ(published(gen), mixed);
    EXPECT_EQ(listing(stage), held);
  }
  expect_themed_from(whole_set("#c62828"));
}

// The real fault for a reader other than applycolor-native: colors.json
// bound over itself in a mount namespace of its own, so its rename is
// refused; apply-targets-native fails naming the file and themes nothing.
TEST_F(Journal, ApplyTargetsRefusesARenameTheSystemRefuses) {
  ASSERT_EQ(publish("#2e7d32").status, 0);
  ASSERT_EQ(apply().status, 0);
  const std::string themed = testkit::read_file(out / "seen");
  ASSERT_TRUE(killed_after_third_rename("#c62828"));
  auto busy = with_colors_json_busy({"apply-targets-native", colors.string(), "all"});
  ASSERT_NE(busy.status, 99) << "no bind mount: " << busy.err;
  EXPECT_EQ(busy.status, 1);
  EXPECT_EQ(busy.err, "apply-targets: an interrupted palette publication could not be finished: " +
                          (gen / "colors.json").string() + ": Device or resource busy\n");
  EXPECT_TRUE(testkit::read_file(out / "seen") == themed) << "the targets were themed from the mix";
  EXPECT_EQ(stages(gen).size(), 1u);
  expect_themed_from(whole_set("#c62828"));
}

}  // namespace

namespace {

// The bundled colour payload: its bash modules write from the palette, and
// its GTK script both writes and repairs the stylesheets.
TEST(ApplyBundledPayload, WritesOnceThenLeavesAloneThenRepairs) {
  Sandbox box;
  fs::path shell = box.root / "shell";
  fs::copy(testkit::fixture("shell"), shell, fs::copy_options::recursive);
  fs::path gen = box.state / "quickshell/user/generated";
  testkit::write_file(gen / "app-palette.json",
                      "{\n  \"on_surface\": \"#E3E3DB\",\n  \"primary\": \"#BDCD98\",\n  \"surface\": \"#12140E\"\n}\n");
  testkit::write_file(gen / "terminal.json", "{\n  \"term0\": \"#24271C\",\n  \"term1\": \"#F97758\"\n}\n");
  testkit::write_file(box.config / "nexil/config.json", "{}");
  std::string colors = (shell / "defaults/colors").string();

  auto first = box.run("nexil-accel", {"applycolor-native", colors});
  ASSERT_EQ(first.status, 0) << first.err;
  std::string term = testkit::read_file(box.config / "demo-terminal/colors.conf");
  EXPECT_TRUE(term.starts_with("background #12140E\nforeground #E3E3DB\ncursor     #BDCD98\ncolor0     #24271C\n"))
      << term;
  EXPECT_EQ(testkit::read_file(box.config / "demo-accent/accent"), "#BDCD98\n");
  EXPECT_NE(testkit::read_file(box.config / "gtk-4.0/gtk.css").find("accent_color #BDCD98"), std::string::npos);

  auto second = box.run("nexil-accel", {"applycolor-native", colors});
  ASSERT_EQ(second.status, 0) << second.err;
  std::string log = testkit::read_file(gen / "theming_modules.log");
  EXPECT_NE(log.find("inputs unchanged; apps left alone"), std::string::npos) << log;

  fs::remove(box.config / "gtk-4.0/gtk.css");
  fs::remove(box.config / "demo-accent/accent");
  auto third = box.run("nexil-accel", {"applycolor-native", colors});
  ASSERT_EQ(third.status, 0) << third.err;
  EXPECT_TRUE(fs::exists(box.config / "gtk-4.0/gtk.css")) << "the GTK outputs are repaired";
  EXPECT_FALSE(fs::exists(box.config / "demo-accent/accent")) << "nothing else runs";
  log = testkit::read_file(gen / "theming_modules.log");
  EXPECT_NE(log.find("repairing GTK outputs; other targets left alone"), std::string::npos) << log;
}

}  // namespace
