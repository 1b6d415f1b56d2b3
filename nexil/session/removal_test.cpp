#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "nexil/session/systemd.h"
#include "nexil/session/unit_fixture_test.h"
#include "tests/fakes/systemctl_manager.h"
#include "tests/testkit/testkit.h"

namespace nexil::session {
namespace {

namespace fs = std::filesystem;
using testkit::read_file;
using testkit::write_file;
using unittest::errorText;
using V = std::vector<std::string>;

// An installed copy-mode unit wired into niri, beside the stand-in manager.
struct Installed : unittest::Fixture {
  // PATH and the runtime directory are taken from the box, so the code under test runs the box's
  // systemctl and not the machine's.
  Installed() : mgr(box) {
    scoped.set("PATH", box.env["PATH"].c_str());
    scoped.set("XDG_RUNTIME_DIR", box.runtime.c_str());
    // Sync writes the unit file; the link made below is the wiring that DisableService has to find
    // and remove.
    EXPECT_EQ(unit.Sync(), true);
    fs::create_directories(at("niri.service.wants"));
    fs::create_symlink(unitFile(), at("niri.service.wants/nexil.service"));
  }
  Systemd handle() { return Systemd(box.runtime.string()); }
  // The manager has not loaded the unit yet.
  void unloaded() { mgr.unit("nexil.service", {{"LoadState", "not-found"}}); }
  // The fragment decides whether RemoveService takes the unit for its own, and the active state
  // gives it something to stop.
  void loaded(const std::string& fragment) {
    mgr.unit("nexil.service",
             {{"LoadState", "loaded"}, {"FragmentPath", fragment}, {"ActiveState", "active"}, {"KillMode", "process"}});
  }
  // Calls have the form systemctl --user stop nexil.service, so the verb is argument 2; calls too
  // short to have one are passed over.
  V verbs() const {
    V out;
    for (const auto& c : mgr.calls())
      if (c.argv.size() > 2) out.push_back(c.argv[2]);
    return out;
  }
  bool asked(const std::string& verb) const {
    auto v = verbs();
    return std::find(v.begin(), v.end(), verb) != v.end();
  }

