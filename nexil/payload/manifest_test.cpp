/*
 * Runs manifest building, reading and publication against a small payload that the fixture writes
 * into a sandbox directory for each test. Digests are compared with those of the sha256sum
 * program, and files are judged by inode, mode, link count and text. Races are staged inside the
 * check callback, which publishManifest calls when its temporary is complete but not yet placed.
 * Killed writers are forked children that die at a named fault point. Tests that depend on the
 * fixed clock or on fault points are skipped in builds without the test hooks.
 */
#include "nexil/payload/manifest.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/hooks.h"
#include "base/proc.h"
#include "tests/testkit/testkit.h"

namespace nexil::payload {
namespace {

namespace fs = std::filesystem;

const char* kRules =
    R"({"excludedNames":[".git"],"excludedNamePrefixes":[],"excludedNameSuffixes":[],)"
    R"("excludedPaths":[],"excludedDirectorySuffixes":{}})";

// The three files under sdata steer the scan, and none of them shows up in the expected bodies.
// x.js is a link to y.js, which lets the tests see that a link gets a line of its own with its
// target's digest. `rootFiles` can leave out shell.qml while the file is still written.
void writePayload(const fs::path& dir, const std::string& rootFiles = "shell.qml\nqmldir\n") {
  fs::create_directories(dir / "sdata");
  fs::create_directories(dir / "modules");
  testkit::write_file(dir / "sdata" / "runtime-exclusions.json", kRules);
  testkit::write_file(dir / "sdata" / "runtime-root-files.txt", rootFiles);
  testkit::write_file(dir / "sdata" / "runtime-payload-dirs.txt", "modules\n");
  testkit::write_file(dir / "shell.qml", "import QtQuick\nShellRoot {}\n");
  testkit::write_file(dir / "qmldir", "module nexil\n");
  testkit::write_file(dir / "modules" / "y.js", "function y() { return 1 }\n");
  fs::create_symlink("y.js", dir / "modules" / "x.js");
}

// An outside program gives the expected digest, so the code under test is not measured against
// itself. Its output starts with 64 hex digits, followed by the file name, which is cut off.
std::string sha256sum(const fs::path& file) {
  base::proc::Result r = base::proc::Run({.path = "/usr/bin/sha256sum",
                                          .argv = {"sha256sum", file.string()},
                                          .in = base::proc::Input::Null,
                                          .timeout = std::chrono::seconds(30)});
  EXPECT_TRUE(r.exited && r.code == 0) << "sha256sum: " << r.error << r.err;
  return r.out.substr(0, 64);
}

// The process's TZ for the length of a test.
class LocalZone {
 public:
  explicit LocalZone(const char* tz) {
    // Copied into a string before setenv, since the pointer from getenv need not survive a change
    // of the variable.
    if (const char* old = std::getenv("TZ")) saved_ = old;
    ::setenv("TZ", tz, 1);
    ::tzset();
  }
  // A TZ that was not set before is removed again instead of being left with some value. tzset
  // then makes the C library take up the restored zone.
  ~LocalZone() {
    if (saved_) {
      ::setenv("TZ", saved_->c_str(), 1);
    } else {
      ::unsetenv("TZ");
    }
    ::tzset();
  }

 private:
  std::optional<std::string> saved_;
};

class ManifestTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = box.root / "runtime";
    writePayload(dir);
  }
  // Runs even when an ASSERT has left the test early, so a forced resolution or a fixed clock does
  // not leak into the next test.
  void TearDown() override {
    resetResolution();
    ::unsetenv("NEXIL_TEST_CLOCK");
  }

  std::string manifestText() { return testkit::read_file(dir / ".nexil-manifest"); }
  // Names beside the manifest that a publication may leave behind.
  std::vector<std::string> leftovers() {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) {
      std::string n = e.path().filename().string();
      // The dot at the end keeps the manifest itself out of the list.
      if (n.starts_with(".nexil-manifest.")) out.push_back(n);
    }
    return out;
  }
  struct stat statOf(const fs::path& p) {
    // lstat, so that a link is described itself and not its target.
    struct stat st {};
    EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
    return st;
  }

  testkit::Sandbox box;
  fs::path dir;
};

