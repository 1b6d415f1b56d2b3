/*
 * Exercises the snapshot-then-publish cycle for integration files on a real file system, inside
 * testkit sandboxes. A typical test takes an integrationSnapshot of a path, lets something happen
 * on disk, then calls unchanged() or publish() and compares the result, the exact error text and
 * what is left in the directory. publish answers true when it wrote, false when the wanted state
 * was there already, and an error when the path moved on since the snapshot. Tests that act in the
 * middle of a publication do so through a process-wide hook or a forked child, and skip themselves
 * when base::kTestHooks is off. The last tests cover asset lookup, path resolution, the lock file
 * and lexical path cleaning.
 */
#include "nexil/session/integration.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/hooks.h"
#include "base/path.h"
#include "base/xdg.h"
#include "tests/testkit/no_override.h"
#include "tests/testkit/testkit.h"

namespace nexil::session {
namespace {

namespace fs = std::filesystem;

// Names in `dir` that a publication left behind.
std::vector<std::string> temporaries(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) {
    std::string n = e.path().filename().string();
    // This prefix has to match the one publish gives its temporaries. If the two drift apart, the
    // checks for an empty result pass without proving anything.
    if (n.starts_with(".nexil-integration-")) out.push_back(n);
  }
  return out;
}

// Last modified an hour ago: what a run killed that long ago left.
void ageAnHour(const fs::path& p) {
  struct timespec times[2] {};
  ::clock_gettime(CLOCK_REALTIME, &times[0]);
  times[0].tv_sec -= 3600;
  // utimensat takes the access time first and the modification time second, so the aged value is
  // copied to both.
  times[1] = times[0];
  // A leftover may be a symbolic link with a missing target, as in the "elsewhere" cases below.
  // Without the no-follow flag the call would go to the target and fail. A failed ASSERT leaves
  // just this helper; the calling test runs on.
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << p;
}

// Removes the hook however a test ends.
struct Hook {
  // The hooks given here capture a test's locals by reference. A Hook therefore has to be declared
  // after those locals, so that it is destroyed, and the hook cleared, before they are.
  explicit Hook(std::function<void(const std::string&)> f) { detail::setPublishHook(std::move(f)); }
  ~Hook() { detail::setPublishHook({}); }
};

TEST(IntegrationSnapshot, ReadsFilesAndLinksAndRefusesTheRest) {
  testkit::Sandbox box;
  fs::path file = box.root / "file", link = box.root / "link", dir = box.root / "dir", fifo = box.root / "fifo";
  testkit::write_file(file, "one\ntwo\n");
  fs::create_symlink("missing/target", link);
  fs::create_directory(dir);
  // A plain open of a pipe for reading blocks until a writer comes. A snapshot that opened it that
  // way would hang here instead of failing.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);

  // Absence is a successful snapshot with no info. It keeps the path, so publish can later create
  // the file there.
  auto absent = integrationSnapshot((box.root / "absent").string());
  ASSERT_TRUE(absent) << absent.error().text;
  EXPECT_FALSE(absent->info);
  EXPECT_EQ(absent->path, (box.root / "absent").string());

  auto f = integrationSnapshot(file.string());
  ASSERT_TRUE(f) << f.error().text;
  ASSERT_TRUE(f->info);
  EXPECT_EQ(f->data, "one\ntwo\n");
  EXPECT_EQ(f->link, "");

  // The link's own text, never followed (its target does not even exist).
  auto l = integrationSnapshot(link.string());
  ASSERT_TRUE(l) << l.error().text;
  ASSERT_TRUE(l->info);
  EXPECT_TRUE(S_ISLNK(l->info->st_mode));
  EXPECT_EQ(l->link, "missing/target");
  EXPECT_EQ(l->data, "");

  // A directory and a pipe are refused with one wording, and the full path is part of it.
  for (const fs::path& p : {dir, fifo}) {
    auto r = integrationSnapshot(p.string());
    ASSERT_FALSE(r) << p;
    EXPECT_EQ(r.error().text, "not a regular file or link: " + p.string());
  }

  // A path below a regular file fails in lstat with ENOTDIR. That is reported as an error and not
  // taken for an absent file, since nothing could be created there.
  auto under = integrationSnapshot((file / "x").string());
  ASSERT_FALSE(under);
  EXPECT_EQ(under.error().code, ENOTDIR);
  EXPECT_EQ(under.error().text, "lstat " + (file / "x").string() + ": not a directory");
}

TEST(IntegrationSnapshot, SixteenMebibytesAndNotOneByteMore) {
  testkit::Sandbox box;
  fs::path p = box.root / "big";
  testkit::write_file(p, "");
  // Growing the file by resize sets its length without writing the bytes. The limit is inclusive:
  // exactly kIntegrationMaxBytes is read in full, and one byte more is refused.
  fs::resize_file(p, kIntegrationMaxBytes);
  auto fits = integrationSnapshot(p.string());
  ASSERT_TRUE(fits) << fits.error().text;
  EXPECT_EQ(fits->data.size(), kIntegrationMaxBytes);
  fs::resize_file(p, kIntegrationMaxBytes + 1);
  auto over = integrationSnapshot(p.string());
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().text, "integration file is too large: " + p.string());
}

