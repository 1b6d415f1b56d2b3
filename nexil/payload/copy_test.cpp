/*
 * Runs the copy, the retirement of a `.git`, the listing filter and the path resolution against
 * real directories inside a sandbox. A fixture lays out a small checkout with its policy files,
 * and each test changes the source, the destination or the programs found on PATH before calling
 * the code. Copies run the real rsync unless a test puts a script of that name first on PATH.
 * Error texts are compared whole, so a change of wording in the code shows up here.
 */
#include "nexil/payload/copy.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "tests/testkit/testkit.h"

namespace nexil::payload {
namespace {

namespace fs = std::filesystem;

// Each kind of rule the tests rely on has an entry: names, a suffix and two paths. Of the paths,
// "assets/big" also counts on the installed side and "docs" does not, which the filter tests
// depend on.
const char* kRules =
    R"({"excludedNames":[".git","__pycache__"],"excludedNamePrefixes":[],"excludedNameSuffixes":[".pyc"],)"
    R"("excludedPaths":["docs","assets/big"],"excludedDirectorySuffixes":{}})";

class CopyTest : public ::testing::Test {
 protected:
  // Extra.qml is in no policy list and must ship because it is a top-level QML file; README.md is
  // in none either and must stay behind. The `.pyc` file sits in a shipped directory, so only the
  // exclusions can keep it out.
  void SetUp() override {
    src = box.root / "checkout";
    fs::create_directories(src / "sdata");
    testkit::write_file(src / "sdata/runtime-exclusions.json", kRules);
    testkit::write_file(src / "sdata/runtime-root-files.txt", "shell.qml\nVERSION\n");
    testkit::write_file(src / "sdata/runtime-payload-dirs.txt", "modules\nscripts\n");
    testkit::write_file(src / "shell.qml", "// shell\n");
    testkit::write_file(src / "Extra.qml", "// extra\n");
    testkit::write_file(src / "VERSION", "1.0\n");
    testkit::write_file(src / "README.md", "not shipped\n");
    testkit::write_file(src / "modules/a.qml", "// a\n");
    testkit::write_file(src / "modules/__pycache__/a.pyc", "x");
    testkit::write_file(src / "scripts/run.sh", "#!/bin/sh\n", fs::perms(0755));
    testkit::write_file(src / "docs/guide.md", "x");
    state = box.state;
  }

  Tree open() {
    auto t = Tree::Open(src.string());
    EXPECT_TRUE(t) << t.error().text;
    return std::move(*t);
  }

  // Opens the tree anew for each copy, so a test may edit the source between two calls without the
  // second one reporting a change. The writers are emptied too, and afterwards hold the output of
  // the last copy alone.
  std::expected<void, Error> copy(const fs::path& target, bool remove = false) {
    Tree t = open();
    out = {};
    err = {};
    auto done = Copy(t, Context{}, target.string(), state.string(), remove, "", out, err);
    EXPECT_TRUE(t.Close());
    return done;
  }

