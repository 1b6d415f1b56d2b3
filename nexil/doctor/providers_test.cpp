/*
 * Exercises the doctor's repair providers against fake setup scripts and fake Quickshell programs
 * in a sandbox, and judges the result by the logs those programs leave. A test first shapes the
 * sandbox and env_, then calls into the doctor and compares the log text exactly, which pins the
 * arguments, the working directory and the order of runs. The scripts append to their logs, so a
 * test that makes a second call removes the log in between. A log that does not exist reads as an
 * empty string, which is how a test shows that nothing was run.
 */
#include "nexil/doctor/providers.h"

#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/testkit/testkit.h"

namespace nexil::doctor {
namespace {

namespace fs = std::filesystem;
using V = std::vector<std::string>;

// A payload whose setup script records each call's arguments and working
// directory, and an optional checkout beside it.
class Providers : public testing::Test {
 protected:
  // SetupDir, RepoRoot and RuntimeDir all name the payload, so by default there is one tree;
  // split() later moves RepoRoot alone. checkout_ is only a path here, and nothing exists there
  // until split() runs.
  void SetUp() override {
    payload_ = box_.root / "payload";
    checkout_ = box_.root / "checkout";
    env_.Home = box_.home.string();
    env_.ConfigHome = box_.config.string();
    env_.DataHome = box_.data.string();
    env_.SetupDir = payload_.string();
    env_.RepoRoot = payload_.string();
    env_.RuntimeDir = payload_.string();
    setup(payload_, "");
    testkit::write_file(payload_ / "shell.qml", "");
  }

  // A call is logged as `<arguments> | <working directory> | <NEXIL_CLI_DELEGATED>`. `$*` joins
  // the arguments with spaces, so one argument "two words" looks the same in the log as two
  // arguments. The line is written before the exit, so a script told to fail still leaves its
  // record, while `extra` runs ahead of it and must not exit.
  void setup(const fs::path& dir, const std::string& extra, int exitCode = 0) {
    testkit::write_file(dir / "setup",
                        "#!/bin/bash\n" + extra + "\necho \"$* | $PWD | $NEXIL_CLI_DELEGATED\" >> " +
                            (box_.root / "calls").string() + "\nexit " + std::to_string(exitCode) + "\n",
                        fs::perms(0755));
  }

  // The checkout stands apart from the installed payload.
  void split(bool marker) {
    fs::create_directories(checkout_ / ".git");
    testkit::write_file(checkout_ / "shell.qml", "");
    // The two variants differ in the text `doctor_payload_root`, which is the marker. Bash knows
    // no such command here, but the script has no `set -e`, so it goes on to log the call and exit
    // as told.
    setup(checkout_, marker ? "REPO_ROOT=\"$(doctor_payload_root)\"" : "REPO_ROOT=\"$(pwd)\"");
    env_.RepoRoot = checkout_.string();
  }

  // Empty both before the first call and after a test has removed the file, so comparing with ""
  // means no script has run since then.
  std::string calls() const {
    return fs::exists(box_.root / "calls") ? testkit::read_file(box_.root / "calls") : std::string();
  }