TEST(IntegrationIdentity, SameBytesWithAnotherTimeOrModeAreAChange) {
  testkit::Sandbox box;
  fs::path p = box.root / "f";
  testkit::write_file(p, "same");
  auto snap = integrationSnapshot(p.string());
  ASSERT_TRUE(snap);
  EXPECT_TRUE(snap->unchanged());

  // UTIME_OMIT leaves the access time alone, so just the modification time moves, to 12345 s and
  // 678 ns. The bytes stay "same", which shows that unchanged() looks at more than content.
  struct timespec times[2] = {{0, UTIME_OMIT}, {12345, 678}};
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
  auto touched = snap->unchanged();
  ASSERT_FALSE(touched);
  EXPECT_EQ(touched.error().text, "integration file changed meanwhile: " + p.string());

  // The first snapshot is already stale after the touch, so a new one is needed to see the effect
  // of the mode change by itself.
  auto again = integrationSnapshot(p.string());
  ASSERT_TRUE(again);
  fs::permissions(p, fs::perms(0600));
  EXPECT_FALSE(again->unchanged());

  // Identity also covers absence: two absent states are equal, while absent against present is a
  // change in either direction.
  EXPECT_TRUE(integrationIdentity(std::nullopt, std::nullopt));
  EXPECT_FALSE(integrationIdentity(std::nullopt, again->info));
  EXPECT_FALSE(integrationIdentity(again->info, std::nullopt));

  // An absent path that stays absent is unchanged; one that appeared is not.
  auto none = integrationSnapshot((box.root / "none").string());
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->unchanged());
  testkit::write_file(box.root / "none", "");
  EXPECT_FALSE(none->unchanged());
}

TEST(IntegrationPublish, WritesExactPermissionBitsAndLeavesNoTemporary) {
  testkit::Sandbox box;
  fs::path dir = box.root / "a" / "b";
  // Neither "a" nor "b" exists yet. The snapshot still succeeds as absent, and publish has to make
  // both directories.
  fs::path p = dir / "new.conf";
  auto snap = integrationSnapshot(p.string());
  ASSERT_TRUE(snap);
  // A umask of 077 would strip the group and other bits from a mode handed to open or mkdir. The
  // 0775 expected below therefore shows that the file's mode does not depend on the umask.
  mode_t old = ::umask(077);
  auto made = snap->publish("body\n", "", 06775);
  ::umask(old);
  // The umask belongs to the whole process and a failing ASSERT returns at once, so the old value
  // is put back before the first check.
  ASSERT_TRUE(made) << made.error().text;
  EXPECT_TRUE(*made);
  EXPECT_EQ(testkit::read_file(p), "body\n");
  // 06775 asks for set-user-ID and set-group-ID (06000) on top of 0775. Masking with 07777 keeps
  // those bits visible, and the result 0775 shows that publish dropped them.
  EXPECT_EQ(testkit::lstat_of(p).st_mode & 07777, 0775u);
  EXPECT_TRUE(temporaries(dir).empty());
}

