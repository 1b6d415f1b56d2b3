// `nexil __compositor-install` and `__compositor-login` as the payload runs
// them: the three lines of an install, a configuration the user cannot
// write into, and a login of Hyprland and of Umbriel with the real
// accelerator applying the colours and fake compositor tools.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/testkit/testkit.h"

namespace {

namespace fs = std::filesystem;
using testkit::Result;
using V = std::vector<std::string>;

const std::string kHyprHeader = "-- nexil \xE2\x80\x94 Hyprland configuration";
const std::string kUmbrielHeader = "# nexil \xE2\x80\x94 Umbriel configuration";

struct CompositorHelpers : testing::Test {
  testkit::Sandbox box;
  fs::path payload = box.root / "payload";
  fs::path hyprDefaults = payload / "defaults/hyprland";
  fs::path hypr = box.config / "hypr";
  fs::path umbriel = box.config / "umbriel";
  fs::path generated = box.state / "quickshell/user/generated";

  void SetUp() override {
    testkit::write_file(hyprDefaults / "hyprland.lua", kHyprHeader + "\nrequire(\"config.d\")\n");
    testkit::write_file(hyprDefaults / "config.d/10-base.lua", "hl.base = 1\n");
    testkit::write_file(hyprDefaults / "config.d/20-rules.lua", "hl.rules = 1\n");
    testkit::write_file(hyprDefaults / "config.d/90-user-extra.lua", "-- yours\n");
    testkit::write_file(payload / "defaults/umbriel/config.toml", kUmbrielHeader + "\n");
    testkit::write_file(payload / "defaults/umbriel/config.d/10-keys.toml", "[keys]\n");
    // The accelerator's own colour targets, over the palette generated
    // for the shell.
    const fs::path colors = payload / "defaults/colors";
    testkit::write_file(colors / "targets/hyprland.json", R"({"id":"hyprland"})");
    testkit::write_file(colors / "targets/umbriel.json", R"({"id":"umbriel"})");
    testkit::write_file(colors / "templates/hyprland-colors.lua", "border = \"${primary_ee}\"\n");
    testkit::write_file(colors / "templates/umbriel-colors.toml", "accent = \"${primary_ff}\"\n");
    testkit::write_file(generated / "colors.json", R"({"primary":"#1A2B3C"})");
    box.env["NEXIL_ACCEL"] = (testkit::bin_dir() / "nexil-accel").string();
  }

  Result install(const V& args, const testkit::RunOptions& opts = {}) {
    V all = {"__compositor-install"};
    all.insert(all.end(), args.begin(), args.end());
    return box.run("nexil", all, opts);
  }
  Result hyprInstall(const std::string& take = "keep", const testkit::RunOptions& opts = {}) {
    return install({"hyprland", hyprDefaults.string(), hypr.string(), take}, opts);
  }

  Result login(const std::map<std::string, std::optional<std::string>>& env) {
    testkit::RunOptions opts;
    opts.env = env;
    return box.run("nexil", {"__compositor-login", payload.string()}, opts);
  }

  // What a colour target wrote, or nothing.
  std::string colours(const std::string& file) const {
    return fs::exists(generated / file) ? testkit::read_file(generated / file) : "";
  }
};

TEST_F(CompositorHelpers, InstallPrintsStatusKeptFilesAndBackup) {
  Result r = hyprInstall();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "installed\n\n\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(testkit::read_file(hypr / "config.d/90-user-extra.lua"), "-- yours\n");

  r = hyprInstall();
  EXPECT_EQ(r.out, "current\n\n\n");

  testkit::write_file(hypr / "config.d/10-base.lua", "mine\n");
  fs::remove(hypr / "config.d/20-rules.lua");
  fs::create_symlink("10-base.lua", hypr / "config.d/20-rules.lua");
  r = hyprInstall();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "current\nconfig.d/10-base.lua config.d/20-rules.lua\n\n");

