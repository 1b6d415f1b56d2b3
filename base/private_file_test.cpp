/*
 * Runs open_private, narrow_private, make_private_folder and open_trusted_parent on real files in
 * a sandbox and compares both the answer and the mode left on disk. The fixture gives each test a
 * files folder with mode 0700 and an account database that says whether the user's group is
 * shared. Tests may rewrite that database midway, as the judgement of group bits depends on it.
 * Cases with a second owner need privileges and are skipped without them.
 */
#include "base/private_file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "tests/testkit/testkit.h"

namespace base {
namespace {

namespace fs = std::filesystem;

class PrivatePlaces : public testing::Test {
 protected:
  void SetUp() override {
    root_ = box_.root / "files";
    fs::create_directory(root_);
    // Set explicitly, because create_directory leaves the mode to the umask, and a group-writable
    // folder here would be refused on the way in the open_trusted_parent cases.
    fs::permissions(root_, fs::perms(0700));
    vars_.set("NEXIL_TEST_ACCOUNTS", testkit::accounts(box_.root / "accounts", false).c_str());
  }
  // Reads the name itself, so for a link this is the link's mode and not its target's.
  static unsigned mode(const fs::path& p) { return testkit::lstat_of(p).st_mode & 07777; }
  testkit::Sandbox box_;
  testkit::ScopedEnv vars_;
  fs::path root_;
};

TEST_F(PrivatePlaces, JudgedOnWhatWasOpenedThenNarrowed) {
  const fs::path own = root_ / "own", dir = root_ / "dir", at = root_ / "at";
  struct Case {
    std::string name;
    std::function<void()> make;
    PrivateKind kind;
    std::string why;  // empty: opened
    unsigned after;   // the mode of `at` (or what it leads to) afterwards
    Reach readable = Reach::Nobody;
  } cases[] = {
      {"file others can read", [&] { testkit::write_file(at, "k", fs::perms(0644)); }, PrivateKind::File, "", 0600,
       Reach::Others},
      {"file of the user's own group", [&] { testkit::write_file(at, "k", fs::perms(0660)); }, PrivateKind::File, "",
       0600},
      {"file of a shared group",
       [&] {
         // Rewrites the database in the place the environment variable already names, so the group
         // now counts as shared and its read bit in 0750 is reported as Reach::Group.
         testkit::accounts(box_.root / "accounts", true);
         testkit::write_file(at, "k", fs::perms(0750));
       },
       PrivateKind::File, "", 0700, Reach::Group},
      {"folder", [&] { fs::create_directory(at); fs::permissions(at, fs::perms(02770)); }, PrivateKind::Folder, "",
       0700},
      {"link to a file", [&] { fs::create_symlink(own, at); }, PrivateKind::File, "it is a symbolic link", 0644},
      {"link to a folder", [&] { fs::create_directory_symlink(dir, at); }, PrivateKind::Folder,
       "it is a symbolic link", 0755},
      {"folder for a file", [&] { fs::create_directory(at); fs::permissions(at, fs::perms(0755)); },
       PrivateKind::File, "it is not a regular file", 0755},
      {"FIFO", [&] { ASSERT_EQ(::mkfifo(at.c_str(), 0644), 0); fs::permissions(at, fs::perms(0644)); }, PrivateKind::File, "it is not a regular file",
       0644},
      {"file for a folder", [&] { testkit::write_file(at, "k", fs::perms(0644)); }, PrivateKind::Folder,
       "it is not a folder", 0644},
  };
  // The shared group case changes the accounts, so each round puts them back, along with the two
  // link targets and their modes.
  for (const Case& c : cases) {
    testkit::accounts(box_.root / "accounts", false);
    testkit::write_file(own, "k", fs::perms(0644));
    fs::create_directories(dir);
    fs::permissions(dir, fs::perms(0755));
    c.make();
    auto opened = open_private(AT_FDCWD, at.string(), c.kind);
    if (c.why.empty()) {
      ASSERT_TRUE(opened) << c.name << ": " << opened.error().why;
      EXPECT_EQ(opened->was_readable, c.readable) << c.name;
    } else {
      ASSERT_FALSE(opened) << c.name;
      // Judge, not Open, even for links and for a file where a folder was wanted, whose open call
      // itself fails: open_kind looks again and names the reason.
      EXPECT_EQ(opened.error().step, PrivateError::Step::Judge) << c.name;
      EXPECT_EQ(opened.error().why, c.why) << c.name;
    }
    // For a link the target is examined: 0644 or 0755 there shows that the refusal left it
    // untouched.
    EXPECT_EQ(fs::is_symlink(at) ? mode(fs::read_symlink(at)) : mode(at), c.after) << c.name;
    fs::remove_all(at);
  }
  auto missing = open_private(AT_FDCWD, (root_ / "missing").string(), PrivateKind::File);
  ASSERT_FALSE(missing);
  // Nothing at the name is a failed call and not a judgement, so the step is Open and the errno is
  // passed on.
  EXPECT_EQ(missing.error().step, PrivateError::Step::Open);
  EXPECT_EQ(missing.error().code, ENOENT);

  // Later: narrowed only when asked, on what was opened.
  fs::create_directory(at);
  fs::permissions(at, fs::perms(0755));
  // The slash at the end is taken off by open_kind; left on, it would make the kernel follow a
  // link at that name.
  auto later = open_private(AT_FDCWD, at.string() + "/", PrivateKind::Folder, Narrow::Later);
  ASSERT_TRUE(later);
  EXPECT_EQ(mode(at), 0755u);
  ASSERT_TRUE(narrow_private(*later));
  EXPECT_EQ(mode(at), 0700u);
}

TEST_F(PrivatePlaces, AnotherUsersFileIsNeitherChangedNorUsed) {
  constexpr unsigned kNobody = 65534;
  // Giving a file to another user takes privileges, so the test is skipped when needs_root returns
  // a reason.
  if (auto why = testkit::needs_root("a file that another user owns")) GTEST_SKIP() << *why;
  const fs::path at = root_ / "at";
  for (PrivateKind kind : {PrivateKind::File, PrivateKind::Folder}) {
    if (kind == PrivateKind::File) {
      testkit::write_file(at, "k", fs::perms(0644));
    } else {
      fs::create_directory(at);
      fs::permissions(at, fs::perms(0755));
    }
    testkit::hand_over(at, kNobody);
    // A privileged process could open and chmod this file, so the refusal has to come from the
    // owner check, which stands before the narrowing.
    auto opened = open_private(AT_FDCWD, at.string(), kind);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().why, "it belongs to another user");
    EXPECT_EQ(mode(at), kind == PrivateKind::File ? 0644u : 0755u);
    fs::remove_all(at);
  }
}

TEST_F(PrivatePlaces, AFolderForSecretsIsTheUsersAloneWhateverTheUmask) {
  // With nothing masked the modes given to mkdir reach the disk whole, so the parents must come
  // out as exactly 0755 and the folder as 0700.
  const mode_t old = ::umask(0);
  const fs::path made = root_ / "new/parents/secrets";
  auto fresh = make_private_folder(made.string());
  ASSERT_TRUE(fresh) << fresh.error().why;
  EXPECT_EQ(mode(made), 0700u);
  EXPECT_EQ(mode(root_ / "new/parents"), 0755u);
  ::umask(old);

  // The folder now exists, so mkdir changes nothing and the narrowing through the descriptor has
  // to bring 0777 down to 0700.
  fs::permissions(made, fs::perms(0777));
  ASSERT_TRUE(make_private_folder(made.string()));
  EXPECT_EQ(mode(made), 0700u);

  const fs::path elsewhere = root_ / "elsewhere", linked = root_ / "linked";
  fs::create_directory(elsewhere);
  fs::permissions(elsewhere, fs::perms(0755));
  fs::create_directory_symlink(elsewhere, linked);
  // By default a link at the last step is refused, even the user's own, and the folder behind it
  // keeps its 0755.
  auto link = make_private_folder(linked.string());
  ASSERT_FALSE(link);
  EXPECT_EQ(link.error().why, "it is a symbolic link");
  EXPECT_EQ(mode(elsewhere), 0755u);
  // A folder whose older name may be the user's own link to it.
  auto own = make_private_folder(linked.string(), FinalLink::Own);
  ASSERT_TRUE(own) << own.error().why;
  // The mode changes on the folder behind the link, while the link itself stays in place.
  EXPECT_EQ(mode(elsewhere), 0700u);
  EXPECT_TRUE(fs::is_symlink(linked));
}

TEST_F(PrivatePlaces, ATrustedParentIsReachedOnlyThroughFoldersNoOneElseCanChange) {
  const fs::path open = root_ / "open", sticky = root_ / "sticky", group = root_ / "group";
  for (const fs::path& p : {open, sticky, group}) fs::create_directory(p);
  fs::permissions(open, fs::perms(0777));
  fs::permissions(sticky, fs::perms(01777));
  fs::permissions(group, fs::perms(0775));
  fs::create_directory_symlink(open, root_ / "to-open");
  // The same 0775 folder passes or fails by the accounts alone. The walk reports the folder it
  // really reached: through to-open it names open and not the link, and "sticky/../open" arrives
  // there by stepping back out of sticky.
  struct Case {
    fs::path path;
    bool sharedGroup;
    fs::path refused;  // empty: trusted
    std::string why;
  } cases[] = {
      {sticky / "made/on/the/way/run", false, {}, ""},
      {group / "run", false, {}, ""},
      {group / "run", true, group, "its group can write to it"},
      {open / "run", false, open, "others can write to it"},
      {root_ / "to-open/x/run", false, open, "others can write to it"},
      {sticky / "../open/run", false, open, "others can write to it"},
  };
  for (const Case& c : cases) {
    // Must come before the call, as the group's write bit is judged from these files during the
    // walk.
    testkit::accounts(box_.root / "accounts", c.sharedGroup);
    auto parent = open_trusted_parent(c.path.string());
    if (c.refused.empty()) {
      ASSERT_TRUE(parent) << c.path << ": " << parent.error().folder << " " << parent.error().why;
      EXPECT_EQ(parent->name, "run");
      // Compares inodes, to show that the descriptor returned is the folder the path leads to,
      // including the four made on the way. The component "run" itself is not made.
      struct stat here {}, there {};
      ASSERT_EQ(::fstat(parent->fd.fd, &here), 0);
      ASSERT_EQ(::stat(c.path.parent_path().c_str(), &there), 0);
      EXPECT_EQ(here.st_ino, there.st_ino) << c.path;
      continue;
    }
    ASSERT_FALSE(parent) << c.path;
    EXPECT_EQ(parent.error().folder, c.refused.string()) << c.path;
    EXPECT_EQ(parent.error().why, c.why) << c.path;
  }
  // Made on the way for the user alone; nothing made below what was refused.
  for (fs::path p = sticky / "made/on/the/way"; p != sticky; p = p.parent_path()) EXPECT_EQ(mode(p) & 077, 0u) << p;
  // The walk stopped at open, before it came to the missing "x", so no mkdirat was tried in a
  // folder others can write to.
  EXPECT_FALSE(fs::exists(open / "x"));
}

TEST_F(PrivatePlaces, ATrustedParentIsNoOtherUsersFolderOrLink) {
  constexpr unsigned kNobody = 65534;
  if (auto why = testkit::needs_root("folders and links that another user owns")) GTEST_SKIP() << *why;
  const fs::path theirs = root_ / "theirs", sticky = root_ / "sticky";
  fs::create_directory(theirs);
  // Only its owner can write to a 0755 folder, yet it is refused, because that owner could swap
  // what lies below it.
  fs::permissions(theirs, fs::perms(0755));
  testkit::hand_over(theirs, kNobody);
  fs::create_directory(sticky);
  fs::permissions(sticky, fs::perms(01777));
  // The link leads to a folder of the user's own, so only the link's owner can be the reason for
  // refusing it. In a sticky folder anyone may place such a link, which is why the walk checks who
  // made it.
  fs::create_directory_symlink(root_, sticky / "planted");
  testkit::hand_over(sticky / "planted", kNobody);
  auto below = open_trusted_parent((theirs / "run").string());
  ASSERT_FALSE(below);
  EXPECT_EQ(below.error().folder, theirs.string());
  EXPECT_EQ(below.error().why, "it belongs to another user");
  auto linked = open_trusted_parent((sticky / "planted/run").string());
  ASSERT_FALSE(linked);
  // Names the link and not its target, since the walk stops before it reads where the link leads.
  EXPECT_EQ(linked.error().folder, (sticky / "planted").string());
  EXPECT_EQ(linked.error().why, "it is a link another user made");
}

}  // namespace
}  // namespace base