  testkit::Sandbox box;
  fs::path src, state;
  base::proc::StringWriter out, err;
};

TEST_F(CopyTest, CopiesThePayloadIntoANewDirectoryThroughALinkedParent) {
  fs::create_directories(box.root / "real-parent");
  fs::create_symlink(box.root / "real-parent", box.root / "linked");
  // rsync -a gives the new directory the checkout's own mode, whatever the umask made it.
  fs::permissions(src, fs::perms(0755));
  // The parent is a link and the last element does not exist yet: the link must be resolved and
  // the directory created behind it. Only a target that is itself a link is refused.
  auto done = copy(box.root / "linked/runtime");
  ASSERT_TRUE(done) << done.error().text << "\n" << err.text();
  fs::path dest = box.root / "real-parent/runtime";
  EXPECT_EQ(fs::status(dest).permissions(), fs::perms(0755));
  for (const char* shipped : {"shell.qml", "Extra.qml", "VERSION", "modules/a.qml", "scripts/run.sh"}) {
    EXPECT_EQ(testkit::read_file(dest / shipped), testkit::read_file(src / shipped)) << shipped;
  }
  // Left out for different reasons: README.md and sdata are not listed, docs is neither listed nor
  // allowed, and the cache is excluded by name inside a listed directory.
  for (const char* left : {"README.md", "sdata", "docs", "modules/__pycache__"}) {
    EXPECT_FALSE(fs::exists(dest / left)) << left;
  }
  EXPECT_EQ(fs::status(dest / "scripts/run.sh").permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
}

// What --delete removes and what it must leave: the hub's plugin link, a
// link into the Nix store, excluded files, and top-level names the
// payload does not ship.
TEST_F(CopyTest, DeleteSparesPluginAndStoreLinks) {
  fs::path dest = box.root / "runtime";
  // The first copy fills the destination, so that the second, with `remove`, meets only the
  // additions made below.
  ASSERT_TRUE(copy(dest));
  fs::create_directories(box.root / "plugins/foo");
  testkit::write_file(box.root / "plugins/foo/main.qml", "// plugin\n");
  fs::create_symlink(box.root / "plugins/foo", dest / "modules/foo");
  // The link dangles unless that store path exists, so it has to be recognised by its own text.
  fs::create_symlink("/nix/store/abc-icons/share", dest / "scripts/icons");
  testkit::write_file(dest / "modules/stale.qml", "// gone from the payload\n");
  testkit::write_file(dest / "modules/old/__pycache__/o.pyc", "x");
  testkit::write_file(dest / "modules/__pycache__/keep.pyc", "x");
  testkit::write_file(dest / "notes.txt", "the user's\n");

  auto done = copy(dest, true);
  ASSERT_TRUE(done) << done.error().text << "\n" << err.text();
  EXPECT_EQ(fs::read_symlink(dest / "modules/foo"), box.root / "plugins/foo");
  EXPECT_EQ(fs::read_symlink(dest / "scripts/icons"), "/nix/store/abc-icons/share");
  EXPECT_TRUE(fs::exists(dest / "modules/__pycache__/keep.pyc"));
  EXPECT_TRUE(fs::exists(dest / "notes.txt"));
  EXPECT_FALSE(fs::exists(dest / "modules/stale.qml"));
  // Perishable: the cache does not keep a removed directory alive.
  EXPECT_FALSE(fs::exists(dest / "modules/old"));
  // Deleting must not reach through the link into the plugin's own directory.
  EXPECT_TRUE(fs::exists(box.root / "plugins/foo/main.qml"));
}

TEST_F(CopyTest, RefusesTargetsThatAreNotApart) {
  fs::create_directories(box.root / "elsewhere");
  fs::create_symlink(box.root / "elsewhere", box.root / "link");
  // In order: the payload itself, a missing and an existing directory inside it, its parent, the
  // root, a link, and a path whose ".." elements lead back to the parent.
  const fs::path targets[] = {src, src / "inner", src / "modules", box.root, "/", box.root / "link",
                              src / "modules/../.."};
  for (const auto& target : targets) {
    auto done = copy(target);
    ASSERT_FALSE(done) << target;
    EXPECT_EQ(done.error().text, "destination must be a separate installed directory") << target;
  }
  // A refusal comes before anything is created or written through the link.
  EXPECT_FALSE(fs::exists(src / "inner"));
  EXPECT_TRUE(fs::is_empty(box.root / "elsewhere"));
  auto none = copy("");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().text, "--target is required");
}

// rsync's quick check compares size and time only: a payload whose
// shell.qml is dated one second after the epoch has all its files dated
// so, and only --checksum sees an edit of the same size.
TEST_F(CopyTest, ChecksumsAPayloadDatedOneSecondAfterTheEpoch) {
  // The second round is the control: with equal sizes and times and no --checksum, rsync skips the
  // file and the old text "// b" stays. In the first round the same setup must end with "// a".
  for (int seconds : {1, 2}) {
    fs::path dest = box.root / ("runtime" + std::to_string(seconds));
    testkit::write_file(dest / "modules/a.qml", "// b\n");
    for (const fs::path& p : {src / "shell.qml", src / "modules/a.qml", dest / "modules/a.qml"}) {
      struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
      ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
    }
    ASSERT_TRUE(copy(dest)) << err.text();
    EXPECT_EQ(testkit::read_file(dest / "modules/a.qml"), seconds == 1 ? "// a\n" : "// b\n") << seconds;
  }
}

TEST_F(CopyTest, ASourceEditedDuringTheCopyIsReported) {
  // The script edits the source after Copy's first verification and before the real rsync starts,
  // so the copy itself succeeds and only the verification after it can notice.
  testkit::write_file(box.bin / "rsync",
                      "#!/bin/sh\necho '// edited' >> '" + (src / "modules/a.qml").string() +
                          "'\nexec /usr/bin/rsync \"$@\"\n",
                      fs::perms(0755));
  testkit::ScopedEnv env;
  env.set("PATH", (box.bin.string() + ":/usr/bin:/bin").c_str());
  fs::path dest = box.root / "runtime";
  auto done = copy(dest);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().text, "runtime payload changed meanwhile; retry with an unchanged source");
  // The error does not undo the copy: the files are in the destination all the same.
  EXPECT_TRUE(fs::exists(dest / "modules/a.qml"));
}

TEST_F(CopyTest, AFailingRsyncIsNamed) {
  testkit::write_file(box.bin / "rsync", "#!/bin/sh\necho 'rsync: no space' >&2\nexit 11\n", fs::perms(0755));
  testkit::ScopedEnv env;
  env.set("PATH", (box.bin.string() + ":/usr/bin:/bin").c_str());
  auto done = copy(box.root / "runtime");
  ASSERT_FALSE(done);
  // The error carries only the exit status; rsync's own message goes to `err`, which is captured
  // here because it is not the process's stderr.
  EXPECT_EQ(done.error().text, "runtime sync: exit status 11");
  EXPECT_EQ(err.text(), "rsync: no space\n");
}

// runtime-git-YYYYMMDD-HHMMSS-<16 hex>
bool archivedName(const std::string& name) {
  // In the shape, '9' stands for a digit and 'f' for a lower-case hex digit; other characters must
  // match exactly. The fixed part contains neither, so the two cannot be confused.
  const std::string shape = "runtime-git-99999999-999999-ffffffffffffffff";
  if (name.size() != shape.size()) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    bool fits = shape[i] == '9' ? (c >= '0' && c <= '9')
                : shape[i] == 'f' ? ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))
                                  : c == shape[i];
    if (!fits) return false;
  }
  return true;
}

