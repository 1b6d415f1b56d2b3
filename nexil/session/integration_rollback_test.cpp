/*
 * Exercises the two phases of the rollback, preparing and then running it, on real files in a
 * sandbox with a fake systemctl. Each test arranges a launcher or unit, prepares, sometimes
 * changes a file in between, runs the result, and then looks at contents, permission bits and
 * recorded daemon reloads. Expected units are built through ServiceUnit from the same inputs the
 * code uses, so the comparisons are byte for byte.
 */
#include "nexil/session/integration_rollback.h"

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "nexil/session/unit.h"
#include "tests/fakes/systemctl_manager.h"
#include "tests/testkit/testkit.h"

namespace nexil::session {
namespace {

namespace fs = std::filesystem;

// Two runtimes whose launcher and unit template differ, a BIN and a user
// unit directory, with the stand-in manager on PATH.
struct Rollback {
  // Members are built in declaration order, which `mgr` and the three paths rely on, as they take
  // `box`. PATH is read from the sandbox after `mgr` has been constructed.
  explicit Rollback(fakesystemctl::Options opts = {}) : mgr(box, opts) {
    env.set("PATH", box.env["PATH"].c_str());
    env.set("XDG_RUNTIME_DIR", box.runtime.c_str());
    runtime(installed, "#!/bin/sh\necho installed\n", "Description=installed");
    runtime(replacement, "#!/bin/sh\necho replacement\n", "Description=replacement");
    fs::create_directories(bin);
  }

  // The description line goes in front of a shared template, so the units of the two runtimes
  // differ even though the rest of the template is the same.
  void runtime(const fs::path& root, const std::string& launcher, const std::string& description) {
    testkit::write_file(root / "scripts/nexil", launcher, fs::perms(0755));
    std::string tpl = testkit::read_file(testkit::fixture("shell/assets/systemd/nexil.service"));
    testkit::write_file(root / "assets/systemd/nexil.service", description + "\n" + tpl);
  }
  // The launcher path and mode must match those the rollback uses; with any other value the
  // installed unit would not be recognised and no step would be planned.
  std::string unitOf(const fs::path& root) const {
    ServiceUnit u{.asset = (root / "assets/systemd/nexil.service").string(),
                  .dir = unitDir().string(),
                  .launcher = (bin / "nexil").string(),
                  .mode = "repo-copy"};
    auto c = u.content();
    EXPECT_TRUE(c) << c.error();
    return c ? c->unit : "";
  }
  fs::path unitDir() const { return box.config / "systemd/user"; }
  fs::path unitFile() const { return unitDir() / "nexil.service"; }
  fs::path launcher() const { return bin / "nexil"; }
  std::expected<IntegrationRollback, std::string> prepare() const {
    return PrepareCopyIntegrationRollback(installed.string(), replacement.string(), bin.string(),
                                          box.config.string(), box.runtime.string());
  }
  // Filters the recorded verbs, so other calls to the manager do not disturb the count.
  std::vector<std::string> reloads() const {
    std::vector<std::string> out;
    for (const auto& verb : mgr.verbs())
      if (verb == "daemon-reload") out.push_back(verb);
    return out;
  }

