// The package browser's helpers over stand-ins of every package tool on a
// PATH of stand-ins only: nothing here can reach a real package manager.
#include <gtest/gtest.h>

#include <set>

#include "tests/testkit/script_fake.h"
#include "tests/testkit/testkit.h"

namespace {

namespace fs = std::filesystem;
using V = std::vector<std::string>;

constexpr std::string_view kPrompt = "\nPress Enter to close...";

class PackageBrowser : public ::testing::Test {
 protected:
  // A system with these programs: each records its words; `sudo` ends as
  // SUDO_END says (an exit status, or "kill" for a signal).
  void system(const std::set<std::string>& programs) {
    fs::remove_all(box.bin);
    fs::create_directories(box.bin);
    const std::string log = (box.root / "ran").string();
    for (const auto& p : programs) {
      // The name is cut from $0 when the script runs. With no arguments the space after it stays,
      // which is why the update case expects "paru " and not "paru".
      std::string body = "#!/bin/sh\necho \"${0##*/} $*\" >> \"" + log + "\"\n";
      // An empty SUDO_END exits 0. This sudo never runs the command it is given, so "sudo pacman
      // -S -- foo" leaves one line in the log and none from pacman.
      if (p == "sudo") body += "[ \"$SUDO_END\" = kill ] && kill -9 $$\nexit ${SUDO_END:-0}\n";
      // The list holds colour codes and an empty line on purpose: the catalog must print plain
      // "firefox" and "vim".
      if (p == "pacman") body += "[ \"$1\" = -Qq ] && printf 'firefox\\n\\033[1mvim\\033[0m\\n\\n'\nexit 0\n";
      if (p == "flatpak") body += "[ \"$1\" = list ] && printf 'org.example.App\\n'\nexit 0\n";
      testkit::script_fake(box.bin / p, body);
    }
    box.env["PATH"] = box.bin.string();
    fs::remove(log);
  }
  V ran() const {
    if (!fs::exists(box.root / "ran")) return {};
    return testkit::split_lines(testkit::read_file(box.root / "ran"));
  }
  testkit::Result terminal(const V& words, const std::string& input = "\n") {
    V args = {"__package-terminal"};
    args.insert(args.end(), words.begin(), words.end());
    return box.run("nexil", args, {.stdin_text = input});
  }

