// `nexil terminal` and `nexil close-window` over stand-ins of the
// terminals and the compositors' programs, with and without the fake
// shell running.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "tests/fakes/fake_runtime.h"
#include "tests/fakes/shell_env.h"
#include "tests/testkit/script_fake.h"
#include "tests/testkit/testkit.h"

namespace {

namespace fs = std::filesystem;
using V = std::vector<std::string>;

class WindowActions : public ::testing::Test {
 protected:
  // A program that records its words, one a line, as "<name> <words>".
  void recorder(const std::string& name, const std::string& out = "") {
    testkit::script_fake(box.bin / name, "#!/bin/sh\necho \"" + name + " $*\" >> \"" + log().string() + "\"\n" +
                                             (out.empty() ? "" : "printf '%s' '" + out + "'\n"));
  }
  fs::path log() const { return box.root / "ran"; }
  V ran() const { return fs::exists(log()) ? testkit::split_lines(testkit::read_file(log())) : V{}; }
  testkit::Result run(const V& args, std::map<std::string, std::optional<std::string>> env = {}) {
    env.emplace("PATH", box.bin.string());
    return box.run("nexil", args, {.env = env});
  }
  testkit::Sandbox box;
};

TEST_F(WindowActions, TheTerminalTakesTheWordsAfterItsOptions) {
  recorder("foot");
  struct Case {
    V words;
    int status;
    std::string line;  // what foot recorded; "" none
  } cases[] = {
      {{"-c", "/some/path", "-e", "htop"}, 0, "foot -e htop"},
      {{"--", "-c", "x"}, 0, "foot -c x"},
      {{"--config", "/p", "--", "-e"}, 0, "foot -e"},
      {{}, 0, "foot "},
      {{"-c"}, 2, ""},
  };
  for (const auto& c : cases) {
    fs::remove(log());
    V args = {"terminal"};
    args.insert(args.end(), c.words.begin(), c.words.end());
    auto r = run(args);
    EXPECT_EQ(r.status, c.status) << testing::PrintToString(c.words) << r.err;
    EXPECT_EQ(ran(), c.line.empty() ? V{} : V{c.line}) << testing::PrintToString(c.words);
    if (c.line.empty()) {
      EXPECT_EQ(r.err, "Usage: nexil terminal [-c PATH] [args...]\n");
    }
  }
  // The command's help comes from the help tree, which answers first.
  fs::remove(log());
  auto help = run({"terminal", "--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("Open the terminal"), std::string::npos) << help.out;
  EXPECT_TRUE(ran().empty());

  // The configured one first, its member names in any case; a missing one
  // falls through.
  fs::path config = box.config / "nexil/config.json";
  recorder("my-term");
  for (const auto& [text, want] : {std::pair{R"({"Apps": {"Terminal": "my-term"}})", "my-term -e x"},
                                   {R"({"apps": {"terminal": "gone-term"}})", "foot -e x"},
                                   {"not json", "foot -e x"}}) {
    testkit::write_file(config, text);
    fs::remove(log());
    auto r = run({"terminal", "-e", "x"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(ran(), V{want}) << text;
  }
  fs::remove(box.bin / "foot");
  fs::remove(box.bin / "my-term");
  auto none = run({"terminal"});
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(none.err, "nexil terminal: no terminal emulator found\n");
}

TEST_F(WindowActions, CloseWindowWithoutAShellGoesToTheCompositor) {
  struct Case {
    std::string desktop;
    std::string focused;  // niri's answer
    int status;
    V ran;
    std::string err;
  } cases[] = {
      {"niri", "null", 0, {"niri msg -j focused-window"}, ""},
      {"niri", R"({"id":12,"app_id":"foot"})", 0,
       {"niri msg -j focused-window", "niri msg action close-window --id 12"}, ""},
      {"niri", R"({"id":7,"app_id":"Spotify"})", 0,
       {"niri msg -j focused-window", "niri msg action move-window-to-workspace --window-id 7 --focus false 99"}, ""},
      {"Hyprland", "", 0, {"hyprctl dispatch killactive"}, ""},
      {"umbriel", "", 0, {"umbriel msg window-close"}, ""},
      {"jay", "", 1, {}, "nexil close-window: no supported compositor or running shell\n"},
  };
  for (const auto& c : cases) {
    recorder("niri", c.focused);
    recorder("hyprctl");
    recorder("umbriel");
    fs::remove(log());
    auto r = run({"close-window"}, {{"XDG_CURRENT_DESKTOP", c.desktop}});
    EXPECT_EQ(r.status, c.status) << c.desktop << " " << c.focused << r.err;
    EXPECT_EQ(ran(), c.ran) << c.desktop << " " << c.focused;
    EXPECT_EQ(r.err, c.err);
  }
  auto usage = run({"close-window", "--quiet"});
  EXPECT_EQ(usage.status, 2);
  EXPECT_EQ(usage.err, "Usage: nexil close-window [-c PATH]\n");
}

// With the shell running it is asked first, through its closeConfirm
// target; on niri the window is closed by id when the shell fails or does
// not answer within a second, elsewhere that is the command's failure.
TEST_F(WindowActions, CloseWindowAsksARunningShellFirst) {
  const fs::path payload = box.config / "quickshell/nexil";
  fakeqs::installPayload(payload, R"({"schema": 1, "targets": []})");
  fakeqs::niriSession(box);
  fakeqs::noSystemRuntimes(box);
  fakeqs::Runtime qs(box, payload);
  const std::string focus = "niri msg -j focused-window";
  struct Case {
    std::string desktop;
    std::string focused;  // niri's answer
    fakeqs::Answer shell;
    V call;  // what the shell was called with after closeConfirm; none when not called
    int status;
    V ran;
    std::string err;
  } cases[] = {
      {"niri", R"({"id":12,"app_id":"foot"})", {}, {"triggerWindow", "12", "foot"}, 0, {focus}, ""},
      {"niri", R"({"id":5})", {}, {"triggerWindow", "5", ""}, 0, {focus}, ""},
      {"niri", R"({"id":12,"app_id":"foot"})", {.exit_code = 1}, {"triggerWindow", "12", "foot"}, 0,
       {focus, "niri msg action close-window --id 12"}, ""},
      {"niri", R"({"id":7,"app_id":"spotify"})", {.delay_ms = 1500}, {"triggerWindow", "7", "spotify"}, 0,
       {focus, "niri msg action move-window-to-workspace --window-id 7 --focus false 99"}, ""},
      {"niri", "null", {}, {}, 0, {focus}, ""},
      {"Hyprland", "", {}, {"trigger"}, 0, {}, ""},
      {"Hyprland", "", {.exit_code = 1}, {"trigger"}, 1, {}, "nexil close-window: exit status 1\n"},
      {"Hyprland", "", {.delay_ms = 1500}, {"trigger"}, 1, {}, ""},
  };
  for (const auto& c : cases) {
    const std::string what = c.desktop + " " + c.focused;
    recorder("niri", c.focused);
    recorder("hyprctl");
    qs.answer(c.shell);
    fs::remove(log());
    const std::size_t before = qs.calls().size();
    auto r = run({"close-window"}, {{"XDG_CURRENT_DESKTOP", c.desktop}});
    EXPECT_EQ(r.status, c.status) << what << r.err;
    EXPECT_EQ(ran(), c.ran) << what;
    if (c.shell.delay_ms > 0) {
      // Past the limit: the shell is given up and the message names it.
      EXPECT_EQ(r.err.starts_with("nexil close-window: "), c.status != 0) << what << r.err;
      // The instance answers one call at a time; let it finish this one.
      std::this_thread::sleep_for(std::chrono::milliseconds(c.shell.delay_ms));
    } else {
      EXPECT_EQ(r.err, c.err) << what;
    }
    const auto calls = qs.calls();
    if (c.call.empty()) {
      EXPECT_EQ(calls.size(), before) << what;
      continue;
    }
    ASSERT_EQ(calls.size(), before + 1) << what;
    V want = {fakeqs::program().string(), "ipc", "--pid", std::to_string(qs.pid()), "call", "closeConfirm"};
    want.insert(want.end(), c.call.begin(), c.call.end());
    EXPECT_EQ(calls.back().argv, want) << what;
    EXPECT_EQ(calls.back().env.at("WAYLAND_DISPLAY"), "wayland-1") << what;
  }
}

}  // namespace