  // Only the word take takes a foreign configuration.
  testkit::write_file(hypr / "hyprland.lua", "-- my own\n");
  for (const std::string word : {"keep", "Take", "yes"}) {
    r = hyprInstall(word);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "foreign\n\n\n") << word;
  }
  testkit::RunOptions clock;
  clock.env["NEXIL_TEST_CLOCK"] = "1767225599";
  r = hyprInstall("take", clock);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "replaced\nconfig.d/10-base.lua config.d/20-rules.lua\n" + hypr.string() +
                       "/hyprland.lua.nexil-old-20251231-235959\n");
  EXPECT_EQ(testkit::read_file(hypr / "hyprland.lua.nexil-old-20251231-235959"), "-- my own\n");

  // The same second again: the backup's name is taken.
  testkit::write_file(hypr / "hyprland.lua", "-- my own again\n");
  r = hyprInstall("take", clock);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "nexil compositor: backup already exists: " + hypr.string() +
                       "/hyprland.lua.nexil-old-20251231-235959\n");
  EXPECT_EQ(testkit::read_file(hypr / "hyprland.lua"), "-- my own again\n");
}

TEST_F(CompositorHelpers, InstallIntoALinkedConfigurationHomeWritesNothing) {
  const fs::path dotfiles = box.root / "dotfiles";
  fs::create_directories(dotfiles);
  fs::remove_all(box.config);
  fs::create_symlink(dotfiles, box.config);
  Result r = hyprInstall();
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "nexil compositor: refusing linked compositor directory: " + box.config.string() + "\n");
  EXPECT_TRUE(fs::is_empty(dotfiles));
}

// A user's config.d that is read-only: the update stops at the first
// file, the record stays as it was, and once the directory is writable
// again the next runs bring it up to date and then find it current.
TEST_F(CompositorHelpers, AReadOnlyDropInDirectoryLeavesTheRecordAlone) {
  constexpr unsigned kNobody = 65534;
  if (auto why = testkit::cannot_run_as(kNobody)) GTEST_SKIP() << "the permission is not tested: " << *why;
  // The payload stays the tests' own: its directories opened to that user whatever the umask made them.
  for (const fs::path& p : {box.root, box.home}) fs::permissions(p, fs::perms(0755));
  testkit::open_tree(payload);
  testkit::RunOptions asNobody;
  asNobody.user = kNobody;
  for (const fs::path& p : {box.home, box.config}) testkit::hand_over(p, kNobody);

  Result r = hyprInstall("keep", asNobody);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "installed\n\n\n");
  const std::string sums = testkit::read_file(hypr / ".nexil-sums");
  struct stat before {};
  ASSERT_EQ(::stat((hypr / ".nexil-sums").c_str(), &before), 0);

  testkit::write_file(hyprDefaults / "config.d/10-base.lua", "hl.base = 2\n");
  fs::permissions(hypr / "config.d", fs::perms(0555));
  r = hyprInstall("keep", asNobody);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  const std::string prefix = "nexil compositor: open " + hypr.string() + "/config.d/.nexil-sync.";
  EXPECT_EQ(r.err.substr(0, prefix.size()), prefix) << r.err;
  EXPECT_TRUE(r.err.ends_with(": permission denied\n")) << r.err;
  EXPECT_EQ(testkit::read_file(hypr / "config.d/10-base.lua"), "hl.base = 1\n");
  EXPECT_EQ(testkit::read_file(hypr / ".nexil-sums"), sums);
  struct stat after {};
  ASSERT_EQ(::stat((hypr / ".nexil-sums").c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);

  fs::permissions(hypr / "config.d", fs::perms(0755));
  r = hyprInstall("keep", asNobody);
  EXPECT_EQ(r.out, "updated\n\n\n") << r.err;
  EXPECT_EQ(testkit::read_file(hypr / "config.d/10-base.lua"), "hl.base = 2\n");
  r = hyprInstall("keep", asNobody);
  EXPECT_EQ(r.out, "current\n\n\n") << r.err;
}

