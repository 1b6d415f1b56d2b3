/*
 * Runs the session services step against a fake systemctl in a sandbox and compares the report
 * lines it writes, then runs the repairs attached to those lines. A test arranges units and
 * environments, calls check(), and may call mend(), which uses the lines left by the latest check.
 * Scripted replies stand in for commands that fail or for state that changes between two reads.
 * The recorded verbs and the fake programs' call logs show which commands were issued and, where
 * it matters, in what order.
 */
#include "nexil/doctor/session_services.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <unistd.h>

#include "base/hooks.h"
#include "nexil/doctor/checks.h"
#include "nexil/doctor/repair.h"
#include "nexil/doctor/testing/runtime_fixture.h"
#include "tests/fakes/systemctl_manager.h"
#include "tests/testkit/fake_sudo.h"
#include "tests/testkit/testkit.h"

namespace nexil::doctor {
namespace {

using testing_runtime::SandboxEnv;
using testing_runtime::shown;
namespace fs = std::filesystem;
using V = std::vector<std::string>;
using Procs = std::vector<process>;
using Env = std::map<std::string, std::string>;

class SessionServices : public testing::Test {
 protected:
  void SetUp() override {
    // The sandboxed system root and the logged sleep depend on the test hooks. Skipping here also
    // keeps the test body from running against the real machine.
    if (!base::kTestHooks) GTEST_SKIP() << "built without NEXIL_TEST_HOOKS";
    scoped_.set("PATH", box_.env["PATH"].c_str());
    scoped_.set("HOME", box_.home.c_str());
    scoped_.set("XDG_CONFIG_HOME", box_.config.c_str());
    scoped_.set("XDG_RUNTIME_DIR", box_.runtime.c_str());
    scoped_.set("NEXIL_TEST_SYSTEM_ROOT", (box_.root / "sys").c_str());
    // The second a restarted unit is given passes at once.
    scoped_.set("NEXIL_TEST_SLEEP_LOG", (box_.root / "sleeps").c_str());
    // Never the machine's own bus.
    dbus_ = box_.fake("dbus-update-activation-environment");
  }

  V check(Procs procs = {}, bool manager = true) {
    // Each call builds a new checker, so nothing remembered by one run reaches the next. It stays
    // in a member because the Bluetooth repair keeps a reference to it after the step has ended.
    checker_.emplace(checker{.e = env_.env, .out = discardWriter()});
    checker_->usableUserSystemd = manager;
    checker_->procs = [procs] { return procs; };
    step s;
    sessionServices(*checker_, s);
    // The lines are kept, not just their text, so that mend() can run their closures afterwards.
    lines_ = std::move(s.lines);
    return shown(lines_);
  }

  // The repair of the only fixable line; its error text, empty on success.
  std::string mend(size_t n = 0) {
    EXPECT_LT(n, lines_.size());
    // A bad index fails the test through the expectation above but still returns, so lines_ is
    // never read out of range.
    if (n >= lines_.size() || !lines_[n].mend) return "no repair";
    auto done = lines_[n].mend();
    return done ? std::string() : done.error().text;
  }

  std::vector<std::string> verbs() const { return mgr_.verbs(); }
  bool called(const std::string& verb) const {
    V all = verbs();
    return std::find(all.begin(), all.end(), verb) != all.end();
  }

  // Sets the doctor's side only; what the services know is set separately through
  // mgr_.setEnvironment, and the tests play the two against each other.
  void session(const std::string& display, const std::string& desktop) {
    env_.vars["WAYLAND_DISPLAY"] = display;
    env_.vars["XDG_CURRENT_DESKTOP"] = desktop;
  }

  // The arguments are load states. All three units are inactive, so the load state alone decides
  // whether one counts as stopped.
  void soundUnits(const std::string& socket, const std::string& pulse, const std::string& plumber) {
    mgr_.unit("pipewire.socket", {{"LoadState", socket}, {"ActiveState", "inactive"}});
    mgr_.unit("pipewire-pulse.socket", {{"LoadState", pulse}, {"ActiveState", "inactive"}});
    mgr_.unit("wireplumber.service", {{"LoadState", plumber}, {"ActiveState", "inactive"}});
  }

  // The doubled sys is intended: the sandbox's system root is box_.root/sys, and the probed path
  // /sys/class/bluetooth is placed below it.
  void adapter() { fs::create_directories(box_.root / "sys/sys/class/bluetooth/hci0"); }

