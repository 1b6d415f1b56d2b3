// Two writers of niri's configuration at once, as a person at a terminal
// and the shell's settings pages are: `nexil bind` and the accelerator's
// `niri-config` hold one lock from their read to their rename, so a bind
// or a setting reported as saved is in the file afterwards; a writer that
// takes no lock is noticed before the rename and nothing of it is lost.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/fakes/shell_env.h"
#include "tests/testkit/spawned.h"
#include "tests/testkit/testkit.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testkit::Result;
using V = std::vector<std::string>;

class NiriWriters : public testing::Test {
 protected:
  void SetUp() override {
    fakeqs::noSystemRuntimes(box_);
    const fs::path shell = box_.config / "quickshell/nexil";
    testkit::write_file(shell / "shell.qml", "");
    fs::create_directories(shell / "scripts/lib");
    fs::copy_file(testkit::fixture("bind/ipc.json"), shell / "scripts/lib/ipc.json");
    testkit::write_file(box_.config / "nexil/config.json", R"({"panelFamily": "nexil"})");
    fs::copy(testkit::fixture("niri"), dir_, fs::copy_options::recursive);
    opts_.env["XDG_CURRENT_DESKTOP"] = "niri";
    env_ = box_.env;
    env_["XDG_CURRENT_DESKTOP"] = "niri";
  }

