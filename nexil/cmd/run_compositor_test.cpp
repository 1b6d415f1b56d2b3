/*
 * Runs runCompositor in a sandbox home and checks its exit code, both output texts, the service
 * calls it made and the files it left. The fixture's four service lambdas append a line to calls_
 * and answer from members such as packageCode_ and install_, so a test sets the answer, runs, then
 * compares the trace. The choice file, the hyprland-off marker, the environment and calls_ carry
 * over between runs within one test, so the order of runs matters. Outside programs such as
 * hyprctl, systemctl and jay are faked through the sandbox instead.
 */
#include "nexil/cmd/run_compositor.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/testkit/testkit.h"
#include "tests/testkit/unix_socket.h"

namespace nexil::cmd {
namespace {

namespace fs = std::filesystem;
using V = std::vector<std::string>;

// Compared whole, so a change to the command's usage text must be made here too. niri and jay can
// be added but not removed, which the refusals in WordsAndExitCodes check.
const std::string kUsage =
    "Usage: nexil compositor [status|add <niri|umbriel|hyprland|jay>|remove <umbriel|hyprland>|sync]\n";

// The shell's own main files, as the installed defaults begin.
const std::string kUmbrielOurs = "# nexil \u2014 Umbriel configuration\n";
// This line alone in hypr/hyprland.lua is enough for sync to take Hyprland as running the shell's
// configuration.
const std::string kHyprlandOurs = "-- nexil \u2014 Hyprland configuration\n";

// The code starts at -1, which no test here expects, so a result that was never filled in cannot
// pass.
struct Outcome {
  int code = -1;
  std::string out;
  std::string err;
};

// The command in a sandbox home, with every outside service replaced by a
// recorder whose answers each test sets. No user manager: the runtime
// directory has no private socket unless a test makes one.
class CompositorCommand : public testing::Test {
 protected:
  void SetUp() override {
    payload_ = box_.root / "shell";
    testkit::write_file(payload_ / "shell.qml", "");
    conf_ = box_.config / "nexil";
    fs::create_directories(conf_);
    // Unset so that the desktop the tests are run from cannot pass for the running compositor or
    // lend its paths. A test that needs one, such as XDG_CURRENT_DESKTOP, sets it again itself.
    for (const char* name :
         {"WAYLAND_DISPLAY", "DISPLAY", "XDG_CURRENT_DESKTOP", "NIRI_SOCKET", "UMBRIEL_SOCKET",
          "HYPRLAND_INSTANCE_SIGNATURE", "KELBO_SOCKET", "NEXIL_ACCEL", "JAY_CONFIG_DIR", "DOTS_CORE_CONFDIR",
          "SKIP_ALLDEPS", "NEXIL_REPO_PATH", "NEXIL_SETUP_DIR", "NEXIL_BASH_LAUNCHER", "NEXIL_SHELL", "XDG_BIN_HOME"})
      env_.set(name, nullptr);
    env_.set("HOME", box_.home.c_str());
    env_.set("XDG_CONFIG_HOME", box_.config.c_str());
    env_.set("XDG_DATA_HOME", box_.data.c_str());
    env_.set("XDG_STATE_HOME", box_.state.c_str());
    env_.set("XDG_CACHE_HOME", box_.cache.c_str());
    env_.set("XDG_RUNTIME_DIR", box_.runtime.c_str());
    // The sandbox's bin comes first, so a program placed there wins over a system one of the same
    // name.
    env_.set("PATH", (box_.bin.string() + ":/usr/bin:/bin").c_str());
    env_.set("NEXIL_RUNTIME_DIR", payload_.c_str());
    // A path nothing here creates: once a test unsets NEXIL_RUNTIME_DIR, a shell installed on the
    // machine is not found through these either.
    for (const char* name :
         {"NEXIL_SYSTEM_RUNTIME_DIR", "NEXIL_SYSTEM_RUNTIME_DIR_LOCAL", "NEXIL_FALLBACK_SYSTEM_RUNTIME_DIR",
          "NEXIL_LEGACY_SYSTEM_RUNTIME_DIR", "NEXIL_LEGACY_SYSTEM_RUNTIME_DIR_LOCAL"})
      env_.set(name, (box_.root / "none").c_str());

    // Answers are read through this at call time, so a test may change packageCode_ between two
    // runs without setting the service again.
    services_.packageCommand = [this](Args args, base::proc::Writer&, base::proc::Writer&) {
      calls_.push_back("package " + join(V(args.begin(), args.end())));
      return packageCode_;
    };
    services_.installConfig = [this](const std::string& kind, const std::string& defaults, const std::string& config,
                                     bool take) -> std::expected<session::CompositorInstall, std::string> {
      calls_.push_back("install " + kind + " " + defaults + " " + config + (take ? " take" : " keep"));
      // An empty error text means success with install_ as the result; any other text wins over
      // install_. The call is already recorded by then, so failed installs show in the trace too.
      if (!installError_.empty()) return std::unexpected(installError_);
      return install_;
    };
    services_.syncCompositor = [this](session::Env& env, const std::string& kind, const std::string& payload,
                                      const std::string& config) -> std::expected<void, std::string> {
      calls_.push_back("sync " + kind + " " + payload + " " + config);
      sawRunning_ = env.Get("XDG_CURRENT_DESKTOP");
      if (!syncError_.empty()) return std::unexpected(syncError_);
      return {};
    };
    services_.applyTheme = [this](const std::string& payload, const std::vector<std::string>& ids, base::proc::Writer&,
                                  base::proc::Writer&) -> std::expected<void, std::string> {
      calls_.push_back("theme " + payload + " " + join(ids));
      if (!themeError_.empty()) return std::unexpected(themeError_);
      return {};
    };
  }

