#include <gtest/gtest.h>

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
using unittest::errorText;
using V = std::vector<std::string>;

// A synced copy-mode unit beside the stand-in manager, which the code
// finds as it finds the real one.
struct Wiring : unittest::Fixture {
  explicit Wiring(fakesystemctl::Options opts = {}) : mgr(box, opts) {
    scoped.set("PATH", box.env["PATH"].c_str());
    scoped.set("XDG_RUNTIME_DIR", box.runtime.c_str());
    EXPECT_EQ(unit.Sync(), true);
  }
  Systemd handle() { return Systemd(box.runtime.string()); }
  fs::path link(const std::string& target) const { return at(target + ".wants/nexil.service"); }
  // The link's text is `to` exactly as given, and `to` need not exist. A second link for the same
  // target would throw, since create_symlink does not replace.
  void linkTo(const std::string& target, const fs::path& to) {
    fs::create_directories(link(target).parent_path());
    fs::create_symlink(to, link(target));
  }
  // Counts calls whose whole argument list matches; any other call adds 0.
  int reloads() const {
    int n = 0;
    for (const auto& c : mgr.calls()) n += c.argv == V{"systemctl", "--user", "daemon-reload"};
    return n;
  }

  fakesystemctl::Manager mgr;
};

TEST(Wiring, SyncAddsReplacesAndRemovesThenHoldsStill) {
  Wiring w;
  const std::string u = w.unitFile().string();
  // Already wired through another spelling of the same path: left as it is.
  w.linkTo("niri.service", w.at("./niri.service.wants/../nexil.service"));
  // A distribution's unit: ours takes its place.
  fs::path pkg = w.box.root / "usr/lib/systemd/user/nexil.service";
  testkit::write_file(pkg, "[Service]\nExecStart=/usr/bin/nexil\n");
  w.linkTo("umbriel.service", pkg);
  // A compositor that is no longer supported.
  w.linkTo("sway-session.target", u);

  Systemd sd = w.handle();
  auto plan = sd.wantsPlan(w.unit.dir, u, {"niri.service", "umbriel.service", "kelbo-session.target"}, false, true);
  ASSERT_TRUE(plan) << plan.error();
  // Removals lead, then the targets in their given order. sway-session.target is not among the
  // targets, so it goes; umbriel.service is repointed and kelbo-session.target is new.
  // niri.service is absent because its link already resolves to the unit.
  const std::vector<std::pair<std::string, std::string>> want = {
      {w.link("sway-session.target").string(), ""},
      {w.link("umbriel.service").string(), u},
      {w.link("kelbo-session.target").string(), u},
  };
  ASSERT_EQ(plan->size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ((*plan)[i].path, want[i].first);
    EXPECT_EQ((*plan)[i].target, want[i].second);
  }
  // A removal carries the link's text as it was read, which applyWants compares before it unlinks.
  EXPECT_EQ((*plan)[0].previous, u);

  ASSERT_TRUE(sd.SyncWants(w.unit.dir, u, {"niri.service", "umbriel.service", "kelbo-session.target"}, false));
  EXPECT_EQ(fs::read_symlink(w.link("umbriel.service")), u);
  EXPECT_EQ(fs::read_symlink(w.link("kelbo-session.target")), u);
  // The odd spelling is still there, so the link was not rewritten.
  EXPECT_EQ(fs::read_symlink(w.link("niri.service")), w.at("./niri.service.wants/../nexil.service"));
  // symlink_status looks at the link itself; following it would also report a link with a missing
  // destination as gone.
  EXPECT_FALSE(fs::exists(fs::symlink_status(w.link("sway-session.target"))));
  // Only the link is removed; its .wants directory stays, though empty.
  EXPECT_TRUE(fs::is_directory(w.at("sway-session.target.wants")));
  // Three edits, one reload.
  EXPECT_EQ(w.reloads(), 1);

  EXPECT_FALSE(sd.WantsChanges(w.unit.dir, u, {"niri.service", "umbriel.service", "kelbo-session.target"}, false));
  // This sync finds nothing to edit and so does not reload; the second reload counted below
  // belongs to the prune.
  ASSERT_TRUE(sd.SyncWants(w.unit.dir, u, {"niri.service", "umbriel.service", "kelbo-session.target"}, false));
  // Pruning to niri takes the others' links.
  ASSERT_TRUE(sd.PruneWants(w.unit.dir, u, {"niri.service"}));
  EXPECT_FALSE(fs::exists(fs::symlink_status(w.link("umbriel.service"))));
  EXPECT_FALSE(fs::exists(fs::symlink_status(w.link("kelbo-session.target"))));
  EXPECT_TRUE(fs::is_symlink(w.link("niri.service")));
  EXPECT_EQ(w.reloads(), 2);
}

