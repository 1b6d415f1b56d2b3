/*
 * Runs Edit and loadConfig against real files in a sandbox built for each test, with forked
 * children standing in for other processes. The usual path is to write config.json, call Edit with
 * a callback, then compare the bytes, mode and directory listing left behind. The callback returns
 * true to ask for a write, false to leave the file, or an error to stop. Contention comes from
 * children that hold config.json.lock, and unlocked writers are imitated by a rename inside the
 * callback. Children must leave through _exit, so that gtest and the fixture finish in the parent
 * alone.
 */
#include "nexil/look/edit.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include "tests/testkit/testkit.h"

namespace nexil::look {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using V = std::vector<std::string>;

// The key and value are captured by copy, so the callback stays valid after the arguments are
// gone. It returns true even when the key already holds that value, so it asks for a write each
// time.
EditChange setKey(std::string key, std::string value) {
  return [key, value](Object& o) -> std::expected<bool, std::string> {
    o.Set(key, Value::String(value));
    return true;
  };
}

// Directory iteration has no fixed order, so the names are sorted before they are compared with a
// literal list. A temporary left behind would show up as an extra name.
std::vector<std::string> names(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename());
  std::sort(out.begin(), out.end());
  return out;
}

// The mask drops the file type bits, so the result compares directly with octal modes such as
// 0600.
mode_t modeOf(const fs::path& p) { return testkit::lstat_of(p).st_mode & 07777; }

// Runs `body` in a child process and gives its exit status.
int inChild(const std::function<int()>& body) {
  // A failed EXPECT in the child does not reach the parent's copy of gtest. Bodies therefore
  // report through their exit status or through a file.
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(body());
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A death by signal is moved above 128, for example SIGKILL (9) gives 137, so it is not taken
  // for a status the body returned, such as 0 or 77.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// A child that holds the flock of `lock` for `hold`; returns once it holds it.
pid_t holdLock(const fs::path& lock, std::chrono::milliseconds hold) {
  // The pipe carries one byte from child to parent as the sign that the lock is taken; without it
  // the caller could start its edit before the lock is held.
  int ready[2];
  EXPECT_EQ(::pipe(ready), 0);
  const pid_t pid = ::fork();
  if (pid == 0) {
    // The child opens the lock file itself because flock belongs to the open file description. The
    // lock goes when the child exits and the kernel closes this descriptor.
    int fd = ::open(lock.c_str(), O_RDWR | O_CREAT, 0644);
    if (fd < 0 || ::flock(fd, LOCK_EX) != 0) ::_exit(1);
    (void)!::write(ready[1], "x", 1);
    std::this_thread::sleep_for(hold);
    ::_exit(0);
  }
  ::close(ready[1]);
  char c = 0;
  // This blocks until the child writes its byte. The parent has closed its own write end by now,
  // so a child that fails early yields end of file (0) here and not a hang.
  EXPECT_EQ(::read(ready[0], &c, 1), 1);
  ::close(ready[0]);
  // The caller owns the child and has to reap it with waitpid.
  return pid;
}

class Edits : public testing::Test {
 protected:
  // Created modes depend on the umask: 0666 under 022 gives 0644 and 0777 gives 0755, which the
  // tests expect. The umask belongs to the whole process, so TearDown puts the old one back.
  void SetUp() override { old_umask_ = ::umask(022); }
  void TearDown() override { ::umask(old_umask_); }
  // Members are initialised in declaration order, and dir_ and file_ are built from box_, so box_
  // has to stay first.
  testkit::Sandbox box_;
  fs::path dir_ = box_.config / "nexil";
  fs::path file_ = dir_ / "config.json";
  mode_t old_umask_ = 0;
};

TEST_F(Edits, WritesTheShellsLayoutKeepingOrderAndMode) {
  testkit::write_file(file_, "{\"b\": 1.50, \"a\": {\"x\": [], \"y\": \"\\u00e9\"}}", fs::perms(0600));
  auto r = Edit(file_, [](Object& o) -> std::expected<bool, std::string> {
    // The path language, ui does not exist yet, so this has to create the outer object as well as
    // the member.
    Set(o, Value::String("de_DE"), {"language", "ui"});
    o.Set("b", Value::Number("-0"));
    return true;
  });
  ASSERT_TRUE(r) << r.error();
  // b keeps its first place although its value changed, and the new language comes last. The
  // number keeps its spelling -0, an empty list still takes two lines, and the escaped letter is
  // written as plain UTF-8.
  EXPECT_EQ(testkit::read_file(file_),
            "{\n    \"b\": -0,\n    \"a\": {\n        \"x\": [\n        ],\n        \"y\": \"\u00e9\"\n    },\n"
            "    \"language\": {\n        \"ui\": \"de_DE\"\n    }\n}\n");
  // The file keeps the 0600 it had, where a newly made file would get 0644 as the lock does below.
  EXPECT_EQ(modeOf(file_), 0600u);
  EXPECT_EQ(names(dir_), (V{"config.json", "config.json.lock"}));
  EXPECT_EQ(modeOf(file_.string() + ".lock"), 0644u);
}

TEST_F(Edits, AMissingFileAndItsDirectoriesAreMade) {
  // Neither a nor a/b exists, so the edit has to make both before it can place the lock or the
  // file.
  const fs::path deep = box_.root / "a/b/config.json";
  ASSERT_TRUE(Edit(deep, setKey("k", "v")));
  EXPECT_EQ(testkit::read_file(deep), "{\n    \"k\": \"v\"\n}\n");
  EXPECT_EQ(modeOf(deep), 0644u);
  EXPECT_EQ(modeOf(box_.root / "a"), 0755u);
  EXPECT_EQ(modeOf(box_.root / "a/b"), 0755u);
}

TEST_F(Edits, NoChangeWritesNothingButTheLock) {
  testkit::write_file(file_, "{\"a\":1}", fs::perms(0640));
  struct stat before = testkit::lstat_of(file_);
  bool called = false;
  auto r = Edit(file_, [&](Object& o) -> std::expected<bool, std::string> {
    called = true;
    EXPECT_EQ(o.Keys(), V{"a"});
    return false;
  });
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(called);
  struct stat after = testkit::lstat_of(file_);
  EXPECT_EQ(testkit::read_file(file_), "{\"a\":1}");
  // The same inode shows that no new file was renamed over the old one; the unchanged modification
  // time shows that nothing was written in place either.
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(after.st_mode, before.st_mode);
  EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  EXPECT_EQ(names(dir_), (V{"config.json", "config.json.lock"}));

  // The change's own error stops the edit the same way.
  r = Edit(file_, [](Object& o) -> std::expected<bool, std::string> {
    // The object is changed before the error is returned, to show that a change made in memory is
    // dropped with it.
    o.Set("a", Value::String("changed"));
    return std::unexpected(std::string("no thanks"));
  });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "no thanks");
  EXPECT_EQ(testkit::read_file(file_), "{\"a\":1}");
}

