/*
 * Exercises the file writer against a real file system and judges it by what is left there: inode
 * numbers, modes, owners, contents and the names in the directory. statOf() and names() take those
 * readings, and giveAway() hands files to the user the permission cases write as. writeInChild()
 * forks for the writes that must drop root or run under a fault, and sends the outcome back as two
 * integers, so neither change reaches the test process. The direct cases come first, then the
 * replacing mode, with crashes and concurrent writers, then the batch, whose jobs must stay
 * invisible until committed, and last the removal.
 */
#include "base/file_writer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <thread>

#include "base/hooks.h"
#include "tests/testkit/testkit.h"

namespace base {
namespace {

namespace fs = std::filesystem;

// Used as user id and as group id alike, both when files are given away and when the child drops
// its rights.
constexpr uid_t kNobody = 65534;
// Read once when the program starts. A forked child inherits the value, so it still says true
// after that child has dropped to nobody.
const bool kRoot = ::geteuid() == 0;

// lstat, so a symbolic link is described itself and not the file it leads to. A failed call is
// recorded as a test failure and a zeroed struct is returned, so the caller runs on.
struct stat statOf(const fs::path& p) {
  struct stat st{};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st;
}

// Gives a path to the user the write runs as (nobody, when the test runs
// as root: root may write anything, which hides the permission rules).
void giveAway(const fs::path& p) {
  // Without root this does nothing: the files already belong to the user who will write them.
  // lchown changes a link's own owner, which is why the link case calls this for the link and for
  // its target separately.
  if (kRoot) {
    ASSERT_EQ(::lchown(p.c_str(), kNobody, kNobody), 0) << p;
  }
}

// Sorted because directory iteration has no fixed order and callers compare whole lists. Names
// starting with a dot are included, which is what lets the tests see a leftover temporary.
std::vector<std::string> names(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// Runs write_file in a child process, as nobody when `drop` and this test
// runs as root; the error's step and errno, or {-1, 0} for success.
std::pair<int, int> writeInChild(const std::string& path, std::string_view bytes, const WriteOptions& o, bool drop,
                                 const std::function<void()>& before = nullptr) {
  // An exit status carries only eight bits, too few for a step and an errno, so the result travels
  // through a pipe.
  int fds[2];
  EXPECT_EQ(::pipe(fds), 0);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    // The group goes first: once the user id is no longer root's, the process may not change its
    // group. Exit code 99 comes before any result is written, so the parent reads nothing and both
    // its length check and its status check fail.
    if (drop && kRoot && (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)) ::_exit(99);
    // Runs after the rights are dropped and in the child only, so an environment variable set here
    // does not outlive this one write.
    if (before) before();
    auto r = write_file(path, bytes, o);
    // A refused open comes back as {1, EACCES}, since Open is the second enumerator counting from
    // 0; a success is {-1, 0}.
    int out[2] = {r ? -1 : static_cast<int>(r.error().step), r ? 0 : r.error().code};
    (void)!::write(fds[1], out, sizeof out);
    ::_exit(0);
  }
  ::close(fds[1]);
  // -2 is neither kOk nor a step, so a child that dies without reporting cannot be taken for a
  // success. The parent has closed its own write end by now; otherwise the read below would wait
  // forever for such a child instead of seeing the end of the pipe.
  int got[2] = {-2, -2};
  EXPECT_EQ(::read(fds[0], got, sizeof got), static_cast<ssize_t>(sizeof got));
  ::close(fds[0]);
  int st = 0;
  EXPECT_EQ(::waitpid(pid, &st, 0), pid);
  // A result that arrived is not enough: the child must also have ended by its own _exit(0).
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << "child status " << st;
  return {got[0], got[1]};
}

// Steps are numbered from 0, so -1 collides with none of them.
constexpr int kOk = -1;
int step(WriteStep s) { return static_cast<int>(s); }

TEST(DirectWrite, RenamesOnlyWhereNobodyCanTellAndWritesInPlaceElsewhere) {
  // Told apart by the inode: a rename gives the name a new one, a write in place keeps the old
  // one. Refused means the open's errno and untouched contents.
  enum class Expect { Renamed, InPlace, Refused };
  struct Case {
    const char* name;
    // Makes the target in `dir`; returns its path.
    std::function<fs::path(const fs::path& dir)> make;
    Expect expect;
    int code = 0;  // Refused: the errno
    bool needsRoot = false;
  };
  const Case cases[] = {
      {"absent", [](const fs::path& d) { return d / "new.ini"; }, Expect::Renamed},
      {"regular, own, writable",
       [](const fs::path& d) {
         // 0640 differs from the 0644 a new file would get under the umask set below, so a mode
         // that was not carried over shows up.
         testkit::write_file(d / "f.ini", "old\n", fs::perms(0640));
         giveAway(d / "f.ini");
         return d / "f.ini";
       },
       Expect::Renamed},
      {"read-only file of one's own",
       [](const fs::path& d) {
         // With no write bit even the owner cannot open it for writing, although the directory
         // would allow a rename over it. The writer has to report EACCES rather than use that way
         // round.
         testkit::write_file(d / "ro.ini", "old\n", fs::perms(0444));
         giveAway(d / "ro.ini");
         return d / "ro.ini";
       },
       Expect::Refused, EACCES},
      {"symbolic link",
       [](const fs::path& d) {
         testkit::write_file(d / "real.ini", "old\n");
         giveAway(d / "real.ini");
         // The link's text is relative, so it resolves from the link's own directory.
         fs::create_symlink("real.ini", d / "link.ini");
         giveAway(d / "link.ini");
         return d / "link.ini";
       },
       Expect::InPlace},
      {"hard-linked",
       [](const fs::path& d) {
         testkit::write_file(d / "a.ini", "old\n");
         giveAway(d / "a.ini");
         // The file now has two names. A rename would give a.ini the new bytes and leave b.ini
         // with the old ones, so only a write in place keeps them the same file.
         fs::create_hard_link(d / "a.ini", d / "b.ini");
         return d / "a.ini";
       },
       Expect::InPlace},
      {"writable file in a read-only directory",
       [](const fs::path& d) {
         testkit::write_file(d / "f.ini", "old\n");
         giveAway(d / "f.ini");
         // Nobody can open the file but cannot create a temporary beside it, so the writer has to
         // fall back to the file itself.
         fs::permissions(d, fs::perms(0555));
         return d / "f.ini";
       },
       Expect::InPlace, 0, true},
      {"someone else's writable file in a sticky directory",
       [](const fs::path& d) {
         ::chown(d.c_str(), 0, 0);
         // In a sticky directory everyone may create files, but only the owner of a file, the
         // directory's owner or root may rename over it. The temporary can therefore be made and
         // the rename is what fails. The file is deliberately not given away, so it stays root's
         // while 0666 lets nobody write it.
         fs::permissions(d, fs::perms(01777));
         testkit::write_file(d / "f.ini", "old\n", fs::perms(0666));
         return d / "f.ini";
       },
       Expect::InPlace, 0, true},
  };
  std::string leftOut;
  for (const auto& c : cases) {
    if (c.needsRoot && !kRoot) {
      // Another user's file, or a directory that refuses its owner, needs
      // two users; without root there is only one.
      leftOut += std::string(leftOut.empty() ? "" : ", ") + "\"" + c.name + "\"";
      continue;
    }
    testkit::Sandbox box;
    fs::permissions(box.root, fs::perms(0755));  // for nobody to reach the directory
    fs::path dir = box.root / "d";
    fs::create_directories(dir);
    // The write runs as nobody, who needs to own the directory to create and rename there. The
    // last case takes it back for root.
    giveAway(dir);
    fs::path target = c.make(dir);
    struct stat before{};
    // stat, not lstat: for the link case the inode remembered is that of the file behind the link,
    // the one that must survive. Only the absent case leaves existed false.
    bool existed = ::stat(target.c_str(), &before) == 0;
    // Taken after the case has built its files and before the write, so any difference later is
    // the writer's doing.
    auto oldNames = names(dir);
    ::umask(022);
    auto [s, code] = writeInChild(target, "new\n", {.mode = WriteMode::Direct}, true);
    fs::permissions(dir, fs::perms(0755));
    switch (c.expect) {
      case Expect::Refused:
        EXPECT_EQ(s, step(WriteStep::Open)) << c.name;
        EXPECT_EQ(code, c.code) << c.name;
        EXPECT_EQ(testkit::read_file(target), "old\n") << c.name;
        break;
      case Expect::Renamed: {
        // An ASSERT leaves the whole test, so a failed write here also ends the cases after it;
        // the EXPECTs let the loop go on.
        ASSERT_EQ(s, kOk) << c.name << ": errno " << code;
        struct stat now = statOf(target);
        if (existed) {
          // The temporary and the old file exist at the same time on one file system, so their
          // inode numbers cannot be equal by chance.
          EXPECT_NE(now.st_ino, before.st_ino) << c.name;
          EXPECT_EQ(now.st_mode, before.st_mode) << c.name;
          EXPECT_EQ(now.st_uid, before.st_uid) << c.name;
        } else {
          // The default create_mode of 0666 less the umask 022 gives 0644.
          EXPECT_EQ(now.st_mode & 07777, 0644u) << c.name;
        }
        break;
      }
      case Expect::InPlace: {
        ASSERT_EQ(s, kOk) << c.name << ": errno " << code;
        struct stat now{};
        ASSERT_EQ(::stat(target.c_str(), &now), 0);
        EXPECT_EQ(now.st_ino, before.st_ino) << c.name;
        EXPECT_EQ(names(dir), oldNames) << c.name;  // the link and every other name stay
        break;
      }
    }
    if (c.expect != Expect::Refused) {
      EXPECT_EQ(testkit::read_file(target), "new\n") << c.name;
    }
    // The absent case starts from an empty directory and must end with one name; every other case
    // must end with as many as it had.
    EXPECT_EQ(names(dir).size(), oldNames.size() + (existed ? 0 : 1)) << c.name << ": a temporary was left";
  }
  // Skipping at the end only marks the cases left out. A failure recorded in the loop still makes
  // the test fail, since a failed test does not count as skipped.
  if (!leftOut.empty()) GTEST_SKIP() << "needs root: another user for " << leftOut << "; the other cases ran";
}

TEST(DirectWrite, RootMayWriteAReadOnlyFile) {
  if (!kRoot) GTEST_SKIP() << "only root may write a file it cannot open for writing";
  testkit::Sandbox box;
  testkit::write_file(box.root / "ro.ini", "old\n", fs::perms(0444));
  // Runs in the test process itself, because writeInChild() with drop set would give up the very
  // right being tested. The replaced file must still come out as 0444.
  ASSERT_TRUE(write_file((box.root / "ro.ini").string(), "new\n", {.mode = WriteMode::Direct}));
  EXPECT_EQ(testkit::read_file(box.root / "ro.ini"), "new\n");
  EXPECT_EQ(statOf(box.root / "ro.ini").st_mode & 07777, 0444u);
}

TEST(DirectWrite, PipesAndFifosAreWrittenAsTheyAre) {
  testkit::Sandbox box;
  // A FIFO with a reader, and a pipe reached as /proc/self/fd/N (what
  // /dev/stdout is when standard output is a pipe).
  fs::path fifo = box.root / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::string fromFifo;
  // Opening a FIFO for writing waits until someone has it open for reading, so the reader needs a
  // thread of its own. It finishes when the writer closes its end.
  std::thread reader([&] { fromFifo = testkit::read_file(fifo); });
  ASSERT_TRUE(write_file(fifo.string(), "through the fifo\n", {.mode = WriteMode::Direct}));
  // fromFifo belongs to the reader thread until this join; it may not be looked at earlier.
  reader.join();
  EXPECT_EQ(fromFifo, "through the fifo\n");
  EXPECT_TRUE(fs::is_fifo(fifo));

  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  // The link text behind this name is of the form pipe:[number], which is no path. Resolving the
  // link by hand leads nowhere; only opening the name reaches the pipe.
  std::string viaProc = "/proc/self/fd/" + std::to_string(fds[1]);
  ASSERT_TRUE(write_file(viaProc, "through the pipe\n", {.mode = WriteMode::Direct}));
  ::close(fds[1]);
  char buf[64] = {};
  // The read is an argument of the string's constructor, so buf is filled before the string copies
  // from it.
  EXPECT_EQ(std::string(buf, static_cast<size_t>(::read(fds[0], buf, sizeof buf))), "through the pipe\n");
  ::close(fds[0]);
}

// A name ending in a slash fails as open() fails on it, creating nothing;
// the replacing mode refuses it outright.
TEST(DirectWrite, ANameEndingInASlashFailsAsOpenDoes) {
  testkit::Sandbox box;
  testkit::write_file(box.root / "file", "keep\n");
  fs::create_directory(box.root / "dir");
  for (const char* name : {"new/", "file/", "dir/"}) {
    const std::string path = (box.root / name).string();
    // A plain open() is asked first and its errno is what the writer has to match, so the test
    // holds on kernels that answer differently.
    ASSERT_LT(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666), 0) << name;
    const int code = errno;  // EISDIR, or ENOTDIR on kernels that look at the file first
    auto r = write_file(path, "x", {.mode = WriteMode::Direct});
    ASSERT_FALSE(r) << name;
    EXPECT_EQ(r.error().step, WriteStep::Open) << name;
    EXPECT_EQ(r.error().code, code) << name;
    auto replaced = write_file(path, "x");
    ASSERT_FALSE(replaced) << name;
    // The replacing mode gives EISDIR for all three names, whatever open() answered above.
    EXPECT_EQ(replaced.error().code, EISDIR) << name;
  }
  // Looks for the name without its slash, which is where a writer that trimmed the path would have
  // put the file.
  EXPECT_FALSE(fs::exists(box.root / "new"));
  EXPECT_EQ(testkit::read_file(box.root / "file"), "keep\n");
  EXPECT_TRUE(fs::is_empty(box.root / "dir"));
}

TEST(DirectWrite, ALinkIsReplacedItselfWhenAsked) {
  testkit::Sandbox box;
  testkit::write_file(box.root / "real", "old\n");
  fs::create_symlink("real", box.root / "link");
  // Without replace_link a direct write goes through the link, as the table above checks; here
  // real must keep its old bytes.
  ASSERT_TRUE(write_file((box.root / "link").string(), "new\n", {.mode = WriteMode::Direct, .replace_link = true}));
  EXPECT_FALSE(fs::is_symlink(box.root / "link"));
  EXPECT_EQ(testkit::read_file(box.root / "link"), "new\n");
  EXPECT_EQ(testkit::read_file(box.root / "real"), "old\n");
}

TEST(ReplaceWrite, KeepsTheModeFollowsLinksAndRefusesWhatIsNoFile) {
  testkit::Sandbox box;
  const fs::path d = box.root;
  testkit::write_file(d / "conf", "old\n", fs::perms(0600));
  auto ino = statOf(d / "conf").st_ino;
  // Covers that a durable write succeeds and replaces the file; surviving a crash is not tested
  // here.
  ASSERT_TRUE(write_file((d / "conf").string(), "new\n", {.durable = true}));
  EXPECT_EQ(testkit::read_file(d / "conf"), "new\n");
  EXPECT_NE(statOf(d / "conf").st_ino, ino);
  EXPECT_EQ(statOf(d / "conf").st_mode & 07777, 0600u);

  // A link keeps pointing at the file, which is replaced; a dangling one
  // gets the file it names.
  fs::create_directories(d / "dotfiles");
  testkit::write_file(d / "dotfiles" / "real", "old\n", fs::perms(0640));
  fs::create_symlink("dotfiles/real", d / "link");
  // An absolute link to a file that does not exist yet, where the one above is relative and leads
  // to an existing file.
  fs::create_symlink(d / "dotfiles" / "later", d / "dangling");
  ASSERT_TRUE(write_file((d / "link").string(), "via link\n"));
  ASSERT_TRUE(write_file((d / "dangling").string(), "made\n"));
  EXPECT_TRUE(fs::is_symlink(d / "link"));
  EXPECT_EQ(testkit::read_file(d / "dotfiles" / "real"), "via link\n");
  EXPECT_EQ(statOf(d / "dotfiles" / "real").st_mode & 07777, 0640u);
  EXPECT_EQ(testkit::read_file(d / "dotfiles" / "later"), "made\n");

  // 0604 is not what a new file would get by default, which is 0644 under a umask of 022, so the
  // mode must come from file_mode.
  ASSERT_TRUE(write_file((d / "forced").string(), "x", {.file_mode = 0604}));
  EXPECT_EQ(statOf(d / "forced").st_mode & 07777, 0604u);

  fs::create_directories(d / "dir");
  ASSERT_EQ(::mkfifo((d / "fifo").c_str(), 0600), 0);
  // Both are turned away at Inspect, before a temporary is made. The FIFO that a direct write
  // would fill is refused here with EINVAL.
  for (auto [name, code] : {std::pair{"dir", EISDIR}, std::pair{"fifo", EINVAL}}) {
    auto r = write_file((d / name).string(), "x");
    ASSERT_FALSE(r) << name;
    EXPECT_EQ(r.error().step, WriteStep::Inspect) << name;
    EXPECT_EQ(r.error().code, code) << name;
  }
  // The temporary is made beside the file a link leads to, not beside the link, so this is the
  // directory to search for leftovers.
  EXPECT_EQ(names(d / "dotfiles"), (std::vector<std::string>{"later", "real"}));
}

TEST(ReplaceWrite, ARefusalBeforeTheRenameLeavesEverythingAsItWas) {
  testkit::Sandbox box;
  const fs::path f = box.root / "f";
  testkit::write_file(f, "old\n");
  auto refuse = [] { return std::expected<void, std::string>(std::unexpected("changed meanwhile")); };
  auto r = write_file(f.string(), "new\n", {.verify = refuse});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().step, WriteStep::Verify);
  // For a refusal the text is verify's reason alone, with no step or path in front.
  EXPECT_EQ(describe(r.error()), "changed meanwhile");
  EXPECT_EQ(testkit::read_file(f), "old\n");

