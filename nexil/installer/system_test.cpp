/*
 * Runs the probes against a machine made up in a sandbox: release files under a test root,
 * configurations under a temporary home and fake programs on PATH. The tests compare the parsed
 * release file and the facts from Detect with what was laid out, and read the fakes' recorded
 * calls to check how sudo and pacman were started. The distribution family comes from a
 * stand-alone function, so it can disagree with the release file or fail.
 */
#include "nexil/installer/system.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "base/hooks.h"
#include "tests/testkit/testkit.h"

namespace nexil::installer {
namespace {

namespace fs = std::filesystem;
using V = std::vector<std::string>;
using Map = std::map<std::string, std::string>;

// Sets up an empty machine: a test adds the release file, configurations and programs it wants
// found. The skip in SetUp also keeps the test body from running.
class SystemTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The release files are looked for under the test root, which only a
    // build with the test hooks honours.
    if (!base::kTestHooks) GTEST_SKIP() << "built without the test hooks";
    // The sandbox's directory alone, so an sddm or sudo installed on the host is not found.
    env_.set("PATH", box_.bin.c_str());
    env_.set("HOME", box_.home.c_str());
    env_.set("XDG_CONFIG_HOME", configHome().c_str());
    env_.set("NEXIL_TEST_SYSTEM_ROOT", system().c_str());
    // A locale other than C, so that the later checks for LC_ALL=C show that the queries set it
    // themselves.
    env_.set("LC_ALL", "fr_FR.UTF-8");
  }

  fs::path system() const { return box_.root / "system"; }
  void release(const std::string& text, const char* where = "etc/os-release") {
    testkit::write_file(system() / where, text);
  }
  fs::path configHome() const { return box_.root / "xdg-config"; }
  fs::path confDir() const { return configHome() / "nexil"; }

  testkit::Sandbox box_;
  testkit::ScopedEnv env_;
};

// A detection that names a family, or fails.
DetectDistribution family(std::optional<std::string> name, std::string* root = nullptr) {
  return [name, root](const std::string& r) -> std::expected<deps::Distribution, std::string> {
    if (root) *root = r;
    if (!name) return std::unexpected("invalid os-release value for ID");
    deps::Distribution d;
    d.Family = *name;
    return d;
  };
}