  fakesystemctl::Manager mgr;
};

// Each case spoils a good installation in one way. The plan and the whole removal must give the
// same error, with the files untouched and the manager never asked.
TEST(RemovalPlan, TakesOnlyFilesThisProgramWrote) {
  struct Case {
    const char* what;
    std::function<void(Installed&)> setUp;
    std::string error;  // {unit}, {dropin}, {dir} stand for the paths
  };
  const Case cases[] = {
      {"package-managed", [](Installed& f) { f.unit.mode = "package-managed"; },
       "package-managed service; remove it through the package manager"},
      {"one byte off",
       [](Installed& f) {
         std::string text = read_file(f.unitFile());
         // Changing the case of one letter keeps the length, so nothing short of comparing the
         // content can notice it.
         text[text.find("simple")] = 'S';
         write_file(f.unitFile(), text);
       },
       "modified or unrecognized service file: {unit}; leaving it alone"},
      {"masked",
       [](Installed& f) {
         // A link to /dev/null is how systemd masks a unit; removing it would undo the user's
         // choice.
         fs::remove(f.unitFile());
         fs::create_symlink("/dev/null", f.unitFile());
       },
       "protected service file: {unit}"},
      {"a link elsewhere",
       [](Installed& f) {
         // The target has the same bytes as the unit, so the refusal must come from where the link
         // leads.
         write_file(f.box.root / "other.service", read_file(f.unitFile()));
         fs::remove(f.unitFile());
         fs::create_symlink(f.box.root / "other.service", f.unitFile());
       },
       "not an nexil-managed service link: {unit}"},
      {"a directory", [](Installed& f) {
         fs::remove(f.unitFile());
         fs::create_directories(f.unitFile());
       },
       "not a regular service file: {unit}"},
      {"a managed drop-in edited",
       [](Installed& f) { write_file(f.dropIn(), f.want("repo-link").dropIn + "Environment=X=1\n"); },
       "modified or unrecognized service file: {dropin}; leaving it alone"},
      {"drop-in directory elsewhere",
       [](Installed& f) {
         // The drop-in has exactly the expected bytes; the linked directory alone makes it
         // external.
         fs::path elsewhere = f.box.root / "dotfiles/nexil.service.d";
         write_file(elsewhere / "override.conf", f.want("repo-link").dropIn);
         fs::create_directory_symlink(elsewhere, f.at("nexil.service.d"));
       },
       "external service drop-in directory: {dir}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Installed f;
    // The manager names this very file, so the refusal can come only from what is on disk.
    f.loaded(f.unitFile().string());
    c.setUp(f);
    const std::string before = f.tree();
    std::string want = c.error;
    // The paths are known only once the case has its fixture, so the table holds placeholders that
    // are filled in here.
    for (auto [key, path] : {std::pair{"{unit}", f.unitFile()}, std::pair{"{dropin}", f.dropIn()},
                             std::pair{"{dir}", f.at("nexil.service.d")}}) {
      if (auto at = want.find(key); at != std::string::npos) want.replace(at, std::string(key).size(), path.string());
    }
    EXPECT_EQ(errorText(f.unit.removalPlan(), "no error"), want);
    Systemd sd = f.handle();
    EXPECT_EQ(errorText(sd.RemoveService(f.unit), "no error"), want);
    EXPECT_EQ(f.tree(), before);
    EXPECT_FALSE(f.asked("stop"));
    EXPECT_FALSE(f.asked("show")) << "the manager was asked before the plan was made";
  }
}

TEST(RemovalEntry, UnchangedMeansTheSameFileWithTheSameBytes) {
  Installed f;
  // In this mode Sync leaves a link and a drop-in, so the plan has both kinds of entry: one
  // compared by link text, one by bytes.
  f.unit.mode = "repo-link";
  ASSERT_EQ(f.unit.Sync(), true);
  auto plan = f.unit.removalPlan();
  ASSERT_TRUE(plan) << plan.error();
  ASSERT_EQ(plan->size(), 2u);
  const removalEntry link = (*plan)[0], dropIn = (*plan)[1];
  EXPECT_EQ(link.link, fs::canonical(f.unit.asset).string());
  EXPECT_EQ(dropIn.data, f.want("repo-link").dropIn);
  EXPECT_TRUE(link.unchanged());
  EXPECT_TRUE(dropIn.unchanged());

  // The same bytes under a new inode, edited in place, gone, retargeted.
  const std::string bytes = read_file(f.dropIn());
  write_file(f.box.root / "copy.conf", bytes);
  fs::rename(f.box.root / "copy.conf", f.dropIn());
  EXPECT_FALSE(dropIn.unchanged());
  // The first drop-in entry now fails on its inode whatever the bytes are, so testing the content
  // needs an entry from a new plan.
  auto again = f.unit.removalPlan();
  ASSERT_TRUE(again);
  removalEntry fresh = (*again)[1];
  EXPECT_TRUE(fresh.unchanged());
  write_file(f.dropIn(), bytes + "\n");
  EXPECT_FALSE(fresh.unchanged());
  fs::remove(f.dropIn());
  EXPECT_FALSE(fresh.unchanged());

  fs::remove(f.unitFile());
  // The same template through another spelling of its path.
  fs::create_symlink(f.box.root / "payload/./assets/systemd/nexil.service", f.unitFile());
  // The new link may be given the old one's inode number again; the recorded text still tells them
  // apart, although both lead to the same file.
  EXPECT_FALSE(link.unchanged());
}

TEST(RemoveService, DeletesItsOwnFilesAndKeepsTheUsers) {
  Installed f;
  f.unloaded();
  // This drop-in lacks the managed opening, so the plan passes over it and it must outlive both
  // removals.
  write_file(f.dropIn(), "[Service]\nEnvironment=MINE=1\n");
  Systemd sd = f.handle();
  EXPECT_EQ(sd.RemoveService(f.unit), true);
  EXPECT_FALSE(fs::exists(fs::symlink_status(f.unitFile())));
  EXPECT_FALSE(fs::exists(fs::symlink_status(f.at("niri.service.wants/nexil.service"))));
  EXPECT_EQ(read_file(f.dropIn()), "[Service]\nEnvironment=MINE=1\n");
  EXPECT_FALSE(f.asked("stop")) << "a unit the manager does not know was stopped";
  EXPECT_TRUE(f.asked("daemon-reload"));

  // Nothing left of ours: nothing changes, nothing is reloaded.
  const size_t calls = f.mgr.calls().size();
  // False, because neither a link nor a file was left to remove.
  EXPECT_EQ(sd.RemoveService(f.unit), false);
  // Starts after the calls of the first removal, which did reload.
  for (size_t i = calls; i < f.mgr.calls().size(); ++i) EXPECT_NE(f.mgr.calls()[i].argv[2], "daemon-reload");
  EXPECT_EQ(read_file(f.dropIn()), "[Service]\nEnvironment=MINE=1\n");
}

// The files on disk are good in each case. What differs is the manager's answer: a unit from
// another path, a loaded unit with no file, or no load state at all. The refusal must come before
// the stop.
TEST(RemoveService, RefusesAUnitThatIsNotThisInstallations) {
  struct Case {
    fakesystemctl::Properties props;
    std::string error;
  };
  const Case cases[] = {
      {{{"LoadState", "loaded"}, {"FragmentPath", "/usr/lib/systemd/user/nexil.service"}, {"ActiveState", "active"}},
       "service belongs to another installation or is transient: /usr/lib/systemd/user/nexil.service"},
      {{{"LoadState", "loaded"}, {"FragmentPath", ""}, {"ActiveState", "active"}},
       "service belongs to another installation or is transient: "},
      {{{"LoadState", ""}}, "cannot inspect nexil.service"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    Installed f;
    f.mgr.unit("nexil.service", c.props);
    const std::string before = f.tree();
    Systemd sd = f.handle();
    EXPECT_EQ(errorText(sd.RemoveService(f.unit), "no error"), c.error);
    EXPECT_EQ(f.tree(), before);
    EXPECT_FALSE(f.asked("stop"));
  }
}

// The user puts a file of the same bytes in place while the service stops:
// it is not the file that was checked, so it stays, with the service
// already disabled.
TEST(RemoveService, KeepsAUnitReplacedBeforeItsDeletion) {
  Installed f;
  f.loaded(f.unitFile().string());
  const std::string bytes = read_file(f.unitFile());
  fs::path wrapped = f.box.root / "wrapped";
  fs::create_directories(wrapped);
  fs::rename(f.box.bin / "systemctl", wrapped / "systemctl");
  const fs::path copy = f.box.root / "replacement.service";
  // Written while the original still exists, so the two files cannot share an inode.
  write_file(copy, bytes);
  // The wrapper swaps the unit file when the verb, its second argument, is stop: after the plan
  // was made and before the files are checked again. It then hands the call on, so the stop itself
  // succeeds.
  write_file(f.box.bin / "systemctl",
             "#!/bin/sh\nif [ \"$2\" = stop ]; then mv '" + copy.string() + "' '" + f.unitFile().string() +
                 "'; fi\nexec '" + (wrapped / "systemctl").string() + "' \"$@\"\n",
             fs::perms(0755));
  struct stat planned {};
  ASSERT_EQ(::stat(f.unitFile().c_str(), &planned), 0);

  Systemd sd = f.handle();
  EXPECT_EQ(errorText(sd.RemoveService(f.unit), "no error"),
            "service file changed during removal: " + f.unitFile().string());
  struct stat now {};
  ASSERT_EQ(::stat(f.unitFile().c_str(), &now), 0);
  // The file left in place is the replacement, not the one that was planned.
  EXPECT_NE(now.st_ino, planned.st_ino);
  EXPECT_EQ(read_file(f.unitFile()), bytes);
  EXPECT_FALSE(fs::exists(fs::symlink_status(f.at("niri.service.wants/nexil.service"))));
  EXPECT_EQ(f.mgr.property("nexil.service", "ActiveState"), "inactive");
}

// Three installations: one disabled twice, one with wiring that must be refused, and one where the
// stop fails.
TEST(DisableService, StopsThenUnwires) {
  Installed f;
  f.loaded(f.unitFile().string());
  Systemd sd = f.handle();
  EXPECT_EQ(sd.DisableService(f.unit.dir), true);
  EXPECT_EQ(f.mgr.property("nexil.service", "ActiveState"), "inactive");
  EXPECT_FALSE(fs::exists(fs::symlink_status(f.at("niri.service.wants/nexil.service"))));
  // Disabling takes away the links only; the unit file is left for RemoveService.
  EXPECT_TRUE(fs::is_regular_file(f.unitFile()));
  // Kept in a variable because verbs() builds a new vector on each call, and iterators into
  // different vectors cannot be compared.
  V verbs = f.verbs();
  auto stop = std::find(verbs.begin(), verbs.end(), "stop");
  auto reload = std::find(verbs.begin(), verbs.end(), "daemon-reload");
  ASSERT_NE(stop, verbs.end());
  ASSERT_NE(reload, verbs.end());
  EXPECT_LT(stop, reload) << "links went before the service stopped";
  // The links are already gone, so there is nothing to change.
  EXPECT_EQ(sd.DisableService(f.unit.dir), false);

  // A file in some .wants directory: refused before anything is stopped.
  Installed g;
  g.loaded(g.unitFile().string());
  // A regular file stands where a link is expected.
  write_file(g.at("umbriel.service.wants/nexil.service"), "x\n");
  Systemd sd2 = g.handle();
  EXPECT_EQ(errorText(sd2.DisableService(g.unit.dir), "no error"),
            "non-managed service wiring at " + g.at("umbriel.service.wants/nexil.service").string());
  EXPECT_FALSE(g.asked("stop"));
  EXPECT_TRUE(fs::is_symlink(g.at("niri.service.wants/nexil.service")));

  // A stop the manager refuses leaves the links.
  Installed h;
  h.loaded(h.unitFile().string());
  // The error must carry the command, its exit status and what it printed, and the wiring must be
  // as it was.
  h.mgr.script("stop", {.exit_code = 1, .err = "Job failed.\n"});
  Systemd sd3 = h.handle();
  EXPECT_EQ(errorText(sd3.DisableService(h.unit.dir), "no error"),
            "systemctl --user stop nexil.service: exit status 1: Job failed.");
  EXPECT_TRUE(fs::is_symlink(h.at("niri.service.wants/nexil.service")));
}

}  // namespace
}  // namespace nexil::session