// A refusal names the directory the temporary was to be made in, not the
// temporary's name alone.
TEST(IntegrationPublish, ARefusedTemporaryIsNamedWithItsDirectory) {
  testkit::Sandbox box;
  const fs::path dir = box.root / "locked";
  fs::create_directories(dir);
  // Mode 0555 takes away the right to create entries, but stops just processes that cannot
  // override permissions; root would create the temporary regardless. That is why the attempt runs
  // under without_override.
  fs::permissions(dir, fs::perms(0555));
  const std::string prefix = "openat " + (dir / ".nexil-integration-").string();
  const int status = testkit::without_override([&] {
    auto snap = integrationSnapshot((dir / "new.conf").string());
    // The lambda's result becomes the status checked below: 2 for a failed snapshot, 1 for a wrong
    // outcome, 0 for the expected refusal.
    if (!snap) return 2;
    auto made = snap->publish("body\n", "", 0644);
    // The rest of the temporary's name is not known to the test, so the message is matched at its
    // start and its end, with the error code checked separately.
    const bool ok = !made && made.error().text.starts_with(prefix) &&
                    made.error().text.ends_with(": permission denied") && made.error().code == EACCES;
    if (!ok) std::fprintf(stderr, "%s\n", made ? "published" : made.error().text.c_str());
    return ok ? 0 : 1;
  });
  fs::permissions(dir, fs::perms(0755));
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(temporaries(dir).empty());
}

TEST(IntegrationPublish, WhatIsAlreadyThereIsNotRewritten) {
  testkit::Sandbox box;
  fs::path p = box.root / "f", l = box.root / "l";
  testkit::write_file(p, "keep", fs::perms(0640));
  fs::create_symlink("f", l);
  // Both states are recorded up front and compared through integrationIdentity afterwards. A
  // rewrite with equal bytes would still show, because its times differ.
  struct stat before = testkit::lstat_of(p), linkBefore = testkit::lstat_of(l);

  auto snap = integrationSnapshot(p.string());
  ASSERT_TRUE(snap);
  auto same = snap->publish("keep", "", 0640);
  ASSERT_TRUE(same) << same.error().text;
  EXPECT_FALSE(*same);
  auto ls = integrationSnapshot(l.string());
  ASSERT_TRUE(ls);
  // With a link target given, the data and the mode play no part: "ignored" and 0644 do not match
  // the existing link, yet the answer is still that nothing had to be written.
  auto sameLink = ls->publish("ignored", "f", 0644);
  ASSERT_TRUE(sameLink) << sameLink.error().text;
  EXPECT_FALSE(*sameLink);
  EXPECT_TRUE(integrationIdentity(before, testkit::lstat_of(p)));
  EXPECT_TRUE(integrationIdentity(linkBefore, testkit::lstat_of(l)));

  // Only the mode differs: that is a change.
  auto mode = snap->publish("keep", "", 0600);
  ASSERT_TRUE(mode) << mode.error().text;
  EXPECT_TRUE(*mode);
  EXPECT_EQ(testkit::lstat_of(p).st_mode & 0777, 0600u);

  // Nothing to write yet the file moved on since the snapshot: said so.
  testkit::write_file(p, "keep", fs::perms(0600));
  auto fresh = integrationSnapshot(p.string());
  ASSERT_TRUE(fresh);
  // The snapshot holds "keep" with mode 0600, which is exactly what is asked for next. Comparing
  // with the snapshot alone would answer "nothing to do", so publish has to look at the disk again
  // even then.
  testkit::write_file(p, "user");
  auto stale = fresh->publish("keep", "", 0600);
  ASSERT_FALSE(stale);
  EXPECT_EQ(stale.error().text, "integration file changed meanwhile: " + p.string());
}