TEST(Wiring, EmptyTargetListsChangeNothing) {
  Wiring w;
  const std::string u = w.unitFile().string();
  // This link is in no target list, so it would be lost if an empty list were read as "keep none".
  w.linkTo("sway-session.target", u);
  Systemd sd = w.handle();
  EXPECT_TRUE(sd.SyncWants(w.unit.dir, u, {}, false));
  EXPECT_TRUE(sd.PruneWants(w.unit.dir, u, {}));
  EXPECT_FALSE(sd.WantsChanges(w.unit.dir, u, {}, false));
  EXPECT_TRUE(fs::is_symlink(w.link("sway-session.target")));
  EXPECT_TRUE(w.mgr.calls().empty());

  // The unit file is checked before any planning, so a missing one is reported and no link to it
  // is made.
  EXPECT_EQ(errorText(sd.SyncWants(w.unit.dir, w.at("gone.service").string(), {"niri.service"}, false), "no error"),
            "service unit missing: " + w.at("gone.service").string());
}

// A link retargeted by someone else between the plan and its application:
// the edits before it stay, it stays, and the manager is not reloaded.
TEST(Wiring, RemovalsAreCompareAndSwap) {
  Wiring w;
  const std::string u = w.unitFile().string();
  w.linkTo("a-session.target", u);
  w.linkTo("b-session.target", u);
  w.linkTo("c-session.target", u);
  Systemd sd = w.handle();
  // With the last argument false, niri.service is only a name to keep: the plan holds the links of
  // a, b and c in sorted order and adds none for niri.
  auto plan = sd.wantsPlan(w.unit.dir, u, {"niri.service"}, false, false);
  ASSERT_TRUE(plan) << plan.error();
  ASSERT_EQ(plan->size(), 3u);

  // Removing the path takes away the link, not the unit it leads to.
  fs::remove(w.link("b-session.target"));
  fs::create_symlink(w.box.root / "theirs.service", w.link("b-session.target"));
  EXPECT_EQ(errorText(sd.applyWants(*plan), "no error"), "service wiring changed: " + w.link("b-session.target").string());
  EXPECT_FALSE(fs::exists(fs::symlink_status(w.link("a-session.target"))));
  EXPECT_EQ(fs::read_symlink(w.link("b-session.target")), w.box.root / "theirs.service");
  // The loop ended at b, so c was never reached.
  EXPECT_TRUE(fs::is_symlink(w.link("c-session.target")));
  EXPECT_EQ(w.reloads(), 0);

  // The same link text through a .wants directory that became a link.
  plan = sd.wantsPlan(w.unit.dir, u, {"niri.service", "b-session.target"}, false, false);
  ASSERT_TRUE(plan) << plan.error();
  // The link of a is gone and b is on the keep list, which leaves c alone to remove.
  ASSERT_EQ(plan->size(), 1u);
  fs::path moved = w.box.root / "dotfiles/c-session.target.wants";
  fs::create_directories(moved.parent_path());
  // The link moves along with its directory and keeps its absolute text. Read through the old path
  // it is still a link with the expected text, so only the check that the directory is in place
  // can refuse it.
  fs::rename(w.at("c-session.target.wants"), moved);
  fs::create_directory_symlink(moved, w.at("c-session.target.wants"));
  EXPECT_EQ(errorText(sd.applyWants(*plan), "no error"), "service wiring changed: " + w.link("c-session.target").string());
  EXPECT_TRUE(fs::is_symlink(moved / "nexil.service"));
  EXPECT_EQ(w.reloads(), 0);
}

