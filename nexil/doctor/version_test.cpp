/*
 * Checks how Env works out, from files on disk and a few variables, which version record counts,
 * which install mode and update strategy follow, where the payload lies and what service unit
 * results. Each test changes an Install (its directories, records and variables) and calls env()
 * again, because an Env holds copies and does not see later changes. Files written earlier in a
 * test stay in its sandbox, so later expectations depend on the order of the steps.
 */
#include <gtest/gtest.h>

#include <map>

#include "nexil/doctor/env.h"
#include "tests/testkit/testkit.h"

namespace nexil::doctor {
namespace {

namespace fs = std::filesystem;
using Vars = std::map<std::string, std::string, std::less<>>;

// An Env made by hand over a sandbox, its lookups answering from `vars`.
struct Install {
  // Both system places point into the sandbox, so a record on the host cannot answer for the one
  // under test.
  Install() {
    vars["NEXIL_SYSTEM_RUNTIME_DIR_LOCAL"] = (box.root / "local").string();
    vars["NEXIL_SYSTEM_RUNTIME_DIR"] = (box.root / "system").string();
  }
  Env env() const {
    Env e{.Home = box.home.string(),
          .ConfigHome = box.config.string(),
          .BinHome = (box.home / ".local/bin").string(),
          .ConfDir = (box.config / "nexil").string(),
          .RepoRoot = repoRoot,
          .RuntimeDir = runtimeDir};
    // The lookup holds its own copy of `vars`, so it stays valid after the Install changes. An
    // unset name reads as an empty string, the same as one set to nothing.
    e.Getenv = [vars = vars](std::string_view name) {
      auto it = vars.find(name);
      return it == vars.end() ? std::string() : it->second;
    };
    return e;
  }
  // Lays out what Env takes for a checkout. The payload test later removes `.git` alone, and that
  // is enough for it to stop counting.
  void checkoutAt(const fs::path& dir) const {
    fs::create_directories(dir / ".git");
    testkit::write_file(dir / "setup", "", fs::perms(0755));
    testkit::write_file(dir / "shell.qml", "");
  }

