/*
 * Tests the terminal test, the setup command and the answers a checker remembers. The command
 * tests run a real shell script that writes what it received into files beside itself, then
 * compare those files and the returned output. The tests of remembered answers change the script
 * or the fake manager between calls: the same checker must repeat its first answer, while a new
 * one must see the change. Working directory, standard input and standard output belong to the
 * whole process, so tests that replace them put them back.
 */
#include "nexil/doctor/checker.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>

#include "tests/fakes/systemctl_manager.h"
#include "tests/testkit/testkit.h"

namespace nexil::doctor {
namespace {

namespace fs = std::filesystem;

TEST(DoctorTerminal, OnlyATerminalDriverCounts) {
  int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
  ASSERT_GE(null, 0);
  EXPECT_FALSE(isTerminal(null)) << "/dev/null is a character device, not a terminal";
  ::close(null);

  // Neither end of a pipe has a terminal driver, so both the reading and the writing side must
  // give false.
  int pipe[2];
  ASSERT_EQ(::pipe2(pipe, O_CLOEXEC), 0);
  EXPECT_FALSE(isTerminal(pipe[0]));
  EXPECT_FALSE(isTerminal(pipe[1]));
  ::close(pipe[0]);
  ::close(pipe[1]);

  // A pseudo-terminal supplies a real terminal even when the tests run without one. The slave side
  // can be opened only after grantpt and unlockpt, and O_NOCTTY keeps either side from becoming
  // the controlling terminal.
  int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(master, 0);
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  int slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(slave, 0);
  EXPECT_TRUE(isTerminal(slave));
  ::close(slave);
  ::close(master);

  // isatty returns 0 for a bad descriptor, so an invalid number gives false like any other
  // non-terminal.
  EXPECT_FALSE(isTerminal(-1));
}

// A setup script that records how it was started: its arguments, the two
// variables the doctor sets, its working directory and its standard input.
const char* kRecordingSetup = R"(#!/bin/bash
dir=$(dirname "$0")
printf '%s\n' "$@" > "$dir/argv"
printf 'from=%s delegated=%s\n' "${NEXIL_INVOKED_FROM-unset}" "${NEXIL_CLI_DELEGATED-unset}" > "$dir/env"
pwd -P > "$dir/cwd"
cat > "$dir/stdin"
echo "to out"
echo "to err" >&2
echo "to out again"
exit 3
)";

// Gives each test its own sandbox with a recording script in a payload directory, and moves the
// process to the sandbox root so that the caller's directory and the script's directory differ.
class DoctorSetupCommand : public testing::Test {
 protected:
  void SetUp() override {
    // The script records its directory with pwd -P, which resolves symbolic links. Without the
    // canonical path the comparison would fail wherever the sandbox is reached through a link.
    payload_ = fs::canonical(box_.root) / "payload";
    fs::create_directories(payload_);
    testkit::write_file(payload_ / "setup", kRecordingSetup, fs::perms(0755));
    env_.SetupDir = payload_.string();
    // Both variables start with wrong values, so the recorded line proves that the command
    // replaces them.
    env_vars_.set("NEXIL_CLI_DELEGATED", "0");
    env_vars_.set("NEXIL_INVOKED_FROM", "/elsewhere");
    before_ = fs::current_path();
    fs::current_path(box_.root);
  }
  // Runs before the members are destroyed, so the process has left the sandbox by the time box_
  // goes away.
  void TearDown() override { fs::current_path(before_); }

  // Runs `cmd` with this process's standard input read from a file holding
  // `input`.
  base::proc::Result runWithInput(const SetupCommand& cmd, const std::string& input) {
    testkit::write_file(box_.root / "input", input);
    int in = ::open((box_.root / "input").c_str(), O_RDONLY | O_CLOEXEC);
    // The command inherits standard input, so descriptor 0 itself has to be swapped. It can be
    // restored right after run(), which returns once the script has ended.
    int saved = ::dup(0);
    ::dup2(in, 0);
    ::close(in);
    base::proc::Result r = cmd.run();
    ::dup2(saved, 0);
    ::close(saved);
    return r;
  }

  std::string recorded(const char* name) { return testkit::read_file(payload_ / name); }