TEST(IntegrationPublish, ReplacesALinkItselfNeverItsTarget) {
  testkit::Sandbox box;
  fs::path target = box.root / "dotfiles" / "profile", l = box.root / "profile";
  testkit::write_file(target, "user's\n");
  fs::create_symlink(target, l);

  auto snap = integrationSnapshot(l.string());
  ASSERT_TRUE(snap);
  // No link target is given, so a regular file takes the link's place. Writing through the link
  // would have changed the user's own file in dotfiles.
  auto file = snap->publish("mine\n", "", 0644);
  ASSERT_TRUE(file) << file.error().text;
  EXPECT_TRUE(*file);
  EXPECT_FALSE(fs::is_symlink(l));
  EXPECT_EQ(testkit::read_file(l), "mine\n");
  EXPECT_EQ(testkit::read_file(target), "user's\n");

  auto again = integrationSnapshot(l.string());
  ASSERT_TRUE(again);
  // The opposite direction: a regular file gives way to a link. The target "elsewhere" does not
  // exist and need not.
  auto link = again->publish("", "elsewhere", 0644);
  ASSERT_TRUE(link) << link.error().text;
  EXPECT_TRUE(*link);
  EXPECT_EQ(fs::read_symlink(l), "elsewhere");

  // A link can also be created where nothing was. Its target text is stored as given, relative
  // here.
  auto fresh = integrationSnapshot((box.root / "new-link").string());
  ASSERT_TRUE(fresh);
  auto created = fresh->publish("", "dotfiles/profile", 0644);
  ASSERT_TRUE(created) << created.error().text;
  EXPECT_EQ(fs::read_symlink(box.root / "new-link"), "dotfiles/profile");
  EXPECT_TRUE(temporaries(box.root).empty());
}

// What another writer does between the snapshot and the rename: the
// publication refuses, leaves that writer's file and cleans up after itself.
TEST(IntegrationPublish, AChangeMeanwhileKeepsTheOtherWritersFile) {
  if (!base::kTestHooks) GTEST_SKIP() << "built without the test hooks";
  testkit::Sandbox box;
  fs::path edited = box.root / "edited", appeared = box.root / "appeared";
  testkit::write_file(edited, "old\n");

  struct Case {
    fs::path path;
    std::string other;
  };
  // The two cases need different protection: "edited" exists at the snapshot and would be
  // replaced, while "appeared" is absent then and must not be overwritten once somebody else has
  // created it.
  for (const Case& c : {Case{edited, "the user's edit\n"}, Case{appeared, "created meanwhile\n"}}) {
    auto snap = integrationSnapshot(c.path.string());
    ASSERT_TRUE(snap);
    // Runs inside publish, after the snapshot was taken and while the temporary exists, so it
    // plays the part of a second writer at the last moment.
    Hook hook([&](const std::string& path) {
      EXPECT_EQ(path, c.path.string());
      testkit::write_file(c.path, c.other);
    });
    auto r = snap->publish("ours\n", "", 0644);
    ASSERT_FALSE(r) << c.path;
    EXPECT_EQ(r.error().text, "integration file changed meanwhile: " + c.path.string());
    EXPECT_EQ(testkit::read_file(c.path), c.other);
  }
  EXPECT_TRUE(temporaries(box.root).empty());
}

