/*
 * Checks how an Env is put together from environment variables, directories, an install record and
 * a user manager, and how the JSON, number and error helpers behave. The DoctorEnv tests share one
 * sandbox and one scoped environment. SetUp points the variables into the sandbox, then a test
 * changes files or variables and calls NewEnv again to see the effect. The order matters, because
 * the fields of an Env are filled when NewEnv runs and do not follow later changes, while its
 * lookups do ask the process again. The plain tests at the end feed tables of inputs to single
 * helpers, and one of them compares number texts with those a Go program prints.
 */
#include "nexil/doctor/env.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <bit>
#include <cstdint>
#include <cstring>
#include <random>
#include <sstream>

#include "base/xdg.h"
#include "nexil/doctor/error.h"
#include "nexil/doctor/helpers.h"
#include "tests/fakes/systemctl_manager.h"
#include "tests/fixtures/go/oracle.h"
#include "tests/testkit/testkit.h"

namespace nexil::doctor {
namespace {

namespace fs = std::filesystem;

// NewEnv over a sandbox: every variable it reads pointed inside it or
// unset, and no graphical session, so nothing asks a manager unless a test
// brings one.
class DoctorEnv : public testing::Test {
 protected:
  void SetUp() override {
    // A null value unsets the name. The display and compositor names are here because a value in
    // the process wins over the manager's, so the session of whoever runs the tests would
    // otherwise show through.
    for (const char* n :
         {"NEXIL_RUNTIME_DIR", "NEXIL_SETUP_DIR", "DOTS_CORE_CONFDIR", "XDG_BIN_HOME", "NEXIL_INSTALL_MODE",
          "NEXIL_LAUNCHER_PATH", "WAYLAND_DISPLAY", "DISPLAY", "XDG_CURRENT_DESKTOP", "NIRI_SOCKET",
          "UMBRIEL_SOCKET", "KELBO_SOCKET", "HYPRLAND_INSTANCE_SIGNATURE"})
      env_.set(n, nullptr);
    env_.set("HOME", box_.home.c_str());
    env_.set("XDG_CONFIG_HOME", box_.config.c_str());
    env_.set("XDG_STATE_HOME", box_.state.c_str());
    env_.set("XDG_CACHE_HOME", box_.cache.c_str());
    env_.set("XDG_DATA_HOME", box_.data.c_str());
    env_.set("XDG_RUNTIME_DIR", box_.runtime.c_str());
    env_.set("PATH", box_.env["PATH"].c_str());
    // The directories are named but hold no shell.qml yet, so a test begins with no system
    // installation until shellAt fills one of them.
    for (const auto& [name, dir] : systemDirs()) env_.set(name, (box_.root / dir).c_str());
    // The os-release file is looked up below this root, which keeps the machine's own release file
    // out of the results.
    env_.set("NEXIL_TEST_SYSTEM_ROOT", (box_.root / "sysroot").c_str());
  }

  // The directory names are relative to the sandbox root. The RuntimeDir test spells the same
  // names by hand, so a rename here has to be made there too.
  static std::vector<std::pair<const char*, const char*>> systemDirs() {
    return {{"NEXIL_SYSTEM_RUNTIME_DIR_LOCAL", "local"},
            {"NEXIL_SYSTEM_RUNTIME_DIR", "system"},
            {"NEXIL_LEGACY_SYSTEM_RUNTIME_DIR_LOCAL", "legacy-local"},
            {"NEXIL_LEGACY_SYSTEM_RUNTIME_DIR", "legacy-system"}};
  }

  // An empty file is enough, since a directory is recognised by the presence of a regular file of
  // this name.
  void shellAt(const fs::path& dir) { testkit::write_file(dir / "shell.qml", ""); }
  // The default mode is executable. Passing 0644 gives a setup that the NEXIL_SETUP_DIR override
  // must not accept.
  void setupAt(const fs::path& dir, fs::perms mode = fs::perms(0755)) {
    testkit::write_file(dir / "setup", "#!/bin/sh\n", mode);
  }
  // A source checkout: .git, setup and shell.qml.
  void checkoutAt(const fs::path& dir) {
    fs::create_directories(dir / ".git");
    setupAt(dir);
    shellAt(dir);
  }
  // The text is written as given, so a test can also store a record that does not decode, such as
  // a lone brace.
  void record(const std::string& json) { testkit::write_file(box_.config / "nexil/version.json", json); }

