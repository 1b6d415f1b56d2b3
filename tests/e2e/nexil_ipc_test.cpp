// nexil calling the running shell by name, against the fake shell runtime.
#include <gtest/gtest.h>
#include <signal.h>

#include "base/hooks.h"
#include "tests/fakes/fake_runtime.h"
#include "tests/fakes/shell_env.h"
#include "tests/testkit/testkit.h"

namespace {

namespace fs = std::filesystem;
using testkit::Result;

// The registry that SetUp installs as the shell's payload. Its texts are compared word for word
// below: help lists a target's functions in the order given here, and a suggestion shows the
// description up to its first full stop, so "Window overview. Shows every window." becomes "Window
// overview". Some names the tests call, such as newtarget and colorPicker, are absent here on
// purpose of the checks that use them; adding them would change what those checks prove.
constexpr const char* kRegistry = R"({
  "schema": 1,
  "targets": [
    {"name": "overview", "family": "shared", "description": "Window overview. Shows every window.",
     "example": "bind Mod+Tab", "functions": [
       {"name": "toggle", "args": [], "description": "Toggle the overview"},
       {"name": "close", "args": [], "description": "Close it"}]},
    {"name": "bar", "family": "vl", "description": "The bar",
     "functions": [{"name": "toggle"}, {"name": "hide"}, {"name": "close"}, {"name": "deactivate"},
                   {"name": "dismiss"}]},
    {"name": "equalizer", "family": "vl", "description": "EasyEffects equalizer",
     "functions": [{"name": "preset", "args": ["name"]}]},
    {"name": "settings", "family": "shared", "description": "Settings window",
     "functions": [{"name": "toggle"}, {"name": "open"}]}
  ],
  "aliases": {"ov": "overview"}
})";

// Each test gets a fresh sandbox with an installed payload and a Niri session, but no running
// shell. A test that needs a live one builds a fakeqs::Runtime itself; the tests without one check
// what nexil does when nobody answers.
class NexilIPC : public testing::Test {
 protected:
  void SetUp() override {
    fakeqs::installPayload(payload_, kRegistry);
    fakeqs::niriSession(box_);
    box_.env["NIRI_SOCKET"] = (box_.runtime / "niri.sock").string();
    fakeqs::noSystemRuntimes(box_);
  }

  // Settings put in box_.env hold for the later runs of the same test; opts carries what a single
  // run needs, such as its standard input or argv0.
  Result nexil(const std::vector<std::string>& args, const testkit::RunOptions& opts = {}) {
    return box_.run("nexil", args, opts);
  }

  // Builds the complete argument list the runtime program should receive, so a comparison also
  // catches a missing, added or reordered word. For pid 4242 and {"overview", "toggle"} it is the
  // program's path, then ipc --pid 4242 call overview toggle. The pid ties the call to the one
  // instance the test started.
  std::vector<std::string> ipcCall(const fakeqs::Runtime& qs, std::vector<std::string> call) {
    std::vector<std::string> argv = {fakeqs::program().string(), "ipc", "--pid", std::to_string(qs.pid()), "call"};
    argv.insert(argv.end(), call.begin(), call.end());
    return argv;
  }

  testkit::Sandbox box_;
  // Must stay below box_: members are initialised in declaration order, and this path is built
  // from box_.config.
  fs::path payload_ = box_.config / "quickshell/nexil";
};

