/*
 * Runs the file and directory installers, the ledger sorter and the clash backup on real files
 * inside a sandbox. The fixture builds a small checkout before each test, with shipped files, an
 * excluded cache directory and names that are hard to report, and two helpers run a command or a
 * directory install and collect its output. Table tests give each case a scene, run it and then
 * compare content, permission bits, exact error text and the ledger. Some tests put a fake rsync
 * on PATH to see what it is given or to make it hang; the others use the real program. One test
 * sets a global hook that changes the target in the middle of a copy, and has to clear it
 * afterwards.
 */
#include "nexil/payload/install.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <vector>

#include "tests/testkit/testkit.h"

namespace nexil::payload {
namespace {

namespace fs = std::filesystem;

// The exclusion policy written into the test checkout. It rules out docs by path and __pycache__
// and .pyc files by name, which the refusal cases and the check that no cache directory is copied
// depend on.
const char* kRules =
    R"({"excludedNames":[".git","__pycache__"],"excludedNamePrefixes":[],"excludedNameSuffixes":[".pyc"],)"
    R"("excludedPaths":["docs"],"excludedDirectorySuffixes":{}})";

// Uses stat, so for a link it gives the mode of the file behind it. The mask 07777 keeps the
// set-id and sticky bits as well, so an unexpected one fails the comparison too.
mode_t modeOf(const fs::path& p) {
  struct stat st;
  EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

// No temporary sibling is left anywhere under `dir`.
void expectNoTemporaries(const fs::path& dir) {
  // The walk goes into subdirectories because a temporary is made beside its destination, which
  // may lie deeper, as in a/b.
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    EXPECT_FALSE(e.path().filename().string().starts_with(".nexil-install-")) << e.path();
  }
}

// Fixture that gives each test its own sandbox and a freshly built checkout, so a test may change
// either without affecting the next.
class InstallTest : public ::testing::Test {
 protected:
  // The umask is pinned because the tests compare new directories and the ledger with exact modes,
  // 0755 and 0644, which would otherwise vary with the environment of the run.
  void SetUp() override {
    ::umask(022);
    src = box.root / "checkout";
    fs::create_directories(src / "sdata");
    testkit::write_file(src / "sdata/runtime-exclusions.json", kRules);
    testkit::write_file(src / "sdata/runtime-root-files.txt", "shell.qml\n");
    // Sources below dots count as shipped through this list. docs is in neither list and is an
    // excluded path besides, so the refusal test can use it as an unshipped source.
    testkit::write_file(src / "sdata/runtime-payload-dirs.txt", "dots\ndefaults\n");
    testkit::write_file(src / "shell.qml", "// shell\n");
    testkit::write_file(src / "docs/guide.md", "x");
    testkit::write_file(src / "dots/.config/app/with blank.conf", "blank\n");
    // The two bytes c3 af are one UTF-8 letter outside ASCII; together with the blank in the name
    // above they show whether file names survive the way through rsync's output to the ledger.
    testkit::write_file(src / "dots/.config/app/na\xc3\xafve.conf", "letter\n");
    // The unusual mode 0600 lets a later check tell that the installed copy took its bits from the
    // source.
    testkit::write_file(src / "dots/.config/app/sub/deep.conf", "deep\n", fs::perms(0600));
    testkit::write_file(src / "dots/.config/app/__pycache__/x.pyc", "x");
    testkit::write_file(src / "dots/.config/app/templates.json", "{}\n");
  }

  // Both writers are emptied first, so the text a test compares comes from this one call even when
  // commands run in a loop.
  int command(const std::vector<std::string>& args) {
    out = {};
    err = {};
    return InstallFilesCommand(Context{}, args, out, err);
  }

  // Opens and closes a tree for each call and hands the result back unasserted, because some
  // callers expect a refusal. Only err is emptied here; installDir has no other writer.
  std::expected<void, Error> installDirectory(const fs::path& source, const fs::path& dest, const fs::path& ledger,
                                              const std::vector<std::string>& options = {}) {
    auto tree = Tree::Open(src.string());
    EXPECT_TRUE(tree) << tree.error().text;
    err = {};
    auto done = installDir(*tree, Context{}, source.string(), dest.string(), ledger.string(), options, err);
    EXPECT_TRUE(tree->Close());
    return done;
  }