  // Members are destroyed in reverse order, so env_ goes first, while the sandbox its values point
  // into still exists.
  testkit::Sandbox box_;
  testkit::ScopedEnv env_;
};

// Empty and unset mean the same here: both give the directory built from the user id, for example
// /run/user/1000 for uid 1000.
TEST_F(DoctorEnv, RuntimeHomeIsTheSessionsRuntimeDirectory) {
  EXPECT_EQ(NewEnv().RuntimeHome, box_.runtime.string());
  setenv("XDG_RUNTIME_DIR", "", 1);
  EXPECT_EQ(NewEnv().RuntimeHome, "/run/user/" + std::to_string(getuid()));
  unsetenv("XDG_RUNTIME_DIR");
  EXPECT_EQ(NewEnv().RuntimeHome, "/run/user/" + std::to_string(getuid()));
}

// The precedence, best first, is the override, quickshell/nexil, local, system, quickshell/vl,
// legacy-local, legacy-system. Directories filled earlier in the loop stay filled, so a step
// proves that the new one beats all those below it and not merely that it is found.
TEST_F(DoctorEnv, RuntimeDirIsTheFirstCandidateThatHoldsTheShell) {
  EXPECT_EQ(NewEnv().RuntimeDir, "");

  // Filled from the last candidate up, each newly filled one takes over.
  const fs::path order[] = {box_.root / "legacy-system", box_.root / "legacy-local", box_.config / "quickshell/vl",
                            box_.root / "system",        box_.root / "local",        box_.config / "quickshell/nexil"};
  for (const auto& dir : order) {
    shellAt(dir);
    EXPECT_EQ(NewEnv().RuntimeDir, dir.string());
  }

  // An override that does not hold the shell is passed over.
  setenv("NEXIL_RUNTIME_DIR", (box_.root / "override").c_str(), 1);
  // A directory called shell.qml does not count as the shell. It has to be removed again before
  // shellAt can write a file of that name.
  fs::create_directories(box_.root / "override/shell.qml");
  EXPECT_EQ(NewEnv().RuntimeDir, (box_.config / "quickshell/nexil").string());
  fs::remove(box_.root / "override/shell.qml");
  shellAt(box_.root / "override");
  EXPECT_EQ(NewEnv().RuntimeDir, (box_.root / "override").string());

  // Returned as written, not resolved.
  fs::create_directory_symlink(box_.root / "override", box_.root / "alias");
  setenv("NEXIL_RUNTIME_DIR", (box_.root / "alias").c_str(), 1);
  EXPECT_EQ(NewEnv().RuntimeDir, (box_.root / "alias").string());
}

TEST_F(DoctorEnv, DirectoriesFallBackUnderHome) {
  // Set but empty must lead to the same defaults as unset, so these four are emptied rather than
  // removed.
  for (const char* n : {"XDG_CONFIG_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME"}) setenv(n, "", 1);
  Env env = NewEnv();
  const std::string home = box_.home.string();
  EXPECT_EQ(env.Home, home);
  EXPECT_EQ(env.ConfigHome, home + "/.config");
  EXPECT_EQ(env.StateHome, home + "/.local/state");
  EXPECT_EQ(env.CacheHome, home + "/.cache");
  EXPECT_EQ(env.DataHome, home + "/.local/share");
  EXPECT_EQ(env.BinHome, home + "/.local/bin");
  EXPECT_EQ(env.ConfDir, home + "/.config/nexil");
  // Nothing installed: the setup directory is the user's payload place.
  EXPECT_EQ(env.SetupDir, home + "/.config/quickshell/nexil");
  // With no checkout to be found, the repository falls back to the setup directory.
  EXPECT_EQ(env.RepoRoot, env.SetupDir);
  // The system's family, "unknown" while its release file does not read.
  EXPECT_EQ(env.OS, "unknown");
  // The family comes from ID_LIKE: a system that calls itself artix is reported as arch.
  testkit::write_file(box_.root / "sysroot/etc/os-release", "ID=artix\nID_LIKE=arch\n");
  EXPECT_EQ(NewEnv().OS, "arch");
  // The unclosed quote spoils the reading, so the answer is unknown and not void.
  testkit::write_file(box_.root / "sysroot/etc/os-release", "ID=\"void\n");
  EXPECT_EQ(NewEnv().OS, "unknown");

  // Without HOME, the password database's home; without that, none, and
  // the word stops.
  unsetenv("HOME");
  {
    testkit::ScopedEnv standIn;
    standIn.set("NEXIL_TEST_PASSWORD_HOME", "/pw");
    env = NewEnv();
    EXPECT_EQ(env.Home, "/pw");
    EXPECT_EQ(env.ConfigHome, "/pw/.config");
    EXPECT_EQ(env.BinHome, "/pw/.local/bin");
    // An empty home from the password database counts as no home at all, and NewEnv throws instead
    // of building paths such as /.config.
    standIn.set("NEXIL_TEST_PASSWORD_HOME", "");
    EXPECT_THROW(NewEnv(), base::NoHome);
  }

  // HOME has to be back before the next NewEnv, which would otherwise turn to the password
  // database again.
  setenv("HOME", home.c_str(), 1);
  setenv("XDG_BIN_HOME", (box_.root / "bin-home").c_str(), 1);
  setenv("DOTS_CORE_CONFDIR", (box_.root / "core").c_str(), 1);
  env = NewEnv();
  EXPECT_EQ(env.BinHome, (box_.root / "bin-home").string());
  EXPECT_EQ(env.ConfDir, (box_.root / "core").string());
  // The record's directory still follows its own rule.
  EXPECT_EQ(env.configDir(), home + "/.config/nexil");
}

// Elements are compared whole: /home/u/.local/bin/x does not stand for /home/u/.local/bin, so the
// directory is still appended. Where it is already present it keeps its place, even at the front
// or in the middle.
TEST_F(DoctorEnv, TheBinDirectoryJoinsPathOnceAtTheEnd) {
  const std::string bin = "/home/u/.local/bin";
  setenv("XDG_BIN_HOME", bin.c_str(), 1);
  const struct {
    std::optional<std::string> path;
    std::string want;
  } cases[] = {
      {"/usr/bin", "/usr/bin:/home/u/.local/bin"},
      {"/usr/bin:/home/u/.local/bin/x", "/usr/bin:/home/u/.local/bin/x:/home/u/.local/bin"},
      {"/home/u/.local/bin:/usr/bin", "/home/u/.local/bin:/usr/bin"},
      {"/usr/bin:/home/u/.local/bin", "/usr/bin:/home/u/.local/bin"},
      {"/a:/home/u/.local/bin:/b", "/a:/home/u/.local/bin:/b"},
      {"/home/u/.local/bin", "/home/u/.local/bin"},
      // Empty is unset: no empty element, which would search the working
      // directory.
      {"", "/home/u/.local/bin"},
      {std::nullopt, "/home/u/.local/bin"},
  };
  for (const auto& c : cases) {
    c.path ? setenv("PATH", c.path->c_str(), 1) : unsetenv("PATH");
    // The returned Env is dropped, as the call is made for its side effect of rewriting PATH in
    // this process.
    NewEnv();
    const char* now = getenv("PATH");
    EXPECT_EQ(now ? std::string(now) : "(unset)", c.want) << c.path.value_or("(unset)");
  }
}

TEST_F(DoctorEnv, LookupsPreferTheProcessThenTheCompletedSession) {
  fakesystemctl::Manager manager(box_);
  // SetUp left WAYLAND_DISPLAY unset in the process, so wayland-7 can have come from nowhere but
  // the manager.
  manager.setEnvironment({{"WAYLAND_DISPLAY", "wayland-7"}, {"XDG_CURRENT_DESKTOP", "niri"}, {"FROM_MANAGER", "m"}});
  env_.set("ONLY_HERE", "p");

  Env env = NewEnv();
  EXPECT_EQ(env.resolved->Get("WAYLAND_DISPLAY"), "wayland-7");
  EXPECT_EQ(env.Getenv("WAYLAND_DISPLAY"), "wayland-7");
  // processGetenv leaves the manager's values out and answers with an empty text where Getenv
  // finds wayland-7.
  EXPECT_EQ(env.processGetenv("WAYLAND_DISPLAY"), "");
  EXPECT_EQ(env.Getenv("ONLY_HERE"), "p");
  // Only what the session needs is taken from the manager.
  EXPECT_EQ(env.Getenv("FROM_MANAGER"), "");

  // The process is asked at the time of the call, and a copy keeps working.
  Env copy = env;
  // Overwriting the original shows that the lookups in the copy do not lean on the object they
  // were copied from.
  env = Env{};
  setenv("WAYLAND_DISPLAY", "wayland-1", 1);
  EXPECT_EQ(copy.Getenv("WAYLAND_DISPLAY"), "wayland-1");
  // An empty value in the process does not hide the session's: the lookup passes over it and
  // returns to wayland-7.
  setenv("WAYLAND_DISPLAY", "", 1);
  EXPECT_EQ(copy.Getenv("WAYLAND_DISPLAY"), "wayland-7");

  // An Env made by hand has no lookups: only the fallbacks count.
  Env byHand{.ConfigHome = "/c"};
  EXPECT_EQ(byHand.envOr("NEXIL_SYSTEM_RUNTIME_DIR", "/usr/share/quickshell/nexil"), "/usr/share/quickshell/nexil");
  EXPECT_EQ(byHand.runtimeCandidates()[0], "/c/quickshell/nexil");
}

TEST_F(DoctorEnv, TheCompositorSessionTakesTheDisplayFromTheLookupGiven) {
  fakesystemctl::Manager manager(box_);
  manager.setEnvironment({{"WAYLAND_DISPLAY", "wayland-7"}, {"NIRI_SOCKET", "/run/niri.sock"}, {"DISPLAY", ":3"}});
  env_.set("UNRELATED", "kept");
  Env env = NewEnv();
  // Both fields are changed after NewEnv so that they differ from the process's variables. The
  // table then shows that HOME and XDG_RUNTIME_DIR come from the fields, whichever lookup is
  // passed.
  env.RuntimeHome = "/runtime/of/env";
  env.Home = "/home/of/env";
  // Both lookups ask the process at the time of the call.
  env_.set("KELBO_SOCKET", "/process/kelbo");

  // The two columns part for the names the manager supplied: the first lookup sees them and the
  // second gives an empty text. UNRELATED is the same in both, because the rest of the process
  // environment is carried over.
  const struct {
    const char* name;
    std::string viaGetenv, viaProcess;
  } want[] = {
      {"WAYLAND_DISPLAY", "wayland-7", ""},
      {"NIRI_SOCKET", "/run/niri.sock", ""},
      {"DISPLAY", ":3", ""},
      {"KELBO_SOCKET", "/process/kelbo", "/process/kelbo"},
      {"XDG_CURRENT_DESKTOP", "", ""},
      {"XDG_RUNTIME_DIR", "/runtime/of/env", "/runtime/of/env"},
      {"HOME", "/home/of/env", "/home/of/env"},
      {"UNRELATED", "kept", "kept"},
  };
  session::Env full = env.compositorEnvFrom(env.Getenv);
  session::Env own = env.compositorEnvFrom(env.processGetenv);
  for (const auto& w : want) {
    EXPECT_EQ(full.Get(w.name), w.viaGetenv) << w.name;
    EXPECT_EQ(own.Get(w.name), w.viaProcess) << w.name;
  }
  // Set even where the lookup has nothing, so nothing of the process
  // stands in for it.
  EXPECT_TRUE(own.Has("WAYLAND_DISPLAY"));
  EXPECT_TRUE(own.Has("HYPRLAND_INSTANCE_SIGNATURE"));
}

TEST_F(DoctorEnv, AUsableUserManagerHasItsSocketAndDoesNotRefuse) {
  Env env{.RuntimeHome = box_.runtime.string()};
  {
    // Without the private socket systemctl is not even asked.
    fakesystemctl::Manager manager(box_, {.socket = false});
    EXPECT_FALSE(env.usableSystemdUserManager());
    EXPECT_TRUE(manager.calls().empty());
  }
  fakesystemctl::Manager manager(box_);
  EXPECT_TRUE(env.usableSystemdUserManager());
  // This has to stop the test on failure, since the next line reads the first recorded call.
  ASSERT_EQ(manager.verbs(), std::vector<std::string>{"show-environment"});
  EXPECT_EQ(manager.calls()[0].argv, (std::vector<std::string>{"systemctl", "--user", "show-environment"}));

  // An answer with a failing exit status is a refusal, unlike the silence tried next.
  manager.script("show-environment", {.exit_code = 1, .err = "Failed to connect to bus\n"});
  EXPECT_FALSE(env.usableSystemdUserManager());

  // One that never answers is busy, not gone: usable once the 3 s pass.
  manager.script("show-environment", {.hang = true});
  auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(env.usableSystemdUserManager());
  auto took = std::chrono::steady_clock::now() - start;
  // The lower bound proves that the wait ran its full time, the upper one that it ended without
  // the manager's help.
  EXPECT_GE(took, std::chrono::seconds(3));
  EXPECT_LT(took, std::chrono::seconds(8));
}

TEST_F(DoctorEnv, ConfigDirPrefersARealOlderDirectory) {
  Env env{.ConfigHome = box_.config.string()};
  const std::string product = (box_.config / "nexil").string();
  const std::string legacy = (box_.config / "vivid-lattice").string();
  EXPECT_EQ(env.configDir(), product);

  fs::create_directories(product);
  // The older name is a link to the new directory, so both lead to the same place and the new name
  // is reported.
  fs::create_directory_symlink(product, legacy);
  EXPECT_EQ(env.configDir(), product);

  // A link elsewhere wins while there is no directory of the new name.
  fs::remove(legacy);
  fs::remove(product);
  fs::create_directories(box_.root / "elsewhere");
  fs::create_directory_symlink(box_.root / "elsewhere", legacy);
  EXPECT_EQ(env.configDir(), legacy);

  fs::remove(legacy);
  fs::create_directories(product);
  fs::create_directories(legacy);
  // With two real directories the older name wins, even though the new one exists as well.
  EXPECT_EQ(env.configDir(), legacy);
}

TEST_F(DoctorEnv, WhatCountsAsACheckout) {
  const fs::path dir = box_.root / "repo";
  const struct {
    const char* name;
    std::function<void()> make;
    bool want;
  } cases[] = {
      {"complete", [&] { checkoutAt(dir); }, true},
      {"worktree .git file",
       [&] {
         checkoutAt(dir);
         // Plain remove is enough because checkoutAt leaves .git an empty directory.
         fs::remove(dir / ".git");
         testkit::write_file(dir / ".git", "gitdir: /elsewhere\n");
       },
       true},
      {"dangling .git link",
       [&] {
         checkoutAt(dir);
         fs::remove(dir / ".git");
         // The link has no target, yet the checkout counts, so .git is tested for presence without
         // following links. For setup the next cases show that the link is followed and must end
         // at a file.
         fs::create_symlink(box_.root / "missing", dir / ".git");
       },
       true},
      {"setup a link to a file",
       [&] {
         checkoutAt(dir);
         fs::rename(dir / "setup", box_.root / "real-setup");
         fs::create_symlink(box_.root / "real-setup", dir / "setup");
       },
       true},
      {"setup a directory",
       [&] {
         checkoutAt(dir);
         fs::remove(dir / "setup");
         fs::create_directories(dir / "setup");
       },
       false},
      {"no shell.qml",
       [&] {
         checkoutAt(dir);
         fs::remove(dir / "shell.qml");
       },
       false},
      {"no .git",
       [&] {
         checkoutAt(dir);
         fs::remove(dir / ".git");
       },
       false},
  };
  for (const auto& c : cases) {
    // A case leaves a filled tree behind, and real-setup lies outside dir, so both are cleared for
    // the next case to start from nothing.
    fs::remove_all(dir);
    fs::remove_all(box_.root / "real-setup");
    c.make();
    EXPECT_EQ(isCheckout(dir.string()), c.want) << c.name;
  }
  // The empty path is also what storedRepo returns when no checkout is recorded, so it must be
  // refused here.
  EXPECT_FALSE(isCheckout(""));
}

TEST_F(DoctorEnv, TheSetupDirectoryAndTheCheckout) {
  // The stored checkout, written with ~, is found and is the setup directory.
  checkoutAt(box_.home / "shell");
  record(R"({"repoPath": "~/shell"})");
  Env env = NewEnv();
  EXPECT_EQ(env.storedRepo(), (box_.home / "shell").string());
  EXPECT_EQ(env.SetupDir, (box_.home / "shell").string());
  EXPECT_EQ(env.RepoRoot, (box_.home / "shell").string());

  // An empty repoPath does not end the search: the other spelling of the key is read next.
  record(R"({"repoPath": "", "repo_path": "~/shell"})");
  EXPECT_EQ(NewEnv().storedRepo(), (box_.home / "shell").string());

  // An installed payload with its own setup comes first; the checkout
  // stays the repository.
  const fs::path payload = box_.config / "quickshell/nexil";
  shellAt(payload);
  setupAt(payload);
  env = NewEnv();
  EXPECT_EQ(env.RuntimeDir, payload.string());
  EXPECT_EQ(env.SetupDir, payload.string());
  EXPECT_EQ(env.RepoRoot, (box_.home / "shell").string());

  // The override needs an executable setup.
  const fs::path other = box_.root / "other";
  setenv("NEXIL_SETUP_DIR", other.c_str(), 1);
  // The file exists but is not executable, so the override is passed over and the payload stays
  // the setup directory.
  setupAt(other, fs::perms(0644));
  EXPECT_EQ(NewEnv().SetupDir, payload.string());
  fs::remove(other / "setup");
  // A directory normally carries execute permission, so the permission bits alone must not make it
  // pass as a setup.
  fs::create_directories(other / "setup");
  EXPECT_EQ(NewEnv().SetupDir, payload.string());
  fs::remove_all(other / "setup");
  setupAt(other);
  env = NewEnv();
  EXPECT_EQ(env.SetupDir, other.string());
  // Not a checkout itself, so the stored one is the repository.
  EXPECT_EQ(env.RepoRoot, (box_.home / "shell").string());

  // An undecodable record names no checkout.
  unsetenv("NEXIL_SETUP_DIR");
  // The payload now has no setup and the record names no checkout, yet the payload directory is
  // still the answer for both fields, as the place of last resort.
  fs::remove(payload / "setup");
  record("{");
  env = NewEnv();
  EXPECT_EQ(env.storedRepo(), "");
  EXPECT_EQ(env.SetupDir, payload.string());
  EXPECT_EQ(env.RepoRoot, payload.string());
}

// Null, false, an empty text and a missing key are passed over, and the order of the keys decides,
// not the order in the file: asking for b before a gives y. Numbers are written without an
// exponent. 12345678901234567890 is held as a double whose shortest digits are 12345678901234567,
// filled up with zeros to its full length. Objects come out with sorted keys and with the
// characters <, > and & escaped.
TEST(FirstString, TakesTheFirstUsableValue) {
  const struct {
    const char* json;
    std::initializer_list<std::string_view> keys;
    std::string want;
  } cases[] = {
      {R"({"a": "", "b": false, "c": 3})", {"a", "b", "c"}, "3"},
      {R"({"a": null, "b": true})", {"a", "b"}, "true"},
      {R"({"a": "x", "b": "y"})", {"b", "a"}, "y"},
      {R"({"a": 2.5})", {"a"}, "2.5"},
      {R"({"a": 1e21})", {"a"}, "1000000000000000000000"},
      {R"({"a": -0.0})", {"a"}, "-0"},
      {R"({"a": 12345678901234567890})", {"a"}, "12345678901234567000"},
      {R"({"a": {"z": 1, "b": [true, null, "<&>"], "m": {}}})", {"a"},
       R"({"b":[true,null,"\u003c\u0026\u003e"],"m":{},"z":1})"},
      {R"({"a": []})", {"a"}, "[]"},
      {R"({"a": false})", {"a", "missing"}, ""},
      {"null", {"a"}, ""},
  };
  testkit::Sandbox box;
  for (const auto& c : cases) {
    testkit::write_file(box.root / "r.json", c.json);
    nlohmann::json record;
    // A bare null reads successfully too, so a caller that needs members has to check for an
    // object itself.
    ASSERT_TRUE(readJSON((box.root / "r.json").string(), record)) << c.json;
    EXPECT_EQ(firstString(record, c.keys), c.want) << c.json;
  }
}

TEST(ReadJSON, OnlyAnObjectOfRepresentableNumbers) {
  testkit::Sandbox box;
  const std::string path = (box.root / "r.json").string();
  // Besides the wrong kinds, these are a number too large for a double, text after the object, and
  // an empty file.
  for (const char* bad : {"[1]", "\"x\"", "3", "{\"a\": 1e400}", "{} x", ""}) {
    testkit::write_file(path, bad);
    // The target starts with a value so that the test can tell a failed read leaves it alone.
    nlohmann::json target = "kept";
    EXPECT_FALSE(readJSON(path, target)) << bad;
    EXPECT_EQ(target, "kept") << bad;
  }
  nlohmann::json none;
  EXPECT_FALSE(readJSON((box.root / "missing.json").string(), none));
  testkit::write_file(path, R"({"n": 7, "list": [1, {"m": -2}]})");
  nlohmann::json record;
  ASSERT_TRUE(readJSON(path, record));
  // Integers become doubles at any depth, so 7 is held as 7.0 and is later written by the same
  // rules as other numbers.
  EXPECT_TRUE(record["n"].is_number_float());
  EXPECT_TRUE(record["list"][1]["m"].is_number_float());
}

// The shortest fixed form must be the one Go's strconv writes, digit for
// digit, including where the nearest-digits form differs.
TEST(FirstString, NumbersAsGoWritesThem) {
  // The picks include both zeros, the smallest subnormal 5e-324, the largest finite double, the
  // smallest normal one, and 9007199254740993, which has no double of its own and rounds to
  // 9007199254740992.
  std::vector<double> values = {0.0,     -0.0,   1,        2.5,    0.1,    1e21,   1e23,  1e-7,   123456.789,
                                5e-324,  1e308,  -1.7976931348623157e308, 2.2250738585072014e-308,
                                9007199254740993.0, 0.3,  1.0 / 3, 100,  1e22,   4.35,   -0.000001};
  std::mt19937_64 random(21);
  for (int i = 0; i < 300; ++i) {
    // Random bits spread the values over the whole exponent range. Patterns that are infinite or
    // not a number are dropped, so fewer than 300 may be added.
    double d = std::bit_cast<double>(random());
    if (std::isfinite(d)) values.push_back(d);
  }
  std::uniform_real_distribution<double> modest(-1e6, 1e6);
  for (int i = 0; i < 100; ++i) values.push_back(modest(random));

  std::ostringstream input;
  // The bits travel as hexadecimal, 1.0 as 3ff0000000000000, so no decimal rounding can alter a
  // value on its way to the Go program.
  for (double d : values) input << std::hex << std::bit_cast<std::uint64_t>(d) << "\n";
  const auto want = testkit::split_lines(testkit::go_run("ffixed.go", input.str()));
  // The lengths must agree before want is indexed below.
  ASSERT_EQ(want.size(), values.size());
  for (size_t i = 0; i < values.size(); ++i) {
    EXPECT_EQ(shortestDecimal(values[i]), want[i]) << std::hexfloat << values[i];
  }
}

TEST(DoctorError, PinnedArtifactSurvivesWrapping) {
  Error pinned = PinnedArtifact();
  EXPECT_EQ(pinned.text, "could not download or verify the pinned artifact");
  EXPECT_TRUE(pinned.pinnedArtifact);
  Error caused = PinnedArtifact("HTTP 404 from example.org");
  EXPECT_EQ(caused.text, "could not download or verify the pinned artifact: HTTP 404 from example.org");

  Error wrapped = Wrap("web engine", Wrap("fetch", caused));
  EXPECT_EQ(wrapped.text,
            "web engine: fetch: could not download or verify the pinned artifact: HTTP 404 from example.org");
  EXPECT_TRUE(wrapped.pinnedArtifact);

  // Only the failure itself counts, not a message that reads like it.
  Error lookalike = Wrap("web engine", Error{std::string(kPinnedArtifact)});
  EXPECT_FALSE(lookalike.pinnedArtifact);
}

}  // namespace
}  // namespace nexil::doctor