TEST_F(CompositorHelpers, HyprlandLoginInstallsColoursAndReloadsOnce) {
  auto hyprctl = box.fake("hyprctl");
  const std::map<std::string, std::optional<std::string>> session = {
      {"XDG_CURRENT_DESKTOP", "Hyprland"}, {"HYPRLAND_INSTANCE_SIGNATURE", "sig-7"}};

  Result r = login(session);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(testkit::read_file(hypr / "hyprland.lua"), kHyprHeader + "\nrequire(\"config.d\")\n");
  EXPECT_EQ(colours("hyprland-colors.lua"), "border = \"rgba(1a2b3cee)\"\n");
  // The colour target reloads for its new file, the login for the new
  // configuration.
  auto calls = hyprctl.calls();
  ASSERT_EQ(calls.size(), 2u);
  for (const auto& call : calls) {
    EXPECT_EQ(call.argv, (V{"hyprctl", "reload"}));
    EXPECT_EQ(call.env.at("HYPRLAND_INSTANCE_SIGNATURE"), "sig-7");
  }

  // A second login finds the configuration current: the colours are
  // applied again, and nothing reloads.
  testkit::write_file(generated / "colors.json", R"({"primary":"#000000"})");
  r = login(session);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(colours("hyprland-colors.lua"), "border = \"rgba(000000ee)\"\n");
  EXPECT_EQ(hyprctl.calls().size(), 2u);

  // New defaults, and hyprctl failing: the login's error names it.
  testkit::write_file(hyprDefaults / "config.d/10-base.lua", "hl.base = 2\n");
  hyprctl.answer({.exit_code = 1, .err = "HYPRLAND_INSTANCE_SIGNATURE invalid\n"});
  r = login(session);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "nexil compositor: hyprctl: exit status 1: HYPRLAND_INSTANCE_SIGNATURE invalid\n");
  EXPECT_EQ(testkit::read_file(hypr / "config.d/10-base.lua"), "hl.base = 2\n");

  r = login({{"XDG_CURRENT_DESKTOP", "Hyprland"}});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "nexil compositor: missing hyprland session socket\n");

  // The wish recorded off: nothing at all.
  testkit::write_file(box.config / "nexil/hyprland-off", "off\n");
  fs::remove_all(hypr);
  r = login(session);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(fs::exists(hypr));
}

TEST_F(CompositorHelpers, UmbrielLoginReplacesAnEarlierConfiguration) {
  auto tool = box.fake("umbriel");
  testkit::write_file(umbriel / "config.toml", "# nexil defaults for Umbriel\n[old]\n");
  const std::map<std::string, std::optional<std::string>> session = {{"XDG_CURRENT_DESKTOP", "umbriel"},
                                                                      {"UMBRIEL_SOCKET", "/run/u.sock"},
                                                                      {"NEXIL_TEST_CLOCK", "1767225599"}};
  Result r = login(session);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(testkit::read_file(box.config / "umbriel.nexil-old-20251231-235959/config.toml"),
            "# nexil defaults for Umbriel\n[old]\n");
  EXPECT_EQ(testkit::read_file(umbriel / "config.toml"), kUmbrielHeader + "\n");
  auto calls = tool.calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].argv, (V{"umbriel", "config-replace", (umbriel / "config.toml").string()}));
  EXPECT_TRUE(colours("umbriel-colors.toml").starts_with("accent = \"#1A2B3Cff\"\n")) << colours("umbriel-colors.toml");

  // Ours now: the login leaves the configuration and the colours alone.
  const std::string applied = colours("umbriel-colors.toml");
  testkit::write_file(generated / "colors.json", R"({"primary":"#000000"})");
  r = login(session);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(tool.calls().size(), 1u);
  EXPECT_EQ(colours("umbriel-colors.toml"), applied);

  // Niri chosen: not even that.
  testkit::write_file(box.config / "nexil/compositor", "niri\n");
  fs::remove_all(umbriel);
  r = login(session);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(fs::exists(umbriel));
}

}  // namespace
