#include "nexil/doctor/service_check.h"

#include <gtest/gtest.h>

#include "nexil/doctor/checks.h"
#include "nexil/doctor/service_unit.h"
#include "nexil/doctor/testing/lines.h"
#include "nexil/doctor/testing/service_fixture.h"
#include "nexil/gofmt/gofmt.h"
#include "tests/testkit/unix_socket.h"

namespace nexil::doctor {
namespace {

using V = std::vector<std::string>;

constexpr const char* kPresent = "pass User service file present";

// The check as the doctor runs it, in both modes: the lines it finds, and
// after each mend ran the lines a fresh check finds.
class ServiceCheck : public ServiceSync {
 protected:
  step check() {
    Env e = env();
    checker c{.e = e, .out = discardWriter()};
    step s;
    service(c, s);
    return s;
  }
  V lines() { return shownLines(check().lines); }
  // Runs every mend of a fresh check; the error texts, in order.
  V fix() {
    Env e = env();
    checker c{.e = e, .out = discardWriter()};
    step s;
    service(c, s);
    V errors;
    for (const Line& l : s.lines) {
      if (!l.mend) continue;
      if (auto done = l.mend(); !done) errors.push_back(done.error().text);
    }
    return errors;
  }
  // The unit written and loaded as the installation calls for it.
  void installed() {
    auto loaded = sync();
    ASSERT_TRUE(loaded) << loaded.error();
  }
  // A niri session that answers, the same for the doctor and the manager.
  void niriSession() {
    niri_.answer({.out = "{}\n"});
    vars_ = {{"WAYLAND_DISPLAY", "wayland-1"}, {"XDG_CURRENT_DESKTOP", "niri"}, {"NIRI_SOCKET", socket_.string()}};
    mgr_.setEnvironment(std::map<std::string, std::string>(vars_.begin(), vars_.end()));
  }
  fs::path packaged() const { return box_.root / "sys/usr/lib/systemd/user/nexil.service"; }

