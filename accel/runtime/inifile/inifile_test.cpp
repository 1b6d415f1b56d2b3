/*
 * Checks the INI editor at two levels: the pure text function set through a table of inputs and
 * outputs, and the command run_cli on real files. The fixture gives the command tests a directory
 * inside a sandbox and captures standard error, so exit status, message and file contents can be
 * checked together. Tests that depend on file permissions run the command in a forked child, under
 * an ordinary user id when the suite runs as root. Many also check what must not happen: no
 * changed file after a refusal, no stray temporary, no needless backup.
 */
#include "accel/runtime/inifile/inifile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "accel/runtime/pyrt/text.h"
#include "base/hooks.h"
#include "tests/testkit/testkit.h"

namespace accel::inifile {
namespace {

namespace fs = std::filesystem;

struct SetCase {
  const char* name;
  const char* text;
  const char* section;
  const char* key;
  const char* value;
  const char* want;
};

TEST(Set, KeepsEveryOtherLine) {
  // The whole output is compared, so a change to any other line fails too. In the commented-out
  // case, "#gtk-theme-name" is not equal to the key, so a line is added; it goes after a=1, the
  // last line with content, and the two blank lines stay in front of [Other].
  const SetCase cases[] = {
      {"empty text", "", "Settings", "gtk-theme-name", "Adwaita", "[Settings]\ngtk-theme-name=Adwaita\n"},
      {"replaces spaced entry with comment", "[Settings]\n  gtk-theme-name = Old  # note\nx=1\n", "Settings",
       "gtk-theme-name", "New", "[Settings]\ngtk-theme-name=New\nx=1\n"},
      {"commented-out key is not an entry", "[Settings]\n#gtk-theme-name=Old\na=1\n\n\n[Other]\nb=2\n", "Settings",
       "gtk-theme-name", "New", "[Settings]\n#gtk-theme-name=Old\na=1\ngtk-theme-name=New\n\n\n[Other]\nb=2\n"},
      {"only the first of two entries changes", "[S]\nk=1\nk=2\n", "S", "k", "3", "[S]\nk=3\nk=2\n"},
      {"first section of the name gets the line", "[S]\na=1\n[T]\n[S]\nk=old\n", "S", "k", "v",
       "[S]\na=1\nk=v\n[T]\n[S]\nk=old\n"},
      {"spaced header is another section", "[ Settings ]\nk=1\n", "Settings", "k", "2",
       "[ Settings ]\nk=1\n\n[Settings]\nk=2\n"},
      {"missing section appended after one empty line", "; c\n[A]\nx=1", "B", "k", "v", "; c\n[A]\nx=1\n\n[B]\nk=v\n"},
      {"blank-only text gets no separator", "\n  \n", "S", "k", "v", "\n  \n[S]\nk=v\n"},
      {"empty section: line right after the header", "[S]\n\n[T]\n", "S", "k", "v", "[S]\nk=v\n\n[T]\n"},
      {"final line feed added once", "[S]\nk=1", "S", "k", "2", "[S]\nk=2\n"},
      {"carriage returns stay on other lines", "[S]\r\na=1\r\nk=1\r\n", "S", "k", "2", "[S]\r\na=1\r\nk=2\n"},
      {"key match is exact and trimmed", "[S]\nkey2=1\n key =1\n", "S", "key", "2", "[S]\nkey2=1\nkey=2\n"},
      {"value may hold = and spaces", "[S]\n", "S", "k", "a = b", "[S]\nk=a = b\n"},
      {"lines before any header are kept", "top=1\n[S]\n", "S", "top", "2", "top=1\n[S]\ntop=2\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(set(c.text, c.section, c.key, c.value), c.want) << c.name;
}

// Runs the command inside this process. Each test gets a fixture object of its own, so files do
// not carry over from one to the next.
class IniSet : public ::testing::Test {
 protected:
  // Replaces err on each call, so a message has to be checked before the next run.
  int run(std::vector<std::string> args) {
    testing::internal::CaptureStderr();
    int status = run_cli(args);
    err = testing::internal::GetCapturedStderr();
    return status;
  }
  void SetUp() override { fs::create_directories(dir); }
  std::string path(const std::string& name) const { return (dir / name).string(); }
  // Sorted because directory iteration has no fixed order. Comparing the full list reveals
  // leftover temporaries and backups that a check of single names would miss.
  std::vector<std::string> listing() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  // The mask keeps the set-id and sticky bits as well as the permissions, so an unexpected one
  // would show.
  static mode_t mode_of(const std::string& p) {
    struct stat st{};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777;
  }

  testkit::Sandbox box;
  // Initialised from box, so it must stay declared after it.
  fs::path dir = box.root / "work";
  std::string err;
};

TEST_F(IniSet, UsageErrors) {
  const std::string usage = "usage: nexil-accel ini-set <file> <section> <key> <value> [--replace-invalid]\n";
  EXPECT_EQ(run({path("f"), "S", "k"}), 2);
  EXPECT_EQ(err, usage);
  EXPECT_EQ(run({path("f"), "S", "k", "v", "extra"}), 2);
  EXPECT_EQ(err, usage);
  EXPECT_EQ(run({}), 2);
  // The argument count is checked before the file is touched, so the failed runs have created
  // nothing.
  EXPECT_FALSE(fs::exists(path("f")));
  // The flag may stand anywhere and repeat.
  EXPECT_EQ(run({"--replace-invalid", path("f"), "S", "--replace-invalid", "k", "v"}), 0);
  // Both flags were taken out and the four remaining arguments kept their order. A missing file
  // has nothing to set aside, so the flag does no more than an ordinary run here.
  EXPECT_EQ(testkit::read_file(path("f")), "[S]\nk=v\n");
}

TEST_F(IniSet, RefusesLineBreaksThatWouldInjectLines) {
  testkit::write_file(path("f"), "[S]\nk=1\n");
  // Both \n and \r are refused, and in each of the three fields. A value such as "v\n[Evil]\nx=1"
  // would otherwise add a section of its own to the file.
  const std::tuple<std::string, std::string, std::string, const char*> cases[] = {
      {"S", "k", "v\n[Evil]\nx=1", "ini-set: the value must not contain a line break\n"},
      {"S", "k", "v\r", "ini-set: the value must not contain a line break\n"},
      {"S", "k\nx", "v", "ini-set: the key must not contain a line break\n"},
      {"S]\n[T", "k", "v", "ini-set: the section must not contain a line break\n"},
  };
  for (const auto& [section, key, value, message] : cases) {
    EXPECT_EQ(run({path("f"), section, key, value}), 2);
    EXPECT_EQ(err, message);
  }
  // The fields are checked before the file is opened for reading or writing, so the old text must
  // still stand.
  EXPECT_EQ(testkit::read_file(path("f")), "[S]\nk=1\n");
}

TEST_F(IniSet, MissingFileAndParentsAreCreated) {
  // The umask belongs to the whole process, so the old one is kept and put back before the checks.
  mode_t old = ::umask(022);
  EXPECT_EQ(run({path("gtk-3.0/deep/settings.ini"), "Settings", "gtk-theme-name", "Adwaita"}), 0);
  ::umask(077);
  EXPECT_EQ(run({path("private.ini"), "S", "k", "v"}), 0);
  ::umask(old);
  EXPECT_EQ(err, "");
  EXPECT_EQ(testkit::read_file(path("gtk-3.0/deep/settings.ini")), "[Settings]\ngtk-theme-name=Adwaita\n");
  // A new file takes its mode from the umask: 022 leaves 0644, and 077 leaves 0600 for the second
  // file.
  EXPECT_EQ(mode_of(path("gtk-3.0/deep/settings.ini")), 0644u);
  EXPECT_EQ(mode_of(path("private.ini")), 0600u);
}

TEST_F(IniSet, ReplacesThroughRenameKeepingModeAndLeavingNoTemporaries) {
  testkit::write_file(path("f.ini"), "[S]\nk=1\n", fs::perms(0640));
  ino_t before = 0;
  struct stat st{};
  ASSERT_EQ(::stat(path("f.ini").c_str(), &st), 0);
  // The inode number tells the two ways of writing apart: a rename brings a new one, writing in
  // place keeps the old.
  before = st.st_ino;
  EXPECT_EQ(run({path("f.ini"), "S", "k", "2"}), 0);
  EXPECT_EQ(testkit::read_file(path("f.ini")), "[S]\nk=2\n");
  EXPECT_EQ(mode_of(path("f.ini")), 0640u);
  ASSERT_EQ(::stat(path("f.ini").c_str(), &st), 0);
  EXPECT_NE(st.st_ino, before);  // a new file took its place; readers never saw a half one
  // The new text was first written under another name; that name must be gone once the rename is
  // done.
  EXPECT_EQ(listing(), std::vector<std::string>{"f.ini"});
}

TEST_F(IniSet, ChangesTheFileBehindASymlink) {
  testkit::write_file(path("dotfiles/settings.ini"), "[S]\nk=1\n");
  fs::create_symlink(path("dotfiles/settings.ini"), path("link.ini"));
  EXPECT_EQ(run({path("link.ini"), "S", "k", "2"}), 0);
  // A rename onto the link's own path would have put a plain file there and left the real one
  // unchanged.
  EXPECT_TRUE(fs::is_symlink(path("link.ini")));
  EXPECT_EQ(testkit::read_file(path("dotfiles/settings.ini")), "[S]\nk=2\n");
}

TEST_F(IniSet, NonUtf8IsLeftAlone) {
  // The byte e9 opens a three-byte UTF-8 character, but a line feed follows it, so the text is
  // ill-formed.
  testkit::write_file(path("latin1.ini"), "[S]\nname=caf\xe9\n");
  // The encoding is checked before the shape, so even --replace-invalid must refuse here instead
  // of starting the file afresh.
  for (bool flag : {false, true}) {
    std::vector<std::string> args = {path("latin1.ini"), "S", "k", "v"};
    if (flag) args.push_back("--replace-invalid");
    EXPECT_EQ(run(args), 1);
    EXPECT_EQ(err, "ini-set: " + path("latin1.ini") + " is not UTF-8, left as it is\n");
  }
  EXPECT_EQ(testkit::read_file(path("latin1.ini")), "[S]\nname=caf\xe9\n");
  // The refusal comes before the backup step, so no copy may appear.
  EXPECT_EQ(listing(), std::vector<std::string>{"latin1.ini"});
}

TEST_F(IniSet, ReadErrorsAreReported) {
  // A directory passes the test for special files, which lets it through, and fails when it is
  // read; the message is the system's own.
  fs::create_directories(path("dir.ini"));
  EXPECT_EQ(run({path("dir.ini"), "S", "k", "v"}), 1);
  EXPECT_EQ(err, "ini-set: " + path("dir.ini") + ": Is a directory\n");
  testkit::write_file(path("file"), "x");
  // The parent is a plain file, so it cannot be made a directory. That failure is ignored, and the
  // read that follows reports the cause.
  EXPECT_EQ(run({path("file/sub.ini"), "S", "k", "v"}), 1);
  EXPECT_EQ(err, "ini-set: " + path("file/sub.ini") + ": Not a directory\n");
  // A pipe in the file's place is neither read (it would block) nor replaced.
  ASSERT_EQ(::mkfifo(path("fifo.ini").c_str(), 0644), 0);
  EXPECT_EQ(run({path("fifo.ini"), "S", "k", "v"}), 1);
  EXPECT_EQ(err, "ini-set: " + path("fifo.ini") + ": not a regular file\n");
  // Still a pipe, so the refusal did not put a plain file in its place.
  EXPECT_TRUE(fs::is_fifo(path("fifo.ini")));
}

// The file is replaced when its first line that is neither blank nor a comment is no header, or
// when the wanted section is missing. A file that is valid INI but lacks the section therefore
// counts too.
TEST_F(IniSet, ReplaceInvalidKeepsTheOldFileAside) {
  struct Case {
    const char* name;
    const char* text;
    bool replaced;
  };
  const Case cases[] = {
      {"entry before any header", "k=1\n[S]\n", true},
      {"spaced header only", "[ Settings ]\nk=1\n", true},
      {"valid but lacks the section", "# c\n[Other]\nx=1\n", true},
      {"comments then the section", "; c\n# d\n\n[Settings]\nk=1\n", false},
  };
  for (const auto& c : cases) {
    // A sandbox for each case, so that a backup from one is not counted in the next.
    testkit::Sandbox sandbox;
    fs::path local = sandbox.root / "work";
    fs::create_directories(local);
    std::string f = (local / "settings.ini").string();
    testkit::write_file(f, c.text, fs::perms(0600));
    // The backup's name carries the time in seconds, which may tick over during the run. The
    // stamps before and after are both taken, and either is accepted below.
    std::string before = pyrt::now_strftime("%Y%m%d-%H%M%S");
    EXPECT_EQ(run({f, "Settings", "k", "v", "--replace-invalid"}), 0) << c.name << err;
    std::string after = pyrt::now_strftime("%Y%m%d-%H%M%S");
    std::vector<std::string> backups;
    for (const auto& e : fs::directory_iterator(local))
      if (e.path().filename() != "settings.ini") backups.push_back(e.path().filename().string());
    if (!c.replaced) {
      EXPECT_TRUE(backups.empty()) << c.name;
      // The shape was right, so this was an ordinary edit: the comments and the blank line are
      // still there.
      EXPECT_EQ(testkit::read_file(f), "; c\n# d\n\n[Settings]\nk=v\n");
      continue;
    }
    ASSERT_EQ(backups.size(), 1u) << c.name;
    EXPECT_TRUE(backups[0] == "settings.ini.corrupt-" + before + ".bak" ||
                backups[0] == "settings.ini.corrupt-" + after + ".bak")
        << backups[0];
    EXPECT_EQ(testkit::read_file(local / backups[0]), c.text) << c.name;
    // The copy may hold the same private settings, so it must be no more readable than the
    // original, which was written with 0600.
    EXPECT_EQ(mode_of((local / backups[0]).string()), 0600u);
    // After the backup the edit starts from empty text, so the comment and the other section live
    // on only in the copy.
    EXPECT_EQ(testkit::read_file(f), "[Settings]\nk=v\n") << c.name;
  }
}

TEST_F(IniSet, WithoutTheFlagAMissingSectionIsAppended) {
  // The same text as one of the replaced cases above; here it stays, and the section is added
  // after one empty line.
  testkit::write_file(path("f"), "# c\n[Other]\nx=1\n");
  EXPECT_EQ(run({path("f"), "Settings", "k", "v"}), 0);
  EXPECT_EQ(testkit::read_file(path("f")), "# c\n[Other]\nx=1\n\n[Settings]\nk=v\n");
}

TEST_F(IniSet, EmptyOrMissingFileNeedsNoBackup) {
  testkit::write_file(path("empty.ini"), "");
  EXPECT_EQ(run({path("empty.ini"), "S", "k", "v", "--replace-invalid"}), 0);
  EXPECT_EQ(run({path("missing.ini"), "S", "k", "v", "--replace-invalid"}), 0);
  // No .bak name is listed: the empty file has no contents to save, and the missing one has no old
  // file.
  EXPECT_EQ(listing(), (std::vector<std::string>{"empty.ini", "missing.ini"}));
  EXPECT_EQ(testkit::read_file(path("empty.ini")), "[S]\nk=v\n");
}

TEST_F(IniSet, AnEarlierBackupIsNeverOverwritten) {
  if (!base::kTestHooks) GTEST_SKIP() << "built without NEXIL_TEST_HOOKS: the clock cannot be held";
  // Two runs within one second would make the same backup name: the
  // second refuses rather than lose the first copy.
  testkit::ScopedEnv env;
  // A held clock makes the stamp computed below equal to the one the command will use, so the
  // clash of names is certain.
  env.set("NEXIL_TEST_CLOCK", "1767225599");
  testkit::write_file(path("f.ini"), "garbage\n");
  std::string stamp = pyrt::now_strftime("%Y%m%d-%H%M%S");
  // Takes the backup's name in advance, as a run earlier in the same second would have done.
  testkit::write_file(path("f.ini.corrupt-" + stamp + ".bak"), "first copy\n");
  int status = run({path("f.ini"), "S", "k", "v", "--replace-invalid"});
  EXPECT_EQ(status, 1);
  EXPECT_EQ(err, "ini-set: cannot keep " + path("f.ini") + " aside: File exists\n");
  // Keeping the old text comes before writing the new, so a failed backup must leave the file as
  // it was.
  EXPECT_EQ(testkit::read_file(path("f.ini")), "garbage\n");
  EXPECT_EQ(testkit::read_file(path("f.ini.corrupt-" + stamp + ".bak")), "first copy\n");
}

TEST_F(IniSet, ReadOnlyFileIsNotReplaced) {
  testkit::write_file(path("ro.ini"), "[S]\nk=1\n", fs::perms(0444));
  // Root may write any file, so the run happens as an ordinary user.
  constexpr uid_t kNobody = 65534;
  if (::geteuid() == 0) {
    // The child must own the directory and the file, so that the file's read-only mode, and not a
    // foreign owner, is what stands in the way. An owner may replace names in the directory even
    // when the file itself is read-only.
    ASSERT_EQ(::chown(dir.c_str(), kNobody, kNobody), 0);
    ASSERT_EQ(::chown(path("ro.ini").c_str(), kNobody, kNobody), 0);
  }
  int pipefd[2];
  ASSERT_EQ(::pipe(pipefd), 0);
  // Changing the user id could not be undone in this process, so a child does it.
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::dup2(pipefd[1], 2);
    // The group goes first: once the user id is given up, the right to change the group is gone.
    // Status 99 marks a failed switch, which the command's own 0, 1 and 2 cannot be mistaken for.
    if (::geteuid() == 0 && (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)) ::_exit(99);
    std::vector<std::string> args = {path("ro.ini"), "S", "k", "2"};
    ::_exit(run_cli(args));
  }
  ::close(pipefd[1]);
  std::string child_err;
  char buf[512];
  // Reads until the last writing end is closed, which is why the parent closes its own copy first;
  // otherwise the loop would wait forever. Draining the pipe before waitpid also keeps a child
  // with much output from blocking.
  for (ssize_t n; (n = ::read(pipefd[0], buf, sizeof buf)) > 0;) child_err.append(buf, static_cast<std::size_t>(n));
  ::close(pipefd[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  // A child killed by a signal has no exit status to compare.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_EQ(child_err, "ini-set: " + path("ro.ini") + ": Permission denied\n");
  EXPECT_EQ(testkit::read_file(path("ro.ini")), "[S]\nk=1\n");
}

// Runs ini-set in a child process as an ordinary user (nobody, when the
// test runs as root, since root may write anything): its status and
// standard error.
std::pair<int, std::string> run_as_user(const std::vector<std::string>& args) {
  constexpr uid_t kNobody = 65534;
  int pipefd[2];
  EXPECT_EQ(::pipe(pipefd), 0);
  // The child leaves through _exit, so it runs neither the test framework's exit handlers nor the
  // destructors of objects copied from the parent.
  pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(pipefd[1], 2);
    if (::geteuid() == 0 && (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)) ::_exit(99);
    ::_exit(run_cli(args));
  }
  ::close(pipefd[1]);
  std::string err;
  char buf[512];
  for (ssize_t n; (n = ::read(pipefd[0], buf, sizeof buf)) > 0;) err.append(buf, static_cast<std::size_t>(n));
  ::close(pipefd[0]);
  int status = 0;
  EXPECT_EQ(::waitpid(pid, &status, 0), pid);
  // -1 stands for a child that did not exit normally, a value no exit status can take.
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, err};
}

TEST_F(IniSet, AWritableFileInAReadOnlyDirectoryIsWrittenInPlace) {
  // The directory refuses a new name, so neither a rename nor a backup can
  // happen there; the file itself still takes the change.
  fs::path ro = box.root / "ro";
  fs::create_directories(ro);
  // The child must be able to pass through the sandbox's root under its other user id.
  fs::permissions(box.root, fs::perms(0755));
  std::string f = (ro / "settings.ini").string();
  testkit::write_file(f, "[Settings]\nk=1\n", fs::perms(0644));
  // This file lacks the section, so --replace-invalid will want a backup beside it, which the
  // directory refuses.
  testkit::write_file(ro / "broken.ini", "no header\n", fs::perms(0644));
  if (::geteuid() == 0) {
    for (const fs::path& p : {ro, ro / "settings.ini", ro / "broken.ini"}) ASSERT_EQ(::chown(p.c_str(), 65534, 65534), 0);
  }
  // Done last, since without write permission an ordinary user could not have created the two
  // files.
  fs::permissions(ro, fs::perms(0555));
  struct stat before{};
  ASSERT_EQ(::stat(f.c_str(), &before), 0);

  auto [status, err] = run_as_user({f, "Settings", "k", "2"});
  EXPECT_EQ(status, 0) << err;
  EXPECT_EQ(err, "");
  EXPECT_EQ(testkit::read_file(f), "[Settings]\nk=2\n");
  struct stat after{};
  ASSERT_EQ(::stat(f.c_str(), &after), 0);
  // The same inode shows that the text was written into the existing file and not brought in by a
  // rename.
  EXPECT_EQ(after.st_ino, before.st_ino);

  std::string broken = (ro / "broken.ini").string();
  // Reuses the two variables of the first run. This err is a local one and hides the fixture's
  // member, which the child's output does not reach.
  std::tie(status, err) = run_as_user({broken, "Settings", "k", "v", "--replace-invalid"});
  EXPECT_EQ(status, 1);
  EXPECT_EQ(err, "ini-set: cannot keep " + broken + " aside: Permission denied\n");
  // The file itself could be written, but without a kept copy the old text must not be lost.
  EXPECT_EQ(testkit::read_file(broken), "no header\n");
  // Write permission comes back because an ordinary user cannot delete entries from a directory
  // without it.
  fs::permissions(ro, fs::perms(0755));
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(ro)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  // Neither the refused backup nor the write in place may leave a third name behind.
  EXPECT_EQ(names, (std::vector<std::string>{"broken.ini", "settings.ini"}));
}

}  // namespace
}  // namespace accel::inifile