TEST(IntegrationPublish, ADirectoryMovedAsideIsNotWrittenInto) {
  if (!base::kTestHooks) GTEST_SKIP() << "built without the test hooks";
  testkit::Sandbox box;
  fs::path dir = box.root / "conf", p = dir / "f";
  testkit::write_file(p, "old\n");
  auto snap = integrationSnapshot(p.string());
  ASSERT_TRUE(snap);
  // Afterwards the same path leads to another directory, while the one the publication started in
  // lives on as "aside".
  Hook hook([&](const std::string&) {
    fs::rename(dir, box.root / "aside");
    fs::create_directory(dir);
    testkit::write_file(p, "theirs\n");
  });
  auto r = snap->publish("new\n", "", 0644);
  ASSERT_FALSE(r);
  // The file differs from the snapshot as well, but the directory is what the error names.
  EXPECT_EQ(r.error().text, "integration directory changed: " + dir.string());
  EXPECT_EQ(testkit::read_file(p), "theirs\n");
  EXPECT_EQ(testkit::read_file(box.root / "aside" / "f"), "old\n");
  // The temporary was made in the original directory and moved along with it. Clean-up by path
  // name would search the new "conf" and leave it behind here, so both places are checked.
  EXPECT_TRUE(temporaries(box.root / "aside").empty());
  EXPECT_TRUE(temporaries(dir).empty());
}

// A publication killed at a fault point, and the next one into the same
// directory: it takes away what the killed one left and ends as if that
// one had not run.
TEST(IntegrationPublish, TheNextPublicationSweepsWhatAKilledOneLeft) {
  if (!base::kTestHooks) GTEST_SKIP() << "built without the test hooks";
  struct Case {
    std::string name;
    bool existed;          // a file "old\n" was there before
    std::string link;      // published as a link to this; a file "new\n" when empty
    std::string point;     // where the first run dies
    bool placed;           // the first run's file or link already has the name
  } cases[] = {
      {"a file replaced, killed before its rename", true, "", "integration_temporary", false},
      {"a new file, killed before it is linked", false, "", "integration_temporary", false},
      {"a new file, killed once it is linked", false, "", "integration_placed", true},
      {"a link replacing a file, killed before its rename", true, "elsewhere", "integration_temporary", false},
      {"a new link, killed once it is linked", false, "elsewhere", "integration_placed", true},
  };
  testkit::Sandbox box;
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A numbered directory for each case keeps one case's leftovers out of the sweep and the
    // counts of the next.
    const fs::path dir = box.root / std::to_string(++n), p = dir / "f";
    fs::create_directories(dir);
    if (c.existed) testkit::write_file(p, "old\n");
    // Takes a fresh snapshot on each call, since it runs once in the child and once in the parent,
    // with the disk changed in between.
    auto publish = [&] {
      auto snap = integrationSnapshot(p.string());
      // The return type is spelled out because a lambda with several returns needs them all to
      // have one type, and publish's result sets it.
      if (!snap) return std::expected<bool, IntegrationError>(std::unexpected(snap.error()));
      return snap->publish(c.link.empty() ? "new\n" : "", c.link, 0644);
    };
    // Tells whether the name shows the published state or, for false, the old file. The link test
    // comes along because reading a file follows links and could not tell the two apart.
    auto shows = [&](bool published) {
      if (!published) return c.existed && testkit::read_file(p) == "old\n";
      if (!c.link.empty()) return fs::is_symlink(p) && fs::read_symlink(p) == c.link;
      return !fs::is_symlink(p) && testkit::read_file(p) == "new\n";
    };

    // Empties the stdio buffers before the fork, so the child holds no copy of pending output that
    // could be written twice.
    std::fflush(nullptr);
    // The fault variable is set in the child alone, so the parent's later publish runs to its end.
    // If the fault point does not fire, the child exits with 0 and the SIGKILL check below fails
    // the test.
    pid_t pid = ::fork();
    if (pid == 0) {
      ::setenv("NEXIL_TEST_FAULT", (c.point + ":1").c_str(), 1);
      (void)publish();
      ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    auto left = temporaries(dir);
    // The placed cases leave one temporary too: the final name was added beside it, and the kill
    // came before it was removed.
    ASSERT_EQ(left.size(), 1u);
    // Three outcomes: the new state if it was already placed, the old file if there was one,
    // otherwise nothing at all. symlink_status is used so that a dangling link would count as
    // present.
    EXPECT_TRUE(c.placed ? shows(true) : c.existed ? shows(false) : !fs::exists(fs::symlink_status(p)));
    // A sweep goes by age, so the leftover is made an hour old instead of making the test wait.
    ageAnHour(dir / left[0]);

    auto second = publish();
    ASSERT_TRUE(second) << second.error().text;
    // If the killed run had already placed its result, the second finds it in place and answers
    // false, as in the third case. It still has to sweep the leftover, which the last check
    // confirms.
    EXPECT_EQ(*second, !c.placed);
    EXPECT_TRUE(shows(true));
    EXPECT_TRUE(temporaries(dir).empty());
  }
}