  // Create-only: a file that appeared in between is not replaced.
  const fs::path g = box.root / "g";
  // verify runs between the finished temporary and the hard link, which makes it the place to let
  // another program's file appear. The link then fails with EEXIST, where a rename would have
  // overwritten the other file.
  r = write_file(g.string(), "mine\n", {.exclusive = true, .verify = [&] {
                                          testkit::write_file(g, "theirs\n");
                                          return std::expected<void, std::string>();
                                        }});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().step, WriteStep::Link);
  EXPECT_EQ(r.error().code, EEXIST);
  EXPECT_EQ(testkit::read_file(g), "theirs\n");
  for (const auto& n : names(box.root)) EXPECT_FALSE(n.ends_with(".tmp")) << n;
}

TEST(ReplaceWrite, ACrashBeforeTheRenameLeavesTheTargetAndTheNextWriteCleansUp) {
  if (!kTestHooks) GTEST_SKIP() << "built without NEXIL_TEST_HOOKS";
  testkit::Sandbox box;
  const fs::path dir = box.root / "d";
  fs::create_directories(dir);
  const fs::path f = dir / "settings.ini";
  testkit::write_file(f, "old\n");
  // Has the shape of a temporary but belongs to another target name, so no write of settings.ini
  // may remove it.
  testkit::write_file(dir / ".other.123.abc.tmp", "not ours");
  // Steps 1 to 3 are before the rename: each leaves the old file whole,
  // and each run removes the temporary the one before it left.
  for (int stepNo = 1; stepNo <= 3; ++stepNo) {
    std::string fault = "file_writer:" + std::to_string(stepNo);
    // The variable is set in the child only, so the final write below runs without a fault. The
    // child has exited and been waited for when this returns, so the next write finds its process
    // gone.
    auto [s, code] = writeInChild(f, "new\n", {}, false, [&] { ::setenv("NEXIL_TEST_FAULT", fault.c_str(), 1); });
    EXPECT_EQ(s, step(WriteStep::Fault)) << fault;
    EXPECT_EQ(testkit::read_file(f), "old\n") << fault;
    auto left = names(dir);
    // The target, the foreign file and one temporary. In the second and third rounds the count
    // stays at 3 only if the previous round's temporary was removed.
    ASSERT_EQ(left.size(), 3u) << fault;
    // A dot sorts before letters, and .other before .settings.ini, so the new temporary is in the
    // middle.
    EXPECT_TRUE(left[1].starts_with(".settings.ini.") && left[1].ends_with(".tmp")) << left[1];
  }
  ASSERT_TRUE(write_file(f.string(), "new\n"));
  EXPECT_EQ(testkit::read_file(f), "new\n");
  EXPECT_EQ(names(dir), (std::vector<std::string>{".other.123.abc.tmp", "settings.ini"}));
}