  // Puts one space before a word once out holds something. Leading empty words therefore vanish,
  // {"", "a"} giving "a", while a later one leaves its space: {"a", "", "b"} gives "a  b".
  static std::string join(const V& words) {
    std::string out;
    for (const auto& w : words) out += (out.empty() ? "" : " ") + w;
    return out;
  }

  // Fresh writers for each run keep earlier output out of the result. services_ is handed over at
  // the call, so a test can replace one service beforehand.
  Outcome run(const V& words) {
    base::proc::StringWriter out, err;
    Outcome o;
    o.code = runCompositor(words, out, err, services_);
    o.out = out.text();
    o.err = err.text();
    return o;
  }

  // The command prints and passes on the resolved payload path, so expectations need the resolved
  // form as well. canonical throws for a missing path, so this works only once SetUp has made the
  // directory.
  std::string payload() const { return fs::canonical(payload_).string(); }
  std::string umbriel() const { return (box_.config / "umbriel").string(); }
  std::string hypr() const { return (box_.config / "hypr").string(); }
  std::string choice() const {
    return fs::exists(conf_ / "compositor") ? testkit::read_file(conf_ / "compositor") : "<none>";
  }
  // symlink_status does not follow links, so a dangling link counts as a marker too.
  bool marker() const { return fs::exists(fs::symlink_status(conf_ / "hyprland-off")); }