TEST_F(NexilIPC, CallsTheLiveShellAndPassesItsStatus) {
  fakeqs::Runtime qs(box_, payload_);
  // The reply for calls that have none of their own; a later answer() replaces it. Status 3 and a
  // different text on each stream show that all three come back unchanged and unmixed.
  qs.answer({.exit_code = 3, .out = "toggled\n", .err = "note\n"});
  Result r = nexil({"overview", "toggle"});
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.out, "toggled\n");
  EXPECT_EQ(r.err, "note\n");
  auto calls = qs.calls();
  // ASSERT, not EXPECT: with no recorded call, the indexing below would read past the end of the
  // vector.
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].argv, ipcCall(qs, {"overview", "toggle"}));
  EXPECT_EQ(calls[0].env.at("WAYLAND_DISPLAY"), "wayland-1");

  // An alias reaches the shell under the target's name; arguments follow.
  qs.answer({});
  // The "--" is forwarded too, and "x y" has to arrive as one argument, not split at its space.
  r = nexil({"ov", "toggle", "--", "x y"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(qs.calls().back().argv, ipcCall(qs, {"overview", "toggle", "--", "x y"}));
}

TEST_F(NexilIPC, RetriesOnceWhileTheShellStartsUp) {
  fakeqs::Runtime qs(box_, payload_);
  // The first call gets this reply and the second falls back to the general answer below. Status
  // 255 with "Target not found." and nothing on standard output is what leads to a second run.
  qs.answer_call(1, {.exit_code = 255, .err = "Target not found.\n"});
  qs.answer({.out = "done\n"});
  // The pause between the two runs is asked of the clock, which records it
  // instead of sleeping (in builds with the test hooks).
  fs::path sleeps = box_.root / "sleeps";
  Result r = nexil({"overview", "toggle"}, {.env = {{"NEXIL_TEST_SLEEP_LOG", sleeps.string()}}});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "done\n");
  // The failed first attempt leaves no trace: its message is not shown once the second one
  // succeeds.
  EXPECT_EQ(r.err, "");
  auto calls = qs.calls();
  ASSERT_EQ(calls.size(), 2u);
  if (base::kTestHooks) {
    // A single line means a single pause, of 500 milliseconds.
    EXPECT_EQ(testkit::read_file(sleeps), "500\n");
  } else {
    // Without the hooks the pause is real, so it is measured between the two recorded calls.
    // Nanoseconds over 1e6 give milliseconds: 503000000 becomes 503. The lower bound leaves 20 ms
    // of slack under the 500 ms pause, the upper one leaves room for a slow machine.
    double gap_ms = static_cast<double>(calls[1].time_ns - calls[0].time_ns) / 1e6;
    EXPECT_GE(gap_ms, 480);
    EXPECT_LT(gap_ms, 1500);
  }

  // Output on standard output means the shell answered: no second run.
  qs.answer_call(3, {.exit_code = 255, .out = "half", .err = "Target not found."});
  // Calls are numbered over the runtime's whole life, and two were used above, so this run makes
  // the third. A wrong retry would be the fourth, answered by "done" with status 0, and both
  // checks below would fail.
  r = nexil({"overview", "toggle"});
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(qs.calls().size(), 3u);
}

TEST_F(NexilIPC, SignalledRuntimeGivesTheSignalStatus) {
  fakeqs::Runtime qs(box_, payload_);
  qs.answer({.signal = SIGKILL});
  // A runtime killed by a signal is reported the way a shell does it, as 128 plus the signal
  // number: 128 + 9 for SIGKILL, 128 + 15 for SIGTERM.
  EXPECT_EQ(nexil({"overview", "toggle"}).status, 137);
  qs.answer({.signal = SIGTERM});
  EXPECT_EQ(nexil({"overview", "toggle"}).status, 143);
}