// A batch reads its directory once for all its files there: each file
// still removes the temporaries of its own dead runs, and only those.
TEST(WriteBatch, EachFileRemovesItsOwnDeadRunsTemporaries) {
  testkit::Sandbox box;
  const fs::path dir = box.root / "d";
  fs::create_directories(dir);
  // A child that exits at once and is waited for supplies the id of a process that no longer
  // exists. Until the wait it would remain as a zombie and still count as existing.
  const pid_t gone = ::fork();
  if (gone == 0) ::_exit(0);
  ASSERT_GT(gone, 0);
  ::waitpid(gone, nullptr, 0);
  // The parent process is still running, so temporaries carrying its id look like another
  // program's write in progress and must stay.
  const std::string dead = std::to_string(gone), alive = std::to_string(::getppid());
  for (const char* name : {"a.json", "b.json"}) {
    testkit::write_file(dir / ("." + std::string(name) + "." + dead + ".00ff.tmp"), "torn");
    testkit::write_file(dir / ("." + std::string(name) + "." + alive + ".00ff.tmp"), "still written");
  }
  // No job writes c.json, so its leftover stays even though its process is dead and it lies in the
  // directory the batch reads.
  testkit::write_file(dir / (".c.json." + dead + ".00ff.tmp"), "another file's");
  {
    WriteBatch batch;
    const WriteOptions direct{.mode = WriteMode::Direct};
    const auto a = batch.add((dir / "a.json").string(), "a\n", direct);
    const auto b = batch.add((dir / "b.json").string(), "b\n", direct);
    ASSERT_TRUE(batch.commit(a));
    ASSERT_TRUE(batch.commit(b));
  }
  EXPECT_EQ(names(dir), (std::vector<std::string>{".a.json." + alive + ".00ff.tmp", ".b.json." + alive + ".00ff.tmp",
                                                  ".c.json." + dead + ".00ff.tmp", "a.json", "b.json"}));
}

