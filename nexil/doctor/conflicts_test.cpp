/*
 * Checks how conflicting daemons and shells are found, named and reported, using invented process
 * lists and fake busctl, pacman and xbps-query programs. The fixture's run() calls one check with
 * a new checker and returns its lines as text, keeping the lines themselves in lines_ for a test
 * that looks at the repair. Describe and BarOff need no sandbox and call their functions directly.
 * Fakes created in the middle of a test change what the later runs find on PATH, so the order of
 * the steps within a test matters.
 */
#include "nexil/doctor/conflicts.h"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "nexil/doctor/checks.h"
#include "nexil/doctor/testing/runtime_fixture.h"
#include "tests/testkit/testkit.h"

namespace nexil::doctor {
namespace {

using testing_runtime::SandboxEnv;
using testing_runtime::shown;
using V = std::vector<std::string>;
using Procs = std::vector<process>;

// The complete call, word for word. A change to the arguments in ownerAmong has to be made here
// too.
const char* const kBusctlCall =
    "busctl --user call org.freedesktop.DBus /org/freedesktop/DBus org.freedesktop.DBus GetConnectionUnixProcessID s "
    "org.freedesktop.Notifications";

std::string joinedArgv(const testkit::Call& call) {
  std::string out;
  for (const std::string& a : call.argv) out += (out.empty() ? "" : " ") + a;
  return out;
}

class Conflicts : public testing::Test {
 protected:
  void SetUp() override {
    // Only the fakes of each test: busctl, pacman and xbps-query are
    // otherwise absent.
    scoped_.set("PATH", box_.bin.string().c_str());
  }

  // Takes the check as a function pointer, so both checks go through the same setup. The manager
  // flag decides whether the bus may be asked for an owner.
  V run(void (*check)(checker&, step&), Procs procs, bool manager = true) {
    // Replaces the checker of the run before. Repairs refer to their checker, so one kept from an
    // earlier run must not be called after this.
    checker_.emplace(checker{.e = env_.env, .out = discardWriter()});
    checker_->usableUserSystemd = manager;
    // The list is copied into the function, so it stays valid after run() returns, when a test may
    // still use checker_.
    checker_->procs = [procs] { return procs; };
    step s;
    check(*checker_, s);
    lines_ = std::move(s.lines);
    return shown(lines_);
  }

  void settings(const std::string& text) { testkit::write_file(box_.config / "nexil/config.json", text); }

