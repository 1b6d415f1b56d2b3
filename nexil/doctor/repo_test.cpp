/*
 * Runs the checks through a fixture home and compares the exact lines they report, written as
 * level and text. The git and payload checks are driven by tables whose cases arrange a new home
 * and then run the check once. The script tests go further, from scan to repair and, in one, to a
 * second scan, because the repair depends on what the scan recorded. Elsewhere a fake git records
 * its calls, which shows what was asked of git, or that nothing was.
 */
#include "nexil/doctor/repo.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>

#include "nexil/doctor/checks.h"
#include "nexil/doctor/testing/repo_fixture.h"

namespace nexil::doctor {
namespace {

using testing::RepoHome;
using testing::Texts;
namespace fs = std::filesystem;

// Written as version.json in the runtime, with NEXIL_RUNTIME_DIR pointing there, this makes the
// checks treat the install as package-managed.
std::string packageRecord() { return R"({"version": "1.0.0", "commit": "abcdef1", "packageName": "nexil-shell"})"; }

TEST(RepoCheck, StatesAgainstTheLocalOrigin) {
  struct Case {
    std::string name;
    std::function<void(RepoHome&, const fs::path&)> arrange;
    bool offline;
    Texts lines;
  };
  // The cases capture this by reference, so it has to outlive the loop that runs them.
  auto git = [](RepoHome& h, const fs::path& dir, std::vector<std::string> args) { h.repos.git(dir, args); };
  // A fresh checkout already holds a commit that origin/main lacks. That is why "ahead" arranges
  // nothing, "level" has to push first, and a single push from elsewhere is enough for "diverged".
  const std::vector<Case> cases = {
      {"level", [&](RepoHome& h, const fs::path& d) { git(h, d, {"push", "-q", "origin", "HEAD:main"}); }, false,
       {"pass Repo checkout tracks origin/main"}},
      {"behind",
       [&](RepoHome& h, const fs::path& d) {
         // The checkout's commit goes to origin first and upstream pulls it, so that "later" is
         // built on top of it. Without these two steps the histories would part and the case would
         // not be plainly behind.
         git(h, d, {"push", "-q", "origin", "HEAD:main"});
         git(h, h.repos.upstream, {"pull", "-q", "--ff-only", "origin", "main"});
         h.repos.push({"later"});
       },
       false, {"pass Repo checkout behind origin/main (update available)", "hint Run: ./setup update"}},
      {"ahead", [](RepoHome&, const fs::path&) {}, false,
       {"pass Repo checkout has local commits ahead of origin/main"}},
      {"diverged", [](RepoHome& h, const fs::path&) { h.repos.push({"elsewhere"}); }, false,
       {"fail Repo checkout diverged from origin/main", "hint Run: nexil update --realign"}},
      {"offline", [](RepoHome& h, const fs::path&) { h.repos.push({"elsewhere"}); }, true,
       {"pass Repo remote check skipped"}},
      {"no origin", [&](RepoHome& h, const fs::path& d) { git(h, d, {"remote", "remove", "origin"}); }, false,
       {"pass Repo remote check skipped"}},
      {"detached", [&](RepoHome& h, const fs::path& d) { git(h, d, {"checkout", "-q", "--detach"}); }, false,
       {"fail Repo checkout is detached HEAD",
        "hint setup update cannot pull automatically until you check out a branch"}},
      {"prerelease behind",
       [&](RepoHome& h, const fs::path& d) {
         // Origin gets the current commit as prerelease, then the local branch of that name is
         // moved back by one, which leaves it exactly one commit behind. No warning follows, as
         // prerelease is one of the accepted names.
         git(h, d, {"push", "-q", "origin", "HEAD:prerelease"});
         git(h, d, {"checkout", "-q", "-b", "prerelease"});
         git(h, d, {"reset", "-q", "--hard", "HEAD~1"});
       },
       false, {"pass Repo checkout behind origin/prerelease (update available)", "hint Run: ./setup update"}},
      {"another branch",
       [&](RepoHome& h, const fs::path& d) {
         // Pushing right after creating the branch makes it level with origin/feature, so the pass
         // comes first and the warning about the name is added to it.
         git(h, d, {"checkout", "-q", "-b", "feature"});
         git(h, d, {"push", "-q", "origin", "feature"});
       },
       false, {"pass Repo checkout tracks origin/feature", "warn Tracking neither stable nor prerelease: feature"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new home per case keeps the commits pushed in one from shifting the state expected in the
    // next.
    RepoHome h;
    fs::path dir = h.checkout("checkout");
    h.repoRoot = dir.string();
    c.arrange(h, dir);
    EXPECT_EQ(h.lines(repo, c.offline), c.lines);
  }
}

TEST(RepoCheck, FailingGitReadsAsUnknownComparedWithMain) {
  RepoHome h;
  fs::path dir = h.checkout("checkout");
  h.repoRoot = dir.string();
  // The branch cannot be read; the fetch and the count then answer.
  h.box.fake("git").answer({.exit_code = 0, .out = "0\t0\n"}).answer_call(1, {.exit_code = 1, .err = "fatal: broken\n"});
  // The two zero counts read as level with main, while the warning still names the branch as
  // unknown.
  EXPECT_EQ(h.lines(repo), (Texts{"pass Repo checkout tracks origin/main",
                                  "warn Tracking neither stable nor prerelease: unknown"}));
  const auto calls = h.box.fake("git").calls();
  // The calls are the branch query, the fetch and the count. This one is an ASSERT because the
  // indexing below would run past the end if there were fewer.
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].argv.back(), "HEAD");
  EXPECT_TRUE(calls[2].argv.back().ends_with("origin/main")) << calls[2].argv.back();
}

TEST(RepoCheck, PackageManagedAndCopiesRunNoGit) {
  RepoHome h;
  // The fake is in place before both runs, so the empty call list at the end speaks for the two of
  // them.
  auto git = h.box.fake("git");
  fs::path dir = h.box.root / "copy";
  h.payload(dir, {{"setup", "#!/bin/sh\n"}});
  h.repoRoot = dir.string();
  h.runtimeDir = h.runtime().string();
  h.payload(h.runtime(), {{"version.json", packageRecord()}});
  h.vars["NEXIL_RUNTIME_DIR"] = h.runtimeDir;
  EXPECT_EQ(h.lines(repo), (Texts{"pass Repo checkout state not required for package-managed installs"}));

  // Both marks of a package go, the variable and the record, so the same directory is now judged
  // as a plain copy without .git.
  h.vars.clear();
  fs::remove(h.runtime() / "version.json");
  EXPECT_EQ(h.lines(repo), (Texts{"fail Repo checkout is missing git metadata",
                                  "hint Run setup from a real nexil checkout, not a random copy"}));
  // The first run returned at the update strategy and the second at the metadata test, both ahead
  // of the branch query.
  EXPECT_TRUE(git.calls().empty());
}

TEST(CriticalFiles, PayloadFilesFamilyAndPluginLinks) {
  struct Case {
    std::string name;
    std::map<std::string, std::string> files;  // under the runtime
    std::optional<std::string> config;
    bool jq;
    std::vector<std::pair<std::string, std::string>> links;  // modules/<name> -> target
    Texts lines;
  };
  // shell.qml is not listed although the check demands it; "all present" can pass only because the
  // fixture's payload supplies it.
  const std::map<std::string, std::string> all = {{"GlobalStates.qml", ""},
                                                  {"modules/common/Config.qml", ""},
                                                  {"services/NiriService.qml", ""},
                                                  {"modules/vl/plugin.json", "{}"}};
  auto without = [&](std::string key) {
    auto f = all;
    f.erase(key);
    return f;
  };
  auto with = [&](std::string key) {
    auto f = all;
    f[key] = "{}";
    return f;
  };
  // Several cases take away vl's plugin.json to show whether "vl" was assumed. With panelFamily 3
  // or "" the fallback applies and the failure names vl; with unreadable JSON or no jq nothing is
  // assumed, so the check passes though no family is installed.
  const std::vector<Case> cases = {
      {"all present", all, std::nullopt, true, {}, {"pass Critical files present"}},
      {"no family installed", without("modules/vl/plugin.json"), std::nullopt, true, {}, {"fail Desktop family not installed: vl (run: nexil hub install vl)"}},
      {"missing files in order",
       [&] {
         // Two files are missing, and the expected lines follow the order of the check's own list.
         auto f = without("GlobalStates.qml");
         f.erase("services/NiriService.qml");
         return f;
       }(),
       std::nullopt, true, {}, {"fail Missing: GlobalStates.qml", "fail Missing: services/NiriService.qml"}},
      {"the configured family", with("modules/dock/plugin.json"), R"({"panelFamily": "dock"})", true, {},
       {"pass Critical files present"}},
      {"a configured family missing", all, R"({"panelFamily": "ii"})", true, {},
       {"fail Desktop family not installed: ii (run: nexil hub install ii)"}},
      {"a family that is not a text", without("modules/vl/plugin.json"), R"({"panelFamily": 3})", true, {},
       {"fail Desktop family not installed: vl (run: nexil hub install vl)"}},
      {"an empty family", without("modules/vl/plugin.json"), R"({"panelFamily": ""})", true, {},
       {"fail Desktop family not installed: vl (run: nexil hub install vl)"}},
      {"unreadable configuration", without("modules/vl/plugin.json"), "{not json", true, {},
       {"pass Critical files present"}},
      {"no jq", without("modules/vl/plugin.json"), R"({"panelFamily": "ii"})", false, {},
       {"pass Critical files present"}},
      {"broken links in name order", all, std::nullopt, true,
       {{"zeta", "/nowhere/zeta"}, {"alpha", "../gone"}, {"good", "vl"}},
       {"fail Plugin link broken: modules/alpha (run: nexil hub install alpha)",
        "fail Plugin link broken: modules/zeta (run: nexil hub install zeta)"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RepoHome h;
    h.runtimeDir = h.runtime().string();
    h.payload(h.runtime(), c.files);
    if (c.config) testkit::write_file(h.confDir() / "config.json", *c.config);
    // Relative targets resolve from the modules directory: "vl" exists there and "../gone" does
    // not. The links are made with zeta first, so alpha leading the report comes from the check's
    // sorting. They come after the payload, which creates the directory they go into.
    for (const auto& [name, target] : c.links) fs::create_symlink(target, h.runtime() / "modules" / name);
    EXPECT_EQ(h.lines(criticalFiles, false, c.jq), c.lines);
  }
}

TEST(RuntimeMissing, SaidOnceThenEachStepSkips) {
  RepoHome h;
  // No runtimeDir is set on the home, which leaves RuntimeDir empty and sends both checks to
  // runtimeMissing.
  h.lastEnv = h.env();
  // One checker serves both steps; its flag is what keeps the second from repeating the fail line.
  checker c{.e = h.lastEnv, .out = discardWriter()};
  step critical, scripts, files;
  criticalFiles(c, critical);
  scriptPermissions(c, scripts);
  auto texts = [](const step& s) {
    Texts out;
    for (const auto& l : s.lines) out.push_back(l.Level + " " + l.Text);
    return out;
  };
  EXPECT_EQ(texts(critical), (Texts{"fail Runtime payload missing (run ./setup install)",
                                    "info Critical files skipped (runtime payload missing)"}));
  EXPECT_EQ(texts(scripts), (Texts{"info Script permissions skipped (runtime payload missing)"}));
  EXPECT_TRUE(c.runtimeReported);
}

TEST(ScriptPermissions, KindsWalkAndRepair) {
  RepoHome h;
  h.runtimeDir = h.runtime().string();
  h.payload(h.runtime());
  EXPECT_EQ(h.lines(scriptPermissions), Texts{}) << "no scripts directory, no line";

  const fs::path scripts = h.runtime() / "scripts";
  testkit::write_file(scripts / "ok.sh", "", fs::perms(0755));
  EXPECT_EQ(h.lines(scriptPermissions), (Texts{"pass Script permissions OK"}));

  // Three of the entries made here should be found: b/run.fish, a.sh and tool.py. test-tool.py and
  // notes.txt drop out by name, link.sh and linked because they are links.
  testkit::write_file(scripts / "b/run.fish", "", fs::perms(0640));
  testkit::write_file(scripts / "a.sh", "", fs::perms(0644));
  testkit::write_file(scripts / "tool.py", "", fs::perms(0600));
  testkit::write_file(scripts / "test-tool.py", "", fs::perms(0644));
  testkit::write_file(scripts / "notes.txt", "", fs::perms(0644));
  fs::create_symlink("a.sh", scripts / "link.sh");
  // Lies outside the scripts directory and is reachable only through "linked"; following that link
  // would raise the count to four and change this file's mode.
  testkit::write_file(h.box.root / "outside/hidden.sh", "", fs::perms(0644));
  fs::create_symlink(h.box.root / "outside", scripts / "linked");

  EXPECT_EQ(h.lines(scriptPermissions),
            (Texts{"fixable 3 script(s) not executable / Fixed permissions on 3 script(s)"}));
  ASSERT_TRUE(h.mend());
  // The mask strips the file type and keeps the permission bits, so the results compare directly
  // with octal modes.
  auto mode = [](const fs::path& p) {
    struct stat st {};
    ::lstat(p.c_str(), &st);
    return st.st_mode & 07777;
  };
  // Execute is added just where read was granted: 0644 becomes 0755, 0640 becomes 0750 and 0600
  // becomes 0700. The two files after these keep 0644, one passed over by name and the other
  // behind the link.
  EXPECT_EQ(mode(scripts / "a.sh"), 0755u);
  EXPECT_EQ(mode(scripts / "b/run.fish"), 0750u);
  EXPECT_EQ(mode(scripts / "tool.py"), 0700u);
  EXPECT_EQ(mode(scripts / "test-tool.py"), 0644u);
  EXPECT_EQ(mode(h.box.root / "outside/hidden.sh"), 0644u);
  EXPECT_EQ(h.lines(scriptPermissions), (Texts{"pass Script permissions OK"}));
}

TEST(ScriptPermissions, ScriptSwappedBetweenScanAndRepair) {
  RepoHome h;
  h.runtimeDir = h.runtime().string();
  h.payload(h.runtime());
  const fs::path script = h.runtime() / "scripts/a.sh";
  testkit::write_file(script, "old\n", fs::perms(0644));
  // This scan records the old file's details, and the repair run later by mend is held to them.
  EXPECT_EQ(h.lines(scriptPermissions), (Texts{"fixable 1 script(s) not executable / Fixed permissions on 1 script(s)"}));
  // The scanned file stays alive elsewhere, so the new one cannot take
  // its inode.
  fs::rename(script, h.box.root / "kept.sh");
  testkit::write_file(script, "new\n", fs::perms(0644));
  auto mended = h.mend();
  // Has to stop the test here, as error() may be read only from a failed result.
  ASSERT_FALSE(mended);
  EXPECT_NE(mended.error().text.find("changed meanwhile"), std::string::npos) << mended.error().text;
  struct stat st {};
  ::lstat(script.c_str(), &st);
  // The repair refused before changing anything: the replacement keeps the mode it was written
  // with.
  EXPECT_EQ(st.st_mode & 07777, 0644u);
}

TEST(ScriptPermissions, PackagedScriptsAreNotRepaired) {
  RepoHome h;
  h.runtimeDir = h.runtime().string();
  h.payload(h.runtime(), {{"version.json", packageRecord()}});
  h.vars["NEXIL_RUNTIME_DIR"] = h.runtimeDir;
  testkit::write_file(h.runtime() / "scripts/a.sh", "", fs::perms(0644));
  // A fail line with a hint, not a fixable one: for a packaged install no repair is registered.
  EXPECT_EQ(h.lines(scriptPermissions),
            (Texts{"fail Packaged scripts are not executable", "hint Reinstall the nexil shell package"}));
}

TEST(ScriptPermissions, UnreadableDirectoryStopsTheWalk) {
  if (::geteuid() == 0) GTEST_SKIP() << "root reads every directory";
  RepoHome h;
  h.runtimeDir = h.runtime().string();
  h.payload(h.runtime());
  const fs::path closed = h.runtime() / "scripts/closed";
  fs::create_directories(closed);
  // With no permissions at all the directory can still be seen from its parent but not opened, so
  // the walk fails at "open" and not at lstat.
  fs::permissions(closed, fs::perms::none);
  EXPECT_EQ(h.lines(scriptPermissions),
            (Texts{"fail Could not inspect script permissions: open " + closed.string() + ": permission denied"}));
  // Reached even if the comparison fails, since EXPECT does not end the test. A recursive delete
  // must be able to open the directory, which mode 0 would refuse.
  fs::permissions(closed, fs::perms(0755));
}

}  // namespace
}  // namespace nexil::doctor

namespace nexil::doctor {
namespace {

TEST(RepoRoot, OnlyACheckoutHoldingTheShell) {
  testing::RepoHome h;
  const fs::path dir = h.box.root / "copy";
  fs::create_directories(dir);
  // An unset checkout never means the working directory.
  testkit::write_file(h.box.root / "shell.qml", "");
  // The working directory belongs to the whole process, so it is kept here and put back at the
  // end; otherwise later tests would run inside this home.
  const fs::path was = fs::current_path();
  fs::current_path(h.box.root);
  // The brackets make an empty result visible. RepoRoot is unset here, and the shell.qml lying in
  // the working directory must not be picked up.
  EXPECT_EQ(h.lines([](checker& c, step& s) { s.info("[" + repoRoot(c) + "]"); }), (Texts{"info []"}));
  h.repoRoot = dir.string();
  // Now the checkout is set but holds no shell.qml, which still gives an empty root; adding the
  // file below is the only change needed to get the path back.
  EXPECT_EQ(h.lines([](checker& c, step& s) { s.info("[" + repoRoot(c) + "]"); }), (Texts{"info []"}));
  testkit::write_file(dir / "shell.qml", "");
  EXPECT_EQ(h.lines([](checker& c, step& s) { s.info("[" + repoRoot(c) + "]"); }), (Texts{"info [" + dir.string() + "]"}));
  fs::current_path(was);
}

}  // namespace
}  // namespace nexil::doctor