TEST(ReplaceWrite, ConcurrentWritersEachLeaveAWholeFile) {
  testkit::Sandbox box;
  const fs::path f = box.root / "shared.json";
  // Large and uniform, so a partly written or mixed file differs from both strings.
  const std::string a(200000, 'a'), b(200000, 'b');
  // The name exists before the writers start, so the reader never meets a missing file.
  testkit::write_file(f, a);
  std::vector<pid_t> writers;
  for (const std::string* text : {&a, &b}) {
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      for (int i = 0; i < 100; ++i) {
        if (!write_file(f.string(), *text)) ::_exit(1);
      }
      ::_exit(0);
    }
    writers.push_back(pid);
  }
  int torn = 0;
  for (int i = 0; i < 200; ++i) {
    // Reads without any coordination with the writers; every look must give one of the two whole
    // texts.
    std::string seen = testkit::read_file(f);
    if (seen != a && seen != b) ++torn;
  }
  for (pid_t pid : writers) {
    int st = 0;
    ASSERT_EQ(::waitpid(pid, &st, 0), pid);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
  }
  EXPECT_EQ(torn, 0);
  std::string last = testkit::read_file(f);
  EXPECT_TRUE(last == a || last == b);
  // Each writer looks for stale temporaries while the other is running, and must leave that one's
  // alone. At the end both have to have cleaned up after themselves.
  for (const auto& n : names(box.root)) EXPECT_FALSE(n.ends_with(".tmp")) << n;
}

