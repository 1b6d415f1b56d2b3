/*
 * Builds a small checkout and an installed copy of it in a sandbox, upsets the copy in one
 * particular way per test, and compares the result with exact paths, error texts and exit
 * statuses. Some tests call the library functions directly on an opened tree; the others go
 * through the command entry point, in process, and read its captured output. The two meet in a
 * global hook that runs between finding orphans and acting on them, which lets a test alter files
 * at that moment. A test that sets the hook has to clear it again, because it outlives the
 * fixture.
 */
#include "nexil/payload/maintenance.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/writer.h"
#include "tests/testkit/testkit.h"

namespace nexil::payload {
namespace {

namespace fs = std::filesystem;

using Paths = std::vector<std::string>;

// The two excluded paths behave differently in the tests below: files under assets/cache are
// ignored in the runtime too, while files under modules/local are left out of the source scan yet
// still count as orphans in a separate runtime.
const char* kRules =
    R"({"excludedNames":[".git","__pycache__"],"excludedNamePrefixes":[],"excludedNameSuffixes":[".bak"],)"
    R"("excludedPaths":["assets/cache","modules/local"],"excludedDirectorySuffixes":{}})";

// Identity comes from `-c` options and HOME points at the repository itself, so commits work
// without the user's own git configuration. A failing git is recorded as a test failure, but the
// result is still returned and the test goes on.
testkit::Result git(const fs::path& dir, std::vector<std::string> args) {
  std::vector<std::string> argv = {"git", "-C", dir.string(), "-c", "user.name=t", "-c", "user.email=t@example.org"};
  argv.insert(argv.end(), args.begin(), args.end());
  testkit::Result r = testkit::run_process(
      "/usr/bin/git", argv, {{"PATH", "/usr/bin:/bin"}, {"HOME", dir.string()}, {"GIT_CONFIG_NOSYSTEM", "1"}}, {});
  EXPECT_EQ(r.status, 0) << r.err;
  return r;
}

// Every regular file below `dir`, relative, sorted.
Paths filesBelow(const fs::path& dir) {
  Paths out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    // is_regular_file() follows links, so a link to a file would pass without the second test.
    if (e.is_regular_file() && !e.is_symlink()) out.push_back(fs::relative(e.path(), dir).string());
  }
  // Directory iteration has no specified order; without sorting, two listings of the same tree
  // could compare unequal.
  std::sort(out.begin(), out.end());
  return out;
}

class Maintenance : public ::testing::Test {
 protected:
  // Leaves checkout and target with the same content, eleven shipped paths in each, so whatever a
  // test later finds as an orphan comes from that test's own changes.
  void SetUp() override {
    checkout = box.root / "checkout";
    target = box.root / "runtime";
    fs::create_directories(checkout / "sdata");
    testkit::write_file(checkout / "sdata" / "runtime-exclusions.json", kRules);
    testkit::write_file(checkout / "sdata" / "runtime-root-files.txt", "shell.qml\nversion.txt\n");
    testkit::write_file(checkout / "sdata" / "runtime-payload-dirs.txt",
                        "modules\nservices\nscripts/colors\nsdata\nassets\n");
    for (const char* dir : {"modules/keep", "services", "scripts/colors", "assets"}) {
      fs::create_directories(checkout / dir);
    }
    testkit::write_file(checkout / "shell.qml", "Item {}\n");
    testkit::write_file(checkout / "version.txt", "1\n");
    // Not named in runtime-root-files.txt, yet part of the payload: a QML file at the top level
    // ships without being listed.
    testkit::write_file(checkout / "Bar.qml", "Item {}\n");
    testkit::write_file(checkout / "modules" / "keep" / "ship.qml", "Item {}\n");
    testkit::write_file(checkout / "services" / "s.py", "pass\n");
    testkit::write_file(checkout / "scripts" / "colors" / "c.sh", "true\n");
    testkit::write_file(checkout / "assets" / "a.png", "png");
    // The link text is relative, so the copied link leads to the runtime's own
    // modules/keep/ship.qml and not back into the checkout. The link counts as a payload path of
    // its own.
    fs::create_symlink("keep/ship.qml", checkout / "modules" / "ship.qml");
    fs::create_directories(target);
    // Without copy_symlinks the copy would follow modules/ship.qml and create a regular file in
    // its place.
    fs::copy(checkout, target, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  }

  // ASSERT macros return void and so can't be used in a helper with a result; on failure this
  // records the error and hands back an empty Tree.
  Tree open() {
    auto t = Tree::Open(checkout.string());
    EXPECT_TRUE(t) << t.error().text;
    return t ? std::move(*t) : Tree{};
  }

  // Also used to overwrite an existing file, and `rel` may climb out of the target, as
  // "../elsewhere/x.sh" does.
  void stray(const std::string& rel, const std::string& text = "mine\n") { testkit::write_file(target / rel, text); }

  // runtime-maintenance as the setup script runs it.
  struct Run {
    int status;
    std::string out, err;
  };
  // Runs with a default Context and takes the words that follow `runtime-maintenance`, so args[0]
  // is the action.
  Run command(std::vector<std::string> args) {
    base::proc::StringWriter out, err;
    int status = MaintenanceCommand({}, args, out, err);
    return {status, out.text(), err.text()};
  }

  testkit::Sandbox box;
  fs::path checkout, target;
};

TEST_F(Maintenance, TargetPathsAndSeparation) {
  Tree tree = open();
  fs::create_symlink(target, box.root / "runtime-link");
  fs::create_symlink(checkout, box.root / "checkout-link");
  struct Case {
    std::string path, error;
  };
  const std::string sep = "installed runtime is not a separate directory";
  // The first five are refused for their spelling alone, although four of them would lead to the
  // real runtime. The rest are well formed but hold the checkout, lie inside it, or reach the
  // runtime through a link.
  const Case cases[] = {
      {"runtime", "invalid installed runtime path"},
      {target.string() + "/", "invalid installed runtime path"},
      {box.root.string() + "//runtime", "invalid installed runtime path"},
      {box.root.string() + "/./runtime", "invalid installed runtime path"},
      {target.string() + "/../runtime", "invalid installed runtime path"},
      {"/", sep},
      {(checkout / "modules").string(), sep},
      {box.root.string(), sep},
      {(box.root / "runtime-link").string(), sep},
  };
  for (const Case& c : cases) {
    auto t = maintenanceTarget(tree, c.path);
    ASSERT_FALSE(t) << c.path;
    EXPECT_EQ(t.error().text, c.error) << c.path;
  }
  // A directory that doesn't exist is told apart from a refused one: the error answers true to
  // missing().
  auto missing = maintenanceTarget(tree, (box.root / "none").string());
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().missing()) << missing.error().text;