  testkit::Sandbox box;
  fakesystemctl::Manager mgr;
  testkit::ScopedEnv env;
  fs::path installed = box.root / "installed";
  fs::path replacement = box.root / "replacement";
  fs::path bin = box.root / "userbin";
};

// Uses lstat, so a link would show its own bits and not its target's; 07777 also keeps the set-id
// and sticky bits in view.
mode_t bits(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

TEST(IntegrationRollback, CopiesOfTheInstalledRuntimeTakeTheReplacementsWithTheirBits) {
  Rollback r;
  // Both files get bits unlike a usual install's: the launcher's 0700 must turn into 0755, while
  // the unit's 0640 must survive.
  testkit::write_file(r.launcher(), testkit::read_file(r.installed / "scripts/nexil"), fs::perms(0700));
  testkit::write_file(r.unitFile(), r.unitOf(r.installed), fs::perms(0640));
  auto op = r.prepare();
  ASSERT_TRUE(op) << op.error();
  // Preparing has to be free of effects, as the caller may still give up the rollback before
  // running it.
  EXPECT_EQ(testkit::read_file(r.launcher()), "#!/bin/sh\necho installed\n") << "nothing written before the commit";
  EXPECT_TRUE(r.reloads().empty());

  auto done = (*op)();
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(testkit::read_file(r.launcher()), "#!/bin/sh\necho replacement\n");
  EXPECT_EQ(bits(r.launcher()), 0755u);
  EXPECT_EQ(testkit::read_file(r.unitFile()), r.unitOf(r.replacement));
  EXPECT_EQ(bits(r.unitFile()), 0640u) << "the unit keeps its former bits";
  EXPECT_EQ(r.reloads().size(), 1u);
}

// Each case leaves both files as they were, and reloads nothing.
TEST(IntegrationRollback, FilesThatAreNotTheInstalledCopiesStayTheirs) {
  struct Case {
    const char* name;
    void (*arrange)(Rollback&);
  };
  // The linked launcher reads the same as the installed script, so it is spared for being a link,
  // not for its content. In the last case the unit already equals the replacement, hence differs
  // from the installed one, and no step is planned.
  const Case cases[] = {
      {"absent", [](Rollback&) {}},
      {"user's own launcher and unit",
       [](Rollback& r) {
         testkit::write_file(r.launcher(), "#!/bin/sh\nmine\n", fs::perms(0755));
         testkit::write_file(r.unitFile(), "[Service]\nExecStart=/mine\n");
       }},
      {"link install's launcher",
       [](Rollback& r) { fs::create_symlink(r.installed / "scripts/nexil", r.launcher()); }},
      {"unit of the replacement already",
       [](Rollback& r) { testkit::write_file(r.unitFile(), r.unitOf(r.replacement)); }},
  };
  for (const Case& c : cases) {
    // A fresh sandbox per case keeps the files and recorded calls of one case out of the next.
    Rollback r;
    c.arrange(r);
    // Called once before and once after the rollback, despite its name. Links are tested first
    // because fs::exists follows them, and are compared by target, so a link swapped for a file of
    // equal content would be noticed.
    auto before = [&] {
      std::string s;
      for (const fs::path& p : {r.launcher(), r.unitFile()}) {
        if (fs::is_symlink(p)) s += "-> " + fs::read_symlink(p).string() + "\n";
        else if (fs::exists(p)) s += testkit::read_file(p) + "\n";
        else s += "absent\n";
      }
      return s;
    };
    std::string was = before();
    auto op = r.prepare();
    ASSERT_TRUE(op) << c.name << ": " << op.error();
    auto done = (*op)();
    EXPECT_TRUE(done) << c.name << ": " << done.error();
    EXPECT_EQ(before(), was) << c.name;
    EXPECT_TRUE(r.reloads().empty()) << c.name;
  }
}

TEST(IntegrationRollback, AFileChangedAfterPreparationIsLeftAloneAndTheRestGoesOn) {
  Rollback r;
  testkit::write_file(r.launcher(), testkit::read_file(r.installed / "scripts/nexil"), fs::perms(0755));
  testkit::write_file(r.unitFile(), r.unitOf(r.installed));
  auto op = r.prepare();
  ASSERT_TRUE(op) << op.error();
  // The edit falls between the snapshot and the run, so the step finds its target changed and
  // returns success; that is why the loop goes on to the unit.
  testkit::write_file(r.launcher(), "#!/bin/sh\nedited meanwhile\n", fs::perms(0755));
  auto done = (*op)();
  ASSERT_TRUE(done) << done.error();
  EXPECT_EQ(testkit::read_file(r.launcher()), "#!/bin/sh\nedited meanwhile\n");
  EXPECT_EQ(testkit::read_file(r.unitFile()), r.unitOf(r.replacement));
}

TEST(IntegrationRollback, ReloadOnlyWhenTheManagerIsUsableAndItsFailureIsReturned) {
  {
    // Without the socket the manager counts as unusable: the unit is still replaced, and the
    // reload is skipped without an error.
    Rollback r({.socket = false});
    testkit::write_file(r.unitFile(), r.unitOf(r.installed));
    auto op = r.prepare();
    ASSERT_TRUE(op) << op.error();
    auto done = (*op)();
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ(testkit::read_file(r.unitFile()), r.unitOf(r.replacement));
    EXPECT_TRUE(r.mgr.calls().empty()) << "no manager, no systemctl";
  }
  {
    Rollback r;
    // The reload is scripted to fail, and its exit status and error text must both reach the
    // caller through the rollback's result.
    r.mgr.script("daemon-reload", {.exit_code = 1, .err = "Access denied"});
    testkit::write_file(r.unitFile(), r.unitOf(r.installed));
    auto op = r.prepare();
    ASSERT_TRUE(op) << op.error();
    auto done = (*op)();
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error(), "systemctl --user daemon-reload: exit status 1: Access denied");
  }
}

TEST(IntegrationRollback, AnInstalledRuntimeWithoutItsLauncherIsAnError) {
  Rollback r;
  // The launcher's content does not matter: being a regular file is enough to make preparation
  // read the installed script for the comparison, and that script is gone.
  testkit::write_file(r.launcher(), "#!/bin/sh\nanything\n", fs::perms(0755));
  fs::remove(r.installed / "scripts/nexil");
  auto op = r.prepare();
  ASSERT_FALSE(op);
  // Looks for the asset's name alone, so the test does not depend on the system's wording of the
  // error.
  EXPECT_NE(op.error().find("scripts/nexil"), std::string::npos) << op.error();
}

}  // namespace
}  // namespace nexil::session