  testkit::Sandbox box_;
  fs::path payload_, checkout_;
  Env env_;
  base::proc::StringWriter out_;
  // Built from env_ and out_, so it has to be declared after them. At that moment env_ is still
  // unfilled: SetUp and the tests edit env_ in place afterwards and rely on c_ seeing the change.
  checker c_{.e = env_, .out = out_};
};

// The two kinds overlap: launcher and desktop-integration are in both lists, while dependencies,
// fonts, yt-dlp and deno are in neither. Names are collected in loop order, so the expected lists
// depend on the order of the names here.
TEST_F(Providers, TheNamesAndTheirKinds) {
  V native, payload;
  for (std::string_view name : {provider::dependencies, provider::fonts, provider::bundledFonts, provider::launcher,
                                provider::cliBinary, provider::desktopIntegration, provider::legacyStartup,
                                provider::accelHooks, provider::ytDlp, provider::deno, provider::runtimeAddons,
                                provider::serviceSync, provider::runtimeAddon}) {
    if (nativeIntegration(name)) native.emplace_back(name);
    if (payloadProvider(name)) payload.emplace_back(name);
  }
  EXPECT_EQ(native, (V{"bundled-fonts", "launcher", "desktop-integration", "legacy-startup", "accel-hooks"}));
  EXPECT_EQ(payload,
            (V{"launcher", "cli-binary", "desktop-integration", "runtime-addons", "service-sync", "runtime-addon"}));
}

// Each row yields one fixable line with the same text and fix; what varies is whether a mend is
// attached. In these rows native names get one without help from the script, other names need a
// setup script with a repair-provider arm, and payload names can also get one from a split
// checkout with the marker. That is why deno has none in the split rows.
TEST_F(Providers, WhichFindingsGetARepair) {
  struct Case {
    std::string what;
    bool providers;
    bool split;
    std::string name;
    bool mended;
  };
  for (const Case& k : std::vector<Case>{
           {"no providers, one tree", false, false, "dependencies", false},
           {"no providers, one tree", false, false, "cli-binary", false},
           {"no providers, one tree", false, false, "launcher", true},
           {"no providers, one tree", false, false, "accel-hooks", true},
           {"providers", true, false, "dependencies", true},
           {"providers", true, false, "yt-dlp", true},
           {"split payload", false, true, "cli-binary", true},
           {"split payload", false, true, "runtime-addons", true},
           {"split payload", false, true, "deno", false},
       }) {
    // Undoes the previous row: RepoRoot points back at the payload and the payload's script is
    // rewritten. The sandbox itself is kept, so a checkout made by an earlier row stays on disk,
    // unused until split() names it again.
    SetUp();
    if (k.split) split(true);
    // Has to come after SetUp, which writes a script without the arm. The arm itself does nothing
    // when run; its presence in the script's text is what the rows vary.
    setup(payload_, k.providers ? "case \"$1\" in\n    repair-provider) ;;\nesac" : "");
    checker c{.e = env_, .out = out_};
    step s;
    providerMend(c, s, "problem", "fixed it", k.name);
    // An assertion rather than an expectation, because lines[0] is read next and would be out of
    // range if no line was added.
    ASSERT_EQ(s.lines.size(), 1u);
    EXPECT_EQ(s.lines[0].Level, "fixable");
    EXPECT_EQ(s.lines[0].Text, "problem");
    EXPECT_EQ(s.lines[0].Fix, "fixed it");
    EXPECT_EQ(static_cast<bool>(s.lines[0].mend), k.mended) << k.what << " " << k.name;
  }
}

TEST_F(Providers, TheMendRunsTheSetupScriptsProvider) {
  // `x` never matches the arm, so the case statement has no effect at run time, yet its text is
  // enough for providerMend to offer a mend for deno.
  setup(payload_, "case x in\n    repair-provider) ;;\nesac");
  step s;
  providerMend(c_, s, "deno is old", "deno updated", provider::deno, {"2.3.0", "two words"});
  ASSERT_TRUE(s.lines[0].mend);
  // Attaching the mend runs nothing; the script is first called when the function is invoked
  // below.
  EXPECT_EQ(calls(), "");
  EXPECT_TRUE(s.lines[0].mend());
  // Not allowed to ask, so the script is told to say yes itself.
  EXPECT_EQ(calls(), "-y repair-provider deno 2.3.0 two words | " + payload_.string() + " | 1\n");

  // The script appends, so the old record has to go before the next exact comparison. With `asks`
  // set the leading `-y` disappears from the call.
  fs::remove(box_.root / "calls");
  c_.asks = true;
  EXPECT_TRUE(runRepairProvider(c_, provider::ytDlp, {}));
  EXPECT_EQ(calls(), "repair-provider yt-dlp | " + payload_.string() + " | 1\n");

  // This script has no repair-provider arm, and runRepairProvider still runs it: the arm matters
  // when a mend is offered, not here. Its exit status 3 ends up in the error text.
  setup(payload_, "", 3);
  auto failed = runRepairProvider(c_, provider::fonts, {"Gabarito"});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().text, "repair provider fonts: exit status 3");
  // With no script to start, the failure has another cause but keeps the same prefix, and just
  // that prefix is compared.
  fs::remove(payload_ / "setup");
  auto absent = runRepairProvider(c_, provider::fonts, {});
  ASSERT_FALSE(absent);
  EXPECT_TRUE(absent.error().text.starts_with("repair provider fonts: ")) << absent.error().text;
}

// The refusal comes before any work: neither the setup script's log nor the data directory shows a
// trace of it.
TEST_F(Providers, ANativeProviderTakesNoArguments) {
  for (std::string_view name : {provider::launcher, provider::accelHooks, provider::bundledFonts,
                                provider::legacyStartup, provider::desktopIntegration}) {
    auto r = runRepairProvider(c_, name, {"x"});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, "unexpected arguments for " + std::string(name));
  }
  EXPECT_EQ(calls(), "");
  EXPECT_TRUE(fs::is_empty(box_.data));
  // A name that no integration answers to counts as success here, not as an error.
  EXPECT_TRUE(repairIntegration(c_, "no-such-provider"));
}