  testkit::Sandbox box_;
  testkit::ScopedEnv env_vars_;
  fs::path before_, payload_;
  Env env_;
  base::proc::StringWriter out_;
};

TEST_F(DoctorSetupCommand, RunsTheScriptInItsDirectoryWithTheDoctorsInputAndMarks) {
  checker c{.e = env_, .out = out_};
  // Both values of yes share one payload; the script truncates its record files on every run, so
  // the second round does not see leftovers of the first.
  for (bool yes : {false, true}) {
    base::proc::StringWriter got;
    SetupCommand cmd = c.setupCommand({"doctor", "--only=3"}, yes, got);
    EXPECT_EQ(cmd.spec.path, (payload_ / "setup").string());
    base::proc::Result r = runWithInput(cmd, "typed answer\n");
    ASSERT_TRUE(r.started) << r.error;
    EXPECT_EQ(r.code, 3);
    EXPECT_EQ(recorded("argv"), yes ? "-y\ndoctor\n--only=3\n" : "doctor\n--only=3\n");
    EXPECT_EQ(recorded("env"), "from=" + fs::canonical(box_.root).string() + " delegated=1\n");
    EXPECT_EQ(recorded("cwd"), payload_.string() + "\n");
    EXPECT_EQ(recorded("stdin"), "typed answer\n");
    // The script's error output joins the same capture as its standard output, which keeps the
    // middle line in the middle.
    EXPECT_EQ(got.text(), "to out\nto err\nto out again\n");
  }
}

TEST_F(DoctorSetupCommand, AnotherDirectoryAndTheDiscardingWriter) {
  fs::path other = fs::canonical(box_.root) / "other";
  fs::create_directories(other);
  testkit::write_file(other / "setup", kRecordingSetup, fs::perms(0755));
  checker c{.e = env_, .out = discardWriter()};
  // Empty input lets the script's cat reach end of file at once; otherwise the run could wait on
  // the input of the test process.
  base::proc::Result r = runWithInput(c.setupCommandAt(other.string(), {"repair-provider", "x"}, false, c.out), "");
  ASSERT_TRUE(r.started) << r.error;
  EXPECT_EQ(testkit::read_file(other / "argv"), "repair-provider\nx\n");
  EXPECT_EQ(testkit::read_file(other / "cwd"), other.string() + "\n");
  EXPECT_EQ(r.out, "");
  // No record in the payload shows that the script in the given directory ran, not the one in
  // SetupDir.
  EXPECT_FALSE(fs::exists(payload_ / "argv"));
}

TEST_F(DoctorSetupCommand, OnStandardOutputBothStreamsGoThereAsWritten) {
  checker c{.e = env_, .out = base::proc::Stdout()};
  fs::path file = box_.root / "stdout";
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  // With Stdout() as the writer the child inherits descriptor 1 and writes to it directly, so the
  // redirection must be in place before the run starts.
  int saved = ::dup(1);
  ::dup2(fd, 1);
  ::close(fd);
  base::proc::Result r = runWithInput(c.setupCommand({"doctor"}, false, c.out), "");
  ::dup2(saved, 1);
  ::close(saved);
  ASSERT_TRUE(r.started) << r.error;
  EXPECT_EQ(testkit::read_file(file), "to out\nto err\nto out again\n");
}

TEST(DoctorRepairProviders, TheDispatchEntryOfAnExecutableScriptOnceARun) {
  struct Case {
    const char* name;
    const char* text;  // nullptr: no script at all
    fs::perms mode;
    bool offers;
  };
  // Only the first row has both the executable bit and a newline, four spaces and the entry.
  // "first line" has the right indent but no newline before it, and "other indent" uses two spaces
  // and a tab.
  const Case cases[] = {
      {"entry", "#!/bin/bash\ncase $1 in\n    repair-provider) run ;;\nesac\n", fs::perms(0755), true},
      {"not executable", "#!/bin/bash\ncase $1 in\n    repair-provider) run ;;\nesac\n", fs::perms(0644), false},
      {"other indent", "#!/bin/bash\ncase $1 in\n  repair-provider) run ;;\n\trepair-provider) ;;\n", fs::perms(0755),
       false},
      {"first line", "    repair-provider)\n", fs::perms(0755), false},
      {"mentioned only", "#!/bin/bash\n# runs repair-provider) entries\n", fs::perms(0755), false},
      {"absent", nullptr, fs::perms(0755), false},
  };
  for (const Case& c : cases) {
    testkit::Sandbox box;
    Env env;
    env.SetupDir = box.root.string();
    if (c.text) testkit::write_file(box.root / "setup", c.text, c.mode);
    checker doctor{.e = env, .out = discardWriter()};
    EXPECT_EQ(doctor.hasRepairProviders(), c.offers) << c.name;
    // An empty optional is not equal to false, so this also proves that a negative answer was
    // stored.
    EXPECT_EQ(doctor.repairProviders, c.offers) << c.name;
  }
}

TEST(DoctorRepairProviders, AScriptThatGainsTheEntryIsSeenByTheNextRun) {
  testkit::Sandbox box;
  Env env;
  env.SetupDir = box.root.string();
  testkit::write_file(box.root / "setup", "#!/bin/bash\ncase $1 in\n    doctor) ;;\nesac\n", fs::perms(0755));
  checker first{.e = env, .out = discardWriter()};
  EXPECT_FALSE(first.hasRepairProviders());
  testkit::write_file(box.root / "setup", "#!/bin/bash\ncase $1 in\n    repair-provider) ;;\nesac\n", fs::perms(0755));
  // The file now has the entry, but the false from the first call still stands in this checker.
  EXPECT_FALSE(first.hasRepairProviders());
  checker next{.e = env, .out = discardWriter()};
  EXPECT_TRUE(next.hasRepairProviders());
}

TEST(DoctorChecker, TheUserManagerIsAskedOnceARun) {
  testkit::Sandbox box;
  testkit::ScopedEnv vars;
  for (const auto& [name, value] : box.env) vars.set(name.c_str(), value.c_str());
  Env env{.RuntimeHome = box.runtime.string()};
  fakesystemctl::Manager manager(box);
  checker c{.e = env, .out = discardWriter()};
  EXPECT_TRUE(c.systemd());
  // From here on the manager fails. The second call still gives true and the recorded verbs stay
  // at one, so the answer came from the checker.
  manager.script("show-environment", {.exit_code = 1, .err = "Failed to connect to bus\n"});
  EXPECT_TRUE(c.systemd());
  EXPECT_EQ(manager.verbs(), std::vector<std::string>{"show-environment"});

  checker next{.e = env, .out = discardWriter()};
  EXPECT_FALSE(next.systemd());
  EXPECT_FALSE(next.systemd());
  // One query from each checker makes two; the repeated false caused no third, so a negative
  // answer is remembered as well.
  EXPECT_EQ(manager.verbs().size(), 2u);
}

}  // namespace
}  // namespace nexil::doctor
