/*
 * Checks the hub lock against a second process, which shows directly that others are kept out.
 * flock(1) serves both as a holder that env.lock() must wait for and as a probe that tries the
 * lock without waiting. The tests cover the modes of the files made, the handing over and release
 * of a lock, and ways in which taking it fails. After a damaged registry or a leftover journal,
 * the probe shows that the lock was let go, and the file is read back to see that it is unchanged.
 */
#include "nexil/hub/lock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <thread>

#include "tests/testkit/testkit.h"

extern char** environ;

namespace nexil::hub {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kFlock = "/usr/bin/flock";

// util-linux's flock(1) holding a lock file in a process of its own until
// its standard input closes.
class Holder {
 public:
  // The shell runs once flock(1) has the lock, so the file at ready appears no earlier than that.
  // cat then lives until the pipe's write end closes. O_CLOEXEC keeps the child from inheriting
  // that end; otherwise cat would hold its own input open and never finish. The copy at descriptor
  // 0 survives the exec because dup2 does not carry the flag over.
  explicit Holder(const fs::path& lockFile, const fs::path& ready) {
    int pipe[2];
    if (::pipe2(pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe[0], 0);
    const std::string script = "touch '" + ready.string() + "' && exec cat >/dev/null";
    std::vector<std::string> args = {"flock", lockFile.string(), "/bin/sh", "-c", script};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    int rc = posix_spawn(&pid_, kFlock, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe[0]);
    write_ = pipe[1];
    if (rc != 0) throw std::runtime_error("cannot start flock(1)");
  }
  ~Holder() {
    // The pipe must close first, or waitpid would wait for a cat that never sees the end of its
    // input.
    release();
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
  }
  void release() {
    if (write_ >= 0) ::close(write_);
    write_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int write_ = -1;
};

// Whether another process can take the lock right now.
bool freeForOthers(const fs::path& lockFile) {
  // --nonblock makes flock(1) fail at once when the lock is taken; when it is free, the probe
  // holds it just while "true" runs.
  auto r = testkit::run_process(kFlock, {"flock", "--nonblock", lockFile.string(), "true"},
                                {{"PATH", "/usr/bin:/bin"}}, {});
  return r.status == 0;
}

bool waitFor(const fs::path& p) {
  // At most 1000 rounds of 10 ms, about 10 seconds.
  for (int i = 0; i < 1000 && !fs::exists(p); ++i) std::this_thread::sleep_for(10ms);
  return fs::exists(p);
}

class LockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(fs::exists(kFlock)) << kFlock << " is missing: install util-linux";
    env.State = (box.state / "nexil/hub").string();
    env.ConfigHome = box.config.string();
    env.Plugins = (box.data / "nexil/plugins").string();
  }
  fs::path lockFile() const { return fs::path(env.State) / ".lock"; }

  testkit::Sandbox box;
  Env env;
};

TEST_F(LockTest, MadeOnFirstUseAndHeldAgainstOtherProcessesUntilReleased) {
  // With no mask, the modes found below are the ones the code asked for; the old mask is put back
  // before an assertion can end the test.
  mode_t old = ::umask(0);
  auto lock = env.lock();
  ::umask(old);
  ASSERT_TRUE(lock) << lock.error().Msg;
  EXPECT_EQ(fs::status(env.State).permissions(), fs::perms(0755));
  EXPECT_EQ(fs::status(box.state / "nexil").permissions(), fs::perms(0755));
  EXPECT_EQ(fs::status(lockFile()).permissions(), fs::perms(0644));
  EXPECT_FALSE(freeForOthers(lockFile()));

  // A moved lock is held by its new owner alone.
  std::optional<Lock> moved(std::move(*lock));
  // The move left -1 in the source, so this release does nothing to the lock.
  lock->release();
  EXPECT_FALSE(freeForOthers(lockFile()));
  moved->release();
  EXPECT_TRUE(freeForOthers(lockFile()));
  moved->release();

  {
    auto again = env.lock();
    ASSERT_TRUE(again);
    EXPECT_FALSE(freeForOthers(lockFile()));
  }
  EXPECT_TRUE(freeForOthers(lockFile()));
}

TEST_F(LockTest, WaitsForAnotherProcessForAsLongAsItHoldsTheLock) {
  fs::create_directories(env.State);
  const fs::path ready = box.root / "held";
  Holder holder(lockFile(), ready);
  ASSERT_TRUE(waitFor(ready));

  auto taken = std::async(std::launch::async, [&] { return env.lock(); });
  EXPECT_EQ(taken.wait_for(1500ms), std::future_status::timeout);
  holder.release();
  ASSERT_EQ(taken.wait_for(20s), std::future_status::ready);
  auto lock = taken.get();
  ASSERT_TRUE(lock) << lock.error().Msg;
  EXPECT_FALSE(freeForOthers(lockFile()));
}

TEST_F(LockTest, ADamagedRegistryOrAnUnsettledJournalFailsAndLeavesTheLockFree) {
  struct Case {
    std::string name, file, text, error;
  } cases[] = {
      {"damaged registry", "installed.json", R"({"schema":1,"items":{"clock":{"kind":"component"}}})",
       "Hub installed.json has an invalid record for \"clock\"; preserved without changes"},
      {"not JSON", "installed.json", "{\"schema\"",
       "Hub installed.json is unreadable or has an unsupported schema; preserved without changes"},
      {"a journal", "pending.json", "{}",
       "Hub pending transaction needs recovery, which is not built into this nexil yet; preserved for recovery"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(env.State);
    const fs::path file = fs::path(env.State) / c.file;
    testkit::write_file(file, c.text);
    auto lock = env.lock();
    ASSERT_FALSE(lock);
    EXPECT_EQ(lock.error().Code, 6);
    EXPECT_EQ(lock.error().Msg, c.error);
    EXPECT_EQ(testkit::read_file(file), c.text);
    EXPECT_TRUE(freeForOthers(lockFile()));
  }
  fs::remove(fs::path(env.State) / "pending.json");
  // The journal from the last case was all that stood in the way.
  EXPECT_TRUE(env.lock());
}

TEST_F(LockTest, ALockFileThatCannotBeOpenedIsTheError) {
  // A directory at the lock's path makes the open for writing fail, whatever rights the user has.
  fs::create_directories(lockFile());
  auto lock = env.lock();
  ASSERT_FALSE(lock);
  EXPECT_EQ(lock.error().Code, 1);
  EXPECT_TRUE(lock.error().Msg.starts_with("open " + lockFile().string() + ": ")) << lock.error().Msg;
}

}  // namespace
}  // namespace nexil::hub