// cli-binary is a payload provider, so once RepoRoot and RuntimeDir differ, the checkout's script
// may be used only if it carries the marker. Without it the repair is refused and neither script
// runs.
TEST_F(Providers, ASplitPayloadUsesTheCheckoutOnlyWithTheMarker) {
  split(false);
  auto refused = runRepairProvider(c_, provider::cliBinary, {});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text,
            "this setup cannot repair assets of a different installed generation; run nexil update or restore its "
            "matching checkout");
  EXPECT_EQ(calls(), "");

  split(true);
  EXPECT_TRUE(runRepairProvider(c_, provider::cliBinary, {}));
  // The working directory in the log tells the two scripts apart: this call ran in the checkout,
  // although SetupDir still names the payload.
  EXPECT_EQ(calls(), "-y repair-provider cli-binary | " + checkout_.string() + " | 1\n");
  // A provider that is not the payload's still runs the setup directory's.
  fs::remove(box_.root / "calls");
  EXPECT_TRUE(runRepairProvider(c_, provider::deno, {}));
  EXPECT_EQ(calls(), "-y repair-provider deno | " + payload_.string() + " | 1\n");

  // Without an installed payload there is nothing to repair.
  env_.RuntimeDir.clear();
  // RuntimeDir is now empty, and a version.json that records an install does not make up for it in
  // this sandbox.
  testkit::write_file(box_.config / "nexil" / "version.json",
                      R"({"version": "1.0", "commit": "abc", "installMode": "repo-copy"})");
  auto unavailable = runRepairProvider(c_, provider::runtimeAddons, {});
  ASSERT_FALSE(unavailable);
  EXPECT_EQ(unavailable.error().text, "installed payload unavailable for runtime-addons");
}

