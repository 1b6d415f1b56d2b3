// The launcher in a real terminal: tmux runs nexil on a private server,
// keys are typed into the pane, the screen is read back, and the chosen
// entry reaches the fake shell runtime.
#include <gtest/gtest.h>
#include <signal.h>

#include <functional>
#include <sstream>
#include <thread>

#include "tests/fakes/fake_runtime.h"
#include "tests/fakes/shell_env.h"
#include "tests/testkit/testkit.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kRegistry = R"({
  "schema": 1,
  "targets": [
    {"name": "overview", "family": "shared", "description": "Window overview",
     "functions": [{"name": "toggle", "args": [], "description": "Toggle the overview"},
                   {"name": "close", "args": [], "description": "Close it"}]},
    {"name": "wallpaperSelector", "family": "vl", "description": "Wallpaper picker",
     "functions": [{"name": "toggle", "args": [], "description": "Pick and change the wallpaper"}]}
  ],
  "aliases": {}
})";

// Runs each pane command, records the terminal mode before and after it
// and its exit status, and stays behind so the screen can still be read.
constexpr const char* kPaneScript = R"(#!/bin/sh
dir=$1
shift
stty -g > "$dir/mode.before"
"$@"
echo $? > "$dir/status.tmp"
stty -g > "$dir/mode.after"
mv "$dir/status.tmp" "$dir/status"
)";

class LauncherTmux : public testing::Test {
 protected:
  void SetUp() override {
    // scripts/install-deps installs tmux: without it the test cannot see
    // the launcher at all, which is a failure, not a pass.
    ASSERT_TRUE(tmuxPath()) << "tmux is not installed (scripts/install-deps installs it)";
    fakeqs::installPayload(payload_, kRegistry);
    fakeqs::niriSession(box_);
    box_.env["NIRI_SOCKET"] = (box_.runtime / "niri.sock").string();
    fakeqs::noSystemRuntimes(box_);
    testkit::write_file(pane_ / "run.sh", kPaneScript, fs::perms(0755));
    // No status line: the pane is the whole window.
    testkit::write_file(box_.root / "tmux.conf", "set -g remain-on-exit on\nset -g status off\n");
  }

  void TearDown() override {
    if (started_) tmux({"kill-server"});
  }

  static std::optional<std::string> tmuxPath() {
    for (const char* p : {"/usr/bin/tmux", "/bin/tmux", "/usr/local/bin/tmux"}) {
      if (fs::exists(p)) return p;
    }
    return std::nullopt;
  }

  testkit::Result tmux(std::vector<std::string> args) {
    std::vector<std::string> argv = {"-u", "-S", (box_.root / "tmux.sock").string(), "-f",
                                     (box_.root / "tmux.conf").string()};
    argv.insert(argv.end(), args.begin(), args.end());
    std::map<std::string, std::string> env = box_.env;
    env.erase("TMUX");
    std::vector<std::string> full = {*tmuxPath()};
    full.insert(full.end(), argv.begin(), argv.end());
    return testkit::run_process(*tmuxPath(), full, env, {.timeout = 10000ms});
  }

  // Starts `nexil <args>` in a 100 x 30 pane with exactly the sandbox's
  // environment and `extra`.
  void start(const std::vector<std::string>& args, const std::map<std::string, std::string>& extra = {}) {
    std::vector<std::string> cmd = {"new-session", "-d", "-s",           "t", "-x", "100", "-y",
                                    "30",          "--", "/usr/bin/env", "-i"};
    std::map<std::string, std::string> env = box_.env;
    env["TERM"] = "screen-256color";
    for (const auto& [k, v] : extra) env[k] = v;
    for (const auto& [k, v] : env) cmd.push_back(k + "=" + v);
    cmd.push_back("/bin/sh");
    cmd.push_back((pane_ / "run.sh").string());
    cmd.push_back(pane_.string());
    cmd.push_back((testkit::bin_dir() / "nexil").string());
    cmd.insert(cmd.end(), args.begin(), args.end());
    testkit::Result r = tmux(cmd);
    ASSERT_EQ(r.status, 0) << r.err;
    started_ = true;
  }

  // Ends the server, ready for the next start.
  void stop() {
    tmux({"kill-server"});
    started_ = false;
    for (const char* f : {"status", "mode.before", "mode.after"}) fs::remove(pane_ / f);
  }