  testkit::Sandbox box;
};

TEST_F(PackageBrowser, TheTerminalRunsOneActionAndWaitsForEnter) {
  struct Case {
    std::set<std::string> programs;
    V words;
    // Handed to the fake sudo as SUDO_END: "3" must come back as status 3, and "kill" as 255.
    std::string sudoEnd;
    V ran;
    int status;
    // Without the "nexil packages: " prefix and the newline; empty means that standard error must
    // be empty too.
    std::string err;
  } cases[] = {
      {{"pacman", "sudo"}, {"install", "pacman", "foo"}, "", {"sudo pacman -S -- foo"}, 0, ""},
      {{"pacman", "sudo"}, {"install", "pacman", "foo"}, "3", {"sudo pacman -S -- foo"}, 3, ""},
      {{"pacman", "sudo"}, {"remove", "pacman", "foo"}, "kill", {"sudo pacman -Rns -- foo"}, 255, ""},
      {{"pacman", "paru", "sudo"}, {"update", "auto"}, "", {"paru "}, 0, ""},
      {{"pacman", "paru", "sudo"}, {"install", "auto", "firefox"}, "", {"sudo pacman -S -- firefox"}, 0, ""},
      {{"pacman", "paru", "sudo"}, {"install", "auto-aur", "firefox"}, "", {"paru -S -- firefox"}, 0, ""},
      {{"apt", "sudo"}, {"install", "auto", "vim"}, "", {}, 1, "unsupported automatic package action"},
      {{"apt", "sudo"}, {"install", "apt", "vim"}, "", {"sudo apt install -- vim"}, 0, ""},
      {{"pacman", "sudo"}, {"clean", "pacman"}, "", {}, 1, "paccache is unavailable; install pacman-contrib"},
      {{"pacman", "paccache", "sudo"}, {"clean", "pacman"}, "", {"sudo paccache -rk1"}, 0, ""},
      {{"pacman", "sudo"}, {"install", "pacman", "-x"}, "", {}, 1, "invalid package name"},
      {{"pacman", "sudo"}, {"install", "pacman", "foo bar"}, "", {}, 1, "invalid package name"},
      {{"pacman", "sudo"}, {"install", "pacman"}, "", {}, 1, "invalid package name"},
      {{"pacman", "sudo"}, {"update", "pacman", "foo"}, "", {}, 1, "unexpected package name"},
      {{"pacman", "sudo"}, {"remove", "yay", "foo"}, "", {}, 1, "no supported package manager found"},
      {{"pacman"}, {"install", "pacman", "foo"}, "", {}, 1,
       "exec: \"sudo\": executable file not found in $PATH"},
  };
  for (const auto& c : cases) {
    system(c.programs);
    box.env["SUDO_END"] = c.sudoEnd;
    // Enter and the end of input must both end the wait, with the same result.
    for (const std::string input : {"\n", ""}) {
      fs::remove(box.root / "ran");
      auto r = terminal(c.words, input);
      std::string label = testing::PrintToString(c.words) + " " + c.sudoEnd;
      EXPECT_EQ(r.status, c.status) << label;
      // The prompt is expected after refusals too, so their message can be read before the
      // terminal closes.
      EXPECT_EQ(r.out, kPrompt) << label;
      EXPECT_EQ(r.err, c.err.empty() ? "" : "nexil packages: " + c.err + "\n") << label;
      EXPECT_EQ(ran(), c.ran) << label;
    }
  }
  // One, four or no words are a usage error: status 2 at once, with no prompt. Two words pass this
  // check, so "install pacman" fails above with status 1 instead.
  for (const V& words : {V{"install"}, V{"install", "pacman", "a", "b"}, V{}}) {
    auto r = terminal(words);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
  }
}

TEST_F(PackageBrowser, TheCatalogDetectsListsAndSearches) {
  struct Detect {
    std::set<std::string> programs;
    // Three lines: the system's manager, flatpak or not, and the AUR helper. With both helpers
    // present yay wins over paru, and xbps counts only when xbps-remove is there as well.
    std::string out;
  } detects[] = {
      {{"pacman", "paru"}, "pacman\nnoflatpak\nparu\n"},
      {{"pacman", "yay", "paru", "flatpak"}, "pacman\nflatpak\nyay\n"},
      {{"xbps-query", "xbps-install"}, "unknown\nnoflatpak\nnoaur\n"},
      {{"xbps-query", "xbps-install", "xbps-remove"}, "xbps\nnoflatpak\nnoaur\n"},
      {{}, "unknown\nnoflatpak\nnoaur\n"},
  };
  for (const auto& d : detects) {
    system(d.programs);
    auto r = box.run("nexil", {"__package-catalog", "detect"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, d.out);
  }

  system({"pacman", "flatpak"});
  // The marker line parts the system's packages from the Flatpak ones.
  auto listed = box.run("nexil", {"__package-catalog", "installed", "pacman", "flatpak"});
  EXPECT_EQ(listed.status, 0) << listed.err;
  EXPECT_EQ(listed.out, "firefox\nvim\n---FLATPAK---\norg.example.App\n");
  auto unknown = box.run("nexil", {"__package-catalog", "installed", "portage", "noflatpak"});
  EXPECT_EQ(unknown.status, 1);
  EXPECT_EQ(unknown.err, "nexil catalog: unknown package manager\n");
  // An empty search is a valid question with no results, while "search" without a word is a usage
  // error below.
  auto blank = box.run("nexil", {"__package-catalog", "search", ""});
  EXPECT_EQ(blank.status, 0);
  EXPECT_EQ(blank.out, "");
  for (const V& words : {V{"detect", "extra"}, V{"installed", "pacman", "yes"}, V{}, V{"list"}, V{"search"},
                         V{"search-installed", "a", "b"}}) {
    V args = {"__package-catalog"};
    args.insert(args.end(), words.begin(), words.end());
    auto r = box.run("nexil", args);
    EXPECT_EQ(r.status, 2) << testing::PrintToString(words);
    EXPECT_EQ(r.err, "");
  }
}

}  // namespace