TEST_F(Edits, WhatIsNotAnObjectIsLeftAlone) {
  struct Case {
    std::string text;
    std::string error;  // after the path
  };
  // Blank text and text cut off midway give different messages. The last three are valid JSON of
  // another kind, whose message follows the path without a colon.
  const std::vector<Case> cases = {
      {"", ": EOF"},
      {"  \n", ": EOF"},
      {"{\"a\": ", ": unexpected EOF"},
      {"not json", ": invalid character 'o' in literal null (expecting 'u')"},
      {"{} {}", ": more after the JSON value"},
      {"[1, 2]", " is not a JSON object"},
      {"\"text\"", " is not a JSON object"},
      {"null", " is not a JSON object"},
  };
  for (const Case& c : cases) {
    testkit::write_file(file_, c.text);
    bool called = false;
    auto r = Edit(file_, [&](Object&) -> std::expected<bool, std::string> {
      called = true;
      return true;
    });
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error(), file_.string() + c.error);
    // There is no object to hand over, so the callback must not run at all.
    EXPECT_FALSE(called);
    EXPECT_EQ(testkit::read_file(file_), c.text);
    // The lock file is there after the very first case, so Edit makes it even when it goes on to
    // refuse the content.
    EXPECT_EQ(names(dir_), (V{"config.json", "config.json.lock"}));
  }
  // A directory in its place is a read error of its own.
  fs::remove(file_);
  // Opening a directory for reading can succeed on Linux and fail only at the read, so this case
  // has its own message.
  fs::create_directory(file_);
  auto r = Edit(file_, setKey("a", "b"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "read " + file_.string() + ": is a directory");
}