  // A link is accepted here because it resolves to the checkout itself, unlike runtime-link above.
  auto self = maintenanceTarget(tree, (box.root / "checkout-link").string());
  ASSERT_TRUE(self) << self.error().text;
  EXPECT_TRUE(self->check());

  auto t = maintenanceTarget(tree, target.string());
  ASSERT_TRUE(t) << t.error().text;
  EXPECT_TRUE(t->check());
  // The path exists again after these two steps but names a new directory, so a check that only
  // asked whether the path exists would wrongly pass.
  fs::rename(target, box.root / "old-runtime");
  fs::create_directory(target);
  auto changed = t->check();
  ASSERT_FALSE(changed);
  EXPECT_EQ(changed.error().text, "installed runtime changed meanwhile");
}

TEST_F(Maintenance, ManifestPathsAgainstTheSource) {
  Tree tree = open();
  auto entries = scan(tree, {}, {});
  ASSERT_TRUE(entries) << entries.error().text;
  // modules/keep is absent from the expected list because directories aren't payload paths, while
  // the link modules/ship.qml is present.
  const PathSet source = payloadPaths(*entries);
  EXPECT_EQ(Paths(source.begin(), source.end()),
            (Paths{"Bar.qml", "assets/a.png", "modules/keep/ship.qml", "modules/ship.qml", "scripts/colors/c.sh",
                   "sdata/runtime-exclusions.json", "sdata/runtime-payload-dirs.txt", "sdata/runtime-root-files.txt",
                   "services/s.py", "shell.qml", "version.txt"}));
  // The comment line and the blank line must be skipped by the parser; each path then stands on a
  // line of its own, closed by a colon.
  std::string full = "# nexil-manifest v2\n\n";
  for (const std::string& p : source) full += p + ":\n";

  auto same = manifestPaths(full, *entries);
  ASSERT_TRUE(same) << same.error().text;
  EXPECT_EQ(*same, source);

  struct Case {
    std::string content, error;
  };
  // The first five append one bad line to a complete manifest: an unknown path, a repeated one, a
  // directory, text without a colon, and a path that climbs out. The last cuts the text before
  // shell.qml, which drops version.txt as well, and puts version.txt back, so exactly one path is
  // missing.
  const Case cases[] = {
      {full + "gone.qml:\n", "manifest does not match the source payload: \"gone.qml\""},
      {full + "shell.qml:\n", "manifest does not match the source payload: \"shell.qml\""},
      {full + "modules/keep\n", "manifest does not match the source payload: \"modules/keep\""},
      {full + "no colon at all\n", "manifest does not match the source payload: \"no colon at all\""},
      {full + "../x:\n", "manifest does not match the source payload: \"../x\""},
      {full.substr(0, full.find("shell.qml:\n")) + "version.txt:\n", "installed manifest is incomplete or stale"},
  };
  for (const Case& c : cases) {
    auto got = manifestPaths(c.content, *entries);
    ASSERT_FALSE(got) << c.error;
    EXPECT_EQ(got.error().text, c.error);
  }
}

TEST_F(Maintenance, OrphansOnlyAtTheTopAndInPayloadDirectories) {
  stray("stray.qml");
  // At the top level only QML files and root-file names are candidates, so this one is passed
  // over; Bar.qml.bak is excluded by its suffix.
  stray("notes.txt");
  stray("Bar.qml.bak");
  // Both names end in .qml, but neither a directory nor a link is a regular file, so neither is
  // reported.
  fs::create_directory(target / "dir.qml");
  fs::create_symlink("shell.qml", target / "alias.qml");
  stray("modules/old.qml");
  stray("modules/__pycache__/x.pyc");
  stray("modules/local/y.qml");  // the checkout's own, which it does not ship
  stray("modules/deep/er/x.js");
  fs::create_symlink("keep", target / "modules" / "link");
  // A FIFO in a walked directory must be skipped like the link above it, since it isn't a regular
  // file.
  ASSERT_EQ(::mkfifo((target / "modules" / "pipe").c_str(), 0644), 0);
  stray("assets/cache/blob");
  // Begins with the same letters as the excluded path assets/cache but is a different name, so it
  // has to be reported: an excluded path matches whole path components, not a text prefix.
  stray("assets/cache.png");
  stray("docs/readme.md");
  // The payload directory is scripts/colors, not scripts, so its sibling isn't looked at; docs
  // isn't a payload directory at all.
  stray("scripts/other.sh");
  // A payload directory that the user made a link is not walked.
  fs::create_directories(box.root / "elsewhere");
  stray("../elsewhere/x.sh");
  fs::remove_all(target / "scripts" / "colors");
  // Resolved from target/scripts, the two steps up reach the sandbox root, so the link does lead
  // to x.sh. Its absence from the result therefore shows that the link wasn't followed, not that
  // it was broken.
  fs::create_symlink("../../elsewhere", target / "scripts" / "colors");

  Tree tree = open();
  auto entries = scan(tree, {}, {});
  ASSERT_TRUE(entries) << entries.error().text;
  auto t = maintenanceTarget(tree, target.string());
  ASSERT_TRUE(t) << t.error().text;
  auto orphans = orphanEntries(tree, {}, t->root, payloadPaths(*entries));
  ASSERT_TRUE(orphans) << orphans.error().text;
  Paths found;
  for (const orphan& o : *orphans) found.push_back(o.path);
  EXPECT_EQ(found, (Paths{"assets/cache.png", "modules/deep/er/x.js", "modules/local/y.qml", "modules/old.qml",
                          "stray.qml"}));

  // A root file the known set lacks is a candidate too.
  PathSet known = payloadPaths(*entries);
  // The file is still installed and still named in runtime-root-files.txt; only the known set has
  // lost it. It sorts after stray.qml, hence back() below.
  known.erase("version.txt");
  auto more = orphanEntries(tree, {}, t->root, known);
  ASSERT_TRUE(more);
  EXPECT_EQ(more->back().path, "version.txt");
}

TEST_F(Maintenance, CleanPrunesOnlyWhatTheSourceLostUnderTheThreeRoots) {
  stray("modules/a/b/x.qml");
  // With the shipped file gone, deleting old.qml leaves modules/keep empty. It survives the clean
  // because the source has that directory, not because a file remains in it.
  fs::remove(target / "modules" / "keep" / "ship.qml");
  fs::remove(target / "modules" / "ship.qml");
  stray("modules/keep/old.qml");
  stray("modules/top.qml");
  stray("sdata/old/x.json");
  stray("scripts/colors/old/x.sh");
  stray("services/gone/y.py");
  stray("assets/sub/z.png");
  // The manifest describes the source, so the two files just removed from the runtime are still
  // named in it and don't make it stale.
  ASSERT_EQ(command({"write", checkout.string(), (target / ".nexil-manifest").string()}).status, 0);

  // Listing comes first and must leave the files in place; the clean afterwards has to print the
  // very same paths.
  Run listed = command({"orphans", checkout.string(), target.string(), (target / ".nexil-manifest").string()});
  ASSERT_EQ(listed.status, 0) << listed.err;
  const std::string all =
      "assets/sub/z.png\nmodules/a/b/x.qml\nmodules/keep/old.qml\nmodules/top.qml\nscripts/colors/old/x.sh\n"
      "sdata/old/x.json\nservices/gone/y.py\n";
  EXPECT_EQ(listed.out, all);
  EXPECT_TRUE(fs::exists(target / "modules" / "a" / "b" / "x.qml"));

  Run cleaned = command({"clean", checkout.string(), target.string(), (target / ".nexil-manifest").string()});
  ASSERT_EQ(cleaned.status, 0) << cleaned.err;
  EXPECT_EQ(cleaned.out, all);
  // Pruning climbs: once x.qml is deleted b is empty, and once b is gone so is a.
  EXPECT_FALSE(fs::exists(target / "modules" / "a"));
  EXPECT_TRUE(fs::is_directory(target / "modules" / "keep"));  // the source still has it
  EXPECT_FALSE(fs::exists(target / "scripts" / "colors" / "old"));
  EXPECT_TRUE(fs::is_directory(target / "scripts" / "colors"));  // a payload directory
  EXPECT_FALSE(fs::exists(target / "services" / "gone"));
  EXPECT_TRUE(fs::is_directory(target / "services"));
  EXPECT_TRUE(fs::is_directory(target / "sdata" / "old"));  // outside the three roots
  EXPECT_TRUE(fs::is_directory(target / "assets" / "sub"));
  EXPECT_TRUE(fs::is_directory(target / "modules"));
}

TEST_F(Maintenance, OrphanSwappedBeforeTheActionDeletesNothing) {
  stray("modules/a.qml");
  stray("modules/b.qml");
  stray("modules/c/d.qml");
  struct Case {
    std::string name;
    std::function<void()> swap;
    std::string error;
  };
  // The replacement differs in size as well, "other\n" being six bytes against five. In the last
  // case d.qml is still the same file when reached through the link, so only the check of its
  // parent directories can notice the swap.
  const Case cases[] = {
      {"replaced",
       [&] {
         fs::remove(target / "modules" / "b.qml");
         stray("modules/b.qml", "other\n");
       },
       "installed orphan changed meanwhile: modules/b.qml"},
      {"gone", [&] { fs::remove(target / "modules" / "b.qml"); }, "installed orphan changed meanwhile: modules/b.qml"},
      {"parent a link",
       [&] {
         fs::rename(target / "modules" / "c", box.root / "c");
         fs::create_symlink(box.root / "c", target / "modules" / "c");
       },
       "installed directory changed meanwhile: modules/c"},
  };
  for (std::string_view action : {"clean", "reconcile"}) {
    for (const Case& c : cases) {
      // Undoes the previous case. remove_all on a link deletes the link and not what it leads to,
      // so the directory moved to the sandbox root needs its own removal.
      fs::remove_all(target / "modules" / "c");
      fs::remove_all(box.root / "c");
      // Starts without a manifest, so that its presence at the end tells whether this run
      // published one.
      fs::remove(target / ".nexil-manifest");
      stray("modules/a.qml");
      stray("modules/b.qml");
      stray("modules/c/d.qml");
      if (action == "clean") {
        ASSERT_EQ(command({"write", checkout.string(), (target / ".nexil-manifest").string()}).status, 0);
      }
      // Expecting three orphans shows that the swap happens after the whole search, so the error
      // must come from the second check.
      detail::afterOrphanScan = [&](const std::vector<orphan>& found) {
        EXPECT_EQ(found.size(), 3u);
        c.swap();
      };
      Run r = action == "clean"
                  ? command({"clean", checkout.string(), target.string(), (target / ".nexil-manifest").string()})
                  : command({"reconcile", checkout.string(), target.string()});
      // The hook refers to locals of this loop and would otherwise also run in the next command.
      detail::afterOrphanScan = nullptr;
      EXPECT_EQ(r.status, 1) << action << " " << c.name;
      EXPECT_EQ(r.err, "runtime-maintenance: " + c.error + "\n") << action << " " << c.name;
      EXPECT_EQ(r.out, "");
      // a.qml is untouched and sorts before the changed paths. Checking and deleting one orphan at
      // a time would already have removed it; its survival shows that all are checked before the
      // first deletion.
      EXPECT_TRUE(fs::exists(target / "modules" / "a.qml")) << action << " " << c.name;
      // reconcile publishes only after the orphans were checked again.
      EXPECT_EQ(fs::exists(target / ".nexil-manifest"), action == "clean") << c.name;
    }
  }
}

TEST_F(Maintenance, ManifestChangedDuringTheScan) {
  stray("modules/a.qml");
  ASSERT_EQ(command({"write", checkout.string(), (target / ".nexil-manifest").string()}).status, 0);
  // Puts back the same bytes as a new file through a rename. Comparing contents would see no
  // difference, so the check has to notice that the file itself was exchanged.
  detail::afterOrphanScan = [&](const std::vector<orphan>&) {
    const std::string bytes = testkit::read_file(target / ".nexil-manifest");
    testkit::write_file(target / "m.tmp", bytes);
    fs::rename(target / "m.tmp", target / ".nexil-manifest");
  };
  Run r = command({"clean", checkout.string(), target.string(), (target / ".nexil-manifest").string()});
  detail::afterOrphanScan = nullptr;
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "runtime-maintenance: installed manifest changed during orphan scan\n");
  EXPECT_TRUE(fs::exists(target / "modules" / "a.qml"));
}

