/*
 * Drives the Qt theming, profile and graphics checks against a sandbox and compares the lines they
 * leave, in order, as text. The fixture points the system root, home and search path into that
 * sandbox, so each test builds the files, fake programs and variables it wants found. Tables of
 * cases reuse one sandbox and therefore clear the previous row's files first. Where a check hands
 * work to a session service, a test can replace that service to see the call or to fix its answer.
 */
#include "nexil/doctor/desktop_env.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "base/hooks.h"
#include "nexil/doctor/checks.h"
#include "nexil/doctor/testing/runtime_fixture.h"
#include "tests/testkit/testkit.h"

namespace nexil::doctor {
namespace {

namespace fs = std::filesystem;
using testing_runtime::SandboxEnv;
using testing_runtime::ScopedSessionServices;
using testing_runtime::shown;
using V = std::vector<std::string>;

// A system root of its own under which the Qt plugins are put, and a
// search path of only the sandbox's fakes.
class DesktopEnv : public testing::Test {
 protected:
  void SetUp() override {
    // GTEST_SKIP returns from SetUp and googletest then leaves out the test body, so no check runs
    // without the system root set below.
    if (!base::kTestHooks) GTEST_SKIP() << "built without NEXIL_TEST_HOOKS";
    sys_ = box_.root / "sys";
    fs::create_directories(sys_);
    scoped_.set("NEXIL_TEST_SYSTEM_ROOT", sys_.c_str());
    // With the sandbox's bin as the whole search path, a KDE or Qt tool installed on the machine
    // running the tests cannot change a result.
    scoped_.set("PATH", box_.bin.c_str());
    scoped_.set("HOME", box_.home.c_str());
    // Qt takes extra plugin directories from this variable, so a value from the developer's own
    // session must not reach the checks.
    scoped_.set("QT_PLUGIN_PATH", nullptr);
  }

  // The file is empty because the checks go by its name and directory and never load it.
  void plugin(const fs::path& dir, const std::string& kind, const std::string& file) {
    testkit::write_file(dir / kind / file, "");
  }

  // Makes a new checker and step for each call, so a change to env_ counts from the next run and
  // no line is carried over. The lines move into lines_, replacing those of the run before, which
  // lets a test call their repairs after the step is gone.
  V run(void (*check)(checker&, step&)) {
    checker c{.e = env_.env, .out = discardWriter()};
    step s;
    check(c, s);
    lines_ = std::move(s.lines);
    return shown(lines_);
  }