// The process environment is given a conflicting XDG_DATA_HOME to show that the Env's value
// replaces it, and an unrelated NEXIL_KEPT to show that other variables pass through.
TEST_F(Providers, TheIntegrationEnvironmentIsTheEnvs) {
  testkit::ScopedEnv scoped;
  scoped.set("XDG_DATA_HOME", "/elsewhere");
  scoped.set("NEXIL_KEPT", "yes");
  // An empty BinHome is still exported, as a variable that is set but empty. The Has check below
  // is needed because Get alone could not show the difference from an unset one.
  env_.BinHome = "";
  env_.RuntimeHome = (box_.root / "run").string();
  env_.StateHome = box_.state.string();
  env_.CacheHome = box_.cache.string();
  env_.Getenv = [](std::string_view name) { return name == "SHELL" ? std::string("/bin/zsh") : std::string(); };
  session::Env s = integrationEnv(env_);
  EXPECT_EQ(s.Get("HOME"), env_.Home);
  EXPECT_EQ(s.Get("XDG_CONFIG_HOME"), env_.ConfigHome);
  EXPECT_EQ(s.Get("XDG_DATA_HOME"), env_.DataHome);
  EXPECT_EQ(s.Get("XDG_STATE_HOME"), env_.StateHome);
  EXPECT_EQ(s.Get("XDG_CACHE_HOME"), env_.CacheHome);
  EXPECT_EQ(s.Get("XDG_RUNTIME_DIR"), env_.RuntimeHome);
  EXPECT_TRUE(s.Has("XDG_BIN_HOME"));
  EXPECT_EQ(s.Get("XDG_BIN_HOME"), "");
  EXPECT_EQ(s.Get("SHELL"), "/bin/zsh");
  EXPECT_EQ(s.Get("NEXIL_KEPT"), "yes");
}

// A runtime generation behind a `current` link whose bin/qs answers as the
// test says, and fallbacks on PATH.
class RetireRuntime : public Providers {
 protected:
  // The link's target is the bare name "1.2.3", the same text the tests pass to
  // retireFailedRuntime as the generation they expect. path_ stands first on PATH so that its qs
  // and quickshell win over installed ones; /usr/bin and /bin supply the tools the scripts call.
  void SetUp() override {
    Providers::SetUp();
    runtime_ = box_.data / "nexil" / "runtime";
    fs::create_directories(runtime_ / "1.2.3" / "bin");
    fs::create_symlink("1.2.3", runtime_ / "current");
    link_ = (runtime_ / "current").string();
    path_ = box_.root / "path";
    fs::create_directories(path_);
    scoped_.set("PATH", (path_.string() + ":/usr/bin:/bin").c_str());
  }

  // Fails the first `failures` times it is asked, then starts.
  void runtimeQs(int failures) {
    // The count is kept in a file beside the program, and the last test decides the exit status.
    // With failures = 1 the first run reads n=0, stores 1 and fails since 0 is less than 1; the
    // second reads n=1 and succeeds.
    program(runtime_ / "1.2.3" / "bin" / "qs", "n=$(cat \"$0.count\" 2>/dev/null || echo 0); echo $((n+1)) > \"$0.count\"\n"
                                                "[ \"$n\" -ge " + std::to_string(failures) + " ]");
  }

  // Logs before running `body`, so failed starts are recorded too. `$0` shows by which path the
  // program was reached, which tells the runtime's qs from a fallback.
  void program(const fs::path& at, const std::string& body) {
    testkit::write_file(at,
                        "#!/bin/bash\necho \"$0 $* $QT_QPA_PLATFORM\" >> " + (box_.root / "asked").string() + "\n" +
                            body + "\n",
                        fs::perms(0755));
  }

  std::string asked() const {
    return fs::exists(box_.root / "asked") ? testkit::read_file(box_.root / "asked") : std::string();
  }

  fs::path runtime_, path_;
  std::string link_;
  testkit::ScopedEnv scoped_;
};

TEST_F(RetireRuntime, RemovedWhenItStillFailsAndAFallbackStarts) {
  runtimeQs(100);
  program(path_ / "qs", "exit 1");
  program(path_ / "quickshell", "exit 0");
  // The log below gives the order: the qs on PATH fails, quickshell starts, and just then is the
  // runtime tried once more through its link. Removal takes away the link alone; the generation's
  // files stay.
  EXPECT_TRUE(retireFailedRuntime(c_, link_, "1.2.3"));
  EXPECT_FALSE(fs::is_symlink(link_));
  EXPECT_TRUE(fs::exists(runtime_ / "1.2.3" / "bin" / "qs"));
  EXPECT_EQ(asked(), (path_ / "qs").string() + " --version offscreen\n" + (path_ / "quickshell").string() +
                         " --version offscreen\n" + link_ + "/bin/qs --version offscreen\n");
}