  std::string screen() { return tmux({"capture-pane", "-p", "-t", "t"}).out; }
  // Once the pane's program ended, tmux's "Pane is dead" line may have
  // scrolled the first line off the screen.
  std::string screenAndHistory() { return tmux({"capture-pane", "-p", "-S", "-", "-t", "t"}).out; }

  // Waits (at most `limit`) until the screen satisfies `ok`; the last
  // screen either way.
  std::string waitScreen(const std::function<bool(const std::string&)>& ok, std::chrono::milliseconds limit = 10s) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    std::string s = screen();
    while (!ok(s) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(50ms);
      s = screen();
    }
    return s;
  }
  std::string waitFor(const std::string& text) {
    return waitScreen([&](const std::string& s) { return s.find(text) != std::string::npos; });
  }

  // The exit status of the pane's nexil, once it ended (at most 10 s).
  std::optional<int> waitStatus() {
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!fs::exists(pane_ / "status")) {
      if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
      std::this_thread::sleep_for(50ms);
    }
    return std::stoi(testkit::read_file(pane_ / "status"));
  }

  void expectModeRestored() {
    std::string before = testkit::read_file(pane_ / "mode.before");
    EXPECT_FALSE(before.empty());
    EXPECT_EQ(testkit::read_file(pane_ / "mode.after"), before);
  }

  void keys(const std::vector<std::string>& k) {
    std::vector<std::string> args = {"send-keys", "-t", "t"};
    args.insert(args.end(), k.begin(), k.end());
    ASSERT_EQ(tmux(args).status, 0);
  }
  void type(const std::string& text) { keys({"-l", text}); }

  testkit::Sandbox box_;
  fs::path payload_ = box_.config / "quickshell/nexil";
  fs::path pane_ = box_.root / "pane";
  bool started_ = false;
};

TEST_F(LauncherTmux, TypedQueryAndEnterRunTheShellAction) {
  fakeqs::Runtime qs(box_, payload_);
  qs.answer({.out = "toggled\n"});
  start({});
  std::string s = waitFor("type what you want to do");
  ASSERT_NE(s.find("everything it can do"), std::string::npos) << s;
  // The empty query: every command under its heading, no shell action.
  EXPECT_NE(s.find("Start here"), std::string::npos) << s;
  EXPECT_NE(s.find("▸ settings"), std::string::npos) << s;
  EXPECT_EQ(s.find("overview toggle"), std::string::npos) << s;
  EXPECT_NE(s.find("↑↓ move · enter run · tab more about it · esc leave"), std::string::npos) << s;

  type("overview tog");
  s = waitFor("▸ overview toggle");
  ASSERT_NE(s.find("▸ overview toggle"), std::string::npos) << s;
  EXPECT_NE(s.find("❯ overview tog"), std::string::npos) << s;
  EXPECT_NE(s.find("nexil overview toggle: Toggle the overview"), std::string::npos) << s;
  EXPECT_EQ(s.find("Start here"), std::string::npos) << s;
  keys({"Enter"});

  ASSERT_EQ(waitStatus(), 0);
  auto calls = qs.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].argv, (std::vector<std::string>{fakeqs::program().string(), "ipc", "--pid",
                                                     std::to_string(qs.pid()), "call", "overview", "toggle"}));
  // Back on the ordinary screen: the launcher is gone, the line it printed
  // and the shell's answer are there.
  s = screenAndHistory();
  EXPECT_EQ(s.find("everything it can do"), std::string::npos) << s;
  EXPECT_NE(s.find("  $ nexil overview toggle\ntoggled\n"), std::string::npos) << s;
  expectModeRestored();
}

