// Every writer of niri's configuration outside the settings pages and
// `nexil bind`, run while another process holds niri's lock: it writes
// nothing of niri's files while the lock is held, and its change is there
// once the lock is free; held past its wait, it fails with the lock's
// message and has written nothing.
#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/lock_in.h"
#include "tests/fakes/shell_env.h"
#include "tests/testkit/held_flock.h"
#include "tests/testkit/rivals.h"
#include "tests/testkit/spawned.h"
#include "tests/testkit/testkit.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testkit::Result;
using V = std::vector<std::string>;

// Every file below niri's directory with its bytes.
std::map<std::string, std::string> niriFiles(const fs::path& dir) {
  std::map<std::string, std::string> all;
  if (!fs::exists(dir)) return all;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    if (e.is_regular_file()) all[e.path().lexically_relative(dir).string()] = testkit::read_file(e.path());
  }
  return all;
}

// Whether process `pid` has the lock file open: it is waiting for it.
bool opened(pid_t pid, const fs::path& lock) {
  const fs::path fds = "/proc/" + std::to_string(pid) + "/fd";
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(fds, ec)) {
    if (fs::read_symlink(e.path(), ec) == lock) return true;
  }
  return false;
}

struct Writer {
  const char* name;
  // Puts the files the writer finds in place.
  std::function<void(testkit::Sandbox&)> arrange;
  V args;  // of `nexil`
  // What niri's directory holds once the change is made.
  std::function<void(const fs::path& dir)> changed;
  // Where the failure's words go: standard error, or (the doctor's
  // JSON report) standard output.
  bool reportedOnOut = false;
};

class NiriLockWriters : public testing::Test {
 protected:
  void SetUp() override {
    fakeqs::installPayload(box_.config / "quickshell/nexil", "{}");
    fakeqs::noSystemRuntimes(box_);
    fs::create_directories(box_.runtime / "nexil");
  }

  std::vector<Writer> writers() {
    const fs::path launcher = box_.home / ".local/bin/nexil";
    V uninstall = {"cli",
                   "uninstall-files",
                   "shared",
                   box_.home.string(),
                   box_.config.string(),
                   (box_.config / "nexil").string(),
                   box_.state.string(),
                   box_.cache.string(),
                   box_.data.string(),
                   (box_.home / ".local/bin").string(),
                   (box_.root / "preinstall").string(),
                   (box_.config / "niri/config.kdl").string()};
    return {
        {"legacy-startup",
         [](testkit::Sandbox& box) {
           testkit::write_file(box.config / "niri/config.kdl",
                               "spawn-at-startup \"nexil\" \"start\"\nspawn-at-startup \"mako\"\n");
         },
         {"cli", "integration", "legacy-startup"},
         [](const fs::path& dir) { EXPECT_EQ(testkit::read_file(dir / "config.kdl"), "spawn-at-startup \"mako\"\n"); }},
        {"setup-supervisor",
         [launcher](testkit::Sandbox& box) {
           testkit::write_file(launcher, "#!/bin/sh\nexit 0\n", fs::perms(0755));
           testkit::write_file(box.config / "niri/config.kdl", "input {\n}\n");
         },
         {"cli", "setup-supervisor", "runsvdir", "glibc", "false"},
         [](const fs::path& dir) {
           const std::string text = testkit::read_file(dir / "config.kdl");
           EXPECT_TRUE(text.starts_with("input {\n}\n")) << text;
           EXPECT_NE(text.find("// BEGIN nexil-runsvdir-fallback\n"), std::string::npos) << text;
         }},
        {"the doctor's qt6ct mend",
         [](testkit::Sandbox& box) {
           box.env["NEXIL_TEST_SYSTEM_ROOT"] = (box.root / "sys").string();
           testkit::write_file(box.root / "sys/usr/lib/qt6/plugins/platformthemes/KDEPlasmaPlatformTheme6.so", "");
           testkit::write_file(box.root / "sys/usr/lib/qt6/plugins/styles/darkly6.so", "");
           box.fake("qtpaths6");
           box.fake("keditfiletype6");
           testkit::write_file(box.config / "niri/config.kdl", "include \"config.d/40-environment.kdl\"\n");
           testkit::write_file(box.config / "niri/config.d/40-environment.kdl",
                               "environment {\n    QT_QPA_PLATFORMTHEME \"qt6ct\"\n}\n");
         },
         {"doctor", "-y", "--json", "--only=19"},
         [](const fs::path& dir) {
           EXPECT_EQ(testkit::read_file(dir / "config.d/40-environment.kdl"),
                     "environment {\n    QT_QPA_PLATFORMTHEME \"kde\"\n}\n");
         },
         true},
        {"the doctor's rival-startup mend",
         [](testkit::Sandbox& box) {
           testkit::write_file(box.config / "niri/config.kdl", "spawn-at-startup \"mako\"\n");
           testkit::write_file(box.config / "nexil/config.json", R"({"enabledPanels": ["vlDock"]})");
         },
         {"doctor", "-y", "--json", "--only=20"},
         [](const fs::path& dir) {
           EXPECT_EQ(testkit::read_file(dir / "config.kdl"), "/-spawn-at-startup \"mako\"\n");
         },
         true},
        {"the uninstall's removal", [](testkit::Sandbox& box) { testkit::write_file(box.config / "niri/config.kdl", "a\n"); },
         uninstall, [](const fs::path& dir) { EXPECT_FALSE(fs::exists(dir / "config.kdl")); }},
    };
  }