TEST_F(RetireRuntime, KeptWhenItStartsOnTheSecondTry) {
  runtimeQs(1);
  // The check's own try was the failing one.
  testkit::write_file(runtime_ / "1.2.3" / "bin" / "qs.count", "1\n");
  program(path_ / "qs", "exit 0");
  // Success does not mean removal. The stored count makes the next run read n=1, which meets the
  // limit of 1, so the runtime starts and its link is left in place.
  EXPECT_TRUE(retireFailedRuntime(c_, link_, "1.2.3"));
  EXPECT_TRUE(fs::is_symlink(link_));
}

TEST_F(RetireRuntime, KeptWithoutAnotherQuickshell) {
  runtimeQs(100);
  // The only qs found is the runtime's own program, through another link.
  fs::create_symlink(runtime_ / "current" / "bin" / "qs", path_ / "qs");
  program(path_ / "quickshell", "exit 1");
  auto r = retireFailedRuntime(c_, link_, "1.2.3");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "no usable fallback Quickshell; keeping the runtime for recovery");
  EXPECT_TRUE(fs::is_symlink(link_));
  // The linked qs resolves to the runtime's own file and is passed over without being run. Once
  // quickshell fails too, the runtime is not tried again, since nothing could replace it.
  EXPECT_EQ(asked(), (path_ / "quickshell").string() + " --version offscreen\n");
}

TEST_F(RetireRuntime, KeptWhenTheLinkChanged) {
  runtimeQs(100);
  program(path_ / "qs", "exit 0");
  // The link says 1.2.3 and the caller expects 1.2.2, so the call is refused before any program is
  // started.
  auto r = retireFailedRuntime(c_, link_, "1.2.2");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "runtime link changed meanwhile");
  EXPECT_TRUE(fs::is_symlink(link_));
  EXPECT_EQ(asked(), "");
  // Changed while the fallback was being tried.
  program(path_ / "qs", "ln -sfn 1.2.4 " + link_);
  // The fallback repoints the link while it runs, so the first look at the link agrees with 1.2.3
  // and a later one finds 1.2.4. The newer link must survive, even though no such directory
  // exists; read_symlink reads just its text.
  r = retireFailedRuntime(c_, link_, "1.2.3");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "runtime link changed meanwhile");
  EXPECT_EQ(fs::read_symlink(link_), "1.2.4");
}

TEST_F(Providers, InstallWebEngineNeedsThePayloadAndAllowedAddons) {
  env_.RuntimeDir.clear();
  testkit::write_file(box_.config / "nexil" / "version.json",
                      R"({"version": "1.0", "commit": "abc", "installMode": "package-managed"})");
  auto none = InstallWebEngine(env_, out_);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().text, "installed runtime payload unavailable");

  env_.RuntimeDir = payload_.string();
  // "yes" turns the add-ons off just as "0" does; of the values tried here, "1" is the one that
  // allows them.
  for (std::string value : {"0", "yes"}) {
    // `value` is captured by copy because the function is stored in env_ and must not depend on
    // the loop variable.
    env_.Getenv = [value](std::string_view name) { return name == "NEXIL_PREBUILT" ? value : std::string(); };
    auto off = InstallWebEngine(env_, out_);
    ASSERT_FALSE(off);
    EXPECT_EQ(off.error().text, "prebuilt runtime add-ons are disabled or their paths are unavailable");
    EXPECT_FALSE(off.error().pinnedArtifact);
  }
  // Allowed, it reads the payload's pins.
  env_.Getenv = [](std::string_view name) { return name == "NEXIL_PREBUILT" ? "1" : std::string(); };
  // The payload has no sdata/prebuilt.json, so an error naming that path proves that both earlier
  // refusals were passed.
  auto pins = InstallWebEngine(env_, out_);
  ASSERT_FALSE(pins);
  EXPECT_NE(pins.error().text.find(payload_.string() + "/sdata/prebuilt.json"), std::string::npos)
      << pins.error().text;
}

}  // namespace
}  // namespace nexil::doctor