TEST_F(LauncherTmux, QueryFromTheWordsResizeAndEsc) {
  fakeqs::Runtime qs(box_, payload_);
  start({"find", "change", "wallpaper"});
  std::string s = waitFor("▸ wallpaperSelector toggle");
  ASSERT_NE(s.find("❯ change wallpaper"), std::string::npos) << s;
  // Only the entry that has both words.
  EXPECT_EQ(s.find("Download and apply"), std::string::npos) << s;

  // A narrower window redraws at its width: names, descriptions and the
  // key hint are cut, and nothing wraps onto the next row.
  ASSERT_EQ(tmux({"resize-window", "-t", "t", "-x", "40", "-y", "20"}).status, 0);
  s = waitFor("tab more ab…");
  std::vector<std::string> rows;
  std::istringstream in(s);
  for (std::string line; std::getline(in, line);) rows.push_back(line);
  ASSERT_GE(rows.size(), 10u) << s;
  EXPECT_EQ(rows[1], "   nexil   everything it can do") << s;
  EXPECT_EQ(rows[3], "  ❯ change wallpaper") << s;
  EXPECT_EQ(rows[5], "  ▸ wallpaperSelect…  Material: Pick …") << s;
  EXPECT_EQ(rows[6], "") << s;
  EXPECT_EQ(rows[7], "    nexil wallpaperSelector toggle:") << s;
  EXPECT_EQ(rows[8], "    Material: Pick and change the w…") << s;
  EXPECT_EQ(rows[9], "    ↑↓ move · enter run · tab more ab…") << s;

  keys({"Escape"});
  ASSERT_EQ(waitStatus(), 0);
  EXPECT_TRUE(qs.calls().empty());
  EXPECT_EQ(screenAndHistory().find("everything it can do"), std::string::npos);
  expectModeRestored();
}

TEST_F(LauncherTmux, ASignalGivesTheTerminalBack) {
  start({});
  waitFor("type what you want to do");
  // The pane runs the script; nexil is its only child.
  std::string panePid = tmux({"display-message", "-p", "-t", "t", "#{pane_pid}"}).out;
  ASSERT_FALSE(panePid.empty());
  panePid.pop_back();
  std::string children = testkit::read_file("/proc/" + panePid + "/task/" + panePid + "/children");
  int pid = std::atoi(children.c_str());
  ASSERT_GT(pid, 0) << children;
  ASSERT_EQ(kill(pid, SIGTERM), 0);
  ASSERT_EQ(waitStatus(), 128 + SIGTERM);
  EXPECT_EQ(screenAndHistory().find("everything it can do"), std::string::npos);
  expectModeRestored();
}

TEST_F(LauncherTmux, OpensOnlyWhereItShould) {
  // Words that are neither commands nor targets open it with them as the
  // query.
  start({"change", "wallpaper"});
  std::string s = waitFor("▸ wallpaperSelector toggle");
  EXPECT_NE(s.find("❯ change wallpaper"), std::string::npos) << s;
  keys({"Escape"});
  ASSERT_EQ(waitStatus(), 0);
  stop();

  struct Case {
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
  } cases[] = {
      {{}, {{"ACCESSIBLE", "1"}}},
      {{}, {{"TERM", "dumb"}}},
      {{"overview", "--help"}, {}},
      {{"find", "--help"}, {}},
  };
  // Help (of everything or of a target) instead, and nothing to type into.
  for (const auto& c : cases) {
    start(c.args, c.env);
    std::optional<int> status = waitStatus();
    s = screenAndHistory();
    std::string what = testing::PrintToString(c.args) + testing::PrintToString(c.env);
    EXPECT_EQ(status, 0) << what << s;
    EXPECT_EQ(s.find("esc leave"), std::string::npos) << what << s;
    stop();
  }
}

// Off a terminal `find` prints what the launcher would list.
TEST(LauncherFind, PrintsTheMatches) {
  testkit::Sandbox box;
  fs::path payload = box.config / "quickshell/nexil";
  fakeqs::installPayload(payload, kRegistry);
  testkit::Result r = box.run("nexil", {"find", "wallpaper"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "nexil wallpaper\tDownload and apply a random online wallpaper\n"
            "nexil wallpaperSelector toggle\tMaterial: Pick and change the wallpaper\n");
  r = box.run("nexil", {"find", "how", "do", "I", "change", "my", "wallpaper"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "nexil wallpaperSelector toggle\tMaterial: Pick and change the wallpaper\n");
  r = box.run("nexil", {"find", "qqqq"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  // Nothing to look for: every command the launcher lists, no shell action.
  r = box.run("nexil", {"find"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.rfind("nexil settings\tOpen Settings, or close it\n", 0), 0u) << r.out;
  EXPECT_EQ(r.out.find("overview"), std::string::npos) << r.out;
}

}  // namespace