  // The sandbox comes first because mgr_ and env_ are built from it; members are initialised in
  // this order and destroyed in reverse.
  testkit::Sandbox box_;
  testkit::ScopedEnv scoped_;
  fakesystemctl::Manager mgr_{box_};
  SandboxEnv env_{box_};
  std::optional<testkit::FakeProgram> dbus_;
  std::optional<checker> checker_;
  std::vector<Line> lines_;
};

TEST_F(SessionServices, FailedUnitsOfTheTableAreRestarted) {
  mgr_.unit("pipewire.service",
            {{"LoadState", "loaded"}, {"ActiveState", "failed"}, {"Result", "exit-code"}, {"ExecMainStatus", "1"}});
  // Failed as well, but not in the table of purposes, so it must not appear in the report.
  mgr_.unit("backup.timer", {{"LoadState", "loaded"}, {"ActiveState", "failed"}, {"Result", "exit-code"}});
  EXPECT_EQ(check(), (V{"fixable pipewire.service failed (sound; exit-code, exit 1) | Started pipewire.service "
                        "again"}));
  EXPECT_EQ(mend(), "");
  EXPECT_EQ(mgr_.property("pipewire.service", "ActiveState"), "active");
  V all = verbs();
  // Drops the verbs of the check itself. What remains is the exact repair sequence: clear the
  // failure, restart, then ask whether the unit stayed up.
  auto from = std::find(all.begin(), all.end(), "reset-failed");
  ASSERT_NE(from, all.end());
  EXPECT_EQ(V(from, all.end()), (V{"reset-failed", "restart", "is-active"}));
  // One pause of a second, logged in milliseconds; a second pause would add another line.
  EXPECT_EQ(testkit::read_file(box_.root / "sleeps"), "1000\n");
  EXPECT_EQ(check(), V{"pass Session services running"});

  // Gone again a second later.
  mgr_.set("pipewire.service", "ActiveState", "failed");
  check();
  // The restart itself goes through, but the question after the pause gets a non-zero exit, which
  // the repair reports as stopped again.
  mgr_.script("is-active", {.exit_code = 3});
  EXPECT_EQ(mend(), "it stopped again (journalctl --user -u pipewire.service)");
}

TEST_F(SessionServices, WhatTheListingAndTheDetailSay) {
  struct Case {
    std::string name;
    std::function<void()> arrange;
    bool manager;
    V want;
  };
  const std::vector<Case> cases = {
      {"no user manager", [] {}, false, {"pass Session services (no systemd user manager)"}},
      {"nothing failed, nothing installed", [] {}, true, {"pass Session services running"}},
      {"the listing fails and ends the step",
       [&] {
         // The sound units are stopped too, so a step that carried on after the failed listing
         // would add a second line and miss the expected result.
         mgr_.script("list-units", {.exit_code = 1, .err = "Failed to list units"});
         soundUnits("loaded", "loaded", "loaded");
       },
       true,
       {"fail Cannot inspect failed session services (systemctl exit 1)"}},
      {"no Result: no detail",
       [&] {
         // The unit is still reported with its purpose; only the part after the semicolon is left
         // out.
         mgr_.unit("xdg-desktop-portal-gtk.service", {{"ActiveState", "failed"}, {"Result", ""}});
       },
       true,
       {"fixable xdg-desktop-portal-gtk.service failed (file pickers) | Started xdg-desktop-portal-gtk.service "
        "again"}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    k.arrange();
    EXPECT_EQ(check({}, k.manager), k.want);
    // Clears scripted replies and units so that one case cannot colour the next, then puts back an
    // empty units directory.
    fs::remove_all(mgr_.state() / "script");
    fs::remove_all(mgr_.state() / "units");
    fs::create_directories(mgr_.state() / "units");
  }
}

TEST_F(SessionServices, SoundStoppedInTheManager) {
  // The masked pulse socket is inactive like the others, yet the expected message names only the
  // two loaded units.
  soundUnits("loaded", "masked", "loaded");
  const V stopped = {"fixable Sound is not running: pipewire.socket, wireplumber.service | Started sound, now and "
                     "at login"};
  // Started by the compositor, outside the manager.
  EXPECT_EQ(check({{5, "pipewire", {"pipewire"}}, {6, "wireplumber", {"wireplumber"}}}),
            V{"pass Session services running"});
  // Either session manager will do beside pipewire, whereas the next two checks show that one half
  // alone still counts as stopped.
  EXPECT_EQ(check({{5, "pipewire", {"pipewire"}}, {7, "pipewire-media-session", {"x"}}}),
            V{"pass Session services running"});
  EXPECT_EQ(check({{5, "pipewire", {"pipewire"}}}), stopped);
  EXPECT_EQ(check({{6, "wireplumber", {"wireplumber"}}}), stopped);

  mgr_.script("is-active", {.exit_code = 3});
  // The repair stops at the first unit that is not active, and pipewire.socket heads the list.
  EXPECT_EQ(mend(), "pipewire.socket did not become active");
  fs::remove_all(mgr_.state() / "script");
  // The same closure runs a second time, now without the scripted failure, so a repair has to be
  // repeatable.
  EXPECT_EQ(mend(), "");
  for (const char* unit : {"pipewire.socket", "wireplumber.service"}) {
    EXPECT_EQ(mgr_.property(unit, "ActiveState"), "active") << unit;
    EXPECT_EQ(mgr_.property(unit, "UnitFileState"), "enabled") << unit;
  }
  // The masked one is never touched.
  EXPECT_EQ(mgr_.property("pipewire-pulse.socket", "ActiveState"), "inactive");
  EXPECT_EQ(check(), V{"pass Session services running"});

  // With no failed units left, the first show query is the one for pipewire.socket, so that unit
  // is named and the step's sound check ends there.
  mgr_.script("show", {.exit_code = 1});
  EXPECT_EQ(check(), V{"fail Cannot inspect sound service pipewire.socket"});
}

TEST_F(SessionServices, AMaskedOrMissingSoundUnitIsNeverStopped) {
  soundUnits("masked", "not-found", "error");
  EXPECT_EQ(check(), V{"pass Session services running"});
}

TEST_F(SessionServices, AnotherDisplayIsOnlyWarnedAbout) {
  session("wayland-0", "niri");
  // The desktop differs as well, but the display is compared first, so there is one warning and no
  // repair.
  mgr_.setEnvironment({{"WAYLAND_DISPLAY", "wayland-1"}, {"XDG_CURRENT_DESKTOP", "GNOME"}});
  EXPECT_EQ(check(), V{"warn Services belong to a different Wayland display; preserving their session environment"});
}

TEST_F(SessionServices, WithoutADisplayTheEnvironmentIsNotRead) {
  env_.vars["XDG_CURRENT_DESKTOP"] = "niri";
  EXPECT_EQ(check(), V{"pass Session services running"});
  // The report alone would look the same if the environment had been read, so the recorded verbs
  // are checked too.
  EXPECT_FALSE(called("show-environment"));
}

TEST_F(SessionServices, AMissingDesktopIsToldToTheServices) {
  session("wayland-0", "niri");
  mgr_.setEnvironment({{"WAYLAND_DISPLAY", "wayland-0"}, {"HOME", box_.home.string()}});
  // An active portal makes the repair take its restart branch, which is expected below.
  mgr_.unit("xdg-desktop-portal.service", {{"ActiveState", "active"}});
  EXPECT_EQ(check(), (V{"fixable Services do not know this session (XDG_CURRENT_DESKTOP): file pickers and screen "
                        "sharing hang | Told the services about this session"}));
  EXPECT_EQ(mend(), "");
  EXPECT_EQ(mgr_.environment().at("XDG_CURRENT_DESKTOP"), "niri");
  ASSERT_EQ(dbus_->calls().size(), 1u);
  // Only the variable that differed is passed on; the display already agreed and is left out.
  EXPECT_EQ(dbus_->calls()[0].argv, (V{"dbus-update-activation-environment", "--systemd", "XDG_CURRENT_DESKTOP=niri"}));
  EXPECT_TRUE(called("restart")) << "the portal learns the session";
  EXPECT_EQ(check(), V{"pass Session services running"});

  // Both missing, in their order; D-Bus refusing.
  mgr_.setEnvironment({});
  mgr_.unit("xdg-desktop-portal.service", {{"ActiveState", "inactive"}});
  EXPECT_EQ(check(), (V{"fixable Services do not know this session (WAYLAND_DISPLAY, XDG_CURRENT_DESKTOP): file "
                        "pickers and screen sharing hang | Told the services about this session"}));
  // The blanks and newline around the output are there to show that the error text is trimmed.
  dbus_->answer({.exit_code = 1, .out = "  no bus here \n"});
  EXPECT_EQ(mend(), "D-Bus environment update failed (1): no bus here");
}

TEST_F(SessionServices, QuotedValuesOfTheManagerAreCompared) {
  // The client prints a value with a blank as $'…'.
  session("wayland-0", "Desk Top");
  mgr_.setEnvironment({{"WAYLAND_DISPLAY", "wayland-0"}, {"XDG_CURRENT_DESKTOP", "Desk Top"}});
  EXPECT_EQ(check(), V{"pass Session services running"});
  // Now the repair has to write the blank and read it back. If the quoted form were compared as
  // printed, it would report that the value was not retained.
  mgr_.setEnvironment({{"WAYLAND_DISPLAY", "wayland-0"}});
  ASSERT_EQ(check().size(), 1u);
  EXPECT_EQ(mend(), "");
  EXPECT_EQ(mgr_.environment().at("XDG_CURRENT_DESKTOP"), "Desk Top");
}

TEST_F(SessionServices, TheEnvironmentRepairRefusesASessionThatMovedOn) {
  session("wayland-0", "niri");
  // The check's read sees the old session; the repair's the new one.
  mgr_.setEnvironment({{"WAYLAND_DISPLAY", "wayland-0"}});
  // One read still returns the old environment and the following one the new. The desktop goes
  // from missing to GNOME, so the repair's comparison fails.
  mgr_.environmentAfter(1, {{"WAYLAND_DISPLAY", "wayland-0"}, {"XDG_CURRENT_DESKTOP", "GNOME"}});
  ASSERT_EQ(check().size(), 1u);
  EXPECT_EQ(mend(), "session environment changed after diagnosis; run doctor again");
  // Refusing must come before any write: neither the manager nor D-Bus may have been touched.
  EXPECT_FALSE(called("set-environment"));
  EXPECT_TRUE(dbus_->calls().empty());
  EXPECT_EQ(mgr_.environment().at("XDG_CURRENT_DESKTOP"), "GNOME");
}

TEST_F(SessionServices, TheEnvironmentRepairChecksWhatTheServicesKept) {
  session("wayland-0", "niri");
  mgr_.setEnvironment({{"WAYLAND_DISPLAY", "wayland-0"}});
  ASSERT_EQ(check().size(), 1u);
  // Something resets it right after the write (check, recheck, then the
  // read after the write).
  mgr_.environmentAfter(1, {{"WAYLAND_DISPLAY", "wayland-0"}});
  EXPECT_EQ(mend(), "services did not retain XDG_CURRENT_DESKTOP");

  mgr_.script("show-environment", {.exit_code = 1});
  // The closure from the earlier check is still held, so this reaches its recheck, while the next
  // line meets the same failure in the check's own read.
  EXPECT_EQ(mend(), "cannot recheck the session environment");
  EXPECT_EQ(check(), V{"fail Cannot inspect the session environment published to services"});
}

TEST_F(SessionServices, BluetoothOnlyWithAnAdapter) {
  const fs::path sudoLog = testkit::fake_elevator(box_, "sudo");
  mgr_.systemUnit("bluetooth.service", {{"LoadState", "loaded"}, {"ActiveState", "inactive"}});
  // The service is installed and stopped, but without an adapter that is no finding.
  EXPECT_EQ(check(), V{"pass Session services running"});

  adapter();
  EXPECT_EQ(check(), V{"fixable Bluetooth is installed and not running | Started Bluetooth, now and at boot"});
  EXPECT_EQ(mend(), "");
  // Root runs it itself.
  EXPECT_EQ(testkit::elevated(sudoLog),
            ::geteuid() == 0 ? V{} : V{"-n systemctl enable --now bluetooth.service"});
  EXPECT_EQ(mgr_.systemProperty("bluetooth.service", "ActiveState"), "active");
  EXPECT_EQ(check(), V{"pass Session services running"});

  // The adapter is still present here, so the load state alone keeps the line away.
  for (const char* state : {"not-found", "masked"}) {
    mgr_.systemUnit("bluetooth.service", {{"LoadState", state}, {"ActiveState", "inactive"}});
    EXPECT_EQ(check(), V{"pass Session services running"}) << state;
  }
}

TEST_F(SessionServices, BluetoothRepairNeedsRootAndAnAnswer) {
  if (::geteuid() == 0) GTEST_SKIP() << "root needs no sudo";
  adapter();
  // A failed service is offered for repair just like an inactive one; only an active one is left
  // alone.
  mgr_.systemUnit("bluetooth.service", {{"LoadState", "loaded"}, {"ActiveState", "failed"}});
  ASSERT_EQ(check().size(), 1u);
  // Only root may start it: without the stand-in sudo it stays as it was.
  EXPECT_EQ(run(std::chrono::seconds(5), "systemctl", {"enable", "--now", "bluetooth.service"}).out,
            "Failed to enable unit: Access denied\n");
  // With the path cut down to the sandbox's own programs no sudo is found, so the message gives
  // the bare command.
  scoped_.set("PATH", box_.bin.c_str());
  EXPECT_EQ(mend(), "needs root: systemctl enable --now bluetooth.service");
  EXPECT_EQ(mgr_.systemProperty("bluetooth.service", "ActiveState"), "failed");

  const fs::path sudoLog = testkit::fake_elevator(box_, "sudo");
  scoped_.set("PATH", box_.env["PATH"].c_str());
  // This time sudo is found but the repair still cannot get root, and the message names the
  // command with sudo in front.
  testkit::write_file(sudoLog.string() + ".nopass", "");
  EXPECT_EQ(mend(), "needs root: sudo systemctl enable --now bluetooth.service");
}

}  // namespace
}  // namespace nexil::doctor