TEST_F(Edits, ALinkAtThePathIsReplacedByTheFile) {
  const fs::path target = box_.root / "elsewhere.json";
  testkit::write_file(target, "{\"from\": \"target\"}");
  fs::create_directories(dir_);
  fs::create_symlink(target, file_);
  // The content is read through the link, but the result takes the link's place. The target keeps
  // its old bytes, without k.
  ASSERT_TRUE(Edit(file_, setKey("k", "v")));
  EXPECT_FALSE(fs::is_symlink(file_));
  EXPECT_EQ(testkit::read_file(file_), "{\n    \"from\": \"target\",\n    \"k\": \"v\"\n}\n");
  EXPECT_EQ(testkit::read_file(target), "{\"from\": \"target\"}");
}

TEST_F(Edits, ConcurrentEditsEachSeeTheLastOnesWrite) {
  testkit::write_file(file_, "{\"n\": 0}");
  std::vector<pid_t> kids;
  // Each child reads n and writes n + 1. If two of them read the same value, one step would be
  // lost and the total would stay below 50.
  for (int k = 0; k < 50; ++k) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      auto r = Edit(file_, [](Object& o) -> std::expected<bool, std::string> {
        // The pointer is used unchecked because the file starts with n and each edit keeps it.
        const Value* n = o.Get("n");
        o.Set("n", Value::Native(static_cast<std::int64_t>(std::stoll(n->text) + 1)));
        return true;
      });
      ::_exit(r ? 0 : 1);
    }
    kids.push_back(pid);
  }
  for (pid_t pid : kids) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child exits with 1 when its edit fails, so a lock timeout is told apart from a lost
    // update.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  EXPECT_EQ(testkit::read_file(file_), "{\n    \"n\": 50\n}\n");
  EXPECT_EQ(names(dir_), (V{"config.json", "config.json.lock"}));
}

TEST_F(Edits, AHeldLockDelaysTheEditToTheNextStep) {
  testkit::write_file(file_, "{}");
  const pid_t holder = holdLock(file_.string() + ".lock", 1s);
  // The clock starts once the lock is already held, so a little less than the full second remains;
  // the bound of 900 ms below allows for that.
  const auto start = std::chrono::steady_clock::now();
  auto r = Edit(file_, setKey("k", "v"));
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(r) << r.error();
  EXPECT_GE(took, 900ms);
  EXPECT_LT(took, 4s);
  ::waitpid(holder, nullptr, 0);
}

TEST_F(Edits, ALockHeldPastFiveSecondsFails) {
  testkit::write_file(file_, "{}");
  testkit::ScopedEnv env;
  const fs::path sleeps = box_.root / "sleeps";
  // With these two variables set, the wait runs on the test clock and logs its sleeps, so the five
  // seconds need not pass for real.
  env.set("NEXIL_TEST_CLOCK", "1000");
  env.set("NEXIL_TEST_SLEEP_LOG", sleeps.c_str());
  // The holder sleeps in real time, so its 10 s comfortably outlast a wait that runs on the test
  // clock.
  const pid_t holder = holdLock(file_.string() + ".lock", 10s);
  auto r = Edit(file_, setKey("k", "v"));
  ASSERT_FALSE(r);
  const std::string locked = "another process held " + file_.string() + ".lock past the 5 s wait; try again";
  EXPECT_EQ(r.error(), locked);
  EXPECT_EQ(testkit::read_file(file_), "{}");
  // Under the test clock, tries 20 ms apart until the deadline.
  EXPECT_EQ(testkit::split_lines(testkit::read_file(sleeps)), V(250, "20"));

  // An edit inside an edit of the same file waits on itself the same way.
  ::kill(holder, SIGKILL);
  ::waitpid(holder, nullptr, 0);
  std::string inner;
  r = Edit(file_, [&](Object&) -> std::expected<bool, std::string> {
    // The outer edit holds the lock until its callback returns, so this one cannot get it and runs
    // into the same timeout. The holder was killed first, which leaves the outer edit as the only
    // one in the way.
    auto nested = Edit(file_, setKey("k", "v"));
    inner = nested ? "" : nested.error();
    // The outer edit writes nothing, so the file still holding {} shows that the nested one wrote
    // nothing either.
    return false;
  });
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(inner, locked);
  EXPECT_EQ(testkit::read_file(file_), "{}");
}