TEST_F(ManifestTest, BodyDigestsCodeFilesAsSha256sumDoes) {
  // Both ways of resolving paths have to yield the same body, so the whole comparison runs once
  // under each.
  for (Resolution form : {Resolution::Beneath, Resolution::Walk}) {
    forceResolution(form);
    auto t = Tree::Open(dir.string());
    ASSERT_TRUE(t) << t.error().text;
    auto body = Manifest(*t, Context{}, {});
    ASSERT_TRUE(body) << body.error().text;
    const std::string y = sha256sum(dir / "modules" / "y.js");
    // Both modules lines carry the digest of y.js, because x.js leads there. qmldir is not a code
    // file and ends at its colon. The lines stand in byte order of their paths.
    EXPECT_EQ(*body, "modules/x.js:" + y + "\nmodules/y.js:" + y + "\nqmldir:\nshell.qml:" +
                         sha256sum(dir / "shell.qml") + "\n");
    EXPECT_TRUE(t->Close());
  }

  // A code name that leads to a directory has no digest; directories no
  // line at all.
  fs::create_directories(dir / "modules" / "sub");
  // The name looks like code but the target is a directory, so the stat in manifest() finds no
  // regular file and nothing is hashed.
  fs::create_symlink("sub", dir / "modules" / "dir.qml");
  auto t = Tree::Open(dir.string());
  ASSERT_TRUE(t);
  auto body = Manifest(*t, Context{}, {});
  ASSERT_TRUE(body) << body.error().text;
  EXPECT_TRUE(body->starts_with("modules/dir.qml:\nmodules/x.js:")) << *body;
  EXPECT_EQ(body->find("modules/sub"), std::string::npos);
}

TEST_F(ManifestTest, GeneratedLineCarriesTheLocalOffset) {
  if (!base::kTestHooks) GTEST_SKIP() << "built without NEXIL_TEST_HOOKS";
  struct Case {
    const char* tz;
    std::string generated;
  };
  // 2025-03-14T08:26:53Z; POSIX zones count west of Greenwich positive.
  const Case cases[] = {
      {"UTC0", "2025-03-14T08:26:53Z"},
      {"CET-1", "2025-03-14T09:26:53+01:00"},
      {"NST+3:30", "2025-03-14T04:56:53-03:30"},
      {"IST-5:30", "2025-03-14T13:56:53+05:30"},
  };
  ::setenv("NEXIL_TEST_CLOCK", "1741940813.75", 1);
  auto root = Root::Open(dir.string());
  ASSERT_TRUE(root);
  // The fixed clock stands at 08:26:53 UTC plus three quarters of a second. For "NST+3:30" three
  // and a half hours come off, which gives 04:56:53-03:30; for "IST-5:30" five and a half are
  // added, which gives 13:56:53+05:30.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tz);
    LocalZone zone(c.tz);
    // Publication below does not replace, so a manifest left by the previous case would make this
    // one fail with EEXIST.
    fs::remove(dir / ".nexil-manifest");
    ASSERT_TRUE(publishManifest(*root, kManifestName, "abc1234", "a:\n", false, [] { return std::expected<void, Error>{}; }));
    // Comparing the entire text also shows that the fraction of a second is dropped.
    EXPECT_EQ(manifestText(), "# nexil-manifest v2\n# generated: " + c.generated + "\n# commit: abc1234\na:\n");
  }
}