TEST_F(CopyTest, RetiresAnInstalledGitOnce) {
  fs::path dest = box.root / "runtime";
  testkit::write_file(dest / ".git/HEAD", "ref: refs/heads/main\n");
  ASSERT_TRUE(copy(dest)) << err.text();
  fs::path backups = state / "quickshell/backups";
  ASSERT_TRUE(fs::is_directory(backups));
  std::vector<fs::path> archived{fs::directory_iterator(backups), fs::directory_iterator()};
  ASSERT_EQ(archived.size(), 1u);
  EXPECT_TRUE(archivedName(archived[0].filename().string())) << archived[0];
  EXPECT_EQ(testkit::read_file(archived[0] / "HEAD"), "ref: refs/heads/main\n");
  EXPECT_FALSE(fs::exists(dest / ".git"));
  // The message gives the payload's resolved path, hence canonical.
  EXPECT_EQ(out.text(), "Moved the installed copy's old .git to " + archived[0].string() + "; updates now come from " +
                            fs::canonical(src).string() + "\n");
  // The second copy finds no `.git`, so it archives nothing and prints nothing.
  ASSERT_TRUE(copy(dest));
  EXPECT_EQ(out.text(), "");
}

TEST_F(CopyTest, RetirementRefusals) {
  fs::path dest = box.root / "runtime";
  Tree t = open();
  // The first case shows that a relative state directory does no harm while there is nothing to
  // archive. The failing mv prints spaces around its message to show that they are trimmed, and
  // the last one reports success without moving anything.
  struct Case {
    std::string name, state;
    bool git;
    std::string mv;  // a fake mv's script, or nothing for the real one
    std::string error;
  } cases[] = {
      {"no .git: nothing", "relative/state", false, "", ""},
      {"relative state", "relative/state", true, "", "checkout archive requires an absolute state directory"},
      {"empty state", "", true, "", "checkout archive requires an absolute state directory"},
      {"mv fails", state.string(), true, "#!/bin/sh\necho ' mv: denied '\nexit 1\n",
       "cannot archive installed checkout: exit status 1: mv: denied"},
      {"mv moves nothing", state.string(), true, "#!/bin/sh\nexit 0\n", "installed checkout was not archived"},
  };
  for (const auto& c : cases) {
    // Each case starts from an empty destination, so a `.git` left by the case before cannot
    // count.
    fs::remove_all(dest);
    fs::create_directories(dest);
    if (c.git) fs::create_directories(dest / ".git");
    testkit::ScopedEnv env;
    if (!c.mv.empty()) {
      testkit::write_file(box.bin / "mv", c.mv, fs::perms(0755));
      env.set("PATH", (box.bin.string() + ":/usr/bin:/bin").c_str());
    }
    base::proc::StringWriter said;
    auto done = RetireCheckout(t, Context{}, dest.string(), c.state, said);
    // Removed so that a later case without a script of its own cannot pick up this one.
    fs::remove(box.bin / "mv");
    if (c.error.empty()) {
      EXPECT_TRUE(done) << c.name << ": " << done.error().text;
    } else {
      ASSERT_FALSE(done) << c.name;
      EXPECT_EQ(done.error().text, c.error) << c.name;
    }
    EXPECT_EQ(said.text(), "") << c.name;
    // A refused retirement leaves `.git` where it was, and the case without one does not create
    // it.
    EXPECT_EQ(fs::exists(dest / ".git"), c.git) << c.name;
  }
}

class FilterInstalledTest : public CopyTest {
 protected:
  // Feeds the listing through a real descriptor, as FilterInstalled reads with read(2) and leaves
  // closing to its caller.
  std::expected<std::string, Error> filter(const std::string& listing) {
    fs::path file = box.root / "listing";
    testkit::write_file(file, listing);
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_GE(fd, 0);
    Tree t = open();
    auto got = FilterInstalled(t, fd);
    ::close(fd);
    return got;
  }
};