TEST_F(Maintenance, ReconcileWritesTheManifestThenDeletes) {
  git(checkout, {"init", "-q"});
  git(checkout, {"add", "-A"});
  git(checkout, {"commit", "-q", "-m", "x"});
  // Keeps git's trailing newline, which is why one is added to the manifest line when they are
  // compared.
  const std::string commit = git(checkout, {"rev-parse", "--short", "HEAD"}).out;
  stray("modules/old.qml");
  stray("notes.txt");
  Run r = command({"reconcile", checkout.string(), target.string()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "modules/old.qml\n");
  const Paths lines = testkit::split_lines(testkit::read_file(target / ".nexil-manifest"));
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(lines[0], "# nexil-manifest v2");
  EXPECT_EQ(lines[2] + "\n", "# commit: " + commit);
  // Three header lines come first, then one line for each of the eleven shipped paths; old.qml and
  // notes.txt aren't among them.
  EXPECT_EQ(Paths(lines.begin() + 3, lines.end()).size(), 11u);
  EXPECT_TRUE(fs::exists(target / "notes.txt"));
  EXPECT_FALSE(fs::exists(target / "modules" / "old.qml"));

  // Feeds the manifest just published back in: it must be accepted as matching the source, with no
  // orphan left.
  Run again = command({"orphans", checkout.string(), target.string(), (target / ".nexil-manifest").string()});
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(again.out, "");
}

TEST_F(Maintenance, TargetThatIsTheCheckoutDeletesNothing) {
  // Left out of the scan, yet an orphan anywhere but in the checkout.
  testkit::write_file(checkout / "modules" / "local" / "x.qml", "Item {}\n");
  fs::create_symlink(checkout, box.root / "self");
  const std::string self = (box.root / "self").string();
  // Taken after x.qml is added, so the final comparison proves that this file is kept too.
  const Paths before = filesBelow(checkout);
  Run r = command({"reconcile", checkout.string(), self});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  const std::string manifest = testkit::read_file(checkout / ".nexil-manifest");
  // No repository is created in this test, hence "unknown". Bar.qml comes first because uppercase
  // letters sort before lowercase ones.
  EXPECT_NE(manifest.find("\n# commit: unknown\nBar.qml:"), std::string::npos) << manifest;
  for (const char* action : {"orphans", "clean"}) {
    Run o = command({action, checkout.string(), self, self + "/.nexil-manifest"});
    EXPECT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(o.out, "");
  }
  Paths after = filesBelow(checkout);
  // The published manifest is the one file allowed to be new; anything else added or lost makes
  // the lists differ.
  std::erase(after, ".nexil-manifest");
  EXPECT_EQ(after, before);
}

TEST_F(Maintenance, WriteUnderEitherName) {
  // Writing under the .new name must leave the current manifest as it is, which these bytes make
  // visible.
  testkit::write_file(target / ".nexil-manifest", "old\n");
  Run r = command({"write", checkout.string(), (target / ".nexil-manifest.new").string()});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(testkit::read_file(target / ".nexil-manifest"), "old\n");
  const std::string fresh = testkit::read_file(target / ".nexil-manifest.new");
  EXPECT_TRUE(fresh.starts_with("# nexil-manifest v2\n# generated: ")) << fresh;
  EXPECT_NE(fresh.find("\nversion.txt:\n"), std::string::npos);

  for (const std::string& name : {std::string("manifest"), std::string(".nexil-manifest.old")}) {
    Run bad = command({"write", checkout.string(), (target / name).string()});
    EXPECT_EQ(bad.status, 1);
    EXPECT_EQ(bad.err, "runtime-maintenance: invalid installed manifest filename\n");
  }
  // The file name is a permitted one, so it's the directory part, which isn't absolute, that gets
  // refused.
  Run relative = command({"write", checkout.string(), ".nexil-manifest"});
  EXPECT_EQ(relative.err, "runtime-maintenance: invalid installed runtime path\n");
}

TEST_F(Maintenance, WordsInTheirOrder) {
  const std::string usage =
      "runtime-maintenance: expected write SOURCE MANIFEST, reconcile SOURCE TARGET or orphans|clean SOURCE TARGET "
      "MANIFEST or modifications TARGET REPO\n";
  const std::string manifest = (target / ".nexil-manifest").string();
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out, err;
  };
  // Status 2 stands for words that don't fit the usage, 1 for an action that was understood but
  // failed. `--probe` counts only with nothing after it. Asking for orphans when the runtime has
  // no manifest yet succeeds with empty output, whereas a manifest path under another name is an
  // error.
  const Case cases[] = {
      {{}, 2, "", usage},
      {{"--probe"}, 0, "runtime-maintenance-v1\n", ""},
      {{"modifications", "--probe"}, 0, "manifest-modifications-v1\n", ""},
      {{"modifications"}, 2, "", "runtime-maintenance modifications: expected TARGET REPO\n"},
      {{"modifications", target.string(), ""}, 0, "[]\n", ""},
      {{"--probe", "x"}, 2, "", usage},
      {{"write", checkout.string()}, 2, "", usage},
      {{"reconcile", checkout.string(), target.string(), "x"}, 2, "", usage},
      {{"orphans", checkout.string(), target.string()}, 2, "", usage},
      {{"clean", checkout.string(), target.string(), manifest, "x"}, 2, "", usage},
      {{"bogus", "a", "b"}, 2, "", usage},
      {{"orphans", checkout.string(), target.string(), manifest}, 0, "", ""},
      {{"clean", checkout.string(), target.string(), target.string() + "/manifest"}, 1, "",
       "runtime-maintenance: orphan cleanup requires the installed manifest\n"},
      {{"reconcile", checkout.string(), target.string() + "/"}, 1, "",
       "runtime-maintenance: invalid installed runtime path\n"},
      {{"reconcile", (box.root / "none").string(), target.string()}, 1, "",
       "runtime-maintenance: realpath " + (box.root / "none").string() + ": no such file or directory\n"},
  };
  for (const Case& c : cases) {
    Run r = command(c.args);
    std::string shown = c.args.empty() ? "(none)" : c.args[0];
    EXPECT_EQ(r.status, c.status) << shown << " " << r.err;
    EXPECT_EQ(r.out, c.out) << shown;
    EXPECT_EQ(r.err, c.err) << shown;
  }
}

}  // namespace
}  // namespace nexil::payload