// A builder slower than any age a sweep waits for still holds its
// temporary: another publication into the directory meanwhile leaves it.
TEST(IntegrationPublish, ATemporaryStillBeingWrittenIsNeverSwept) {
  if (!base::kTestHooks) GTEST_SKIP() << "built without the test hooks";
  testkit::Sandbox box;
  const fs::path slow = box.root / "slow", other = box.root / "other";
  testkit::write_file(slow, "old\n");
  // The nested publish below calls the same process-wide hook again. The path test and this flag
  // keep that call from starting another round.
  bool inside = false;
  Hook hook([&](const std::string& path) {
    if (path != slow.string() || inside) return;
    inside = true;
    auto left = temporaries(box.root);
    ASSERT_EQ(left.size(), 1u);
    // The previous test has a leftover of this age swept. Here its writer is still at work, so age
    // alone must not decide.
    ageAnHour(box.root / left[0]);
    auto snap = integrationSnapshot(other.string());
    ASSERT_TRUE(snap);
    auto r = snap->publish("other\n", "", 0644);
    ASSERT_TRUE(r) << r.error().text;
    // Equal lists mean two things: the slow writer's temporary survived, and the nested
    // publication removed its own.
    EXPECT_EQ(temporaries(box.root), left);
  });
  auto snap = integrationSnapshot(slow.string());
  ASSERT_TRUE(snap);
  auto r = snap->publish("new\n", "", 0644);
  ASSERT_TRUE(r) << r.error().text;
  // Without this check the test would also pass if the hook had never run.
  EXPECT_TRUE(inside);
  EXPECT_EQ(testkit::read_file(slow), "new\n");
  EXPECT_EQ(testkit::read_file(other), "other\n");
  EXPECT_TRUE(temporaries(box.root).empty());
}

TEST(IntegrationAsset, StaysInsideItsRoot) {
  testkit::Sandbox box;
  fs::path root = box.root / "payload";
  testkit::write_file(root / "assets" / "icons" / "nexil.svg", "<svg/>");
  testkit::write_file(box.root / "outside", "secret");
  fs::create_symlink("../outside", root / "assets" / "escape");
  // This link stays inside the root and is still refused below, with the same error as "escape":
  // where a link leads makes no difference.
  fs::create_symlink("icons/nexil.svg", root / "assets" / "alias");
  fs::create_directory(root / "assets" / "dir");
  ASSERT_EQ(::mkfifo((root / "fifo").c_str(), 0600), 0);

  auto ok = integrationAsset(root.string(), "assets/icons/nexil.svg");
  ASSERT_TRUE(ok) << ok.error().text;
  EXPECT_EQ(ok->path, (root / "assets/icons/nexil.svg").string());
  EXPECT_EQ(ok->data, "<svg/>");

  // Unlike a snapshot, an asset that is absent is an error, and ENOENT lets the caller recognise
  // it.
  auto absent = integrationAsset(root.string(), "assets/none.svg");
  ASSERT_FALSE(absent);
  EXPECT_EQ(absent.error().code, ENOENT);

  struct Refusal {
    std::string name;
    std::string text;
  };
  for (const Refusal& c : {
           // The depth below the root decides, not the mere presence of "..". In
           // "assets/../../outside" the first ".." returns to the root and the second would leave
           // it.
           Refusal{"../outside", "openat ../outside: path escapes from parent"},
           Refusal{"assets/../../outside", "openat assets/../../outside: path escapes from parent"},
           Refusal{"assets/escape", "openat assets/escape: too many levels of symbolic links"},
           Refusal{"assets/alias", "openat assets/alias: too many levels of symbolic links"},
           Refusal{"assets/dir", "not a regular installed asset: assets/dir"},
           Refusal{"fifo", "not a regular installed asset: fifo"},
       }) {
    auto r = integrationAsset(root.string(), c.name);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().text, c.text);
  }
}