// Takes one manifest through creation, refusal, an unchanged repeat and a replacement. The inode
// number tells whether a new file was put in place.
TEST_F(ManifestTest, PublishesOnlyWhatChanged) {
  auto root = Root::Open(dir.string());
  ASSERT_TRUE(root);
  auto ok = [] { return std::expected<void, Error>{}; };
  const std::string body = "qmldir:\nshell.qml:" + std::string(64, 'a') + "\n";

  // The creation mask does not decide the mode.
  mode_t mask = ::umask(077);
  auto first = publishManifest(*root, kManifestName, "abc1234", body, false, ok);
  ::umask(mask);
  ASSERT_TRUE(first) << first.error().text;
  const std::string text = manifestText();
  auto lines = testkit::split_lines(text);
  // Three header lines and two body lines.
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines[0], "# nexil-manifest v2");
  EXPECT_TRUE(lines[1].starts_with("# generated: 20")) << lines[1];
  EXPECT_EQ(lines[2], "# commit: abc1234");
  // "# commit: abc1234" and its line feed are 18 bytes, so the rest of the text must be exactly
  // the body.
  EXPECT_EQ(text.substr(text.find("# commit: abc1234\n") + 18), body);
  struct stat st = statOf(dir / ".nexil-manifest");
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  // Creation goes through a hard link; a count of one shows that the temporary name was removed
  // afterwards.
  EXPECT_EQ(st.st_nlink, 1u);
  EXPECT_TRUE(leftovers().empty());

  // Not to be replaced: the file-exists error.
  auto again = publishManifest(*root, kManifestName, "abc1234", body, false, ok);
  // Refused although commit and body are the same: with `replace` false, the existing file is
  // enough.
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().code, EEXIST);
  EXPECT_EQ(again.error().text, "open .nexil-manifest: file exists");

  // The same commit and body: nothing written, the generated line kept,
  // though the last check still runs.
  ::sleep(1);
  int checks = 0;
  auto counted = [&] {
    ++checks;
    return std::expected<void, Error>{};
  };
  ASSERT_TRUE(publishManifest(*root, kManifestName, "abc1234", body, true, counted));
  EXPECT_EQ(checks, 1);
  // More than a second has passed, so a rewritten manifest would show a later generated time here.
  EXPECT_EQ(manifestText(), text);
  struct stat kept = statOf(dir / ".nexil-manifest");
  EXPECT_EQ(kept.st_ino, st.st_ino);
  EXPECT_EQ(kept.st_mtim.tv_nsec, st.st_mtim.tv_nsec);
  // There is nothing to write in this call, yet an error from the check must still reach the
  // caller.
  auto refused = publishManifest(*root, kManifestName, "abc1234", body, true,
                                 [] { return std::expected<void, Error>(std::unexpected(Error{"stale", 0})); });
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text, "stale");

  // Another commit replaces it by rename, keeping its mode.
  fs::permissions(dir / ".nexil-manifest", fs::perms(0600));
  // 0600 differs from the 0644 of a new manifest, so the mode tested below can only have come from
  // the old file.
  ASSERT_TRUE(publishManifest(*root, kManifestName, "def5678", body, true, ok));
  struct stat replaced = statOf(dir / ".nexil-manifest");
  // The old file still exists while the temporary is created, so the two cannot share an inode
  // number.
  EXPECT_NE(replaced.st_ino, st.st_ino);
  EXPECT_EQ(replaced.st_mode & 07777, 0600u);
  EXPECT_TRUE(manifestText().ends_with("# commit: def5678\n" + body));
  EXPECT_TRUE(leftovers().empty());
}