  Result bind(const V& args) const {
    V all{"bind"};
    all.insert(all.end(), args.begin(), args.end());
    return box_.run("nexil", all, opts_);
  }
  Result altTab(const std::string& mode) const {
    return box_.run("nexil-accel", {"niri-config", "set-alt-tab", mode}, opts_);
  }
  // The keys of the binds `nexil bind --list` shows.
  std::set<std::string> listed() const {
    std::set<std::string> keys;
    for (const auto& line : testkit::split_lines(bind({"--list"}).out)) keys.insert(line.substr(0, line.find(' ')));
    return keys;
  }
  // Waits until niri has been asked to judge something `n` times: the
  // writer that asked holds the lock.
  void awaitValidations(testkit::FakeProgram& niri, std::size_t n) const {
    const auto until = std::chrono::steady_clock::now() + 20s;
    while (niri.calls().size() < n && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(10ms);
    ASSERT_GE(niri.calls().size(), n);
  }

  testkit::Sandbox box_;
  fs::path dir_ = box_.config / "niri";
  fs::path extra_ = dir_ / "config.d/90-user-extra.kdl";
  testkit::RunOptions opts_;
  std::map<std::string, std::string> env_;
};

const std::string kAltTabMark = "// >>> nexil-alt-tab >>>";

// A slowed settings write holds the lock while niri judges its text; the
// bind started meanwhile waits for it, then adds its line to what the
// settings write left. Both are in the file.
TEST_F(NiriWriters, ABindWaitsForTheSettingsWriteAndBothStay) {
  auto niri = box_.fake("niri");
  niri.answer_call(1, {.delay_ms = 1000});
  testkit::Spawned setting("nexil-accel", {"niri-config", "set-alt-tab", "nexil"}, env_);
  awaitValidations(niri, 1);

  const auto start = std::chrono::steady_clock::now();
  Result added = bind({"--add", "Mod+Shift+Y", "ov", "open", "workspace:2"});
  EXPECT_GE(std::chrono::steady_clock::now() - start, 500ms);
  ASSERT_EQ(added.status, 0) << added.err;
  EXPECT_TRUE(added.out.starts_with("Added: ")) << added.out;
  ASSERT_EQ(setting.wait(), 0);
  EXPECT_EQ(setting.out(), "{\"success\": true, \"file\": \"" + extra_.string() + "\"}\n");

  EXPECT_EQ(listed(), std::set<std::string>{"Mod+Shift+Y"});
  const std::string text = testkit::read_file(extra_);
  EXPECT_NE(text.find("Mod+Shift+Y"), std::string::npos) << text;
  EXPECT_NE(text.find(kAltTabMark), std::string::npos) << text;
  EXPECT_NE(text.find("hot-corners"), std::string::npos) << text;
}

// And the other way round: a bind holding the lock while niri judges it
// keeps the settings write waiting.
TEST_F(NiriWriters, ASettingsWriteWaitsForTheBindAndBothStay) {
  auto niri = box_.fake("niri");
  niri.answer_call(1, {.delay_ms = 1000});
  testkit::Spawned adding("nexil", {"bind", "--add", "Mod+Shift+Y", "ov", "open", "workspace:2"}, env_);
  awaitValidations(niri, 1);
  Result set = altTab("nexil");
  ASSERT_EQ(set.status, 0) << set.out << set.err;
  ASSERT_EQ(adding.wait(), 0);
  EXPECT_EQ(listed(), std::set<std::string>{"Mod+Shift+Y"});
  EXPECT_NE(testkit::read_file(extra_).find(kAltTabMark), std::string::npos);
}

// Someone who takes no lock (an editor, a script) replaces the file while
// the settings write waits for niri: the write refuses, says why, and the
// other's text stays.
TEST_F(NiriWriters, AChangeByAWriterWithoutTheLockIsNotOverwritten) {
  auto niri = box_.fake("niri");
  niri.answer_call(1, {.delay_ms = 700});
  testkit::Spawned setting("nexil-accel", {"niri-config", "set-alt-tab", "nexil"}, env_);
  awaitValidations(niri, 1);
  const std::string theirs = testkit::read_file(extra_) + "\n// added by hand\n";
  testkit::write_file(dir_ / "config.d/.hand.tmp", theirs);
  fs::rename(dir_ / "config.d/.hand.tmp", extra_);

  EXPECT_EQ(setting.wait(), 1);
  EXPECT_EQ(setting.out(), "{\"success\": false, \"error\": \"file changed meanwhile, not overwriting it: " +
                               extra_.string() + "\"}\n");
  EXPECT_EQ(testkit::read_file(extra_), theirs);
}

// A bind that has to wait for the lock says so at once; one that cannot
// have it in time says which file was held and for how long, and writes
// nothing.
TEST_F(NiriWriters, ABindRefusesWhenTheLockStaysTaken) {
  box_.fake("niri");
  const std::string before = testkit::read_file(extra_);
  testkit::RunOptions fast = opts_;
  // The test clock passes the minute's wait at once.
  fast.env["NEXIL_TEST_CLOCK"] = "1000";
  fast.env["NEXIL_TEST_SLEEP_LOG"] = (box_.root / "sleeps").string();
  fs::create_directories(box_.runtime / "nexil");
  const int held = ::open((box_.runtime / "nexil/niri-config.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  Result r = box_.run("nexil", {"bind", "--add", "Mod+Shift+Y", "ov", "open", "workspace:2"}, fast);
  ::close(held);
  EXPECT_EQ(r.status, 1);
  const std::string lock = (box_.runtime / "nexil/niri-config.lock").string();
  EXPECT_EQ(r.err, "nexil bind: another niri configuration change holds " + lock +
                       "; waiting up to 60 s for it\n"
                       "nexil bind: another niri configuration change held " + lock +
                       " past the 60 s wait; try again\n");
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(testkit::read_file(extra_), before);
}

// Without sleeps, a few hundred rounds: binds with keys of their own
// against a loop of settings writes, and two loops of binds against each
// other. Every bind reported as added is there at the end.
TEST_F(NiriWriters, RacingWritersLoseNothingTheyReportedAsSaved) {
  box_.fake("niri");
  V keys;
  for (const char* mods : {"Mod+Shift+", "Mod+Ctrl+", "Mod+Alt+", "Mod+Ctrl+Shift+"}) {
    for (char c = 'A'; c <= 'Z'; ++c) keys.push_back(mods + std::string(1, c));
  }
  std::set<std::string> added;
  std::mutex mutex;
  auto addAll = [&](std::size_t from, std::size_t step) {
    for (std::size_t i = from; i < keys.size(); i += step) {
      Result r = bind({"--add", keys[i], "ov", "open", "workspace:2"});
      if (r.status == 0) {
        std::lock_guard held(mutex);
        added.insert(keys[i]);
      } else {
        ADD_FAILURE() << keys[i] << ": " << r.err;
      }
    }
  };
  std::atomic<bool> done = false;
  int settings = 0;
  std::thread settingsLoop([&] {
    for (int n = 0; !done; ++n) {
      Result r = altTab(n % 2 ? "niri" : "nexil");
      EXPECT_EQ(r.status, 0) << r.out << r.err;
      ++settings;
    }
  });
  std::thread other([&] { addAll(1, 2); });
  addAll(0, 2);
  other.join();
  done = true;
  settingsLoop.join();
  EXPECT_GT(settings, 0);
  EXPECT_EQ(added.size(), keys.size());
  EXPECT_EQ(listed(), added);
  // The last settings write is in the file too.
  Result last = altTab("nexil");
  ASSERT_EQ(last.status, 0);
  EXPECT_NE(testkit::read_file(extra_).find(kAltTabMark), std::string::npos);
  EXPECT_EQ(listed(), added);
}

}  // namespace