TEST(WriteBatch, FilesShowOnlyAtTheirCommitInTheirOrder) {
  testkit::Sandbox box;
  const fs::path dir = box.root / "out";
  fs::create_directories(dir);
  testkit::write_file(dir / "a.json", "old a\n");
  ::chmod((dir / "a.json").c_str(), 0640);
  testkit::write_file(box.root / "real", "old real\n");
  fs::create_symlink(box.root / "real", dir / "link.json");
  {
    WriteBatch batch;
    const WriteOptions direct{.mode = WriteMode::Direct};
    const auto a = batch.add((dir / "a.json").string(), "new a\n", direct);
    const auto b = batch.add((dir / "b.json").string(), "new b\n", direct);
    const auto link = batch.add((dir / "link.json").string(), "through\n", direct);
    // A second job for a name already in the batch. Each has its own bytes, and the one committed
    // later is what remains.
    const auto again = batch.add((dir / "a.json").string(), "newer a\n", direct);
    const auto lost = batch.add((dir / "c.json").string(), "never\n", direct);
    // The directory is missing, yet adding reports nothing: the error is kept for this job's
    // commit.
    const auto nowhere = batch.add((box.root / "missing" / "d.json").string(), "x\n", direct);
    // Added is not written: every name still holds what it held.
    EXPECT_EQ(testkit::read_file(dir / "a.json"), "old a\n");
    EXPECT_FALSE(fs::exists(dir / "b.json"));
    EXPECT_EQ(testkit::read_file(box.root / "real"), "old real\n");

    ASSERT_TRUE(batch.commit(a));
    EXPECT_EQ(testkit::read_file(dir / "a.json"), "new a\n");
    EXPECT_EQ(statOf(dir / "a.json").st_mode & 07777, 0640u);
    EXPECT_FALSE(fs::exists(dir / "b.json"));
    ASSERT_TRUE(batch.commit(b));
    EXPECT_EQ(testkit::read_file(dir / "b.json"), "new b\n");
    // A link is written through, in its turn.
    ASSERT_TRUE(batch.commit(link));
    EXPECT_TRUE(fs::is_symlink(dir / "link.json"));
    EXPECT_EQ(testkit::read_file(box.root / "real"), "through\n");
    ASSERT_TRUE(batch.commit(again));
    EXPECT_EQ(testkit::read_file(dir / "a.json"), "newer a\n");
    // The mode has to survive two replacements in a row.
    EXPECT_EQ(statOf(dir / "a.json").st_mode & 07777, 0640u);
    // The failure write_file meets there.
    auto failed = batch.commit(nowhere);
    ASSERT_FALSE(failed);
    // The same write done alone provides the expected step and errno, so the batch is compared
    // with write_file and not with fixed numbers.
    auto alone = write_file((box.root / "missing" / "d.json").string(), "x\n", direct);
    ASSERT_FALSE(alone);
    EXPECT_EQ(failed.error().step, alone.error().step);
    EXPECT_EQ(failed.error().code, alone.error().code);
    (void)lost;
  }
  // What was never committed left nothing, not even its temporary.
  EXPECT_EQ(names(dir), (std::vector<std::string>{"a.json", "b.json", "link.json"}));
}