  // The writer's files in a fresh niri directory (and for the rival's
  // mend a mako that really runs and owns the notifications' name); what
  // the directory holds then.
  std::map<std::string, std::string> arrange(const Writer& w) {
    fs::remove_all(dir_);
    w.arrange(box_);
    if (std::string_view(w.name) == "the doctor's rival-startup mend") {
      rivals_.emplace(box_);
      rivals_->install("mako");
      const pid_t mako = rivals_->start({"mako"});
      rivals_->settle();
      box_.fake("busctl").answer({.out = "u " + std::to_string(mako) + "\n"});
    }
    return niriFiles(dir_);
  }

  testkit::Sandbox box_;
  fs::path dir_ = box_.config / "niri";
  fs::path lock_ = box_.runtime / "nexil" / std::string(base::kNiriLockName);
  std::optional<testkit::Rivals> rivals_;
};

TEST_F(NiriLockWriters, EachWaitsForTheLockThenItsChangeIsThere) {
  for (Writer& w : writers()) {
    SCOPED_TRACE(w.name);
    const auto before = arrange(w);
    std::optional<testkit::HeldFlock> held(std::in_place, lock_);
    testkit::Spawned run("nexil", w.args, box_.env);
    const auto until = std::chrono::steady_clock::now() + 30s;
    while (!opened(run.pid(), lock_) && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(opened(run.pid(), lock_)) << "it never came to the lock";
    EXPECT_EQ(niriFiles(dir_), before) << "written while the lock was held";
    held.reset();
    EXPECT_EQ(run.wait(), 0) << run.out();
    w.changed(dir_);
    rivals_.reset();
  }
}

TEST_F(NiriLockWriters, EachHeldPastItsWaitFailsWithTheLocksMessageAndWritesNothing) {
  // The test clock passes the minute's wait at once.
  box_.env["NEXIL_TEST_CLOCK"] = "1000";
  box_.env["NEXIL_TEST_SLEEP_LOG"] = (box_.root / "sleeps").string();
  for (Writer& w : writers()) {
    SCOPED_TRACE(w.name);
    const auto before = arrange(w);
    testkit::HeldFlock held(lock_);
    Result r = box_.run("nexil", w.args);
    EXPECT_NE(r.status, 0);
    EXPECT_NE((w.reportedOnOut ? r.out : r.err).find(std::string(base::kNiriLockBusy) + " held " + lock_.string() + " past the 60 s wait; try again"), std::string::npos) << r.out << r.err;
    EXPECT_EQ(niriFiles(dir_), before);
    rivals_.reset();
  }
}

}  // namespace