// Each case publishes with `replace` true, so a manifest that is already there is not by itself
// the reason for the failure.
TEST_F(ManifestTest, PublicationFailuresLeaveTheManifestAlone) {
  auto root = Root::Open(dir.string());
  ASSERT_TRUE(root);
  struct Case {
    const char* name;
    bool existing;  // a manifest "old\n" is there before
    std::string commit;
    // Called between the completed temporary and the second reading of the manifest. A commit that
    // is refused fails earlier, and this is then not reached.
    std::function<void()> meanwhile;  // run as the last check
    std::string error;
    const char* after;  // what stands there afterwards: nullptr for nothing
    bool checkFails = false;
  };
  const fs::path m = dir / ".nexil-manifest";
  // A marker that is recognised by its address in the comparison below; the text is there for the
  // reader.
  const char* kLink = "-> qmldir";
  const Case cases[] = {
      {"a commit with a line feed", true, "abc\n1234", [] {}, "invalid installed runtime commit", "old\n"},
      {"a commit with a carriage return", false, "abc\r", [] {}, "invalid installed runtime commit", nullptr},
      {"a commit with NUL", false, std::string("a\0b", 3), [] {}, "invalid installed runtime commit", nullptr},
      {"the check refuses", true, "abc1234", [] {}, "refused", "old\n", true},
      {"the check refuses with none there", false, "abc1234", [] {}, "refused", nullptr, true},
      {"one appeared meanwhile", false, "abc1234", [&] { testkit::write_file(m, "theirs\n"); },
       "installed manifest changed meanwhile", "theirs\n"},
      {"it was removed meanwhile", true, "abc1234", [&] { fs::remove(m); }, "installed manifest changed meanwhile",
       nullptr},
      {"it was rewritten meanwhile", true, "abc1234", [&] { testkit::write_file(m, "theirs, longer\n"); },
       "installed manifest changed meanwhile", "theirs, longer\n"},
      {"it became a link meanwhile", true, "abc1234",
       [&] {
         // The second reading meets a link and fails. unchangedManifest reports that failure as a
         // change too, hence the same message as in the other cases.
         fs::remove(m);
         fs::create_symlink("qmldir", m);
       },
       "installed manifest changed meanwhile", kLink},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(m);
    if (c.existing) testkit::write_file(m, "old\n");
    auto r = publishManifest(*root, kManifestName, c.commit, "qmldir:\n", true, [&]() -> std::expected<void, Error> {
      c.meanwhile();
      if (c.checkFails) return std::unexpected(Error{"refused", 0});
      return {};
    });
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, c.error);
    // The temporary had been written in the cases that reach the check, and must be gone although
    // publication failed.
    EXPECT_TRUE(leftovers().empty());
    if (c.after == nullptr) {
      // symlink_status does not follow links, so even a dangling link would count as something
      // left there.
      EXPECT_FALSE(fs::exists(fs::symlink_status(m)));
    } else if (c.after == kLink) {
      EXPECT_TRUE(fs::is_symlink(m));
    } else {
      EXPECT_EQ(testkit::read_file(m), c.after);
    }
  }
}

// Last modified an hour ago: what a writer killed that long ago left.
void ageAnHour(const fs::path& p) {
  struct timespec times[2] {};
  ::clock_gettime(CLOCK_REALTIME, &times[0]);
  times[0].tv_sec -= 3600;
  times[1] = times[0];
  // The link itself would be aged, not its target. A failed ASSERT leaves only this helper; the
  // calling test goes on.
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << p;
}

