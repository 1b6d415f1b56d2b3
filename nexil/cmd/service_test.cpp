/*
 * Tests fullServiceLog against fake shell runtimes started in a sandbox. The fixture points the
 * process environment at the sandbox and creates two installed directories; each test then decides
 * which of them has a running instance and which pid is passed as the service's. Both outcomes are
 * covered: a plan by pid or by path, and the exact error texts.
 */
#include "nexil/cmd/service.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <optional>

#include "tests/fakes/fake_runtime.h"
#include "tests/testkit/testkit.h"

namespace nexil::cmd {
namespace {

namespace fs = std::filesystem;
using V = std::vector<std::string>;

// A sandbox whose runtime directory this process reads, with two installed
// shell directories and no runtime to be found but the one a test names.
class FullServiceLog : public testing::Test {
 protected:
  void SetUp() override {
    env_.set("XDG_RUNTIME_DIR", box_.runtime.c_str());
    env_.set("NEXIL_QS_BIN", nullptr);
    // An empty directory as PATH keeps a qs installed on the test machine from being found, which
    // would break the case that expects none.
    env_.set("PATH", (box_.root / "empty-path").c_str());
    fs::create_directories(box_.root / "empty-path");
    testkit::write_file(first_ / "shell.qml", "");
    testkit::write_file(second_ / "shell.qml", "");
    fs::create_directories(box_.root / "not-installed");
  }

  // Plans carry directories with links resolved, so expected paths must be resolved too.
  std::string dir(const fs::path& p) const { return fs::canonical(p).string(); }

  // box_ must stay declared ahead of the two paths, which are built from its root when the fixture
  // is constructed.
  testkit::Sandbox box_;
  testkit::ScopedEnv env_;
  fs::path first_ = box_.root / "first";
  fs::path second_ = box_.root / "second";
};

TEST_F(FullServiceLog, TheServicesShellIsReadByPidWithItsOwnEnvironment) {
  // This one runs from the earlier candidate, so a search that took the first running shell would
  // pick the wrong pid.
  fakeqs::Runtime other(box_, first_);
  fakeqs::Runtime owned(box_, second_, {.display = "wayland-2"});
  // Empty and uninstalled candidates are passed over; the instance may run
  // on any display and in any of the directories.
  V candidates = {"", (box_.root / "not-installed").string(), first_.string(), second_.string()};
  auto plan = fullServiceLog(owned.pid(), candidates, box_.data.string());
  ASSERT_TRUE(plan) << plan.error();
  std::string pid = std::to_string(owned.pid());
  EXPECT_EQ(plan->exe, fs::canonical(fakeqs::program()).string());
  EXPECT_EQ(plan->args, (V{"log", "--pid", pid, "--rules", "*=true"}));
  // The kernel keeps the environment as entries separated by NUL bytes, hence the split before
  // comparing.
  EXPECT_EQ(plan->env, testkit::split_nul(testkit::read_file("/proc/" + pid + "/environ")));
}

TEST_F(FullServiceLog, RefusesWhatItCannotTieToTheService) {
  // Stays alive through all the cases. The stopped case that lists first_ first meets it and is
  // refused; the last case lists second_ first, so it gets past the instance check and fails on
  // the missing runtime.
  fakeqs::Runtime running(box_, first_);
  pid_t stranger = getpid();  // alive, but no instance of any shell
  struct Case {
    const char* name;
    pid_t pid;
    V candidates;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"a pid no candidate runs", stranger, {first_.string(), second_.string()},
       "cannot identify the shell instance owned by nexil.service (PID " + std::to_string(stranger) + ")"},
      {"the instance's directory is no candidate", running.pid(), {second_.string()},
       "cannot identify the shell instance owned by nexil.service (PID " + std::to_string(running.pid()) + ")"},
      {"stopped while another shell runs", 0, {first_.string(), second_.string()},
       "another shell is running; use nexil service logs for supervisor status"},
      {"stopped and nothing installed", 0, {"", (box_.root / "not-installed").string()},
       "installed shell not found; use nexil service logs for supervisor status"},
      {"stopped and no runtime to read with", 0, {second_.string(), first_.string()}, "qs not found"},
  };
  for (const auto& c : cases) {
    auto plan = fullServiceLog(c.pid, c.candidates, box_.data.string());
    ASSERT_FALSE(plan) << c.name;
    EXPECT_EQ(plan.error(), c.error) << c.name;
  }
}

TEST_F(FullServiceLog, AStoppedServiceReadsTheFirstInstalledShellsLastLogByPath) {
  // Placed under the data directory and made executable, this is the one runtime the lookup can
  // find here.
  fs::path runtime = box_.data / "nexil/runtime/current/bin/qs";
  testkit::write_file(runtime, "#!/bin/sh\n", fs::perms(0755));
  // The link stands before first_ in the list, so the test shows both that the first installed
  // candidate wins and that its target is what gets reported.
  fs::create_directory_symlink(second_, box_.root / "link");
  auto plan = fullServiceLog(0, {(box_.root / "not-installed").string(), (box_.root / "link").string(),
                                 first_.string()},
                             box_.data.string());
  ASSERT_TRUE(plan) << plan.error();
  EXPECT_EQ(plan->exe, runtime.string());
  EXPECT_EQ(plan->args, (V{"log", "--path", dir(second_), "--rules", "*=true"}));
  // This process's own environment.
  EXPECT_TRUE(plan->env.empty());
}

}  // namespace
}  // namespace nexil::cmd