  testkit::Sandbox box_;
  testkit::ScopedEnv scoped_;
  fs::path sys_;
  // Members are initialised in the order of declaration, and this one takes box_, so it must stay
  // below it.
  SandboxEnv env_{box_};
  std::vector<Line> lines_;
};

// No niri configuration in the sandbox sets a platform theme.
constexpr const char* kThemeOK = "pass Qt theming OK (plasma-integration + kde platform)";

// Each row sets which plugins and KDE tool exist and lists every line expected. The openSUSE rows
// show that the hint tables are separate: that name has an entry for kde-cli-tools but gets the
// general text for the other two. Rows without the integration plugin expect no kde-cli-tools
// line, whatever else is missing.
TEST_F(DesktopEnv, QtThemingHintsFollowTheDistribution) {
  const fs::path system = sys_ / "usr/lib/qt6/plugins";
  const struct {
    std::string os;
    bool integration, darkly;
    std::string kedit;  // the KDE tool on PATH, or none
    V want;
  } cases[] = {
      {"arch", false, true, "",
       {"fail plasma-integration not installed (Qt apps will have broken colors)",
        "hint Run: sudo pacman -S plasma-integration", "pass Darkly Qt style OK"}},
      {"opensuse", false, false, "",
       {"fail plasma-integration not installed (Qt apps will have broken colors)",
        "hint Install plasma-integration using your package manager",
        "fail Darkly Qt style not installed (Qt apps won't have Material You style)",
        "hint Install darkly from: https://github.com/Bali10050/Darkly"}},
      {"opensuse", true, true, "",
       {kThemeOK, "pass Darkly Qt style OK",
        "fail kde-cli-tools not installed (Dolphin 'Open With' dialog won't work)",
        "hint Run: sudo zypper install kde-cli-tools6"}},
      {"void", false, false, "",
       {"fail plasma-integration not installed (Qt apps will have broken colors)",
        "hint Run: ./setup install (repairs the managed Void provider)",
        "fail Darkly Qt style not installed (Qt apps won't have Material You style)",
        "hint Run: ./setup install (repairs the pinned Darkly provider)"}},
      {"void", true, false, "",
       {kThemeOK, "fail Darkly Qt style not installed (Qt apps won't have Material You style)",
        "hint Run: ./setup install (repairs the pinned Darkly provider)",
        "fail kde-cli-tools not installed (Dolphin 'Open With' dialog won't work)",
        "hint Run: sudo xbps-install -S kde-cli-tools"}},
      {"arch", false, false, "",
       {"fail plasma-integration not installed (Qt apps will have broken colors)",
        "hint Run: sudo pacman -S plasma-integration",
        "fail Darkly Qt style not installed (Qt apps won't have Material You style)", "hint Run: yay -S darkly-bin"}},
      {"ubuntu", true, true, "keditfiletype6", {kThemeOK, "pass Darkly Qt style OK", "pass kde-cli-tools OK"}},
      {"fedora", true, true, "keditfiletype", {kThemeOK, "pass Darkly Qt style OK", "pass kde-cli-tools OK"}},
      {"debian", false, true, "",
       {"fail plasma-integration not installed (Qt apps will have broken colors)",
        "hint Run: sudo apt install plasma-integration", "pass Darkly Qt style OK"}},
      {"aerynos", true, false, "",
       {kThemeOK, "fail Darkly Qt style not installed (Qt apps won't have Material You style)",
        "hint Run: ./setup install (repairs the pinned Darkly provider)",
        "fail kde-cli-tools not installed (Dolphin 'Open With' dialog won't work)",
        "hint Run: sudo moss pkg add kde-cli-tools"}},
      {"unknown", true, true, "",
       {kThemeOK, "pass Darkly Qt style OK",
        "fail kde-cli-tools not installed (Dolphin 'Open With' dialog won't work)",
        "hint Install kde-cli-tools using your package manager"}},
  };
  for (const auto& c : cases) {
    // The plugins and tools of the row before would otherwise turn this row's failures into
    // passes. Neither removal minds a path that is not there, as on the first row.
    fs::remove_all(system);
    for (const char* tool : {"keditfiletype", "keditfiletype6"}) fs::remove(box_.bin / tool);
    if (c.integration) plugin(system, "platformthemes", "KDEPlasmaPlatformTheme6.so");
    if (c.darkly) plugin(system, "styles", "darkly6.so");
    if (!c.kedit.empty()) box_.fake(c.kedit);
    env_.env.OS = c.os;
    EXPECT_EQ(run(qtTheming), c.want) << c.os << " " << c.integration << c.darkly << " " << c.kedit;
  }
}

// Puts one plugin in a directory that qtpaths6 reports and the other under the home directory, and
// leaves the system root empty. Both being found shows that both sources are searched.
TEST_F(DesktopEnv, PluginDirectoriesComeFromTheQtToolsAndTheUsersOwn) {
  const fs::path reported = box_.root / "reported";
  // The spaces and the line feed around the path must be trimmed, or the directory would not be
  // found.
  box_.fake("qtpaths6").answer({.out = "  " + reported.string() + "\n"});
  plugin(reported, "styles", "darkly6.so");
  plugin(box_.home / ".local/lib/qt6/plugins", "platformthemes", "KDEPlasmaPlatformTheme6.so");
  env_.env.OS = "arch";

  ScopedSessionServices services;
  // The replacement's own line in the result shows that the check delegates the theme question
  // once the plugin is found, and that this line comes first.
  services->qtPlatformTheme = [](checker&, step& s) { s.pass("platform theme looked at"); };
  EXPECT_EQ(run(qtTheming),
            (V{"pass platform theme looked at", "pass Darkly Qt style OK",
               "fail kde-cli-tools not installed (Dolphin 'Open With' dialog won't work)",
               "hint Run: sudo pacman -S kde-cli-tools"}));
}

// The rows fix how strictly the marker is matched: a carriage return or an indent makes it a
// different line, so the repair is offered, while a missing final line feed does no harm. An
// absent profile gets no offer, so with neither file the check passes.
TEST_F(DesktopEnv, ProfilesWithoutTheBlockAreOfferedTheRepair) {
  const fs::path bashrc = box_.home / ".bashrc";
  const fs::path zshrc = box_.home / ".zshrc";
  const std::string block = "# nexil environment\nexport X=1\n# end nexil\n";
  const struct {
    const char* name;
    std::optional<std::string> bash, zsh;
    V want;
  } cases[] = {
      {"no zshrc, bashrc lacks it", "alias ll='ls -l'\n", std::nullopt,
       {"fixable Shell profile missing nexil environment: " + bashrc.string() +
            " | Added nexil environment to " + bashrc.string()}},
      {"both carry it", "x\n" + block, block,
       {"pass Shell environment variables OK"}},
      {"a marker line ending in a carriage return", "# nexil environment\r\n", block,
       {"fixable Shell profile missing nexil environment: " + bashrc.string() +
            " | Added nexil environment to " + bashrc.string()}},
      {"an indented marker", "  # nexil environment\n", std::nullopt,
       {"fixable Shell profile missing nexil environment: " + bashrc.string() +
            " | Added nexil environment to " + bashrc.string()}},
      {"neither exists", std::nullopt, std::nullopt,
       {"pass Shell environment variables OK"}},
      {"a marker on the last line without a line feed", std::nullopt, "echo\n# nexil environment",
       {"pass Shell environment variables OK"}},
  };
  for (const auto& c : cases) {
    // A row with no text for a shell means that its profile does not exist, so what the last row
    // wrote has to go.
    fs::remove(bashrc);
    fs::remove(zshrc);
    if (c.bash) testkit::write_file(bashrc, *c.bash);
    if (c.zsh) testkit::write_file(zshrc, *c.zsh);
    EXPECT_EQ(run(environment), c.want) << c.name;
  }
}

// Follows the repair callback from the check to the service. It first lets the native repair write
// the file, then records the arguments with a replaced service, and last leaves out a profile that
// Nix manages.
TEST_F(DesktopEnv, TheProfileRepairGetsWhatTheCheckRead) {
  const fs::path bashrc = box_.home / ".bashrc";
  const fs::path zshrc = box_.home / ".zshrc";
  testkit::write_file(bashrc, "one\n");
  testkit::write_file(zshrc, "two\n");

  // The native repair appends the block to what it read.
  ASSERT_EQ(run(environment).size(), 2u);
  // Lines come in the order bash, zsh, so the first one repairs .bashrc.
  ASSERT_TRUE(lines_[0].mend());
  // The repair puts a blank line between the old text and the block, hence the second line feed
  // after "one".
  EXPECT_EQ(testkit::read_file(bashrc), "one\n\n" + native::profileBlock("bash"));
  // Takes the block out again, since the next run would otherwise offer nothing for bash.
  testkit::write_file(bashrc, "one\n");

  ScopedSessionServices services;
  V calls;
  services->legacyAllocatorEnvironment = [](checker&, step& s) { s.fail("allocator line"); };
  services->repairShellProfile = [&calls](const std::string& path, const std::string& shell,
                                          const std::string& content) -> std::expected<void, Error> {
    calls.push_back(path + " " + shell + " " + content);
    return {};
  };
  V got = run(environment);
  // One allocator failure and two offers; the failure does not keep the profiles from being looked
  // at, and it comes first because that service is called first.
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0], "fail allocator line");
  // The file now differs from what the check read, yet the recorded call must still carry "one\n".
  testkit::write_file(bashrc, "changed since\n");
  for (const Line& l : lines_) {
    // The allocator failure was added without a repair, and calling an empty callback would throw.
    if (l.mend) {
      EXPECT_TRUE(l.mend());
    }
  }
  EXPECT_EQ(calls, (V{bashrc.string() + " bash one\n", zshrc.string() + " zsh two\n"}));