TEST_F(Edits, AFailedWriteLeavesTheFileAndNoTemporary) {
  // Each step of the writer cut short leaves the old file or the new one.
  for (int step = 1; step <= 4; ++step) {
    // Failures inside the loop are printed with the step they belong to.
    SCOPED_TRACE(step);
    testkit::write_file(file_, "{\"old\": true}");
    testkit::ScopedEnv env;
    const std::string fault = "file_writer:" + std::to_string(step);
    env.set("NEXIL_TEST_FAULT", fault.c_str());
    auto r = Edit(file_, setKey("k", "v"));
    const std::string now = testkit::read_file(file_);
    // Step 4 may end with either content, but never with a mixture. Steps 1 to 3 are held to the
    // old bytes and to a reported failure by the checks below.
    EXPECT_TRUE(now == "{\"old\": true}" || now == "{\n    \"old\": true,\n    \"k\": \"v\"\n}\n") << now;
    if (step < 4) {
      EXPECT_EQ(now, "{\"old\": true}");
    }
    EXPECT_FALSE(r && step < 4);
    // The listing is not checked in this loop. Strays are removed so that the next step starts
    // with just the file and its lock.
    for (const auto& n : names(dir_)) {
      if (n != "config.json" && n != "config.json.lock") fs::remove(dir_ / n);
    }
  }

  // A full file system: the write fails with the system's error, the file
  // keeps its bytes and the temporary is gone.
  const std::string big = "{\"pad\": \"" + std::string(40000, 'x') + "\"}";
  const fs::path mnt = box_.root / "small";
  fs::create_directories(mnt);
  const fs::path report = box_.root / "report";
  int status = inChild([&] {
    if (!testkit::own_mount_namespace()) return 77;
    // Making every mount private keeps the tmpfs below from spreading to the parent's namespace.
    if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return 77;
    if (::mount("tmpfs", mnt.c_str(), "tmpfs", 0, "size=64k") != 0) return 77;
    testkit::write_file(mnt / "config.json", big);
    auto r = Edit(mnt / "config.json", setKey("k", "v"));
    std::string text = r ? "ok" : r.error();
    // The second line of the report is 1 when the old bytes are intact; the directory listing
    // follows it.
    text += "\n" + std::to_string(testkit::read_file(mnt / "config.json") == big);
    for (const auto& n : names(mnt)) text += "\n" + n;
    // The report goes outside the small mount, which is nearly full and which the parent cannot
    // see.
    testkit::write_file(report, text);
    return 0;
  });
  if (status == 77) GTEST_SKIP() << "no mount namespace for a small tmpfs here";
  ASSERT_EQ(status, 0);
  const V lines = testkit::split_lines(testkit::read_file(report));
  // The error, the flag and two names make four lines; a leftover temporary would make a fifth.
  ASSERT_EQ(lines.size(), 4u);
  // The first letter is left out so that both "No space" and "no space" match.
  EXPECT_TRUE(lines[0].ends_with("o space left on device")) << lines[0];
  EXPECT_EQ(lines[1], "1");
  EXPECT_EQ(V(lines.begin() + 2, lines.end()), (V{"config.json", "config.json.lock"}));
}