TEST(IntegrationPath, OnlyACleanAbsolutePath) {
  struct Case {
    std::vector<std::string> env;
    std::string want;  // empty: refused
  };
  const std::string refusal = "expected an absolute XDG_DATA_HOME path";
  for (const Case& c : {
           // A relative XDG_DATA_HOME falls back to the default below HOME, while a line break,
           // carriage return or NUL in it is refused outright. "//data/./x/../y/" loses the
           // doubled slash, the ".", the "x/.." pair and the last slash, which leaves "/data/y".
           // The explicit length 20 is 14 for the name with "=", 3 for "/da", 1 for the NUL and 2
           // for "ta"; without it the string would end at the NUL.
           Case{{"HOME=/home/u"}, "/home/u/.local/share"},
           Case{{"HOME=/home/u/", "XDG_DATA_HOME="}, "/home/u/.local/share"},
           Case{{"HOME=/home/u", "XDG_DATA_HOME=//data/./x/../y/"}, "/data/y"},
           Case{{"HOME=/home/u", "XDG_DATA_HOME=relative/share"}, "/home/u/.local/share"},
           Case{{"HOME=/home/u", "XDG_DATA_HOME=/data\nx"}, ""},
           Case{{"HOME=/home/u", "XDG_DATA_HOME=/data\rx"}, ""},
           Case{{"HOME=/home/u", std::string("XDG_DATA_HOME=/da\0ta", 20)}, ""},
       }) {
    auto got = integrationPath(NewEnv(c.env), "XDG_DATA_HOME", ".local/share");
    if (c.want.empty()) {
      ASSERT_FALSE(got) << c.env.size();
      EXPECT_EQ(got.error(), refusal);
    } else {
      ASSERT_TRUE(got) << got.error();
      EXPECT_EQ(*got, c.want);
    }
  }
  // A relative or missing HOME is no home: the password database's home
  // stands in, and without one the word stops.
  testkit::ScopedEnv standIn;
  for (const std::vector<std::string>& env : {std::vector<std::string>{"HOME=relative"}, std::vector<std::string>{}}) {
    standIn.set("NEXIL_TEST_PASSWORD_HOME", "/pw/");
    auto got = integrationPath(NewEnv(env), "XDG_DATA_HOME", ".local/share");
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(*got, "/pw/.local/share");
    standIn.set("NEXIL_TEST_PASSWORD_HOME", "");
    // This failure is thrown, not returned in the expected, so a caller has to be ready for both.
    EXPECT_THROW((void)integrationPath(NewEnv(env), "XDG_DATA_HOME", ".local/share"), base::NoHome);
  }
}