TEST_F(FilterInstalledTest, KeepsThePayloadLinesOfTheInstalledSide) {
  // In the third case two empty lines and a "d" with no path are skipped, and the last line gains
  // the line feed it lacked. In the last case a lone "d" is kept as a bare path, and the unknown
  // kind "x" is kept because only "d" is dropped.
  struct Case {
    std::string in, want;
  } cases[] = {
      {"d\tmodules\nf\tmodules/a.qml\n", "f\tmodules/a.qml\n"},
      {"", ""},
      {"\n\nd\t\nshell.qml", "shell.qml\n"},
      // Only assets/ paths are excluded on the installed side.
      {"f\tdocs/guide.md\nf\tassets/big/y.png\nassets/bigger\n", "f\tdocs/guide.md\nassets/bigger\n"},
      {"f\tmodules/.git/config\nl\tmodules/x.pyc\nl\tmodules/x.py\n", "l\tmodules/x.py\n"},
      {"d\nx\tmodules/b.js\n", "d\nx\tmodules/b.js\n"},
  };
  for (const auto& c : cases) {
    auto got = filter(c.in);
    ASSERT_TRUE(got) << testing::PrintToString(c.in) << ": " << got.error().text;
    EXPECT_EQ(*got, c.want) << testing::PrintToString(c.in);
  }
}

TEST_F(FilterInstalledTest, Refusals) {
  // Exactly the limit, so one more character is the shortest line that must fail. It is tried once
  // with a line feed and once at the end of the input, where no line feed ever comes.
  const std::string mib(1 << 20, 'a');
  struct Case {
    std::string in, error;
  } cases[] = {
      {"f\tmodules/a:b.qml\n", "invalid installed runtime path: \"modules/a:b.qml\""},
      {"f\tshell.qml\r\n", "invalid installed runtime path: \"shell.qml\\r\""},
      {"/etc/passwd\n", "invalid installed runtime path: \"/etc/passwd\""},
      {"f\tok\n" + mib + "a\nf\tok\n", "installed runtime listing: line longer than 1 MiB"},
      {mib + "a", "installed runtime listing: line longer than 1 MiB"},
  };
  for (const auto& c : cases) {
    auto got = filter(c.in);
    ASSERT_FALSE(got) << c.in.substr(0, 40);
    EXPECT_EQ(got.error().text, c.error);
  }
  // Two lines of exactly the limit pass, the second ended by the end of the input.
  auto longest = filter(mib + "\n" + mib);
  ASSERT_TRUE(longest) << longest.error().text;
  EXPECT_EQ(*longest, mib + "\n" + mib + "\n");
}

TEST_F(FilterInstalledTest, APolicyEditedWhileReadingFailsTheFilter) {
  Tree t = open();
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  // The write end is closed before the filter runs; otherwise its read would wait for more input
  // instead of seeing the end.
  ASSERT_EQ(::write(fds[1], "f\tshell.qml\n", 12), 12);
  ::close(fds[1]);
  // Edited after the tree was opened and before the filter runs. The listed line is valid, so the
  // failure can only come from the policy check at the end.
  testkit::write_file(src / "sdata/runtime-payload-dirs.txt", "modules\n");
  auto got = FilterInstalled(t, fds[0]);
  ::close(fds[0]);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().text, "runtime payload policy changed meanwhile: runtime-payload-dirs.txt");
}

TEST(ResolveMissing, ResolvesTheExistingPartAndKeepsTheRest) {
  testkit::Sandbox box;
  // The sandbox may itself lie behind a link, so the expected paths start from its resolved form.
  fs::path real = fs::canonical(box.root);
  fs::create_directories(real / "a/b");
  fs::create_symlink(real / "a", real / "l");
  struct Case {
    // An existing path through a link, two missing elements below one, a missing name directly
    // under the link, and the root, which resolves without climbing.
    fs::path in, want;
  } cases[] = {
      {real / "l/b", real / "a/b"},
      {real / "l/b/c/d", real / "a/b/c/d"},
      {real / "l/new", real / "a/new"},
      {"/", "/"},
  };
  for (const auto& c : cases) {
    auto got = resolveMissing(c.in.string());
    ASSERT_TRUE(got) << c.in << ": " << got.error().text;
    EXPECT_EQ(*got, c.want.string());
  }
  testkit::write_file(real / "file", "");
  auto through = resolveMissing((real / "file/x").string());
  ASSERT_FALSE(through);
  // The code must survive so that this is not taken for a missing file.
  EXPECT_EQ(through.error().code, ENOTDIR);
}

}  // namespace
}  // namespace nexil::payload