// A job reserved ahead (on another thread here, as the palette files are)
// and filled later is the same write as one added whole; one never filled
// leaves nothing, and a job goes to its commit with its bytes, once.
TEST(WriteBatch, AReservedJobIsWrittenAsAnAddedOne) {
  testkit::Sandbox box;
  const fs::path dir = box.root / "out";
  fs::create_directories(dir);
  testkit::write_file(dir / "a.json", "old a\n");
  ::chmod((dir / "a.json").c_str(), 0640);
  const WriteOptions direct{.mode = WriteMode::Direct};
  {
    WriteBatch batch;
    std::size_t a = 0, b = 0, twice = 0, unused = 0;
    // Joined before this thread touches the batch again, which keeps to the rule that only one
    // thread uses it at a time and makes the four job numbers readable here.
    std::thread([&] {
      a = batch.reserve((dir / "a.json").string(), direct);
      b = batch.reserve((dir / "b.json").string(), direct);
      twice = batch.reserve((dir / "a.json").string(), direct);
      unused = batch.reserve((dir / "c.json").string(), direct);
    }).join();
    // Reserved is not written: only hidden temporaries have appeared.
    EXPECT_EQ(testkit::read_file(dir / "a.json"), "old a\n");
    EXPECT_FALSE(fs::exists(dir / "b.json"));
    // Committing a job without bytes is a caller's mistake, so it throws instead of returning a
    // WriteError. The job stays usable: b is filled and committed below.
    EXPECT_THROW((void)batch.commit(b), std::logic_error);
    batch.fill(a, "new a\n");
    batch.fill(b, "new b\n");
    batch.fill(twice, "newer a\n");
    // The refused second fill must not disturb the first bytes, which the commit of b shows.
    EXPECT_THROW(batch.fill(b, "again\n"), std::logic_error);
    ASSERT_TRUE(batch.commit(a));
    EXPECT_EQ(testkit::read_file(dir / "a.json"), "new a\n");
    EXPECT_EQ(statOf(dir / "a.json").st_mode & 07777, 0640u);
    ASSERT_TRUE(batch.commit(b));
    EXPECT_EQ(testkit::read_file(dir / "b.json"), "new b\n");
    ASSERT_TRUE(batch.commit(twice));
    EXPECT_EQ(testkit::read_file(dir / "a.json"), "newer a\n");
    (void)unused;
  }
  EXPECT_EQ(names(dir), (std::vector<std::string>{"a.json", "b.json"}));
}

