// `nexil terminal` and `nexil close-window` over stand-ins of the
// terminals and the compositors' programs, with no shell running.
#include <gtest/gtest.h>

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

}  // namespace