TEST(IntegrationLock, MakesItsFileAndRefusesLinksAndPipes) {
  testkit::Sandbox box;
  fs::path lock = box.root / "state" / "nexil" / "fonts.lock";
  {
    // The missing parent directories are made as well, with mode 0755, while the lock file itself
    // gets 0600. The block ends the hold before the lock is taken again below.
    auto held = integrationLock(std::nullopt, lock.string());
    ASSERT_TRUE(held) << held.error().text;
    EXPECT_EQ(testkit::lstat_of(lock.parent_path()).st_mode & 07777, 0755u);
    struct stat st = testkit::lstat_of(lock);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 07777, 0600u);
  }
  // Closed, the file stays and can be taken again.
  EXPECT_TRUE(fs::exists(lock));
  EXPECT_TRUE(integrationLock(std::nullopt, lock.string()));

  // A link is not followed: its target is neither locked nor created.
  fs::path link = box.root / "link.lock", target = box.root / "target";
  fs::create_symlink(target, link);
  // Opening a dangling link with creation allowed would make its target, so the absent target
  // afterwards proves that the link was not followed.
  auto linked = integrationLock(std::nullopt, link.string());
  ASSERT_FALSE(linked);
  EXPECT_EQ(linked.error().code, ELOOP);
  EXPECT_FALSE(fs::exists(target));

  // A pipe is opened without blocking, then refused.
  fs::path fifo = box.root / "fifo.lock";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  auto piped = integrationLock(std::nullopt, fifo.string());
  ASSERT_FALSE(piped);
  EXPECT_EQ(piped.error().text, "not a regular integration lock: " + fifo.string());
  // No system call failed in this refusal, so the code stays 0 and the text alone says why.
  EXPECT_EQ(piped.error().code, 0);
}

TEST(IntegrationLock, WaitsInStepsUntilReleasedOrDeadline) {
  if (!base::kTestHooks) GTEST_SKIP() << "needs the test clock";
  testkit::Sandbox box;
  testkit::ScopedEnv env;
  fs::path log = box.root / "sleeps";
  env.set("NEXIL_TEST_CLOCK", "1767225600");
  // The length of each wait goes to this file as one line of milliseconds, so the steps can be
  // compared exactly instead of being timed.
  env.set("NEXIL_TEST_SLEEP_LOG", log.c_str());
  fs::path lock = box.root / "bundled-fonts.lock";

  // Has to stay in scope until the explicit close below, since it is what keeps the second attempt
  // waiting.
  auto first = integrationLock(std::nullopt, lock.string());
  ASSERT_TRUE(first) << first.error().text;
  // flock belongs to the open file, so a second open in this process is
  // kept out like another process would be.
  auto late = integrationLock(base::clock::monotonic() + std::chrono::milliseconds(70), lock.string());
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().text, "another process held " + lock.string() + " past the 70 ms wait; try again");
  EXPECT_EQ(late.error().code, ETIMEDOUT);
  // Every wait is the 20 ms step, the last one cut to what was left.
  EXPECT_EQ(testkit::read_file(log), "20\n20\n20\n10\n");

  first->close();
  // The old log is removed so that its absence afterwards shows a free lock is taken without a
  // single wait.
  fs::remove(log);
  auto next = integrationLock(base::clock::monotonic() + std::chrono::milliseconds(70), lock.string());
  ASSERT_TRUE(next) << next.error().text;
  EXPECT_FALSE(fs::exists(log));
}

TEST(CleanPath, ShortestLexicalForm) {
  // The work is on the text alone; no path here has to exist. In "a/../.." the first ".." cancels
  // "a" and the second has nothing left to cancel, so ".." remains. Above the root there is
  // nothing, so "/../a" becomes "/a".
  for (auto [in, want] : std::vector<std::pair<std::string, std::string>>{
           {"", "."},
           {"/", "/"},
           {"//a//b/", "/a/b"},
           {"/a/./b/../c", "/a/c"},
           {"/../a", "/a"},
           {"a/../..", ".."},
           {"../../x/./y", "../../x/y"},
           {"a/b/../../", "."},
       }) {
    EXPECT_EQ(cleanPath(in), want) << in;
  }
}

}  // namespace
}  // namespace nexil::session