// Each row breaks one condition of the plan. The error must name the link, and the tree must be
// the same after the call as before it, since planning fails before any edit.
TEST(Wiring, RefusesWiringItDidNotMake) {
  struct Case {
    const char* what;
    std::function<void(Wiring&)> setUp;
    // Serves as the target list of a sync or the keep list of a prune.
    V keep;
    bool prune;  // PruneWants, else SyncWants
    std::string error;  // {link} stands for the link in question
    std::string linkOf;
  };
  const Case cases[] = {
      {"a file in a kept directory", [](Wiring& w) { testkit::write_file(w.link("niri.service"), "x\n"); },
       {"niri.service"}, false, "non-link service wiring at {link}", "niri.service"},
      {"a file in a pruned directory", [](Wiring& w) { testkit::write_file(w.link("umbriel.service"), "x\n"); },
       {"niri.service"}, true, "non-managed service wiring at {link}", "umbriel.service"},
      {"a file in a directory pruned by a sync",
       [](Wiring& w) { testkit::write_file(w.link("umbriel.service"), "x\n"); }, {"niri.service"}, false,
       "non-managed service wiring at {link}", "umbriel.service"},
      {"a .wants directory that is a link",
       [](Wiring& w) {
         fs::path dot = w.box.root / "dotfiles/umbriel.service.wants";
         fs::create_directories(dot);
         // The inner link leads to the right unit, so the refusal can come only from the directory
         // being a link.
         fs::create_symlink(w.unitFile(), dot / "nexil.service");
         fs::create_directories(w.unit.dir);
         fs::create_directory_symlink(dot, w.at("umbriel.service.wants"));
       },
       {"niri.service"}, true, "non-managed service wiring at {link}", "umbriel.service"},
      {"a masked link in a pruned directory", [](Wiring& w) { w.linkTo("umbriel.service", "/dev/null"); },
       {"niri.service"}, true, "non-managed service wiring at {link}", "umbriel.service"},
      {"a store link in a kept directory",
       [](Wiring& w) {
         // The link leads to a file other than the unit, so the plan gets past the "already right"
         // test and reaches the protection test.
         testkit::write_file(w.store / "abc-nexil/nexil.service", "x\n");
         w.linkTo("niri.service", w.store / "abc-nexil/nexil.service");
       },
       {"niri.service"}, false, "protected service wiring at {link}", "niri.service"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Wiring w;
    c.setUp(w);
    // Taken after setUp, so that the case's own files are part of the comparison.
    const std::string before = w.tree();
    Systemd sd = w.handle();
    const std::string u = w.unitFile().string();
    auto got = c.prune ? sd.PruneWants(w.unit.dir, u, c.keep) : sd.SyncWants(w.unit.dir, u, c.keep, false);
    std::string want = c.error;
    // 6 is the length of "{link}". Each row's error must contain it: otherwise find gives npos and
    // replace throws.
    want.replace(want.find("{link}"), 6, w.link(c.linkOf).string());
    EXPECT_EQ(errorText(got, "no error"), want);
    EXPECT_EQ(w.tree(), before);
    // `inspect` is false and nothing was edited, so neither a query nor a reload may show up.
    EXPECT_TRUE(w.mgr.calls().empty());
  }
}

TEST(Wiring, InspectModeAsksTheManagerFirst) {
  Wiring w;
  const std::string u = w.unitFile().string();
  // An empty Wants lets niri.service get a link. umbriel.service already lists the shell as a
  // whole word and is skipped, while the two near names of hyprland-session.target do not count as
  // the shell.
  w.mgr.unit("niri.service", {{"LoadState", "loaded"}, {"Wants", ""}});
  w.mgr.unit("umbriel.service", {{"LoadState", "loaded"}, {"Wants", "xdg-desktop-portal.service nexil.service"}});
  w.mgr.unit("hyprland-session.target", {{"LoadState", "loaded"}, {"Wants", "nexil.service.d nexil.services"}});
  // kelbo-session.target is not installed: the stand-in reports it not-found.
  const V targets = {"niri.service", "umbriel.service", "kelbo-session.target", "hyprland-session.target"};
  Systemd sd = w.handle();
  ASSERT_TRUE(sd.SyncWants(w.unit.dir, u, targets, true));
  EXPECT_TRUE(fs::is_symlink(w.link("niri.service")));
  EXPECT_TRUE(fs::is_symlink(w.link("hyprland-session.target")));
  // A skipped target does not even get a .wants directory.
  EXPECT_FALSE(fs::exists(w.at("umbriel.service.wants")));
  EXPECT_FALSE(fs::exists(w.at("kelbo-session.target.wants")));
  // The two linked targets are now settled by their links, and the other two are skipped again on
  // the manager's answers.
  EXPECT_FALSE(sd.WantsChanges(w.unit.dir, u, targets, true));

  // This second Wiring points the environment at its own sandbox, so `sd` is not used after it.
  // With the socket off the query for niri.service fails, and the plan with it.
  Wiring blind({.socket = false});
  Systemd none = blind.handle();
  EXPECT_EQ(errorText(none.SyncWants(blind.unit.dir, blind.unitFile().string(), {"niri.service"}, true), "no error"),
            "cannot inspect niri.service");
  // A failed plan answers true, not "nothing to do".
  EXPECT_TRUE(none.WantsChanges(blind.unit.dir, blind.unitFile().string(), {"niri.service"}, true));
  EXPECT_FALSE(fs::exists(blind.at("niri.service.wants")));
}

}  // namespace
}  // namespace nexil::session