  testkit::Sandbox box;
  Vars vars;
  // Empty means that no checkout, or below no payload directory, is known.
  std::string repoRoot;
  std::string runtimeDir;
};

TEST(VersionView, WhichRecordIsTheInstalledOne) {
  Install in;
  const fs::path runtime = in.box.root / "payload";
  in.runtimeDir = runtime.string();
  EXPECT_EQ(in.env().installedVersionFile(), "");
  EXPECT_TRUE(in.env().Version().data.is_null());

  // The places, last first: each newly written one takes over.
  const fs::path places[] = {in.box.root / "system/version.json", in.box.root / "local/version.json",
                             in.box.config / "quickshell/nexil/version.json", in.box.config / "nexil/version.json"};
  // Nothing is removed between turns, so each file has to outrank all those before it: on the
  // third turn the system and local records still exist, yet the quickshell one is chosen.
  for (const auto& file : places) {
    testkit::write_file(file, R"({"version": "1"})");
    EXPECT_EQ(in.env().installedVersionFile(), file.string());
  }

  // The payload's own record: only when the user points at the payload
  // or when a package owns it.
  testkit::write_file(runtime / "version.json", R"({"installMode": "repo-copy"})");
  // runtimeDir already names the payload, but its record says repo-copy, so the one in the config
  // directory still wins.
  EXPECT_EQ(in.env().installedVersionFile(), places[3].string());
  in.vars["NEXIL_RUNTIME_DIR"] = runtime.string();
  EXPECT_EQ(in.env().installedVersionFile(), (runtime / "version.json").string());
  // With the variable gone, only the package-managed mode written next can make the payload's
  // record win.
  in.vars.erase("NEXIL_RUNTIME_DIR");
  testkit::write_file(runtime / "version.json", R"({"install_mode": "package-managed", "version": 2})");
  Version view = in.env().Version();
  EXPECT_EQ(view.file, (runtime / "version.json").string());
  EXPECT_EQ(view.data["version"], 2.0);

  // A record that does not decode is still the file, with no data.
  in.runtimeDir.clear();
  // Clearing runtimeDir put the package-managed record out of reach, so the config directory's
  // file is consulted again.
  testkit::write_file(places[3], "not json");
  view = in.env().Version();
  EXPECT_EQ(view.file, places[3].string());
  EXPECT_TRUE(view.data.is_null());
  EXPECT_EQ(view.InstallMode(), "unknown");
}

TEST(VersionView, InstallModeAndUpdateStrategy) {
  Install in;
  const fs::path repo = in.box.root / "repo";
  fs::create_directories(repo);
  // The link gives the checkout a second path. A payload at `link` differs from repoRoot as text
  // but resolves to the same directory, which is what makes that case repo-link.
  fs::create_directory_symlink(repo, in.box.root / "link");
  // The camel case key goes before the snake case one, and an empty value counts as absent: ""
  // with install_mode "repo-link" gives repo-link. Without a mode, a package name decides first in
  // these records, then a recorded checkout path, where the payload's location tells link from
  // copy. A recorded strategy beats the one derived from the mode.
  const struct {
    const char* name;
    const char* record;
    std::string runtime;
    std::string mode, strategy;
  } cases[] = {
      {"recorded", R"({"installMode": "repo-copy", "install_mode": "x"})", "", "repo-copy", "repo-setup"},
      {"snake case", R"({"installMode": "", "install_mode": "repo-link"})", "", "repo-link", "repo-setup"},
      {"a package named", R"({"packageName": "nexil-shell"})", "", "package-managed", "package-manager"},
      {"the payload is the checkout", R"({"repoPath": "/r"})", (in.box.root / "link").string(), "repo-link",
       "repo-setup"},
      {"a checkout recorded", R"({"repo_path": "/r"})", (in.box.root / "other").string(), "repo-copy",
       "repo-setup"},
      {"nothing", R"({})", "", "unknown", "unknown"},
      {"a text of its own", R"({"installMode": "flatpak", "updateStrategy": "store"})", "", "flatpak", "store"},
      {"a mode of its own", R"({"installMode": "flatpak"})", "", "flatpak", "unknown"},
      {"strategy recorded", R"({"install_mode": "repo-copy", "update_strategy": "package-manager"})", "",
       "repo-copy", "package-manager"},
  };
  in.repoRoot = repo.string();
  for (const auto& c : cases) {
    testkit::write_file(in.box.config / "nexil/version.json", c.record);
    // Record and payload are both replaced on each turn, so no case inherits from the one before.
    in.runtimeDir = c.runtime;
    Version view = in.env().Version();
    EXPECT_EQ(view.InstallMode(), c.mode) << c.name;
    EXPECT_EQ(view.UpdateStrategy(), c.strategy) << c.name;
  }
}

TEST(VersionView, InstallModeForTheUnit) {
  Install in;
  const fs::path user = in.box.config / "quickshell/nexil";
  const fs::path repo = in.box.root / "repo";
  in.repoRoot = repo.string();
  // repoRoot is set, but nothing exists there yet, so the path alone does not make a checkout.
  EXPECT_EQ(in.env().installModeForSync(), "unknown");

  in.checkoutAt(repo);
  EXPECT_EQ(in.env().installModeForSync(), "repo-copy");

  // The user's payload place is the checkout itself.
  fs::create_directories(user.parent_path());
  fs::create_directory_symlink(repo, user);
  EXPECT_EQ(in.env().installModeForSync(), "repo-link");

  // The variable overrides what the disk suggests, here repo-link.
  in.vars["NEXIL_INSTALL_MODE"] = "custom";
  EXPECT_EQ(in.env().installModeForSync(), "custom");

  // A recorded "unknown" counts as no answer and leaves the variable in force. A real mode, as in
  // the next record, outranks the variable.
  testkit::write_file(in.box.config / "nexil/version.json", R"({"installMode": "unknown"})");
  EXPECT_EQ(in.env().installModeForSync(), "custom");
  testkit::write_file(in.box.config / "nexil/version.json", R"({"installMode": "package-managed"})");
  EXPECT_EQ(in.env().installModeForSync(), "package-managed");
}

TEST(VersionView, PayloadRootAndSplitPayload) {
  Install in;
  const fs::path repo = in.box.root / "repo";
  in.checkoutAt(repo);
  in.repoRoot = repo.string();

  // No payload directory: the checkout, unless the record says the
  // payload was copied or packaged.
  EXPECT_EQ(in.env().payloadRoot(), repo.string());
  // Payload and checkout are the same directory here, so nothing is split.
  EXPECT_FALSE(in.env().splitPayload());
  testkit::write_file(in.box.config / "nexil/version.json", R"({"installMode": "repo-copy"})");
  EXPECT_EQ(in.env().payloadRoot(), "");
  EXPECT_TRUE(in.env().splitPayload());

  in.runtimeDir = (in.box.root / "payload").string();
  fs::create_directories(in.runtimeDir);
  // A payload directory that exists is the root even though the record says repo-copy, which gave
  // an empty root just before.
  EXPECT_EQ(in.env().payloadRoot(), in.runtimeDir);
  EXPECT_TRUE(in.env().splitPayload());
  // This remove works only because the directory is empty; the link then takes over the same path.
  // The record still says repo-copy, so the shared real directory is what ends the split.
  fs::remove(in.runtimeDir);
  fs::create_directory_symlink(repo, in.runtimeDir);
  EXPECT_FALSE(in.env().splitPayload());

  // Without a checkout nothing stands apart.
  fs::remove(repo / ".git");
  // An empty runtimeDir with a repo-copy record counted as split earlier in this test, so the
  // missing `.git` alone changes the answer.
  in.runtimeDir.clear();
  EXPECT_FALSE(in.env().splitPayload());
}

TEST(ServiceUnitOfEnv, DescribesTheUnitThisInstallCallsFor) {
  Install in;
  const fs::path repo = in.box.root / "repo";
  in.checkoutAt(repo);
  in.repoRoot = repo.string();
  const std::string dir = (in.box.config / "systemd/user").string();

  // With no record and no payload directory, the template comes from the checkout and the mode is
  // deduced from the disk.
  session::ServiceUnit unit = in.env().ServiceUnit();
  EXPECT_EQ(unit.asset, (repo / "assets/systemd/nexil.service").string());
  EXPECT_EQ(unit.dir, dir);
  EXPECT_EQ(unit.launcher, (in.box.home / ".local/bin/nexil").string());
  EXPECT_EQ(unit.mode, "repo-copy");

  in.vars["NEXIL_LAUNCHER_PATH"] = "/opt/nexil/bin/nexil";
  // The payload is never created, so the template's path is formed without the file having to
  // exist.
  in.runtimeDir = (in.box.root / "payload").string();
  unit = in.env().ServiceUnit();
  EXPECT_EQ(unit.asset, in.runtimeDir + "/assets/systemd/nexil.service");
  EXPECT_EQ(unit.launcher, "/opt/nexil/bin/nexil");

  // A package that updates the shell owns the unit, whatever the mode.
  testkit::write_file(in.box.config / "nexil/version.json",
                      R"({"installMode": "repo-copy", "updateStrategy": "package-manager"})");
  EXPECT_EQ(in.env().ServiceUnit().mode, "package-managed");

  // A copied payload with no directory of its own has no template.
  testkit::write_file(in.box.config / "nexil/version.json", R"({"installMode": "repo-copy"})");
  // This is the state in which payloadRoot() is empty, and the template path is then empty too
  // rather than relative.
  in.runtimeDir.clear();
  unit = in.env().ServiceUnit();
  EXPECT_EQ(unit.asset, "");
  EXPECT_EQ(unit.mode, "repo-copy");
}

}  // namespace
}  // namespace nexil::doctor