  testkit::Sandbox box_;
  testkit::ScopedEnv scoped_;
  SandboxEnv env_{box_};
  // A member, not a local of run(), because the repairs in lines_ and the direct call of
  // notificationOwner need it after the run.
  std::optional<checker> checker_;
  std::vector<Line> lines_;
};

TEST_F(Conflicts, NotificationDaemonsAreNamedOnceWithTheBusOwner) {
  // Two mako processes with different pids and arguments must give the name once, and nexil
  // between them must not be named. There is no busctl on PATH yet, so only the table of names is
  // at work.
  const Procs makoTwice = {{10, "mako", {"mako"}}, {11, "nexil", {"nexil"}}, {12, "mako", {"mako", "-c", "x"}}};
  EXPECT_EQ(run(conflictingServices, makoTwice),
            (V{"fixable Another program takes the notifications: mako | Stopped mako and its start at login (nexil "
               "has built-in notifications)"}));
  ASSERT_TRUE(lines_[0].mend);

  auto busctl = box_.fake("busctl");
  struct Case {
    std::string name;
    testkit::Answer answer;
    Procs procs;
    V want;
  };
  // One list serves three answers: pid 20 is the shell itself, 30 is in no table and 40 is a
  // daemon already listed. Only 30 adds a name to "mako dunst".
  const Procs withOwner = {{10, "mako", {"mako"}}, {20, "quickshell", {"quickshell"}}, {30, "fancy-notify", {"x"}},
                           {40, "dunst", {"dunst"}}};
  // The last rows are answers that lead to no owner. Pid 31 is not in the list, "30x" is not a
  // whole number, and the row with exit code 1 prints a good pid to show that the code is looked
  // at before the text.
  for (const Case& k : std::vector<Case>{
           {"the shell itself owns the name", {.out = "u 20\n"}, withOwner,
            {"fixable Another program takes the notifications: mako dunst | Stopped mako dunst and its start at login "
             "(nexil has built-in notifications)"}},
           {"a listed daemon is not listed twice", {.out = "u 40\n"}, withOwner,
            {"fixable Another program takes the notifications: mako dunst | Stopped mako dunst and its start at login "
             "(nexil has built-in notifications)"}},
           {"another owner comes last", {.out = "  u 30  \n"}, withOwner,
            {"fixable Another program takes the notifications: mako dunst fancy-notify | Stopped mako dunst "
             "fancy-notify and its start at login (nexil has built-in notifications)"}},
           {"an owner alone", {.out = "u 30\n"}, {{30, "fancy-notify", {"x"}}},
            {"fixable Another program takes the notifications: fancy-notify | Stopped fancy-notify and its start at "
             "login (nexil has built-in notifications)"}},
           {"an owner outside the listing", {.out = "u 31\n"}, {{30, "fancy-notify", {"x"}}},
            {"pass No conflicting notification daemons"}},
           {"an unreadable pid", {.out = "u 30x\n"}, {{30, "fancy-notify", {"x"}}},
            {"pass No conflicting notification daemons"}},
           {"no owner", {.exit_code = 1, .out = "u 30\n"}, {{30, "fancy-notify", {"x"}}},
            {"pass No conflicting notification daemons"}},
       }) {
    SCOPED_TRACE(k.name);
    busctl.answer(k.answer);
    EXPECT_EQ(run(conflictingServices, k.procs), k.want);
  }
  auto calls = busctl.calls();
  ASSERT_FALSE(calls.empty());
  // Only the first call is compared, as the arguments do not depend on the processes.
  EXPECT_EQ(joinedArgv(calls[0]), kBusctlCall);

  // Without a usable user manager the bus is never asked.
  const size_t asked = calls.size();
  // The answer would name fancy-notify if the bus were asked, so both the pass and the unchanged
  // call count show that it was not.
  busctl.answer({.out = "u 30\n"});
  EXPECT_EQ(run(conflictingServices, {{30, "fancy-notify", {"x"}}}, false),
            (V{"pass No conflicting notification daemons"}));
  EXPECT_EQ(busctl.calls().size(), asked);
}

TEST_F(Conflicts, NoBusctlMeansNoOwner) {
  EXPECT_EQ(run(conflictingServices, {{30, "fancy-notify", {"x"}}}), (V{"pass No conflicting notification daemons"}));
  // Uses the checker left by the run above, so the same process list is searched.
  EXPECT_EQ(notificationOwner(*checker_), std::nullopt);
}

TEST_F(Conflicts, ShellsAndBarsDependOnWhetherTheShellShowsABar) {
  const std::string kPrefix = "fixable Another shell runs beside nexil and takes its bar, notifications or keys: ";
  const Procs waybar = {{5, "waybar", {"waybar"}}};
  const Procs both = {{5, "waybar", {"waybar"}}, {6, "hyprpanel", {"hyprpanel"}}};
  struct Case {
    // Without a value there is no settings file at all, which is a different case from a file with
    // unusable text.
    std::optional<std::string> settings;
    Procs procs;
    V want;
  };
  // With no bar of its own the shell tolerates waybar but not hyprpanel, which is in wholeShells
  // as well. Settings that are absent, broken or without a proper list count as showing a bar, so
  // waybar is reported.
  for (const Case& k : std::vector<Case>{
           // Panels of the shell that are no bars: waybar gives no trouble.
           {R"({"enabledPanels": ["vlEqualizer", "vlDock"]})", waybar, {"pass No other shells running"}},
           {R"({"enabledPanels": []})", both, {kPrefix + "hyprpanel | Stopped hyprpanel and its start at login"}},
           // A bar of the shell's own: every bar beside it is in the way.
           {R"({"enabledPanels": ["vlDock", "vlBar"]})", both,
            {kPrefix + "waybar, hyprpanel | Stopped waybar, hyprpanel and its start at login"}},
           // No list of panels, or not a list: every bar counts.
           {R"({"other": 1})", waybar, {kPrefix + "waybar | Stopped waybar and its start at login"}},
           {R"({"enabledPanels": "vlDock"})", waybar, {kPrefix + "waybar | Stopped waybar and its start at login"}},
           {std::nullopt, waybar, {kPrefix + "waybar | Stopped waybar and its start at login"}},
           {"{not json", waybar, {kPrefix + "waybar | Stopped waybar and its start at login"}},
       }) {
    SCOPED_TRACE(k.settings.value_or("no settings"));
    // Clears the file of the row before, or the row without settings would read it. Removing a
    // file that does not exist is no error here.
    std::filesystem::remove(box_.config / "nexil/config.json");
    if (k.settings) settings(*k.settings);
    EXPECT_EQ(run(conflictingShells, k.procs), k.want);
  }
}

TEST_F(Conflicts, TheRuntimeLoadingAnotherShellIsOne) {
  const std::string kPrefix = "fixable Another shell runs beside nexil and takes its bar, notifications or keys: ";
  struct Case {
    Procs procs;
    std::string want;
  };
  // The rows cover each spelling of the option. "Noctalia-Shell" shows that letter case does not
  // matter, and "ipc call dms" that a shell's name elsewhere on the command line does not count.
  // Two runtimes with the same configuration share one label.
  for (const Case& k : std::vector<Case>{
           {{{7, "qs", {"qs", "-c", "/home/u/.config/quickshell/dms"}}},
            kPrefix + "qs /home/u/.config/quickshell/dms | Stopped qs /home/u/.config/quickshell/dms and its start "
                      "at login"},
           {{{7, "qs", {"qs", "-c", "nexil"}}, {8, "quickshell", {"quickshell", "-p", "/x/nexil/shell.qml"}}},
            "pass No other shells running"},
           {{{7, "quickshell", {"quickshell", "--path", "/opt/Noctalia-Shell/shell.qml", "-d"}}},
            kPrefix + "quickshell /opt/Noctalia-Shell/shell.qml | Stopped quickshell /opt/Noctalia-Shell/shell.qml "
                      "and its start at login"},
           // The configuration quickshell finds by name.
           {{{7, "qs", {"qs", "--config", "dms"}}, {9, "qs", {"qs", "-c", "dms"}}},
            kPrefix + "qs dms | Stopped qs dms and its start at login"},
           // Only the word after an option counts, and a program of another
           // name is not the runtime.
           {{{7, "qs", {"qs", "ipc", "call", "dms"}},
             {8, "qs", {"qs", "-c"}},
             {9, "caelestia", {"caelestia", "-c", "x"}}},
            "pass No other shells running"},
           // A bar by name comes before a runtime found by its configuration.
           {{{7, "qs", {"qs", "-c", "caelestia"}}, {8, "ironbar", {"ironbar"}}},
            kPrefix + "ironbar, qs caelestia | Stopped ironbar, qs caelestia and its start at login"},
       }) {
    SCOPED_TRACE(k.want);
    EXPECT_EQ(run(conflictingShells, k.procs), V{k.want});
  }
}

TEST(Describe, LabelsOnceTheLastConfigurationWinning) {
  struct Case {
    Procs procs;
    V want;
  };
  // Arguments matter only for the shell's own names: waybar with "-c x" stays "waybar", while
  // nexil with "--config c" becomes "nexil c". An option with nothing after it leaves the bare
  // name.
  for (const Case& k : std::vector<Case>{
           {{{1, "waybar", {"waybar", "-c", "x"}}, {2, "waybar", {"waybar"}}}, {"waybar"}},
           {{{1, "qs", {"qs", "-c", "a", "--path", "b"}}, {2, "qs", {"qs", "-p", "b"}}}, {"qs b"}},
           {{{1, "nexil", {"nexil", "--config", "c"}}, {2, "qs", {"qs", "-c"}}, {3, "qs", {"qs"}}}, {"nexil c", "qs"}},
           {{}, {}},
       }) {
    EXPECT_EQ(describe(k.procs), k.want);
  }
}

TEST(BarOff, OnlyAListWithoutABar) {
  struct Case {
    std::optional<std::string> settings;
    bool off;
  };
  // Only a real list can say that there is no bar, and an empty one does. Entries that are not
  // strings are passed over. The ending is matched exactly, so "vlBars" and "vlbar" are no bars,
  // while "Bar" alone is one.
  for (const Case& k : std::vector<Case>{
           {std::nullopt, false},
           {R"({})", false},
           {R"({"enabledPanels": null})", false},
           {R"({"enabledPanels": {"vlBar": true}})", false},
           {R"({"enabledPanels": []})", true},
           {R"({"enabledPanels": ["vlDock", 3, null]})", true},
           {R"({"enabledPanels": ["vlDock", "vlBar"]})", false},
           {R"({"enabledPanels": ["Bar"]})", false},
           {R"({"enabledPanels": ["vlBars", "vlbar"]})", true},
       }) {
    SCOPED_TRACE(k.settings.value_or("none"));
    std::optional<nlohmann::json> settings;
    if (k.settings) settings = nlohmann::json::parse(*k.settings);
    EXPECT_EQ(barOff(settings), k.off);
  }
}

TEST_F(Conflicts, InstalledShellsPassWithTheirNames) {
  // Neither package manager is on PATH yet, so nothing can be reported as installed.
  EXPECT_EQ(run(conflictingShells, {}), (V{"pass No other shells running"}));

  auto xbps = box_.fake("xbps-query");
  xbps.answer({.exit_code = 2});
  // Calls are counted from one and follow the order of otherShellPackages, so the ninth is
  // bms-shell-bin. The other eight keep the exit code 2 set above.
  xbps.answer_call(9, {});
  EXPECT_EQ(run(conflictingShells, {}),
            (V{"pass Other shells installed: bms-shell-bin (fine; don't start them in nexil's session)"}));
  auto calls = xbps.calls();
  ASSERT_EQ(calls.size(), 9u);
  EXPECT_EQ(joinedArgv(calls[0]), "xbps-query -p pkgver cachyos-niri-noctalia");

  // pacman, where it is, is the one asked.
  auto pacman = box_.fake("pacman");
  pacman.answer({.exit_code = 1});
  // The second and fifth packages of the table are noctalia-shell and dms-shell, the two names
  // expected below.
  pacman.answer_call(2, {});
  pacman.answer_call(5, {});
  EXPECT_EQ(run(conflictingShells, {}),
            (V{"pass Other shells installed: noctalia-shell dms-shell (fine; don't start them in nexil's session)"}));
  calls = pacman.calls();
  ASSERT_EQ(calls.size(), 9u);
  EXPECT_EQ(joinedArgv(calls[8]), "pacman -Qi bms-shell-bin");
  // Still the nine calls of the run before, so xbps-query was left alone once pacman was there.
  EXPECT_EQ(xbps.calls().size(), 9u);

  // A shell running is all that is said.
  EXPECT_EQ(run(conflictingShells, {{3, "ags", {"ags"}}}),
            (V{"fixable Another shell runs beside nexil and takes its bar, notifications or keys: ags | Stopped ags "
               "and its start at login"}));
  // The count stands still because a running shell ends the check before any package is looked up.
  EXPECT_EQ(pacman.calls().size(), 9u);
}

}  // namespace
}  // namespace nexil::doctor