  fs::path socket_ = box_.runtime / "niri.sock";
  testkit::UnixListener listener_{socket_};
  testkit::FakeProgram niri_ = box_.fake("niri");
};

TEST(ServiceUnitQuestions, KillModeAndShownProperties) {
  testkit::Sandbox box;
  const struct {
    const char* text;
    const char* want;
  } kills[] = {
      {"[Service]\nKillMode=mixed\n  KillMode = x\nKillMode=process \n", "process"},
      {"[Service]\nExecStart=/x\n", "control-group"},
      {"KillMode=\n", ""},
  };
  for (const auto& k : kills) {
    testkit::write_file(box.root / "u", k.text);
    EXPECT_EQ(unitKillMode((box.root / "u").string()), k.want) << k.text;
  }
  EXPECT_EQ(unitKillMode((box.root / "missing").string()), "");

  testkit::ScopedEnv scoped;
  scoped.set("PATH", box.bin.c_str());
  scoped.set("XDG_RUNTIME_DIR", box.runtime.c_str());
  fakesystemctl::Manager mgr(box);
  mgr.unit("nexil.service", {{"FragmentPath", "/a=b"}});
  EXPECT_EQ(systemdShow("FragmentPath", false), "/a=b");
  EXPECT_EQ(systemdShow("FragmentPath", true), "/a=b");
  mgr.script("show", {.exit_code = 1, .out = "no equals sign\n\n"});
  EXPECT_EQ(systemdShow("FragmentPath", false), "");
  EXPECT_EQ(systemdShow("FragmentPath", true), "no equals sign");
}

TEST(ServiceCheckWithoutManager, VoidLooksAtNetworkManagerInstead) {
  testkit::Sandbox box;
  testkit::ScopedEnv scoped;
  scoped.set("PATH", box.bin.c_str());
  Env e{.Home = box.home.string(), .ConfigHome = box.config.string(), .RuntimeHome = box.runtime.string()};
  auto lines = [&] {
    checker c{.e = e, .out = discardWriter()};
    step s;
    service(c, s);
    return shownLines(s.lines);
  };
  EXPECT_EQ(lines(), V{"pass User service checks skipped (no usable systemd user manager)"});
  e.OS = "void";
  const V down = {"fail NetworkManager is installed but its Void runit service is not running",
                  "hint Run: ./setup install and accept the NetworkManager migration prompt"};
  EXPECT_EQ(lines(), down);
  testkit::FakeProgram nmcli = box.fake("nmcli");
  nmcli.answer({.exit_code = 8});
  EXPECT_EQ(lines(), down);
  nmcli.answer({.out = "connected\n"});
  EXPECT_EQ(lines(), V{"pass Void NetworkManager provider running"});
  EXPECT_EQ(nmcli.calls().back().argv, (V{"nmcli", "-t", "-f", "STATE", "general"}));
}

TEST_F(ServiceCheck, MaskedEitherWay) {
  const V masked = {"fail User nexil.service is masked", "hint Run: nexil service install && nexil service enable"};
  fs::create_directories(unitDir());
  fs::create_symlink("/dev/null", unitFile());
  EXPECT_EQ(lines(), masked);
  EXPECT_EQ(fix(), V{});
  EXPECT_TRUE(fs::is_symlink(unitFile()));
  fs::remove(unitFile());
  mgr_.unit("nexil.service", {{"UnitFileState", "masked-runtime"}});
  EXPECT_EQ(lines(), masked);
}

TEST_F(ServiceCheck, AMissingUnitIsRestoredWithItsWiring) {
  compositor("niri.service");
  // One line for the restore: it rewires too, so no wiring line beside it,
  // and the kill mode is the template's.
  step s = check();
  EXPECT_EQ(shownLines(s.lines, true),
            (V{"fixable User nexil.service missing | Restored missing user nexil.service", kPresent}));
  EXPECT_EQ(fix(), V{});
  EXPECT_TRUE(fs::is_regular_file(unitFile()));
  EXPECT_EQ(testkit::systemd_verify(box_, unitFile(), box_.config), "");
  for (const char* u : {"niri.service", "umbriel.service", "hyprland-session.target"})
    EXPECT_EQ(fs::read_symlink(wants(u)), unitFile()) << u;
  EXPECT_EQ(lines(), V{kPresent});

  // A unit that differs from the payload is refreshed, again with its wiring.
  testkit::write_file(unitFile(), shellTemplate());
  fs::remove(wants("umbriel.service"));
  EXPECT_EQ(lines(), (V{"fixable User nexil.service differs from installed payload", kPresent}));
  EXPECT_EQ(fix(), V{});
  EXPECT_EQ(lines(), V{kPresent});

  // Without a template nothing can be restored.
  fs::remove(unitFile());
  fs::remove(payload_ / "assets/systemd/nexil.service");
  EXPECT_EQ(lines(), (V{"fail User nexil.service missing", "hint Run: nexil service install"}));
}

// A home that is not UTF-8 (Latin-1): systemd would drop the unit's
// ExecStart= line, so neither a present nor a missing unit passes, and no
// mend writes one.
TEST_F(ServiceCheck, ALauncherPathSystemdCannotReadFails) {
  compositor("niri.service");
  const std::string launcher = (box_.root / "ren\xe9/.local/bin/nexil").string();
  vars_["NEXIL_LAUNCHER_PATH"] = launcher;
  const V refused = {"fail Cannot inspect service unit: invalid service launcher path: " + gofmt::Quote(launcher)};
  EXPECT_EQ(lines(), refused);
  EXPECT_EQ(fix(), V{});
  EXPECT_FALSE(fs::exists(fs::symlink_status(unitFile())));

  vars_.erase("NEXIL_LAUNCHER_PATH");
  installed();
  const std::string before = testkit::read_file(unitFile());
  vars_["NEXIL_LAUNCHER_PATH"] = launcher;
  EXPECT_EQ(lines(), refused);
  EXPECT_EQ(fix(), V{});
  EXPECT_EQ(testkit::read_file(unitFile()), before);
}

TEST_F(ServiceCheck, WiringAloneAndNoCompositorAtAll) {
  installed();
  // Nothing the manager knows: no wiring to plan, only the warning.
  EXPECT_EQ(lines(), (V{kPresent, "warn No supported compositor service detected for enablement wiring"}));
  compositor("niri.service");
  EXPECT_EQ(lines(), (V{"fixable nexil.service is not wired to niri.service and umbriel.service and "
                        "hyprland-session.target",
                        kPresent}));
  EXPECT_EQ(fix(), V{});
  EXPECT_EQ(lines(), V{kPresent});
}

TEST_F(ServiceCheck, TheManagersViewOfTheUnit) {
  installed();
  testkit::write_file(box_.config / "nexil/compositor", "niri\n");
  compositor("niri.service");
  ASSERT_TRUE(enable(unitFile().string()));
  const struct {
    const char* name;
    fakesystemctl::Properties set;
    V want;
  } cases[] = {
      {"failed with no result", {{"ActiveState", "failed"}, {"Result", ""}},
       {"fixable The shell gave up (unknown result)", kPresent}},
      {"start limit hit", {{"ActiveState", "inactive"}, {"Result", "start-limit-hit"}},
       {"fixable The shell gave up (start-limit-hit)", kPresent}},
      {"another kill mode", {{"KillMode", "control-group"}},
       {"fail nexil.service KillMode is 'control-group'", "hint Run: nexil service install"}},
      {"loaded from elsewhere", {{"FragmentPath", "/etc/systemd/user/nexil.service"}},
       {kPresent, "warn systemd is loading nexil.service from /etc/systemd/user/nexil.service"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(mgr_.reload().status, 0);
    mgr_.set("nexil.service", "ActiveState", "inactive");
    mgr_.set("nexil.service", "Result", "success");
    for (const auto& [k, v] : c.set) mgr_.set("nexil.service", k, v);
    EXPECT_EQ(lines(), c.want);
  }
}

TEST_F(ServiceCheck, AnInactiveShellIsStartedOnlyWhenNothingRuns) {
  installed();
  testkit::write_file(box_.config / "nexil/compositor", "niri\n");
  compositor("niri.service");
  ASSERT_TRUE(enable(unitFile().string()));
  // No compositor answering: nothing to start the shell on.
  EXPECT_EQ(lines(), V{kPresent});
  niriSession();
  step s = check();
  EXPECT_EQ(shownLines(s.lines, true), (V{"fixable The shell is not running | Started the shell", kPresent}));
}

TEST_F(ServiceCheck, JaySessionsWireThemselves) {
  installed();
  vars_ = {{"XDG_CURRENT_DESKTOP", "jay"}};
  // Inactive: neither the Jay line nor the wiring warning.
  EXPECT_EQ(lines(), V{kPresent});
  mgr_.set("nexil.service", "ActiveState", "active");
  EXPECT_EQ(lines(), (V{kPresent, "pass nexil user service is active; Jay uses compositor startup wiring"}));
}

class PackagedServiceCheck : public ServiceCheck {
 protected:
  void SetUp() override {
    // The reloads the test asks for see the packaged directories too.
    box_.env["NEXIL_TEST_SYSTEM_ROOT"] = (box_.root / "sys").string();
    mode("repo-copy", "package-manager");
    testkit::write_file(packaged(), shellTemplate());
    payload(shellTemplate());
    ASSERT_EQ(mgr_.reload().status, 0);
    ASSERT_EQ(mgr_.property("nexil.service", "FragmentPath"), packaged().string());
  }
  // The user's copy, loaded in the package's place.
  void shadow(const std::string& text) {
    testkit::write_file(unitFile(), text);
    ASSERT_EQ(mgr_.reload().status, 0);
    ASSERT_EQ(mgr_.property("nexil.service", "FragmentPath"), unitFile().string());
  }
  std::vector<fs::path> asides() const {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(unitDir()))
      if (e.path().filename().string().starts_with(".nexil-service-")) out.push_back(e.path());
    return out;
  }
};

TEST_F(PackagedServiceCheck, ThePackagesUnitAndTheStoresLink) {
  EXPECT_EQ(lines(), (V{kPresent, "warn No supported compositor service detected for enablement wiring"}));
  // A link from the Nix store at the user's path is the package's own.
  const fs::path store = box_.root / "sys/nix/store/abc-nexil/lib/systemd/user/nexil.service";
  testkit::write_file(store, shellTemplate());
  fs::create_directories(unitDir());
  fs::create_symlink(store, unitFile());
  ASSERT_EQ(mgr_.reload().status, 0);
  EXPECT_EQ(lines(), (V{kPresent, "warn No supported compositor service detected for enablement wiring"}));
}

TEST_F(PackagedServiceCheck, AnIdenticalShadowIsRemoved) {
  shadow(shellTemplate());
  step s = check();
  ASSERT_FALSE(s.lines.empty());
  EXPECT_EQ(shownLines(s.lines, true)[0],
            "fixable A user nexil.service duplicates the package's | Removed redundant user service shadowing the package");
  EXPECT_EQ(fix(), V{});
  EXPECT_FALSE(fs::exists(fs::symlink_status(unitFile())));
  EXPECT_EQ(mgr_.property("nexil.service", "FragmentPath"), packaged().string());
  EXPECT_TRUE(asides().empty());
  EXPECT_EQ(lines(), (V{kPresent, "warn No supported compositor service detected for enablement wiring"}));
}

TEST_F(PackagedServiceCheck, AShadowOneByteOffIsTheUsers) {
  shadow(shellTemplate() + "\n");
  EXPECT_EQ(lines(), (V{"fail Local nexil.service shadows the package-managed unit",
                        "hint Review " + unitFile().string() +
                            ", then run: nexil service uninstall && nexil service enable"}));
  EXPECT_EQ(fix(), V{});
  EXPECT_EQ(testkit::read_file(unitFile()), shellTemplate() + "\n");
}

TEST_F(PackagedServiceCheck, AFailedShadowRemovalLosesNothing) {
  // The manager goes on loading the user's copy: it is put back.
  shadow(shellTemplate());
  mgr_.reloadKeeps({"nexil.service"});
  EXPECT_EQ(fix(), V{"packaged unit did not load; restored local unit"});
  EXPECT_EQ(testkit::read_file(unitFile()), shellTemplate());
  EXPECT_TRUE(asides().empty());

  // Someone writes the unit while the manager reloads: theirs stays, and
  // the copy moved aside is kept where the message says.
  fs::remove(mgr_.state() / "script/daemon-reload/keep");
  mgr_.reloadDrops(unitFile(), "mine\n");
  V errors = fix();
  ASSERT_EQ(errors.size(), 1u);
  ASSERT_EQ(asides().size(), 1u);
  const fs::path kept = asides()[0] / "nexil.service";
  EXPECT_EQ(errors[0], "service changed during reload; original retained at " + kept.string());
  EXPECT_EQ(testkit::read_file(kept), shellTemplate());
  EXPECT_EQ(testkit::read_file(unitFile()), "mine\n");

  // Changed between the check and its repair: refused untouched.
  fs::remove_all(asides()[0]);
  shadow(shellTemplate());
  Env e = env();
  checker c{.e = e, .out = discardWriter()};
  step s;
  service(c, s);
  ASSERT_TRUE(s.lines[0].mend);
  testkit::write_file(packaged(), shellTemplate() + "# changed\n");
  EXPECT_EQ(s.lines[0].mend().error().text, "service unit changed meanwhile");
  EXPECT_EQ(testkit::read_file(unitFile()), shellTemplate());
}

TEST_F(ServiceCheck, StartingRefusesAnotherSession) {
  installed();
  niriSession();
  // As over SSH: the doctor's display is not the one the manager runs on.
  vars_["WAYLAND_DISPLAY"] = "wayland-9";
  Env e = env();
  checker c{.e = e, .out = discardWriter()};
  EXPECT_EQ(startService(c).error().text, "this is not the systemd graphical session");
  for (const auto& verb : mgr_.verbs()) EXPECT_NE(verb, "restart");
}

TEST_F(ServiceCheck, AShellThatStopsAgainSaysWhy) {
  const std::string long_tail(300, 'x');
  const fs::path slept = box_.root / "slept";
  // It comes up, then dies once the doctor has waited, with its last
  // words in colour.
  testkit::write_file(launcher(),
                      "#!/bin/sh\n"
                      "echo starting\n"
                      "while [ ! -e " + slept.string() + " ]; do sleep 0.01; done\n"
                      "printf '\\033[31mERROR\\033[0m: cannot open display " + long_tail + "\\n'\n"
                      "echo 'bye for now'\n"
                      "exit 1\n",
                      fs::perms(0755));
  installed();
  niriSession();
  scoped_.set("NEXIL_TEST_SLEEP_LOG", slept.c_str());
  Env e = env();
  checker c{.e = e, .out = discardWriter()};
  // The manager's last answer comes once the shell has had time to die.
  mgr_.script("show", {.delay_ms = 600});
  auto started = startService(c);
  ASSERT_FALSE(started);
  const std::string line = "ERROR: cannot open display " + long_tail;
  EXPECT_EQ(started.error().text, "it stopped again: " + line.substr(0, 220) + "\u2026");
  EXPECT_EQ(testkit::read_file(slept), "4000\n");
  EXPECT_EQ(lastWords("2026-01-01 00:00:00").substr(0, 8), ": ERROR:");
  auto calls = mgr_.journalctlCalls();
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.back().argv[3], "nexil.service");
  EXPECT_EQ(calls.back().argv[4], "--since");
}

TEST_F(ServiceCheck, LastWordsWithoutAnError) {
  mgr_.setJournal("nexil.service", "all good\nstill fine\n");
  EXPECT_EQ(lastWords("2026-01-01 00:00:00"), " (nexil logs)");
  mgr_.setJournal("nexil.service", "errors: 0\nsegfault in foo\nFailed\n");
  EXPECT_EQ(lastWords("2026-01-01 00:00:00"), ": Failed");
}

}  // namespace
}  // namespace nexil::doctor
