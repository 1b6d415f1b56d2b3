/*
 * Tests the log reader against fake runtimes and the restart check against a real runsv. The first
 * test runs one table of processes that runitInstanceLog must refuse, each with its exact error.
 * The fixture writes a service, starts runsv on it and waits for a pid; its tests then call
 * restartAndVerify through verify with a scripted reader. That reader records the pids it is asked
 * about in asked_, which also selects the next text, so a test clears asked_ before starting a new
 * script.
 */
#include "nexil/session/runit_restart.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <thread>

#include "base/writer.h"

#include "tests/fakes/fake_runtime.h"
#include "tests/testkit/testkit.h"

namespace nexil::session {
namespace {

namespace fs = std::filesystem;

// The log reader refuses every process it cannot tie to this session's
// shell, before it would run anything.
TEST(RunitInstanceLog, RefusesWhatIsNotThisSessionsShell) {
  testkit::Sandbox box;
  testkit::ScopedEnv scoped;
  scoped.set("XDG_RUNTIME_DIR", box.runtime.c_str());
  const fs::path installed = box.config / "quickshell/nexil";
  testkit::write_file(installed / "shell.qml", "");
  const fs::path elsewhere = box.root / "elsewhere";
  testkit::write_file(elsewhere / "shell.qml", "");
  // A copy of the runtime that an update then leaves without an
  // executable file.
  const fs::path copy = box.root / "old/qs";
  fs::create_directories(copy.parent_path());
  fs::copy_file(fakeqs::program(), copy);
  fs::permissions(copy, fs::perms(0755));

  const Env session = NewEnv({"XDG_RUNTIME_DIR=" + box.runtime.string(), "HOME=" + box.home.string()});
  pid_t gone = fork();
  if (gone == 0) _exit(0);
  // Without reaping, the exited child would stay as a zombie and keep its /proc entry.
  waitpid(gone, nullptr, 0);

  struct Case {
    const char* what;
    // A start function may store a runtime in the pointer it is given, which keeps that process
    // alive while the reader is tested.
    std::function<pid_t(std::unique_ptr<fakeqs::Runtime>&)> start;
    Env env;
    std::string error;
  } cases[] = {
      {"a process that has gone", [&](auto&) { return gone; }, session,
       "open /proc/" + std::to_string(gone) + "/environ: no such file or directory"},
      {"another runtime directory",
       [&](auto& rt) { return (rt = std::make_unique<fakeqs::Runtime>(box, installed))->pid(); },
       NewEnv({"XDG_RUNTIME_DIR=" + (box.root / "other").string()}),
       "supervised shell belongs to another runtime directory"},
      {"a shell outside the installed directories",
       [&](auto& rt) { return (rt = std::make_unique<fakeqs::Runtime>(box, elsewhere))->pid(); }, session,
       "supervised shell instance is not indexed yet"},
      {"a runtime whose executable is gone",
       [&](auto& rt) {
         // The runtime starts while the copy is still executable; the execute bits are dropped
         // afterwards, so a live process is left with an unusable file.
         rt = std::make_unique<fakeqs::Runtime>(box, installed, fakeqs::Options{.exe = copy});
         fs::permissions(copy, fs::perms(0644));
         return rt->pid();
       },
       session, "supervised process is not Quickshell"},
  };
  for (const auto& c : cases) {
    // Declared inside the loop so that each fake runtime is gone before the next case starts.
    std::unique_ptr<fakeqs::Runtime> rt;
    pid_t pid = c.start(rt);
    auto log = runitInstanceLog(std::nullopt, c.env, pid);
    ASSERT_FALSE(log) << c.what;
    EXPECT_EQ(log.error(), c.error) << c.what;
  }
}

// The service under a real runsv, its launcher only waiting; the log
// reader is the test's, so what each instance "printed" is scripted.
class RunitRestart : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = box_.config / "service/nexil";
    launcher_ = box_.root / "bin-home/nexil";
    // The script ignores its arguments, and exec keeps the pid that runsv started, so the service
    // holds one pid until it is told to stop.
    testkit::write_file(launcher_, "#!/bin/sh\nexec sleep 60\n", fs::perms(0755));
    // Written from script itself, since restartAndVerify returns 2 when ownedRun does not
    // recognise the file.
    testkit::write_file(dir_ / "run", service().script(false), fs::perms(0755));
    scoped_.set("PATH", "/usr/bin:/bin");
    runsv_ = fork();
    if (runsv_ == 0) {
      if (chdir(box_.root.c_str()) != 0) _exit(127);
      char* const argv[] = {const_cast<char*>("/usr/bin/runsv"), const_cast<char*>(dir_.c_str()), nullptr};
      // runsv gets a bare environment, so nothing from the test's own session reaches the service.
      char* const envp[] = {const_cast<char*>("PATH=/usr/bin:/bin"), nullptr};
      execve(argv[0], argv, envp);
      _exit(127);
    }
    pid_ = running();
    ASSERT_GT(pid_, 0);
  }
  void TearDown() override {
    // On SIGTERM runsv takes its service down and exits, so waitpid returns after the launcher has
    // ended too.
    kill(runsv_, SIGTERM);
    waitpid(runsv_, nullptr, 0);
  }
  Runit service() const { return Runit(dir_.string(), launcher_.string()); }
  int running() {
    // 200 tries with 25 ms pauses give runsv at least 5 s to come up; 0 then fails the assertion
    // in SetUp.
    for (int i = 0; i < 200; ++i) {
      if (auto pid = service().MainPID(); pid && *pid > 0) return *pid;
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return 0;
  }
  // A reader that answers `texts` in turn (the last one from then on),
  // recording the pids it was asked about; an empty text is a failure.
  InstanceLog reader(std::vector<std::string> texts) {
    return [this, texts](Deadline, const Env&, int pid) -> std::expected<std::string, std::string> {
      asked_.push_back(pid);
      // The pid is recorded first, so the size is at least 1. With three texts, calls 1, 2 and 3
      // use indexes 0, 1 and 2, and a fourth uses 2 again. `texts` must not be empty.
      const std::string& t = texts[std::min(asked_.size(), texts.size()) - 1];
      if (t.empty()) return std::unexpected(std::string("supervised shell instance is not indexed yet"));
      return t;
    };
  }
  int verify(const InstanceLog& log, bool startWhenDown) {
    out_ = {};
    err_ = {};
    return service().restartAndVerify(std::nullopt, std::chrono::seconds(10), NewEnv({}), log, startWhenDown, out_,
                                      err_);
  }

  testkit::Sandbox box_;
  testkit::ScopedEnv scoped_;
  fs::path dir_, launcher_;
  pid_t runsv_ = -1;
  int pid_ = 0;
  std::vector<int> asked_;
  base::proc::StringWriter out_, err_;
};

TEST_F(RunitRestart, WatchesTheNewPidUntilItsLogDecides) {
  const std::string loaded = "Configuration Loaded\n[Plugins] family core loaded\n";
  // Errors of the reader are "not yet": the next poll asks again.
  EXPECT_EQ(verify(reader({"", "Configuration Loaded\n[Plugins] family core loading\n", loaded}), false), 0);
  EXPECT_EQ(out_.text() + err_.text(), "");
  int restarted = *service().MainPID();
  EXPECT_NE(restarted, pid_);
  // One call per scripted answer: the reader error and the "loading" text each cost a round, and
  // the third text decides.
  ASSERT_EQ(asked_.size(), 3u);
  for (int pid : asked_) EXPECT_EQ(pid, restarted);

  asked_.clear();
  // A failed load gives 1 and prints the log text, yet the service has still been restarted, as
  // the changed pid below shows.
  EXPECT_EQ(verify(reader({"Configuration Loaded\n[Plugins] family core failed to load: gone\n"}), false), 1);
  EXPECT_EQ(out_.text(), "Configuration Loaded\n[Plugins] family core failed to load: gone\n");
  EXPECT_NE(*service().MainPID(), restarted);
}

TEST_F(RunitRestart, ADownServiceStartsOnlyOnRequest) {
  ASSERT_TRUE(service().Control("stop"));
  // Refused before any action is sent, so the service stays down and the reader is not asked.
  EXPECT_EQ(verify(reader({"Configuration Loaded\n[Plugins] family core loaded\n"}), false), 2);
  EXPECT_EQ(*service().MainPID(), 0);
  EXPECT_TRUE(asked_.empty());

  EXPECT_EQ(verify(reader({"Configuration Loaded\n[Plugins] family core loaded\n"}), true), 0);
  int started = *service().MainPID();
  EXPECT_GT(started, 0);
  ASSERT_FALSE(asked_.empty());
  EXPECT_EQ(asked_.back(), started);

  // A down marker wins over the request.
  testkit::write_file(dir_ / "down", "");
  // The marker alone does not stop a running service, so it is taken down explicitly; the refusal
  // that follows then comes from the marker, as the same request succeeded above.
  ASSERT_TRUE(service().Control("stop"));
  asked_.clear();
  EXPECT_EQ(verify(reader({"Configuration Loaded\n[Plugins] family core loaded\n"}), true), 2);
  EXPECT_EQ(*service().MainPID(), 0);
  EXPECT_TRUE(asked_.empty());
}

}  // namespace
}  // namespace nexil::session