TEST_F(Edits, AReadOnlyDirectoryRefusesTheWrite) {
  // Root writes anywhere: as root the edit runs as nobody, owner of the
  // files and of the read-only directory; a normal user edits its own.
  constexpr unsigned kNobody = 65534;
  if (auto why = testkit::cannot_become(kNobody)) GTEST_SKIP() << *why;
  const fs::path ro = box_.root / "ro";
  testkit::write_file(ro / "config.json", "{}");
  // The lock file is made in advance, since the edit could not create it in a read-only directory.
  // The refusal then comes from the write and not from the lock.
  testkit::write_file(ro / "config.json.lock", "");
  for (const fs::path& p : {ro, ro / "config.json", ro / "config.json.lock"}) testkit::hand_over(p, kNobody);
  // This has to follow the writes above, as a normal user could not create files here afterwards.
  fs::permissions(ro, fs::perms(0555));
  // The other user needs search permission on the sandbox root to reach ro, and a directory open
  // to everyone to leave its report in.
  fs::permissions(box_.root, fs::perms(0755));
  fs::create_directories(box_.root / "out");
  fs::permissions(box_.root / "out", fs::perms(0777));
  const fs::path report = box_.root / "out/report";
  int status = inChild([&] {
    if (!testkit::become(kNobody)) return 77;
    auto r = Edit(ro / "config.json", setKey("k", "v"));
    std::string text = r ? "ok" : r.error();
    for (const auto& n : names(ro)) text += "\n" + n;
    int fd = ::open(report.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (fd < 0) return 78;
    (void)!::write(fd, text.data(), text.size());
    ::close(fd);
    return 0;
  });
  // Unlike in the mount test, 77 counts as a failure here, because cannot_become has already ruled
  // that case out above.
  ASSERT_EQ(status, 0);
  const V lines = testkit::split_lines(testkit::read_file(report));
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_TRUE(lines[0].ends_with("ermission denied")) << lines[0];
  EXPECT_EQ(V(lines.begin() + 1, lines.end()), (V{"config.json", "config.json.lock"}));
  EXPECT_EQ(testkit::read_file(ro / "config.json"), "{}");
}

TEST_F(Edits, TheReadersTakeNoLockAndSayWhatIsWrong) {
  testkit::ScopedEnv env;
  // loadConfig takes no path; it finds nexil/config.json under this directory.
  env.set("XDG_CONFIG_HOME", box_.config.c_str());
  auto missing = loadConfig();
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "no config at " + file_.string());
  testkit::write_file(file_, "[]");
  EXPECT_EQ(loadConfig().error(), file_.string() + " is not a JSON object");
  testkit::write_file(file_, "{\"b\": 2, \"a\": 1.0}");
  // The child still has the lock when the read starts. The keys must come back in file order, b
  // before a, and not sorted.
  const pid_t holder = holdLock(file_.string() + ".lock", 200ms);
  auto config = loadConfig();
  ASSERT_TRUE(config) << config.error();
  EXPECT_EQ(config->Keys(), (V{"b", "a"}));
  ::waitpid(holder, nullptr, 0);
}

// The running shell writes the file without the lock, whole, through a
// temporary and a rename; here it does so from inside the edit, after the
// read. What it wrote survives: the edit is made again on its content.
void shellWrites(const fs::path& file, const std::string& text) {
  // The temporary sits beside the file, so the rename stays within one file system and swaps the
  // whole content at once.
  const fs::path tmp = file.string() + ".shell-tmp";
  testkit::write_file(tmp, text);
  fs::rename(tmp, file);
}

TEST_F(Edits, AWriteOfTheShellAfterTheReadIsKeptAndEditedAgain) {
  testkit::write_file(file_, "{\"a\": \"1\"}");
  int runs = 0;
  auto r = Edit(file_, [&](Object& o) -> std::expected<bool, std::string> {
    // Only the first run is disturbed. The second gets the shell's content, so the result holds
    // both shell and mine. A callback can run more than once and must give a sound result each
    // time.
    if (++runs == 1) shellWrites(file_, "{\"a\": \"1\", \"shell\": \"yes\"}");
    o.Set("mine", Value::String("x"));
    return true;
  });
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(runs, 2);
  EXPECT_EQ(testkit::read_file(file_), "{\n    \"a\": \"1\",\n    \"shell\": \"yes\",\n    \"mine\": \"x\"\n}\n");
  EXPECT_EQ(names(dir_), (V{"config.json", "config.json.lock"}));
}

TEST_F(Edits, AFileThatKeepsChangingIsRefusedAndLeftAsTheShellWroteIt) {
  testkit::write_file(file_, "{}");
  int runs = 0;
  auto r = Edit(file_, [&](Object& o) -> std::expected<bool, std::string> {
    ++runs;
    // The text differs on every run, so no attempt finds the file as it was read.
    shellWrites(file_, "{\"shell\": " + std::to_string(runs) + "}");
    o.Set("mine", Value::String("x"));
    return true;
  });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "the shell kept changing " + file_.string() + " while it was being written; try again");
  // Edit gives up after five attempts. The file then holds the fifth text of the shell, without
  // mine.
  EXPECT_EQ(runs, 5);
  EXPECT_EQ(testkit::read_file(file_), "{\"shell\": 5}");
  EXPECT_EQ(names(dir_), (V{"config.json", "config.json.lock"}));
}

}  // namespace
}  // namespace nexil::look