TEST_F(NexilIPC, UnknownFunctionPrintsTheTargetHelp) {
  fakeqs::Runtime qs(box_, payload_);
  Result r = nexil({"overview", "nosuch"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  // The name is checked against the registry before the shell is asked, so a live runtime records
  // no call. The help goes to standard error here, because the run is a failure.
  EXPECT_EQ(r.err,
            "Unknown function 'nosuch' for target 'overview'.\n\n"
            "overview — Window overview. Shows every window.\n\nAvailable functions:\n"
            "  toggle                       Toggle the overview\n"
            "  close                        Close it\n"
            "\nFamily: shared\n\nExample keybind:\n  bind Mod+Tab\n");
  EXPECT_TRUE(qs.calls().empty());

  // Through `ipc` the call is the shell's to judge.
  qs.answer({.exit_code = 2, .err = "No such function\n"});
  r = nexil({"ipc", "overview", "nosuch"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "No such function\n");
  EXPECT_EQ(qs.calls().size(), 1u);
}

TEST_F(NexilIPC, TargetHelpAndUsage) {
  Result r = nexil({"overview"});
  EXPECT_EQ(r.status, 1);
  // A bare target name prints its help on standard output although the status is 1. Searching
  // backwards from position 0 can match at the start alone, so rfind(text, 0) == 0 means "begins
  // with".
  EXPECT_EQ(r.out.rfind("overview — Window overview. Shows every window.\n", 0), 0u) << r.out;
  // A plain `overview --help` is the help tree's; after an option it is
  // the target call's own help.
  r = nexil({"overview", "-c", payload_.string(), "--help"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.rfind("overview — ", 0), 0u) << r.out;
  // A name missing from the registry still gets a usage line, with the name filled in, and status
  // 0 because help was asked for.
  r = nexil({"nothing-here", "--help"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "Usage: nexil nothing-here [-c PATH] <function> [args...]\n");
  r = nexil({"overview", "-x"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "Usage: nexil <target> [-c PATH] <function> [args...]\n");
  r = nexil({"ipc", "overview"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "Usage: nexil ipc [-c PATH] <target> <function> [args...]\n");
}

TEST_F(NexilIPC, UnknownTargetSuggests) {
  const std::string text =
      "Unknown command: 'overvew'\n\nDid you mean?\n"
      "  overview                 Window overview\n"
      "Run 'nexil help' for all commands.\n";
  // No live shell: nothing is started.
  Result r = nexil({"overvew", "toggle"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, text);

  // A live shell is asked first; its refusal becomes the same text.
  fakeqs::Runtime qs(box_, payload_);
  qs.answer({.exit_code = 255, .err = "Target not found.\n"});
  r = nexil({"overvew", "toggle"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, text);
  // One nexil run makes two calls: the refusal looks like a shell still starting up, so it is
  // retried once before the suggestion is printed.
  EXPECT_EQ(qs.calls().size(), 2u);

  // A target only the live shell knows is passed through.
  qs.answer({.out = "from the shell\n"});
  r = nexil({"newtarget", "go"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "from the shell\n");
  EXPECT_EQ(qs.calls().back().argv, ipcCall(qs, {"newtarget", "go"}));
}

TEST_F(NexilIPC, CloseWordsNeverStartTheShell) {
  // These functions have nothing to do when no shell runs, so nexil reports that and does not
  // start one.
  for (const char* fn : {"close", "hide", "deactivate", "dismiss"}) {
    Result r = nexil({"bar", fn});
    EXPECT_EQ(r.status, 1) << fn;
    EXPECT_EQ(r.err, "No running nexil shell on this display\n") << fn;
  }
  // Any other function wants the shell started (here the lifecycle is not
  // there to do it, and says so).
  Result r = nexil({"bar", "toggle"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("nexil start:"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("No running nexil shell"), std::string::npos) << r.err;
}

TEST_F(NexilIPC, StaleInstancesAreNotLive) {
  fakeqs::Runtime qs(box_, payload_);
  qs.crash();
  Result r = nexil({"bar", "hide"});
  EXPECT_EQ(r.err, "No running nexil shell on this display\n");
  // A live runtime on another display is not this display's shell either.
  fakeqs::Runtime there(box_, payload_, {.display = "wayland-2"});
  r = nexil({"bar", "hide"});
  EXPECT_EQ(r.err, "No running nexil shell on this display\n");
  // This runtime serves the same payload, so the display is the one difference that keeps the call
  // away from it.
  EXPECT_TRUE(there.calls().empty());
}

TEST_F(NexilIPC, EqualizerGuard) {
  fakeqs::Runtime qs(box_, payload_);
  testkit::write_file(box_.config / "nexil/config.json", R"({"enabledPanels": ["vlBar"]})");
  Result r = nexil({"equalizer", "preset", "flat"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "EasyEffects Equalizer is disabled.\nOpen Settings with: nexil settings\n"
            "Then go to: Modules → Optional → EasyEffects Equalizer\n"
            "Enable that switch, then run this command again.\n");
  EXPECT_TRUE(qs.calls().empty());
  testkit::write_file(box_.config / "nexil/config.json", R"({"enabledPanels": ["vlEqualizer"]})");
  EXPECT_EQ(nexil({"equalizer", "preset", "flat"}).status, 0);
  fs::remove(box_.config / "nexil/config.json");
  // With no configuration file the guard lets the call through; it refuses when enabledPanels
  // exists and lacks vlEqualizer. The refused run reached no shell, hence two calls in total.
  EXPECT_EQ(nexil({"equalizer", "preset", "flat"}).status, 0);
  EXPECT_EQ(qs.calls().size(), 2u);
}

TEST_F(NexilIPC, OverlaysPathAndCannotRun) {
  fakeqs::Runtime qs(box_, payload_);
  EXPECT_EQ(nexil({"settings"}).status, 0);
  EXPECT_EQ(nexil({"colorpicker"}).status, 0);
  auto calls = qs.calls();
  ASSERT_EQ(calls.size(), 2u);
  // Short words expand to a full call: settings gets the function toggle, and colorpicker becomes
  // the target colorPicker, with its capital letter, and the function pick.
  EXPECT_EQ(calls[0].argv, ipcCall(qs, {"settings", "toggle"}));
  EXPECT_EQ(calls[1].argv, ipcCall(qs, {"colorPicker", "pick"}));
  Result r = nexil({"colorpicker", "extra"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Usage: nexil colorpicker\n");

  r = nexil({"path"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, fs::canonical(payload_).string() + "\n");
  r = nexil({"path", "-c", (box_.root / "nope").string()});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Invalid nexil config path: " + (box_.root / "nope").string() + "\n");

  // The first element spells out its type so that the list's element type can be deduced; the
  // second then needs only braces. Its words are joined by spaces in the message: "cannot run
  // '__nope a'".
  for (std::vector<std::string> args : {std::vector<std::string>{"-x"}, {"__nope", "a"}}) {
    r = nexil(args);
    EXPECT_EQ(r.status, 1);
    std::string joined;
    for (const auto& a : args) joined += (joined.empty() ? "" : " ") + a;
    EXPECT_EQ(r.err, "nexil: cannot run '" + joined + "'\nRun 'nexil help' for all commands.\n");
  }
}

TEST_F(NexilIPC, HelperWords) {
  Result r = nexil({"cli", "version"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.rfind("nexil-cli 0.2.22", 0), 0u) << r.out;
  r = nexil({"cli", "version", "extra"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "usage: nexil cli version\n");
  // Exactly one name is accepted. Status 2 means a wrong number of arguments, which keeps it apart
  // from 1, a program that was not found.
  EXPECT_EQ(nexil({"__has-command"}).status, 2);
  EXPECT_EQ(nexil({"__has-command", "a", "b"}).status, 2);
  box_.fake("present");
  EXPECT_EQ(nexil({"__has-command", "present"}).status, 0);
  EXPECT_EQ(nexil({"__has-command", "absent-program"}).status, 1);
  r = nexil({"update"});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.err.find("frozen snapshot"), std::string::npos);
  EXPECT_EQ(nexil({"setup", "update"}).err, r.err);
}

TEST_F(NexilIPC, AnimePlayerNamesAnswerFirst) {
  // Not the help: as rofi outside a run the first line of the input is
  // the answer, and as nexil-mpv without mpv on PATH the status is 127.
  Result menu = nexil({"--help"}, {.stdin_text = "first\nsecond\n", .argv0 = std::string("/some/dir/rofi")});
  EXPECT_EQ(menu.status, 0);
  EXPECT_EQ(menu.out, "first\n");
  // PATH is cut down to the sandbox's own directory, since an mpv installed on the machine would
  // otherwise be found and the status would not be 127.
  Result player = nexil({"--help"}, {.env = {{"PATH", box_.bin.string()}}, .argv0 = std::string("/some/dir/nexil-mpv")});
  EXPECT_EQ(player.status, 127);
  EXPECT_EQ(player.out, "");
}

TEST_F(NexilIPC, SetupScriptHandOver) {
  testkit::write_file(payload_ / "scripts/nexil", "#!/bin/sh\n", fs::perms(0755));
  auto setup = box_.fake_at(payload_ / "setup");
  // A value other than the expected one: install has to overwrite it with "1", while reinstall has
  // to remove the variable, not merely leave it alone.
  box_.env["NEXIL_CLI_DELEGATED"] = "0";
  Result r = nexil({"install", "-y"}, {.cwd = box_.home});
  EXPECT_EQ(r.status, 0) << r.err;
  r = nexil({"reinstall", "-c", "/ignored", "--fast"}, {.cwd = box_.home});
  EXPECT_EQ(r.status, 0) << r.err;
  auto calls = setup.calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].argv, (std::vector<std::string>{"./setup", "install", "-y"}));
  EXPECT_EQ(calls[0].env.at("NEXIL_CLI_DELEGATED"), "1");
  EXPECT_EQ(calls[0].env.at("NEXIL_INVOKED_FROM"), box_.home.string());
  // The script is started as ./setup, so the payload must be its working directory; the caller's
  // directory survives in NEXIL_INVOKED_FROM.
  EXPECT_EQ(calls[0].env.at("PWD"), fs::canonical(payload_).string());
  // The -c option and its path are taken out before the hand-over; the other arguments keep their
  // order.
  EXPECT_EQ(calls[1].argv, (std::vector<std::string>{"./setup", "reinstall", "--fast"}));
  EXPECT_EQ(calls[1].env.count("NEXIL_CLI_DELEGATED"), 0u);

  r = nexil({"setup", "-c"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Missing path after -c\n");
}

// Without a launcher in any payload the installation environment names the
// setup directory; with -c and no stored checkout, the named shell's.
TEST_F(NexilIPC, SetupScriptFromTheInstallationEnvironment) {
  const fs::path checkout = box_.root / "checkout";
  auto setup = box_.fake_at(checkout / "setup");
  box_.env["NEXIL_SETUP_DIR"] = checkout.string();
  Result r = nexil({"setup", "--fast"}, {.cwd = box_.home});
  EXPECT_EQ(r.status, 0) << r.err;
  auto calls = setup.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].argv, (std::vector<std::string>{"./setup", "--fast"}));
  EXPECT_EQ(calls[0].env.at("PWD"), checkout.string());

  // The -c path takes precedence over NEXIL_SETUP_DIR, which is still set: the run fails and the
  // checkout's script is not called a second time.
  r = nexil({"setup", "-c", (box_.root / "no-such-shell").string(), "--fast"}, {.cwd = box_.home});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.rfind("nexil setup: ", 0), 0u) << r.err;
  EXPECT_EQ(setup.calls().size(), 1u);
}

TEST_F(NexilIPC, Browser) {
  auto xdg = box_.fake("xdg-open");
  testkit::write_file(box_.config / "nexil/config.json", R"({"apps": {"browser": "not-installed-browser"}})");
  EXPECT_EQ(nexil({"browser"}).status, 0);
  ASSERT_EQ(xdg.calls().size(), 1u);
  EXPECT_EQ(xdg.calls()[0].argv, (std::vector<std::string>{"xdg-open", "https://"}));

  auto firefox = box_.fake("firefox");
  testkit::write_file(box_.config / "nexil/config.json", R"({"apps": {"browser": "firefox"}})");
  EXPECT_EQ(nexil({"browser", "-c", "x", "--", "-private", "https://a.example"}).status, 0);
  ASSERT_EQ(firefox.calls().size(), 1u);
  // nexil consumes "-c x" and the "--"; what follows reaches the browser as it stands, even a word
  // that looks like an option.
  EXPECT_EQ(firefox.calls()[0].argv, (std::vector<std::string>{"firefox", "-private", "https://a.example"}));

  Result r = nexil({"browser", "-c"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Usage: nexil browser [-c PATH] [url]\n");
  // With an option before it, a final --help is the browser command's own.
  r = nexil({"browser", "-c", "x", "--help"});
  EXPECT_EQ(r.status, 0);
  // The usage text goes to standard error even when it was asked for; the status alone tells help
  // from a mistake.
  EXPECT_EQ(r.err, "Usage: nexil browser [-c PATH] [url]\n");
}

}  // namespace