// Syncs of a batch go one after another only where one commit of the
// file system covers them all; anywhere else, or across two file systems,
// each has its own thread.
TEST(WriteBatch, SyncsInTurnOnlyWhereOneCommitCoversEveryFile) {
  auto open_at = [](const fs::path& p) { return ::open(p.c_str(), O_RDONLY | O_CLOEXEC); };
  // /dev/shm is held in memory, and the process id in the name keeps simultaneous runs apart.
  const fs::path shm = fs::path("/dev/shm") / ("nexil-batch-" + std::to_string(::getpid()));
  fs::create_directories(shm);
  testkit::write_file(shm / "a", "a");
  testkit::write_file(shm / "b", "b");
  const int a = open_at(shm / "a"), b = open_at(shm / "b"), proc = open_at("/proc/self/status");
  ASSERT_GE(a, 0);
  ASSERT_GE(proc, 0);
  const struct {
    std::vector<int> fds;
    bool one;
  } cases[] = {
      {{a, b}, true},      // memory: a sync has nothing to wait for
      {{proc}, false},     // a file system outside the list
      {{a, proc}, false},  // two file systems
      {{}, false},
  };
  // Asks the deciding function directly, since which way the syncs went cannot be seen in the
  // files. An empty list counts as false.
  for (const auto& c : cases) EXPECT_EQ(detail::one_commit_syncs_all(c.fds), c.one) << c.fds.size();
  for (int fd : {a, b, proc}) ::close(fd);
  fs::remove_all(shm);
}