  // A profile the Nix store manages is left to it.
  services->nixManaged = [&](const std::string& path) { return path == bashrc.string(); };
  // .bashrc now holds "changed since" and still lacks the block, so it is the Nix answer alone
  // that removes its line; .zshrc is offered as before.
  EXPECT_EQ(run(environment), (V{"fail allocator line", "fixable Shell profile missing nexil environment: " +
                                                            zshrc.string() + " | Added nexil environment to " +
                                                            zshrc.string()}));
}

TEST_F(DesktopEnv, AnUnreadableProfileFailsWithoutHoldingThePassBack) {
  // On Linux a directory can be opened for reading but the read itself fails, which is why the
  // expected message says "read" and not "open".
  fs::create_directories(box_.home / ".bashrc");
  testkit::write_file(box_.home / ".zshrc", "# nexil environment\n");
  EXPECT_EQ(run(environment),
            (V{"fail Could not read shell profile: read " + (box_.home / ".bashrc").string() + ": is a directory",
               "pass Shell environment variables OK"}));
}

// Goes through the distribution names first and then, as Void, through the preflight's variables.
// The table at the end gives addPreflight made-up answers, so its splitting is tested without any
// graphics device.
TEST_F(DesktopEnv, GraphicsRunsThePreflightOnVoidOnly) {
  env_.env.OS = "arch";
  EXPECT_EQ(run(graphics), (V{"pass Graphics preflight not required for arch"}));
  // An empty name must not leave the sentence without its last word.
  env_.env.OS = "";
  EXPECT_EQ(run(graphics), (V{"pass Graphics preflight not required for this distro"}));
  env_.env.OS = "void";
  // The preflight looks where the session says.
  fs::create_directories(box_.root / "dri");
  // The directory exists but is empty, so the preflight finds no render node in it. The variable
  // is set in the fixture's session only, which shows that the lookup reaches the preflight.
  env_.vars["NEXIL_DRI_ROOT"] = (box_.root / "dri").string();
  EXPECT_EQ(run(graphics), (V{"fail No accessible DRM render node was found under " + (box_.root / "dri").string() + ".",
                              "hint Void must already have working kernel/firmware and Mesa or vendor graphics "
                              "support before installing nexil."}));
  // The empty render directory is still set, so the pass can come only from the skip.
  env_.vars["NEXIL_SKIP_GRAPHICS_PREFLIGHT"] = "1";
  EXPECT_EQ(run(graphics), (V{"pass Graphics preflight skipped by NEXIL_SKIP_GRAPHICS_PREFLIGHT=1"}));

  const struct {
    Preflight answer;
    V want;
  } cases[] = {
      {{"No accessible DRM render node was found under /dev/dri.\nInstall the graphics support first.\n", 2},
       {"fail No accessible DRM render node was found under /dev/dri.", "hint Install the graphics support first."}},
      {{"VirtIO GPU has no VirGL support.\nline two\nline three\n\n", 3},
       {"fail VirtIO GPU has no VirGL support.", "hint line two\nline three"}},
      {{"DRM render node available: /dev/dri/renderD128\n", 0}, {"pass DRM render node available: /dev/dri/renderD128"}},
      {{"Only one line", 2}, {"fail Only one line"}},
  };
  // The rows cover a hint of one line, a hint that keeps its inner line feed, a pass, and a
  // failure with no second line and thus no hint.
  for (const auto& c : cases) {
    step s;
    addPreflight(s, c.answer);
    EXPECT_EQ(shown(s.lines), c.want) << c.answer.Message;
  }
}

}  // namespace
}  // namespace nexil::doctor