TEST_F(SystemTest, ReleaseFileLines) {
  // With "JUNK=" in front the line has 65536 + 5 bytes and ends the reading, so NAME after it is
  // lost. The case under the limit has 5 + 65530 = 65535 bytes, one short of it.
  const std::string longLine(64 * 1024, 'x');
  struct Case {
    const char* name;
    std::string etc;  // empty: no /etc/os-release
    std::string usrLib;
    Map want;
  };
  const std::vector<Case> cases = {
      {"quotes of either kind leave both ends",
       "NAME=\"Arch Linux\"\nPRETTY_NAME='\"Arch \"Linux\"'\"\nID=arch\nEMPTY=\"\"\n",
       "",
       {{"NAME", "Arch Linux"}, {"PRETTY_NAME", "Arch \"Linux"}, {"ID", "arch"}, {"EMPTY", ""}}},
      {"lines without = skipped, first = splits, later key wins",
       "# a comment\n\nID=debian\nURL=http://x/?a=b\nID=ubuntu\r\n KEY = v \nlast=no newline",
       "",
       {{"ID", "ubuntu"}, {"URL", "http://x/?a=b"}, {" KEY ", " v "}, {"last", "no newline"}}},
      {"an overlong line ends the reading", "ID=void\nJUNK=" + longLine + "\nNAME=Void\n", "", {{"ID", "void"}}},
      {"a line just under the limit is read",
       "ID=void\nJUNK=" + longLine.substr(0, 64 * 1024 - 6) + "\nNAME=Void\n",
       "",
       {{"ID", "void"}, {"JUNK", longLine.substr(0, 64 * 1024 - 6)}, {"NAME", "Void"}}},
      {"/usr/lib only when /etc has none", "", "ID=fedora\n", {{"ID", "fedora"}}},
      {"/etc wins", "ID=arch\n", "ID=fedora\n", {{"ID", "arch"}}},
      {"neither", "", "", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Cases differ in which of the two files exist, so one left from the case before would change
    // the result.
    fs::remove_all(system());
    if (!c.etc.empty()) release(c.etc);
    if (!c.usrLib.empty()) release(c.usrLib, "usr/lib/os-release");
    EXPECT_EQ(osRelease(), c.want);
  }
}

TEST_F(SystemTest, DetectNamesAndCodenames) {
  struct Case {
    const char* name;
    std::string release;
    std::optional<std::string> family;
    std::string pretty, wantFamily, codename;
  };
  // Name and family are found independently: a failed detection still gives the pretty name, and
  // the family "arch" needs no ID in the file. An empty pretty name counts like a missing one and
  // leaves "Linux".
  const std::vector<Case> cases = {
      {"debian trixie", "PRETTY_NAME=\"Debian GNU/Linux 13 (trixie)\"\nVERSION_CODENAME=trixie\n", "debian",
       "Debian GNU/Linux 13 (trixie)", "debian", "trixie"},
      {"ubuntu's own codename first",
       "PRETTY_NAME=\"Linux Mint 22\"\nVERSION_CODENAME=wilma\nUBUNTU_CODENAME=noble\n", "ubuntu", "Linux Mint 22",
       "ubuntu", "noble"},
      {"an empty ubuntu codename falls back", "UBUNTU_CODENAME=\nVERSION_CODENAME=plucky\n", "ubuntu", "Linux",
       "ubuntu", "plucky"},
      {"no pretty name", "NAME=Void\nID=void\n", "void", "Linux", "void", ""},
      {"an empty pretty name", "PRETTY_NAME=\"\"\n", "arch", "Linux", "arch", ""},
      {"the detection fails", "PRETTY_NAME=Something\n", std::nullopt, "Something", "unknown", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    release(c.release);
    std::string root;
    SystemFacts f = Detect(confDir(), family(c.family, &root));
    EXPECT_EQ(f.PrettyName, c.pretty);
    EXPECT_EQ(f.Family, c.wantFamily);
    EXPECT_EQ(f.Codename, c.codename);
    // The detection gets the system root with its slash, not the path of a release file.
    EXPECT_EQ(root, system().string() + "/");
  }
}

TEST_F(SystemTest, DetectProbesTheMachine) {
  release("ID=debian\n");
  // Run before anything is created, so these are the defaults of a bare machine.
  SystemFacts bare = Detect(confDir(), family("debian"));
  EXPECT_TRUE(bare.Fresh);
  EXPECT_FALSE(bare.HasConfigs);
  EXPECT_FALSE(bare.HasSDDM);
  EXPECT_FALSE(bare.SudoWithoutPassword);
  EXPECT_FALSE(bare.HasUmbriel);
  EXPECT_FALSE(bare.HasJay);
  EXPECT_FALSE(bare.HasHyprland);

  // The marker's existence is what counts, so an empty file is enough to end Fresh.
  testkit::write_file(confDir() / "installed_true", "");
  // One configuration out of the six is enough for HasConfigs.
  fs::create_directories(configHome() / "kitty");
  for (const char* p : {"sddm", "umbriel", "jay", "Hyprland"}) box_.fake(p);
  auto sudo = box_.fake("sudo");
  sudo.answer({.exit_code = 0});
  SystemFacts full = Detect(confDir(), family("debian"));
  EXPECT_FALSE(full.Fresh);
  EXPECT_TRUE(full.HasConfigs);
  EXPECT_TRUE(full.HasSDDM);
  EXPECT_TRUE(full.SudoWithoutPassword);
  EXPECT_TRUE(full.HasUmbriel);
  EXPECT_TRUE(full.HasJay);
  EXPECT_TRUE(full.HasHyprland);
  // One call although Detect has run twice: the first run came before the fake sudo existed.
  ASSERT_EQ(sudo.calls().size(), 1u);
  // With -n sudo fails instead of asking, so the probe cannot hang on a password prompt.
  EXPECT_EQ(sudo.calls()[0].argv, (V{"sudo", "-n", "true"}));
  EXPECT_EQ(sudo.calls()[0].env.at("LC_ALL"), "C");

  sudo.answer({.exit_code = 1, .err = "sudo: a password is required\n"});
  EXPECT_FALSE(Detect(confDir(), family("debian")).SudoWithoutPassword);

  // Without XDG_CONFIG_HOME the configurations are looked for in ~/.config.
  env_.set("XDG_CONFIG_HOME", nullptr);
  // The kitty directory still exists under the old XDG_CONFIG_HOME, so false shows that it is no
  // longer searched.
  EXPECT_FALSE(Detect(confDir(), family("debian")).HasConfigs);
  // fuzzel is the last name in the list, so finding it takes the whole search.
  fs::create_directories(box_.home / ".config/fuzzel");
  EXPECT_TRUE(Detect(confDir(), family("debian")).HasConfigs);
}

TEST_F(SystemTest, OtherShellsAreAskedOfPacmanOnArchOnly) {
  release("ID=arch\n");
  auto pacman = box_.fake("pacman");
  // pacman fails when any name is missing and still prints the others.
  pacman.answer_call(1, {.exit_code = 1, .out = "noctalia-shell\ndms-shell-git\n", .err = "error: package 'x' was not found\n"});
  pacman.answer_call(2, {.exit_code = 1, .out = "quickshell-git\n"});
  SystemFacts arch = Detect(confDir(), family("arch"));
  EXPECT_EQ(arch.OtherShells, (V{"noctalia-shell", "dms-shell-git"}));
  EXPECT_EQ(arch.QuickshellVariants, (V{"quickshell-git"}));
  auto calls = pacman.calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].argv, (V{"pacman", "-Qq", "cachyos-niri-noctalia", "noctalia-shell", "noctalia-qs",
                               "noctalia-qs-git", "dms-shell", "dms-shell-git", "caelestia-shell",
                               "caelestia-shell-git", "bms-shell-bin"}));
  EXPECT_EQ(calls[1].argv, (V{"pacman", "-Qq", "quickshell-git", "quickshell-bin"}));
  EXPECT_EQ(calls[0].env.at("LC_ALL"), "C");

  // The empty optional makes the detection fail, which leaves the family "unknown".
  for (const std::optional<std::string>& other : {std::optional<std::string>("void"), std::optional<std::string>()}) {
    SystemFacts f = Detect(confDir(), family(other));
    EXPECT_TRUE(f.OtherShells.empty());
    EXPECT_TRUE(f.QuickshellVariants.empty());
  }
  // Still the two calls of the arch run, so the fake's remaining presence on PATH was not enough
  // to start it.
  EXPECT_EQ(pacman.calls().size(), 2u) << "pacman asked off Arch";
}

}  // namespace
}  // namespace nexil::installer