  testkit::Sandbox box;
  fs::path src;
  base::proc::StringWriter out, err;
};

// One case of `copy`: the scene, what the command says, and what must hold
// afterwards. The ledger is fresh for every case.
struct CopyCase {
  std::string name;
  std::function<void(const fs::path& dir)> scene;
  // Both names are relative to the case's own directory; the command gets them as absolute paths.
  std::string source = "source.conf";
  std::string target = "target.conf";
  // The error after "install-files: " (with <dir> for the case's directory);
  // empty: success.
  std::string error;
  // True demands a ledger holding just the target's line; false demands that no ledger file was
  // created at all.
  bool recorded = true;
  std::function<void(const fs::path& dir)> after;
};

// Each case runs in a directory of its own, so leftovers of one cannot satisfy another. The last
// case refuses a line feed in the target because the ledger holds one path a line and such a name
// would read back as two.
TEST_F(InstallTest, CopyTable) {
  const std::vector<CopyCase> cases = {
      {.name = "a new file in new directories, a read-only source made owner-writable",
       .scene = [](const fs::path& d) { testkit::write_file(d / "source.conf", "new\n", fs::perms(0444)); },
       .target = "a/b/target.conf",
       .after =
           [](const fs::path& d) {
             EXPECT_EQ(testkit::read_file(d / "a/b/target.conf"), "new\n");
             // The source's 0444 plus owner write 0200 gives 0644; without that bit the user could
             // not edit the installed file.
             EXPECT_EQ(modeOf(d / "a/b/target.conf"), 0644u);
             EXPECT_EQ(modeOf(d / "a/b"), 0755u);
           }},
      {.name = "an existing file keeps its bits, plus owner write",
       .scene =
           [](const fs::path& d) {
             testkit::write_file(d / "source.conf", "new\n", fs::perms(0755));
             testkit::write_file(d / "target.conf", "old\n", fs::perms(0440));
           },
       .after =
           [](const fs::path& d) {
             EXPECT_EQ(testkit::read_file(d / "target.conf"), "new\n");
             // The bits come from the old target and not from the source's 0755: 0440 plus 0200 is
             // 0640.
             EXPECT_EQ(modeOf(d / "target.conf"), 0640u);
           }},
      {.name = "a link is written through and stays a link",
       .scene =
           [](const fs::path& d) {
             testkit::write_file(d / "source.conf", "new\n");
             testkit::write_file(d / "real/file.conf", "old\n", fs::perms(0600));
             fs::create_symlink("real/file.conf", d / "target.conf");
           },
       .after =
           [](const fs::path& d) {
             // The link text is compared as stored, a relative path, so a link replaced by an
             // absolute one would fail here even if it led to the same file.
             EXPECT_EQ(fs::read_symlink(d / "target.conf"), "real/file.conf");
             EXPECT_EQ(testkit::read_file(d / "real/file.conf"), "new\n");
             // The mode is taken from the file behind the link, whose 0600 already has owner write
             // and so stays the same.
             EXPECT_EQ(modeOf(d / "real/file.conf"), 0600u);
           }},
      {.name = "a dangling link",
       .scene =
           [](const fs::path& d) {
             testkit::write_file(d / "source.conf", "new\n");
             // The link's target does not exist, so there is no file to write through to, and the
             // check below makes sure that none is created under that name.
             fs::create_symlink("nowhere.conf", d / "target.conf");
           },
       .error = "cannot install through unresolved link: <dir>/target.conf",
       .recorded = false,
       .after = [](const fs::path& d) { EXPECT_FALSE(fs::exists(d / "nowhere.conf")); }},
      {.name = "a directory",
       .scene =
           [](const fs::path& d) {
             testkit::write_file(d / "source.conf", "new\n");
             fs::create_directories(d / "target.conf");
           },
       .error = "not a regular configuration file: <dir>/target.conf",
       .recorded = false},
      {.name = "a FIFO source, refused without blocking",
       .scene =
           [](const fs::path& d) {
             // Opening a FIFO for reading normally waits for a writer, and none comes here, so a
             // plain open would hang the test instead of failing it.
             ASSERT_EQ(::mkfifo((d / "source.conf").c_str(), 0644), 0);
             testkit::write_file(d / "target.conf", "old\n");
           },
       .error = "not a regular source file: <dir>/source.conf",
       .recorded = false,
       .after = [](const fs::path& d) { EXPECT_EQ(testkit::read_file(d / "target.conf"), "old\n"); }},
      {.name = "the target already is the source: only the ledger line",
       .scene =
           [](const fs::path& d) {
             testkit::write_file(d / "source.conf", "same\n", fs::perms(0444));
             fs::create_symlink("source.conf", d / "target.conf");
           },
       .after =
           [](const fs::path& d) {
             EXPECT_TRUE(fs::is_symlink(d / "target.conf"));
             // An actual copy would have added owner write and left 0644; the unchanged 0444 shows
             // that the file was not rewritten.
             EXPECT_EQ(modeOf(d / "source.conf"), 0444u);
           }},
      {.name = "a line feed in the target",
       .scene = [](const fs::path& d) { testkit::write_file(d / "source.conf", "new\n"); },
       .target = "bad\nname",
       .error = "invalid installed path: \"<dir>/bad\\nname\"",
       .recorded = false},
  };

  for (size_t i = 0; i < cases.size(); ++i) {
    const CopyCase& c = cases[i];
    SCOPED_TRACE(c.name);
    fs::path dir = box.root / ("case" + std::to_string(i));
    fs::create_directories(dir);
    c.scene(dir);
    // The state directory does not exist yet, so a recorded case also shows that the ledger's
    // parent is created.
    fs::path ledger = dir / "state/installed.txt";
    int code = command({"copy", (dir / c.source).string(), (dir / c.target).string(), ledger.string()});
    std::string want = c.error;
    // The case directory is known only at run time, so the table holds a five-character mark that
    // is replaced here. For the FIFO case, "<dir>/source.conf" becomes the path of
    // case5/source.conf in the sandbox.
    for (size_t at; (at = want.find("<dir>")) != std::string::npos;) want.replace(at, 5, dir.string());
    if (want.empty()) {
      EXPECT_EQ(code, 0) << err.text();
      EXPECT_EQ(err.text(), "");
    } else {
      EXPECT_EQ(code, 1);
      EXPECT_EQ(err.text(), "install-files: " + want + "\n");
    }
    EXPECT_EQ(out.text(), "");
    if (c.recorded) {
      // The recorded path is the target as given: in the link case the ledger names target.conf,
      // not real/file.conf behind it.
      EXPECT_EQ(testkit::read_file(ledger), (dir / c.target).string() + "\n");
      EXPECT_EQ(modeOf(ledger), 0644u);
      EXPECT_EQ(modeOf(ledger.parent_path()), 0755u);
    } else {
      // Checks that a refused copy leaves no ledger behind, since uninstalling would take a line
      // in it for an installed file.
      EXPECT_FALSE(fs::exists(ledger));
    }
    if (c.after) c.after(dir);
    expectNoTemporaries(dir);
  }
}

// What happens to the target between its examination and the rename: an
// edit, or a link moved to another name of the same file.
TEST_F(InstallTest, CopyRefusesATargetChangedMeanwhile) {
  // The hook runs after the new content is written and before the target is looked at again, so
  // each change falls into the gap that the second examination has to cover.
  struct Case {
    std::string name;
    std::function<void(const fs::path& dir)> change;
    std::string error;
    // A second name of the file, made before the copy (a link count
    // changed during it would change the file's identity too).
    bool secondName = false;
  };
  // The edit is longer on purpose: the file goes from 4 bytes to 24, so it differs in size even if
  // the timestamps happen to be equal.
  const std::vector<Case> cases = {
      {"the user edits it",
       [](const fs::path& d) { testkit::write_file(d / "real.conf", "the user's edit, longer\n"); },
       "configuration changed while copying: "},
      {"it vanishes", [](const fs::path& d) { fs::remove(d / "real.conf"); },
       "configuration changed while copying: "},
      {"the link now leads to another name of the same file",
       [](const fs::path& d) {
         // other.conf is a hard link to real.conf, so device, inode and content still match after
         // the switch. Only comparing where the link leads can notice this change, hence the
         // separate error text.
         fs::remove(d / "target.conf");
         fs::create_symlink("other.conf", d / "target.conf");
       },
       "configuration link changed while copying: ", true},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    fs::path dir = box.root / ("changed" + std::to_string(i));
    testkit::write_file(dir / "source.conf", "new\n");
    testkit::write_file(dir / "real.conf", "old\n");
    // The target is a link in each of the cases, so the changes act on the file behind it or on
    // the link itself.
    fs::create_symlink("real.conf", dir / "target.conf");
    if (cases[i].secondName) fs::create_hard_link(dir / "real.conf", dir / "other.conf");
    detail::beforeInstallCheck = [&] { cases[i].change(dir); };
    fs::path ledger = dir / "installed.txt";
    int code = command({"copy", (dir / "source.conf").string(), (dir / "target.conf").string(), ledger.string()});
    // The hook is a global holding references to this loop's variables; left set, it would run in
    // later copies after those are gone.
    detail::beforeInstallCheck = {};
    EXPECT_EQ(code, 1);
    EXPECT_EQ(err.text(), "install-files: " + cases[i].error + (dir / "target.conf").string() + "\n");
    EXPECT_FALSE(fs::exists(ledger));
    // In the vanishing case there is nothing left to read. Otherwise the file may hold the old
    // text or the user's edit, but not the new content.
    if (fs::exists(dir / "real.conf")) {
      EXPECT_NE(testkit::read_file(dir / "real.conf"), "new\n");
    }
    expectNoTemporaries(dir);
  }
}

// Calls the publishing function directly with a check that refuses, then without one, then with a
// directory that does not exist.
TEST_F(InstallTest, PublishLeavesTheDestinationAloneWhenTheCheckRefuses) {
  fs::path dest = box.root / "made.conf";
  testkit::write_file(dest, "old\n");
  auto refused = publishInstallFile(dest.string(), "new\n", 0640,
                                    [] { return std::expected<void, Error>(std::unexpected(Error{"no", 0})); });
  ASSERT_FALSE(refused);
  // The check's own error comes back unchanged, so a caller can report why it refused.
  EXPECT_EQ(refused.error().text, "no");
  EXPECT_EQ(testkit::read_file(dest), "old\n");
  expectNoTemporaries(box.root);

  ASSERT_TRUE(publishInstallFile(dest.string(), "new\n", 0640));
  EXPECT_EQ(testkit::read_file(dest), "new\n");
  // The mode is the one passed in. Keeping the bits of an existing file is up to installFile,
  // which works out the mode before it publishes.
  EXPECT_EQ(modeOf(dest), 0640u);

  auto missing = publishInstallFile((box.root / "no/such/dir/f").string(), "x", 0600);
  ASSERT_FALSE(missing);
  // Publishing does not create parent directories, and the error must still be recognisable as a
  // missing path and not just as a failure.
  EXPECT_TRUE(missing.error().missing()) << missing.error().text;
}

TEST_F(InstallTest, SortListTable) {
  struct Case {
    std::string in, want;
  };
  // An empty ledger stays empty, while a blank line counts as a line and is kept once. In "b,
  // blank, a" the last line has no line feed, yet the result ends with one. The last case shows
  // byte order: the blank (0x20) sorts before z (0x7a), and z before the first byte of the
  // accented letter (0xc3).
  const std::vector<Case> cases = {
      {"b\na\nb\n", "a\nb\n"},
      {"", ""},
      {"\n", "\n"},
      {"b\n\na", "\na\nb\n"},
      {"/x/\xc3\xa9\n/x/z\n/x/a b\n", "/x/a b\n/x/z\n/x/\xc3\xa9\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    fs::path source = box.root / "ledger.txt";
    // Starting from 0644 makes the 0600 expected after sorting in place a visible change.
    testkit::write_file(source, c.in, fs::perms(0644));
    fs::path target = box.root / "sorted/ledger.txt";
    fs::create_directories(target.parent_path());
    EXPECT_EQ(command({"sort-list", source.string(), target.string()}), 0) << err.text();
    EXPECT_EQ(testkit::read_file(target), c.want);
    EXPECT_EQ(modeOf(target), 0600u);
    // In place.
    EXPECT_EQ(command({"sort-list", source.string(), source.string()}), 0) << err.text();
    EXPECT_EQ(testkit::read_file(source), c.want);
    EXPECT_EQ(modeOf(source), 0600u);
  }
}

TEST_F(InstallTest, UsageAndProbe) {
  EXPECT_EQ(command({"--probe"}), 0);
  EXPECT_EQ(out.text(), "install-files-v1\n");
  const std::string usage =
      "install-files: expected copy SOURCE TARGET LEDGER, backup-clashes DEFAULTS TARGET BACKUP, or sort-list SOURCE "
      "TARGET\n";
  // Covers no words at all, too few words for each action, an unknown action with a plausible
  // count, and --probe with a word after it, which is valid only alone.
  for (const auto& args : std::vector<std::vector<std::string>>{
           {}, {"copy", "a", "b"}, {"sort-list", "a"}, {"backup-clashes", "a", "b"}, {"move", "a", "b", "c"},
           {"--probe", "x"}}) {
    EXPECT_EQ(command(args), 2);
    EXPECT_EQ(err.text(), usage);
    EXPECT_EQ(out.text(), "");
  }
}

// A clash is decided by top-level name alone. The whole of dir is saved, including extra, which
// the defaults do not have, while only-shipped has nothing in the target to save.
TEST_F(InstallTest, BackupClashesCopiesOnlyTheClashingNames) {
  fs::path defaults = box.root / "defaults", target = box.root / "target", backup = box.root / "backups/one";
  testkit::write_file(defaults / "a.kdl", "shipped\n");
  testkit::write_file(defaults / "dir/inner", "shipped\n");
  testkit::write_file(defaults / "only-shipped", "shipped\n");
  testkit::write_file(target / "a.kdl", "mine\n");
  testkit::write_file(target / "dir/inner", "mine inner\n");
  testkit::write_file(target / "dir/extra", "mine extra\n");
  testkit::write_file(target / "unrelated", "mine\n");
  fs::create_symlink("nowhere", target / "only-shipped-link");
  // The backup's parent directory does not exist either, so the command has to create the path as
  // a whole.
  EXPECT_EQ(command({"backup-clashes", defaults.string(), target.string(), backup.string()}), 0) << err.text();
  EXPECT_EQ(testkit::read_file(backup / "a.kdl"), "mine\n");
  EXPECT_EQ(testkit::read_file(backup / "dir/inner"), "mine inner\n");
  EXPECT_EQ(testkit::read_file(backup / "dir/extra"), "mine extra\n");
  EXPECT_FALSE(fs::exists(backup / "unrelated"));
  EXPECT_FALSE(fs::exists(backup / "only-shipped"));
  // The user's file must still be in place: the backup copies and does not move.
  EXPECT_EQ(testkit::read_file(target / "a.kdl"), "mine\n");
}

// The argument vector and the NUL-separated names rsync is fed, and no run
// at all without a clash.
TEST_F(InstallTest, BackupClashesFeedsRsyncTheNamesInOrder) {
  auto rsync = box.fake("rsync");
  testkit::ScopedEnv env;
  // PATH holds just the sandbox's directory, so the lookup finds the fake and cannot fall back to
  // an installed rsync.
  env.set("PATH", box.bin.c_str());
  fs::path defaults = box.root / "defaults", target = box.root / "target";
  // Created in the order b, a, c, so the a-then-c order expected later does not simply repeat the
  // order of creation.
  testkit::write_file(defaults / "b", "x");
  testkit::write_file(defaults / "a", "x");
  testkit::write_file(defaults / "c", "x");
  testkit::write_file(target / "d", "x");

  // The target holds only d, which the defaults lack, so there is no clash: rsync is not started
  // and no empty backup directory appears.
  EXPECT_EQ(command({"backup-clashes", defaults.string(), target.string(), (box.root / "none").string()}), 0);
  EXPECT_TRUE(rsync.calls().empty());
  EXPECT_FALSE(fs::exists(box.root / "none"));

  testkit::write_file(target / "a", "x");
  testkit::write_file(target / "c", "x");
  EXPECT_EQ(command({"backup-clashes", defaults.string(), target.string() + "//", (box.root / "bak/").string()}), 0)
      << err.text();
  auto calls = rsync.calls();
  ASSERT_EQ(calls.size(), 1u);
  // Both paths end in one slash whether they were given with two, one or none; for rsync, that
  // slash on the source means its contents. The separate r in -avr matters, because with
  // --files-from the -a option no longer implies recursion and a clashing directory would arrive
  // without its files.
  EXPECT_EQ(calls[0].argv, (std::vector<std::string>{"rsync", "-avr", "--progress", "--from0", "--files-from=-", "--",
                                                     target.string() + "/", (box.root / "bak").string() + "/"}));
  // The length 4 is given because building the string from the literal alone would stop at the
  // first NUL and compare just "a".
  EXPECT_EQ(calls[0].stdin_text, std::string("a\0c\0", 4));
  EXPECT_TRUE(fs::is_directory(box.root / "bak"));
}

// rsync's itemised names under a C locale: a blank and a non-ASCII letter
// reach the ledger exactly, named through the destination as given.
TEST_F(InstallTest, InstallDirRecordsReceivedFilesExactly) {
  testkit::ScopedEnv env;
  // In the C locale rsync normally escapes bytes outside ASCII in its output, here as \#303\#257
  // for c3 af, and a ledger line copied from that would name no real file.
  env.set("LC_ALL", "C");
  fs::create_directories(box.root / "real-config");
  // The destination is reached through a link, so a ledger naming real-config instead of config
  // would show that the path had been resolved.
  fs::create_symlink(box.root / "real-config", box.root / "config");
  fs::path ledger = box.root / "state/installed.txt";
  auto done = installDirectory(src / "dots/.config/app", box.root / "config/app", ledger);
  ASSERT_TRUE(done) << done.error().text << "\n" << err.text();
  const std::string dest = (box.root / "config/app").string();
  auto lines = testkit::split_lines(testkit::read_file(ledger));
  // The order in which rsync reports files is not part of what is tested, so the lines are sorted
  // before the comparison. The directory sub is not among them: files alone are recorded.
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(lines, (std::vector<std::string>{dest + "/na\xc3\xafve.conf", dest + "/sub/deep.conf",
                                             dest + "/templates.json", dest + "/with blank.conf"}));
  for (const auto& line : lines) EXPECT_TRUE(fs::exists(line)) << line;
  EXPECT_FALSE(fs::exists(box.root / "real-config/app/__pycache__"));
  EXPECT_EQ(modeOf(box.root / "real-config/app/sub/deep.conf"), 0600u);

  // Nothing received, nothing recorded; --delete and an allowed exclusion
  // pass through to rsync.
  testkit::write_file(box.root / "real-config/app/stale.conf", "x");
  // The user's version differs from the shipped one, so it would be overwritten if the exclusion
  // did not reach rsync.
  testkit::write_file(box.root / "real-config/app/templates.json", "mine\n");
  std::string recorded = testkit::read_file(ledger);
  // The leading slash ties the pattern to the top of the copied directory. rsync also leaves an
  // excluded file out of --delete, so templates.json is neither replaced nor removed while
  // stale.conf goes.
  done = installDirectory(src / "dots/.config/app", box.root / "config/app", ledger,
                          {"--delete", "--exclude=/templates.json"});
  ASSERT_TRUE(done) << done.error().text;
  EXPECT_EQ(testkit::read_file(ledger), recorded);
  EXPECT_FALSE(fs::exists(box.root / "real-config/app/stale.conf"));
  EXPECT_EQ(testkit::read_file(box.root / "real-config/app/templates.json"), "mine\n");
}

TEST_F(InstallTest, InstallDirRefusals) {
  fs::create_directories(box.root / "outside");
  struct Case {
    fs::path source;
    std::string dest;
    std::string error;
  };
  const std::string app = (src / "dots/.config/app").string();
  // Overlap is refused in both directions: a destination inside the checkout, the checkout itself,
  // its parent and the root. A carriage return is as invalid as an empty name. The sources after
  // that are excluded ones, then the checkout as a whole and a directory outside it.
  const std::vector<Case> cases = {
      {app, (src / "dots/copy").string(), "install destination overlaps checkout: " + (src / "dots/copy").string()},
      {app, src.string(), "install destination overlaps checkout: " + src.string()},
      {app, box.root.string(), "install destination overlaps checkout: " + box.root.string()},
      {app, "/", "install destination overlaps checkout: /"},
      {app, "", "invalid install destination"},
      {app, (box.root / "a\rb").string(), "invalid install destination"},
      {src / "docs", (box.root / "d").string(), "unshipped install source: " + (src / "docs").string()},
      {src / "dots/.config/app/__pycache__", (box.root / "d").string(),
       "unshipped install source: " + (src / "dots/.config/app/__pycache__").string()},
      {src, (box.root / "d").string(), "invalid install source: " + src.string()},
      {box.root / "outside", (box.root / "d").string(), "invalid install source: " + (box.root / "outside").string()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source.string() + " -> " + c.dest);
    auto done = installDirectory(c.source, c.dest, box.root / "ledger");
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().text, c.error);
  }
  // The cases share one ledger and one destination, so a single look at the end shows that each
  // refusal came before anything was written.
  EXPECT_FALSE(fs::exists(box.root / "ledger"));
  EXPECT_FALSE(fs::exists(box.root / "d"));
  EXPECT_FALSE(fs::exists(src / "dots/copy"));
}

TEST_F(InstallTest, InstallDirCommandTakesOnlyTheThreeOptions) {
  const std::string app = (src / "dots/.config/app").string();
  const std::string dest = (box.root / "dest").string();
  const std::string ledger = (box.root / "ledger").string();
  // In order: no ledger, an unknown option, a permitted option followed by an unknown one, and an
  // exclusion without its leading slash. One bad word refuses the whole call.
  for (const auto& args : std::vector<std::vector<std::string>>{
           {src.string(), app, dest},
           {src.string(), app, dest, ledger, "--checksum"},
           {src.string(), app, dest, ledger, "--delete", "--exclude=/other.json"},
           {src.string(), app, dest, ledger, "--exclude=templates.json"}}) {
    out = {};
    err = {};
    EXPECT_EQ(InstallDirCommand(Context{}, args, out, err), 2);
    EXPECT_EQ(out.text() + err.text(), "");
  }
  EXPECT_FALSE(fs::exists(dest));

  EXPECT_EQ(InstallDirCommand(Context{}, std::vector<std::string>{(box.root / "nope").string(), app, dest, ledger},
                              out, err),
            1);
  // Only the prefix is compared, since the rest is the wording of whatever error opening the
  // absent checkout gave.
  EXPECT_TRUE(err.text().starts_with("install-dir: ")) << err.text();

  err = {};
  EXPECT_EQ(InstallDirCommand(Context{},
                              std::vector<std::string>{src.string(), app, dest, ledger, "--delete",
                                                       "--exclude=/templates.json", "--exclude=/config.toml"},
                              out, err),
            0)
      << err.text();
  // templates.json is part of the source and missing from the result, while its neighbour arrives:
  // the options reached rsync and the copy did run.
  EXPECT_FALSE(fs::exists(box.root / "dest/templates.json"));
  EXPECT_TRUE(fs::exists(box.root / "dest/with blank.conf"));
}

// An rsync that never answers is stopped at the deadline of the action the
// context carries, and the failure says so.
TEST_F(InstallTest, RsyncRunsEndAtTheContextsDeadline) {
  // The fake neither ends nor reads its input, so feeding it the list of names must not outlast
  // the deadline either.
  box.fake("rsync").answer(testkit::Answer{.hang = true, .read_stdin = false});
  testkit::ScopedEnv env;
  env.set("PATH", box.bin.c_str());
  testkit::write_file(box.root / "defaults/a", "x");
  testkit::write_file(box.root / "target/a", "x");
  using namespace std::chrono_literals;
  // The first round runs the backup and the second the directory install, each with a fresh
  // context, as the first deadline has passed by then.
  for (int i = 0; i < 2; ++i) {
    Context ctx;
    ctx.deadline = std::chrono::steady_clock::now() + 300ms;
    auto started = std::chrono::steady_clock::now();
    // A default-constructed expected counts as success, so the assertion below fails if neither
    // call assigned a result.
    std::expected<void, Error> done;
    if (i == 0) {
      done = backupClashes(ctx, (box.root / "defaults").string(), (box.root / "target").string(),
                           (box.root / "bak").string(), out, err);
    } else {
      auto tree = Tree::Open(src.string());
      ASSERT_TRUE(tree);
      done = installDir(*tree, ctx, (src / "dots/.config/app").string(), (box.root / "dest").string(),
                        (box.root / "ledger").string(), {}, err);
      EXPECT_TRUE(tree->Close());
    }
    ASSERT_FALSE(done) << i;
    EXPECT_EQ(done.error().text, "context deadline exceeded");
    // The bound is far above the 300 ms deadline to allow for slow machines; it tells a stopped
    // child from one that was waited for.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
  }
}

}  // namespace
}  // namespace nexil::payload