TEST(RemoveFile, TheNameGoesLinksAreNotFollowed) {
  testkit::Sandbox box;
  namespace fs = std::filesystem;
  fs::path file = box.root / "f", target = box.root / "target", link = box.root / "link", sub = box.root / "d";
  testkit::write_file(file, "x");
  testkit::write_file(target, "kept");
  fs::create_symlink(target, link);
  fs::create_directory(sub);
  EXPECT_TRUE(remove_file(file.string()));
  EXPECT_FALSE(fs::exists(file));
  EXPECT_TRUE(remove_file(link.string()));
  EXPECT_FALSE(fs::is_symlink(link));
  EXPECT_EQ(testkit::read_file(target), "kept");
  // Already gone, or its directory is: removed all the same.
  EXPECT_TRUE(remove_file(file.string()));
  // Here even the parent directory is missing, so there is none to sync, and the call still has to
  // succeed.
  EXPECT_TRUE(remove_file((box.root / "none" / "f").string()));
  auto dir = remove_file(sub.string());
  ASSERT_FALSE(dir);
  EXPECT_EQ(dir.error().step, WriteStep::Remove);
  // rfind with position 0 matches only at the start. The rest of the message is the system's error
  // text, which the test leaves open.
  EXPECT_EQ(describe(dir.error()).rfind("remove " + sub.string() + ": ", 0), 0u) << describe(dir.error());
  // Even an empty directory is refused rather than removed.
  EXPECT_TRUE(fs::is_directory(sub));
}

}  // namespace
}  // namespace base