// A writer killed at a fault point, and the next one: what the killed one
// left goes, and the manifest ends as if that one had not run.
TEST_F(ManifestTest, TheNextWriterSweepsWhatAKilledOneLeft) {
  if (!base::kTestHooks) GTEST_SKIP() << "built without the test hooks";
  struct Case {
    const char* name;
    bool existing;  // a manifest of another commit is there before
    const char* point;
  } cases[] = {
      {"replacing, killed before the rename", true, "manifest_temporary:1"},
      {"creating, killed before the link", false, "manifest_temporary:1"},
      {"creating, killed once linked", false, "manifest_placed:1"},
  };
  auto root = Root::Open(dir.string());
  ASSERT_TRUE(root);
  const fs::path m = dir / ".nexil-manifest";
  const std::string body = "qmldir:\n";
  auto ok = [] { return std::expected<void, Error>{}; };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(m);
    if (c.existing) {
      // Another commit is used here, so the child has something to write and really reaches the
      // fault point.
      ASSERT_TRUE(publishManifest(*root, kManifestName, "0ld0ld0", body, false, ok));
    }
    // Empties the stdio buffers, so the child does not inherit pending output.
    std::fflush(nullptr);
    pid_t pid = ::fork();
    // The fault point is set in the child alone, which leaves the parent's later publication
    // undisturbed. The child gets to _exit only if the fault did not strike, and the status test
    // below then fails.
    if (pid == 0) {
      ::setenv("NEXIL_TEST_FAULT", c.point, 1);
      (void)publishManifest(*root, kManifestName, "abc1234", body, true, ok);
      ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // SIGKILL lets no destructor run, so the temporary is left in the directory.
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    auto left = leftovers();
    // This holds for the last case too: the child dies after the link but before the clean-up, and
    // the file then has both names.
    ASSERT_EQ(left.size(), 1u);
    // The sweep goes by age as well as by lock, so the file is made old rather than waited for.
    ageAnHour(dir / left[0]);

    // After "manifest_placed" the manifest already holds this commit and body, so nothing is
    // written. The leftover still goes, because the sweep comes before that decision.
    auto again = publishManifest(*root, kManifestName, "abc1234", body, true, ok);
    ASSERT_TRUE(again) << again.error().text;
    EXPECT_TRUE(manifestText().ends_with("# commit: abc1234\n" + body));
    // In the last case the killed writer left a count of two, and sweeping its temporary name
    // brings it down to one.
    EXPECT_EQ(statOf(m).st_nlink, 1u);
    EXPECT_TRUE(leftovers().empty());
  }
}

// A writer slower than any age a sweep waits for still holds its
// temporary: another writer in the directory meanwhile leaves it.
TEST_F(ManifestTest, ATemporaryStillBeingWrittenIsNeverSwept) {
  auto root = Root::Open(dir.string());
  ASSERT_TRUE(root);
  bool checked = false;
  // The outer writer is still inside publishManifest while this runs, so it holds its temporary
  // just as a slow writer would.
  auto r = publishManifest(*root, kManifestName, "abc1234", "qmldir:\n", false, [&]() -> std::expected<void, Error> {
    checked = true;
    auto left = leftovers();
    EXPECT_EQ(left.size(), 1u);
    // With the age made up, only the lock can keep the file from the sweep.
    for (const auto& n : left) ageAnHour(dir / n);
    // The target name differs, but both writers sweep the same directory for the same pattern of
    // names, so this call does come across the outer temporary.
    auto other = publishManifest(*root, "manifest-copy", "abc1234", "qmldir:\n", false,
                                 [] { return std::expected<void, Error>{}; });
    EXPECT_TRUE(other) << other.error().text;
    // The inner writer has removed its own temporary and left the outer one.
    EXPECT_EQ(leftovers(), left);
    return {};
  });
  ASSERT_TRUE(r) << r.error().text;
  // Without this the test could pass even if the check, and all the expectations in it, had not
  // run.
  EXPECT_TRUE(checked);
  EXPECT_TRUE(manifestText().ends_with("# commit: abc1234\nqmldir:\n"));
  EXPECT_TRUE(leftovers().empty());
}