  // Declared before env_ and so destroyed after it: the directories outlast the object that set
  // variables naming them.
  testkit::Sandbox box_;
  testkit::ScopedEnv env_;
  fs::path payload_;
  fs::path conf_;
  CompositorServices services_;
  std::vector<std::string> calls_;
  int packageCode_ = 0;
  // A plain first install: the status word, no files kept with the user's changes, and no path of
  // a replaced configuration.
  session::CompositorInstall install_{"installed", {}, ""};
  std::string installError_, syncError_, themeError_;
  std::string sawRunning_;
};

TEST_F(CompositorCommand, WordsAndExitCodes) {
  struct Case {
    V words;
    int code;
    bool usageOnOut;
  };
  // Wrong words give 2 with the usage on err; help gives 0 with the usage on out, whatever follows
  // it. Case counts, so "Niri" and "Status" are refused. A third word is refused even when empty:
  // {"status", "", ""} fails where {"status", ""} passes below.
  const Case refused[] = {
      {{"status", "now"}, 2, false}, {{"sync", "x"}, 2, false},      {{"add"}, 2, false},
      {{"add", ""}, 2, false},       {{"add", "sway"}, 2, false},    {{"add", "Niri"}, 2, false},
      {{"remove"}, 2, false},        {{"remove", "niri"}, 2, false}, {{"remove", "jay"}, 2, false},
      {{"a", "b", "c"}, 2, false},   {{"status", "", ""}, 2, false}, {{"frobnicate"}, 2, false},
      {{"help"}, 0, true},           {{"help", "extra"}, 0, true},   {{"-h"}, 0, true},
      {{"--help", "x"}, 0, true},    {{"Status"}, 2, false},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(testing::PrintToString(c.words));
    Outcome o = run(c.words);
    EXPECT_EQ(o.code, c.code);
    EXPECT_EQ(o.out, c.usageOnOut ? kUsage : "");
    EXPECT_EQ(o.err, c.usageOnOut ? "" : kUsage);
  }
  // Neither a refusal nor help may reach a service.
  EXPECT_TRUE(calls_.empty()) << join(calls_);

  // An empty second word is absent: status and sync take it.
  Outcome empty = run({"status", ""});
  EXPECT_EQ(empty.code, 0) << empty.err;
  // No words at all mean status, so both runs must print the same.
  EXPECT_EQ(empty.out, run({}).out);
}

TEST_F(CompositorCommand, AddReportsTheInstallByItsStatusWord) {
  struct Case {
    std::string id;
    session::CompositorInstall result;
    std::string line;
  };
  // The status word picks the first line, and a non-empty list adds the "Kept your changes in"
  // line whatever the status. "foreign" has its own test, because it ends the work early.
  const std::vector<Case> cases = {
      {"umbriel", {"installed", {}, ""}, "Umbriel config installed in " + umbriel()},
      {"umbriel", {"current", {}, ""}, "Umbriel config already current"},
      {"umbriel",
       {"updated", {"a.toml", "b.toml"}, ""},
       "Umbriel config refreshed in " + umbriel() + "\nKept your changes in: a.toml, b.toml"},
      {"hyprland",
       {"replaced", {}, "/x/hypr.nexil-old-20260101-101010"},
       "Hyprland config replaced; the previous one is in /x/hypr.nexil-old-20260101-101010"},
      {"hyprland",
       {"current", {"config.d/90-user-extra.lua"}, ""},
       "Hyprland config already current\nKept your changes in: config.d/90-user-extra.lua"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id + " " + c.result.Status);
    // Without this the trace of the row before would still be in front of this one's.
    calls_.clear();
    install_ = c.result;
    Outcome o = run({"add", c.id});
    EXPECT_EQ(o.code, 0) << o.err;
    const std::string name = c.id == "umbriel" ? "Umbriel" : "Hyprland";
    const std::string ext = c.id == "umbriel" ? "toml" : "lua";
    EXPECT_EQ(o.out, c.line + "\nYour Niri keys and keyboard layout are on " + name + " too (config.d/60-from-niri." +
                         ext + ")\nLog out and pick " + name + " at the login screen.\n");
    EXPECT_EQ(o.err, "");
    const std::string dir = c.id == "umbriel" ? umbriel() : hypr();
    // The order is part of the check: package, files, colours, then keys. Hyprland differs in two
    // ways, being installed with take set and getting a theme call; Umbriel is installed with keep
    // and goes straight on to sync.
    V want = {"package install " + payload() + " " + c.id, "install " + c.id + " " + payload() + "/defaults/" + c.id +
                                                               " " + dir + (c.id == "hyprland" ? " take" : " keep")};
    if (c.id == "hyprland") want.push_back("theme " + payload() + " hyprland");
    want.push_back("sync " + c.id + " " + payload() + " " + dir);
    EXPECT_EQ(calls_, want);
  }
  // The first Umbriel row turns a missing choice into "both", and the Hyprland rows after it leave
  // that alone.
  EXPECT_EQ(choice(), "both\n");
  EXPECT_FALSE(marker());
}

TEST_F(CompositorCommand, WithoutADispatcherTheColoursWarnAndTheRestGoesOn) {
  // Puts the real theming service back in place of the recorder; here it finds no dispatcher and
  // returns an error. That must end as a warning on err with exit code 0, and the key sync must
  // still run.
  services_.applyTheme = CompositorServices().applyTheme;
  // Starts with Hyprland switched off, so the check below shows that add removes the marker.
  // Hyprland is tracked by this marker and not by the choice file, which stays absent.
  testkit::write_file(conf_ / "hyprland-off", "off\n");
  Outcome o = run({"add", "hyprland"});
  EXPECT_EQ(o.code, 0) << o.err;
  EXPECT_EQ(o.err, "Hyprland colors: native theming dispatcher unavailable; repair or update nexil Accel\n");
  EXPECT_NE(o.out.find("Your Niri keys and keyboard layout are on Hyprland too (config.d/60-from-niri.lua)\n"),
            std::string::npos)
      << o.out;
  EXPECT_FALSE(marker());
  EXPECT_EQ(choice(), "<none>");
}

TEST_F(CompositorCommand, AForeignUmbrielConfigIsKeptWithoutColoursOrBinds) {
  install_ = {"foreign", {}, ""};
  // Starting from "niri" shows that the wish for Umbriel is recorded as "both" even when its
  // configuration is left untouched.
  testkit::write_file(conf_ / "compositor", "niri\n");
  Outcome o = run({"add", "umbriel"});
  EXPECT_EQ(o.code, 0) << o.err;
  EXPECT_EQ(o.out, "Your own " + umbriel() + " config is kept; see " + payload() +
                       "/defaults/umbriel\nLog out and pick Umbriel at the login screen.\n");
  EXPECT_EQ(o.err, "");
  // The two calls are the package helper and the install; a foreign configuration gets neither
  // theme nor sync.
  EXPECT_EQ(calls_.size(), 2u) << join(calls_);
  EXPECT_EQ(choice(), "both\n");
}

TEST_F(CompositorCommand, FailuresThatEndAddAndThoseThatOnlyWarn) {
  // The package helper's own code, and nothing after it.
  packageCode_ = 7;
  Outcome pkg = run({"add", "umbriel"});
  // 7 is unlike the 1 and 2 the command gives for its own failures, so it can only be the helper's
  // code passed through.
  EXPECT_EQ(pkg.code, 7);
  EXPECT_EQ(pkg.out + pkg.err, "");
  EXPECT_EQ(calls_, V{"package install " + payload() + " umbriel"});
  packageCode_ = 0;

  // A failed install records no wish.
  calls_.clear();
  installError_ = "backup already exists: /x";
  Outcome inst = run({"add", "umbriel"});
  EXPECT_EQ(inst.code, 1);
  EXPECT_EQ(inst.out, "");
  EXPECT_EQ(inst.err, "nexil compositor: backup already exists: /x\n");
  EXPECT_EQ(choice(), "<none>");
  installError_.clear();

  // A failed bind copy only warns.
  syncError_ = "read Niri bindings: exit status 1";
  Outcome sync = run({"add", "umbriel"});
  EXPECT_EQ(sync.code, 0) << sync.err;
  // The line about the Niri keys is missing because the copy failed, while the install and log-out
  // lines stay.
  EXPECT_EQ(sync.out, "Umbriel config installed in " + umbriel() + "\nLog out and pick Umbriel at the login screen.\n");
  EXPECT_EQ(sync.err, "Niri config sync: read Niri bindings: exit status 1\n");
}

TEST_F(CompositorCommand, AddNiriOnlyTurnsUmbrielIntoBoth) {
  // Only "umbriel" changes, since it is the one value that leaves niri out in favour of Umbriel. A
  // missing file stays missing, and "hyprland" and "jay" are kept as they are.
  const std::pair<std::string, std::string> cases[] = {
      {"<none>", "<none>"},         {"umbriel\n", "both\n"}, {"niri\n", "niri\n"},
      {"hyprland\n", "hyprland\n"}, {"jay\n", "jay\n"},      {"both\n", "both\n"},
  };
  for (const auto& [before, after] : cases) {
    SCOPED_TRACE(before);
    fs::remove(conf_ / "compositor");
    if (before != "<none>") testkit::write_file(conf_ / "compositor", before);
    Outcome o = run({"add", "niri"});
    EXPECT_EQ(o.code, 0) << o.err;
    EXPECT_EQ(o.out, "Log out and pick Niri at the login screen.\n");
    EXPECT_EQ(choice(), after);
  }
}

TEST_F(CompositorCommand, RunningTheCompositorDropsTheLogOutLineAndReloadsHyprland) {
  auto hyprctl = box_.fake("hyprctl");
  // The desktop name is what marks a compositor as running, for both the log-out line and the
  // reload.
  env_.set("XDG_CURRENT_DESKTOP", "Hyprland");
  env_.set("HYPRLAND_INSTANCE_SIGNATURE", "sig");
  Outcome o = run({"add", "hyprland"});
  EXPECT_EQ(o.code, 0) << o.err;
  EXPECT_EQ(o.out.find("Log out"), std::string::npos) << o.out;
  ASSERT_EQ(hyprctl.calls().size(), 1u);
  EXPECT_EQ(hyprctl.calls()[0].argv, (V{"hyprctl", "reload"}));

  // hyprctl's own code appears in the message only; the command itself ends with 1.
  hyprctl.answer({.exit_code = 3});
  Outcome failed = run({"add", "hyprland"});
  EXPECT_EQ(failed.code, 1);
  EXPECT_EQ(failed.err, "nexil compositor: exit status 3\n");

  // Umbriel running: no log-out line for it, and Hyprland is not reloaded.
  env_.set("XDG_CURRENT_DESKTOP", "umbriel");
  // HYPRLAND_INSTANCE_SIGNATURE is still set here, so the desktop name decides that Hyprland is
  // left alone.
  Outcome umb = run({"add", "umbriel"});
  EXPECT_EQ(umb.code, 0) << umb.err;
  EXPECT_EQ(umb.out.find("Log out"), std::string::npos) << umb.out;
  // Both calls come from the two Hyprland adds above.
  EXPECT_EQ(hyprctl.calls().size(), 2u);
}

TEST_F(CompositorCommand, ASilentManagerStopsTheWiringAfterTheChoiceIsRecorded) {
  // A failing systemctl together with a listening private socket looks like a user manager that is
  // there but does not answer. The other tests have no socket, and there add succeeds without a
  // manager.
  box_.fake("systemctl").answer({.exit_code = 1});
  fs::create_directories(box_.runtime / "systemd");
  testkit::UnixListener silent(box_.runtime / "systemd/private");
  Outcome o = run({"add", "umbriel"});
  EXPECT_EQ(o.code, 1);
  EXPECT_EQ(o.err, "nexil compositor: systemd user manager is not responding\n");
  EXPECT_EQ(o.out.find("Log out"), std::string::npos);
  // The choice is written before the wiring, so this failure does not undo it.
  EXPECT_EQ(choice(), "both\n");
}

TEST_F(CompositorCommand, AddJayInstallsOnlyItsConfig) {
  testkit::write_file(payload_ / "defaults/jay/config.toml", "# shell's jay\n");
  const fs::path target = box_.config / "jay/config.toml";
  // Three runs cover the three cases: no file is installed, an identical one is current, and a
  // differing one is kept untouched.
  Outcome first = run({"add", "jay"});
  EXPECT_EQ(first.code, 0) << first.err;
  EXPECT_EQ(first.out, "Jay config installed in " + target.string() + "\n");
  Outcome again = run({"add", "jay"});
  EXPECT_EQ(again.out, "Jay config already current\n");
  testkit::write_file(target, "# mine\n");
  Outcome mine = run({"add", "jay"});
  EXPECT_EQ(mine.out, "Your Jay config is kept; see " + payload() +
                          "/defaults/jay/config.toml for nexil's startup and shortcuts\n");
  EXPECT_EQ(testkit::read_file(target), "# mine\n");
  EXPECT_EQ(choice(), "<none>");

  // A relative path from jay itself ends the command.
  box_.fake("jay").answer({.out = "jay/config.toml\n"});
  // The path jay prints is used only if absolute. Its trailing newline is gone from the quoted
  // path in the error.
  Outcome relative = run({"add", "jay"});
  EXPECT_EQ(relative.code, 1);
  EXPECT_EQ(relative.err, "nexil compositor: invalid Jay configuration path: \"jay/config.toml\"\n");
}

TEST_F(CompositorCommand, AddAndSyncNeedAPayload) {
  // The other payload variables already point nowhere, so this leaves no payload to find.
  env_.set("NEXIL_RUNTIME_DIR", nullptr);
  for (const V& words : {V{"add", "niri"}, V{"sync"}}) {
    Outcome o = run(words);
    EXPECT_EQ(o.code, 1);
    EXPECT_EQ(o.err, "nexil compositor: Could not find an nexil shell payload\n");
  }
  EXPECT_TRUE(calls_.empty()) << join(calls_);
  // status must still work without a payload.
  EXPECT_EQ(run({"status"}).code, 0);
}

TEST_F(CompositorCommand, SyncWalksTheRowsRunningTheShellsConfig) {
  Outcome nothing = run({"sync"});
  EXPECT_EQ(nothing.code, 1);
  EXPECT_EQ(nothing.err,
            "nexil compositor: Neither Umbriel nor Hyprland runs nexil's config here: run 'nexil compositor add "
            "umbriel' or 'nexil compositor add hyprland' first\n");

  // Sync picks its rows by the main files on disk; with neither present, the run above had nothing
  // to do.
  testkit::write_file(box_.config / "umbriel/config.toml", kUmbrielOurs);
  testkit::write_file(box_.config / "hypr/hyprland.lua", kHyprlandOurs);
  Outcome both = run({"sync"});
  EXPECT_EQ(both.code, 0) << both.err;
  EXPECT_EQ(both.out,
            "Your Niri keys and keyboard layout are on Umbriel (config.d/60-from-niri.toml); Umbriel reloads it by "
            "itself.\n"
            "Your Niri keys and keyboard layout are on Hyprland (config.d/60-from-niri.lua); Hyprland reloads it by "
            "itself.\n");
  // Umbriel comes before Hyprland, and sync neither installs packages or files nor applies
  // colours.
  EXPECT_EQ(calls_, (V{"sync umbriel " + payload() + " " + umbriel(), "sync hyprland " + payload() + " " + hypr()}));

  // The choice niri and the marker leave nothing to do, ours or not.
  calls_.clear();
  // The choice "niri" switches Umbriel off and the marker switches Hyprland off, although both
  // main files are still there.
  testkit::write_file(conf_ / "compositor", "niri\n");
  testkit::write_file(conf_ / "hyprland-off", "off\n");
  Outcome off = run({"sync"});
  EXPECT_EQ(off.code, 1);
  EXPECT_EQ(off.err, nothing.err);
  EXPECT_TRUE(calls_.empty());

  // A failed sync ends the command.
  fs::remove(conf_ / "hyprland-off");
  syncError_ = "Niri reader did not return binds";
  // The choice is still "niri", so only Hyprland is tried; its error leaves out empty.
  Outcome failed = run({"sync"});
  EXPECT_EQ(failed.code, 1);
  EXPECT_EQ(failed.out, "");
  EXPECT_EQ(failed.err, "nexil compositor: Niri reader did not return binds\n");
}

TEST_F(CompositorCommand, SyncReloadsARunningHyprlandOnlyForANewFile) {
  auto hyprctl = box_.fake("hyprctl");
  // Keeps Umbriel out, so each sync below deals with Hyprland alone.
  testkit::write_file(conf_ / "compositor", "niri\n");
  testkit::write_file(box_.config / "hypr/hyprland.lua", kHyprlandOurs);
  // The recorder writes the file the real sync would.
  services_.syncCompositor = [this](session::Env&, const std::string&, const std::string&,
                                    const std::string& config) -> std::expected<void, std::string> {
    calls_.push_back("sync");
    testkit::write_file(fs::path(config) / "config.d/60-from-niri.lua", "-- binds\n");
    return {};
  };
  // Not the running compositor: the file is made, nothing is reloaded.
  EXPECT_EQ(run({"sync"}).code, 0);
  // The file was new this time, but XDG_CURRENT_DESKTOP is unset, so no reload is due.
  EXPECT_TRUE(hyprctl.calls().empty());

  env_.set("XDG_CURRENT_DESKTOP", "Hyprland");
  EXPECT_EQ(run({"sync"}).code, 0);
  EXPECT_TRUE(hyprctl.calls().empty()) << "the file was there already";

  // With the file gone, the next sync creates it anew, and that is what calls for a reload.
  fs::remove(box_.config / "hypr/config.d/60-from-niri.lua");
  EXPECT_EQ(run({"sync"}).code, 0);
  EXPECT_EQ(hyprctl.calls().size(), 1u);

  // Removed once more, or the failing hyprctl would never be called.
  fs::remove(box_.config / "hypr/config.d/60-from-niri.lua");
  hyprctl.answer({.exit_code = 1});
  Outcome failed = run({"sync"});
  EXPECT_EQ(failed.code, 1);
  EXPECT_EQ(failed.err, "nexil compositor: exit status 1\n");
}

TEST_F(CompositorCommand, RemoveRecordsTheWishAndNamesWhatStays) {
  // No main file exists yet, so the line about a configuration left behind must not appear.
  Outcome umb = run({"remove", "umbriel"});
  EXPECT_EQ(umb.code, 0) << umb.err;
  EXPECT_EQ(
      umb.out,
      "nexil no longer starts on Umbriel or writes its config ('nexil compositor add umbriel' brings it back).\n");
  EXPECT_EQ(choice(), "niri\n");

  testkit::write_file(box_.config / "umbriel/config.toml", kUmbrielOurs);
  testkit::write_file(box_.config / "hypr/hyprland.lua", kHyprlandOurs);
  Outcome again = run({"remove", "umbriel"});
  EXPECT_EQ(again.out,
            "nexil no longer starts on Umbriel or writes its config ('nexil compositor add umbriel' brings it back).\n"
            "nexil's Umbriel config is still in ~/.config/umbriel; delete it to get Umbriel's own back.\n");
  Outcome hyp = run({"remove", "hyprland"});
  EXPECT_EQ(hyp.code, 0) << hyp.err;
  EXPECT_EQ(hyp.out,
            "nexil no longer starts on Hyprland or writes its config ('nexil compositor add hyprland' brings it "
            "back).\n"
            "nexil's Hyprland config is still in ~/.config/hypr; an earlier one of yours is beside it as "
            "hyprland.lua.nexil-old-*, if there was one.\n");
  // Hyprland's wish is recorded in the marker, Umbriel's as "niri" in the choice file. Remove
  // leaves the configurations themselves in place.
  EXPECT_EQ(testkit::read_file(conf_ / "hyprland-off"), "off\n");
  EXPECT_EQ(testkit::read_file(box_.config / "hypr/hyprland.lua"), kHyprlandOurs);

  // A choice that cannot be written ends the command.
  fs::remove(conf_ / "compositor");
  // A directory stands where the choice file belongs. The command refuses to replace it and prints
  // nothing on out, so no success is claimed for a wish that was not recorded.
  fs::create_directory(conf_ / "compositor");
  Outcome blocked = run({"remove", "umbriel"});
  EXPECT_EQ(blocked.code, 1);
  EXPECT_EQ(blocked.out, "");
  EXPECT_EQ(blocked.err,
            "nexil compositor: preserving nonregular compositor policy: " + (conf_ / "compositor").string() + "\n");
}

}  // namespace
}  // namespace nexil::cmd