TEST_F(ManifestTest, CreateWritesOnlyAMissingManifest) {
  auto t = Tree::Open(dir.string());
  ASSERT_TRUE(t) << t.error().text;
  auto yes = [] { return true; };
  ASSERT_TRUE(CreateManifest(*t, Context{}, {}, "unknown", yes));
  const std::string text = manifestText();
  // A real scan ends in the same body that Manifest returns, here behind the header with the given
  // commit.
  EXPECT_TRUE(text.ends_with("# commit: unknown\nmodules/x.js:" + sha256sum(dir / "modules" / "y.js") + "\n" +
                             "modules/y.js:" + sha256sum(dir / "modules" / "y.js") + "\nqmldir:\nshell.qml:" +
                             sha256sum(dir / "shell.qml") + "\n"))
      << text;
  struct stat st = statOf(dir / ".nexil-manifest");

  auto again = CreateManifest(*t, Context{}, {}, "other", yes);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().code, EEXIST);
  EXPECT_EQ(manifestText(), text);
  // The same inode shows that the refused call left the file itself in place, not just equal text.
  EXPECT_EQ(statOf(dir / ".nexil-manifest").st_ino, st.st_ino);
  ASSERT_TRUE(t->Close());

  // The identity asked first and again just before publication.
  fs::remove(dir / ".nexil-manifest");
  t = Tree::Open(dir.string());
  ASSERT_TRUE(t);
  int asked = 0;
  // Yes to the first question, no to the second. The second is asked from the check, when the
  // temporary has already been written, so this also covers its removal.
  auto r = CreateManifest(*t, Context{}, {}, "unknown", [&] { return ++asked < 2; });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "runtime identity changed meanwhile");
  EXPECT_EQ(asked, 2);
  EXPECT_FALSE(fs::exists(dir / ".nexil-manifest"));
  EXPECT_TRUE(leftovers().empty());
  // A no to the first question ends the call before the scan.
  r = CreateManifest(*t, Context{}, {}, "unknown", [] { return false; });
  EXPECT_EQ(r.error().text, "runtime identity changed meanwhile");
  ASSERT_TRUE(t->Close());

  // shell.qml must be a regular file, whether listed or not.
  fs::remove_all(dir);
  // shell.qml is left off the list of root files, so the scan has no reason to ask for it; the
  // refusal has to come from the test in CreateManifest itself.
  writePayload(dir, "qmldir\n");
  fs::remove(dir / "shell.qml");
  // A directory of that name can be found by stat but is not a regular file.
  fs::create_directories(dir / "shell.qml");
  t = Tree::Open(dir.string());
  ASSERT_TRUE(t);
  r = CreateManifest(*t, Context{}, {}, "unknown", yes);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "installed runtime shell.qml is missing");
  EXPECT_FALSE(fs::exists(dir / ".nexil-manifest"));
}

TEST_F(ManifestTest, ReadsWithinLimitsAndWithoutBlocking) {
  auto root = Root::Open(dir.string());
  ASSERT_TRUE(root);
  auto none = readManifest(*root, ".nexil-manifest");
  // An absent manifest is a success without a value, not an error.
  ASSERT_TRUE(none) << none.error().text;
  EXPECT_FALSE(none->has_value());

  struct Case {
    const char* name;
    std::function<void(const fs::path&)> make;
    std::optional<size_t> size;  // read whole; nullopt: refused
  };
  // The pipe has no writer, so an ordinary open for reading would hang the test. The two large
  // files lie on either side of the limit: exactly 16 MiB is still read, one byte more is refused.
  const Case cases[] = {
      {"a named pipe", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, std::nullopt},
      {"a link to a manifest", [](const fs::path& p) { fs::create_symlink("qmldir", p); }, std::nullopt},
      {"a directory", [](const fs::path& p) { fs::create_directory(p); }, std::nullopt},
      {"one byte over 16 MiB", [](const fs::path& p) { testkit::write_file(p, std::string(kManifestLimit + 1, 'x')); },
       std::nullopt},
      {"16 MiB", [](const fs::path& p) { testkit::write_file(p, std::string(kManifestLimit, 'x')); }, kManifestLimit},
      {"empty", [](const fs::path& p) { testkit::write_file(p, ""); }, 0},
  };
  const fs::path m = dir / ".nexil-manifest";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(m);
    c.make(m);
    auto r = readManifest(*root, ".nexil-manifest");
    if (!c.size) {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().text, "invalid installed manifest: .nexil-manifest");
      continue;
    }
    ASSERT_TRUE(r) << r.error().text;
    // An empty file counts as a manifest with no bytes, which is different from the missing one
    // above.
    ASSERT_TRUE(r->has_value());
    EXPECT_EQ((*r)->bytes.size(), *c.size);
    // The status returned must belong to the file that stands under the name.
    EXPECT_EQ((*r)->info.st_ino, statOf(m).st_ino);
  }
}

}  // namespace
}  // namespace nexil::payload
