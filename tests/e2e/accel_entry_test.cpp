// The accelerator as a whole program: what runs under which name, and the
// Python stand-in handing scripts to the real interpreter.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/testkit/testkit.h"

namespace {

using testkit::Answer;
using testkit::RunOptions;
using testkit::Sandbox;
namespace fs = std::filesystem;

// Absolute, so that it still names the same file for a program started in another directory.
fs::path accel() { return fs::absolute(testkit::bin_dir() / "nexil-accel"); }

std::string usage_first_line() { return "nexil-accel 0.1.11 \u2014 "; }

// No word and an unknown word are not errors: the usage goes to standard output with status 0, and
// standard error stays empty.
TEST(AccelEntry, UsageForNoOrUnknownWords) {
  Sandbox box;
  for (std::vector<std::string> args : {std::vector<std::string>{}, {"KOZRA"}, {"kozr"}, {"--help"}, {"nope", "x"}}) {
    auto r = box.run("nexil-accel", args);
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.out.starts_with(usage_first_line())) << r.out;
    // Pins the length of the whole text, so a line added to the usage changes this number as well.
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 70);
    EXPECT_EQ(r.err, "");
  }
  RunOptions none;
  // Here there is not even a program name in argv[0], which the choice by name has to survive.
  none.empty_argv = true;
  auto r = box.run("nexil-accel", {}, none);
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(r.out.starts_with(usage_first_line()));
}

// The program's status with standard output on /dev/full, where every
// write fails with ENOSPC.
int statusWithFullStdout(const std::vector<std::string>& args) {
  pid_t pid = fork();
  if (pid == 0) {
    int full = open("/dev/full", O_WRONLY);
    // Statuses 98 and 99 mark a failed set-up and a failed exec, so neither can pass for the
    // status 1 that the caller expects.
    if (full < 0 || dup2(full, 1) < 0) _exit(98);
    std::vector<char*> argv;
    // argv keeps bare pointers into self and args, so both have to stay alive and unchanged until
    // execv.
    std::string self = accel().string();
    argv.push_back(self.data());
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(self.c_str(), argv.data());
    // Reached only when execv fails. _exit skips the exit handlers and stdio buffers inherited
    // from the test process, which would otherwise run and be flushed twice.
    _exit(99);
  }
  int st = 0;
  waitpid(pid, &st, 0);
  // A death by signal gives -1, which no expected status equals.
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

TEST(AccelEntry, ItsOwnWordsFailWhenStandardOutputIsLost) {
  const std::vector<std::string> cases[] = {
      {},                                            // the usage text
      {"nope"},                                      // the usage text for an unknown word
      {"__material-probe", "hct-of", "4282549748"},  // a probe's answer
  };
  for (const auto& args : cases) {
    // The same words succeed while the output can be written, so the 1 in the next checks comes
    // from the lost output.
    EXPECT_EQ(Sandbox().run("nexil-accel", args).status, 0) << testing::PrintToString(args);
    EXPECT_EQ(statusWithFullStdout(args), 1) << testing::PrintToString(args);
    RunOptions gone;
    // A pipe without a reader fails differently from a full device, by SIGPIPE or EPIPE, yet the
    // status must be the same.
    gone.stdout_reader_gone = true;
    EXPECT_EQ(Sandbox().run("nexil-accel", args, gone).status, 1) << "EPIPE: " << testing::PrintToString(args);
  }
}

// The clipboard history starts the filter under the program's own name as
// well as under the old script's.
TEST(AccelEntry, TheClipboardFilterRunsUnderItsProgramNames) {
  Sandbox box;
  auto cliphist = box.fake("cliphist");
  for (const char* name : {"clipboard-store", "clipboard-store.py"}) {
    const fs::path alias = testkit::install_as(box, "nexil-accel", std::string("names/") + name);
    RunOptions opts;
    // Only what lies between the fragment markers counts: tags go, the entity becomes "&", and
    // <br> becomes a line break. No newline is added at the end.
    opts.stdin_text = "<!--StartFragment--><b>Tom &amp; Jerry</b><br>Hi<!--EndFragment-->";
    auto r = box.run(alias.string(), {"--filter"}, opts);
    EXPECT_EQ(r.status, 0) << name << ": " << r.err;
    EXPECT_EQ(r.out, "Tom & Jerry\nHi") << name;
    EXPECT_EQ(r.err, "") << name;
  }
  // With --filter the text is only printed and nothing is handed to cliphist.
  EXPECT_TRUE(cliphist.calls().empty());
}

// The accelerator installed as a venv's python3, with a recording fake as the real interpreter.
// The order of the members matters, since real and python are built from box.
struct ShimFixture : ::testing::Test {
  Sandbox box;
  testkit::FakeProgram real = box.fake_at(box.root / "real/python3.11");
  fs::path python = testkit::install_as(box, "nexil-accel", "venv/bin/python3");

  testkit::Result py(const std::vector<std::string>& args, RunOptions opts = {}) {
    // emplace adds the variable only if the test has not set its own value.
    opts.env.emplace("NEXIL_REAL_PYTHON", (box.root / "real/python3.11").string());
    return box.run(python.string(), args, opts);
  }
};

TEST_F(ShimFixture, HandsEveryUnportedUseToTheRealInterpreterUnchanged) {
  // Status 3 and this text can come only from the fake, so seeing them shows that the
  // interpreter's result is passed on.
  real.answer(Answer{.exit_code = 3, .out = "from python\n"});
  const std::vector<std::vector<std::string>> uses = {
      {},
      {"-u", "-E", "script.py", "a", "b"},
      {"-uE", "least_busy_region.py"},
      {"-X", "dev", "x.py"},
      {"-c", "print(1)"},
      {"-m", "json.tool"},
      {"-"},
      {"-u", "-B"},
      {"dir/other.py", std::string("caf\xe9.png", 8)},  // bytes that are not UTF-8 pass through
  };
  for (const auto& args : uses) {
    // The fake's record grows over the whole loop, so each round counts from where it began.
    auto before = real.calls().size();
    RunOptions opts;
    opts.stdin_text = "input for python";
    opts.env["SOME_VAR"] = "kept";
    auto r = py(args, opts);
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.out, "from python\n");
    auto calls = real.calls();
    ASSERT_EQ(calls.size(), before + 1);
    const auto& c = calls.back();
    // argv[0] becomes the real interpreter's path instead of the shim's, and the arguments follow
    // untouched.
    std::vector<std::string> want{(box.root / "real/python3.11").string()};
    want.insert(want.end(), args.begin(), args.end());
    EXPECT_EQ(c.argv, want);
    EXPECT_EQ(c.stdin_text, "input for python");
    EXPECT_EQ(c.env.at("SOME_VAR"), "kept");
  }
}

TEST_F(ShimFixture, PythonNamesOnlyEnterTheShim) {
  for (const char* name : {"python", "python3.12", "python3.real"}) {
    fs::path p = testkit::install_as(box, "nexil-accel", std::string("names/") + name);
    RunOptions opts;
    opts.env["NEXIL_REAL_PYTHON"] = (box.root / "real/python3.11").string();
    auto before = real.calls().size();
    // Under a Python name "bench" is an argument for the interpreter, not a word for the
    // accelerator.
    auto r = box.run(p.string(), {"bench"}, opts);
    EXPECT_EQ(real.calls().size(), before + 1) << name;
  }
  // These names only begin like Python's. They lead to the accelerator's own words, where an
  // unknown one prints the usage and the interpreter is not started.
  for (const char* name : {"python2", "python3-config"}) {
    fs::path p = testkit::install_as(box, "nexil-accel", std::string("names/") + name);
    RunOptions opts;
    opts.env["NEXIL_REAL_PYTHON"] = (box.root / "real/python3.11").string();
    auto before = real.calls().size();
    auto r = box.run(p.string(), {"no-such-word"}, opts);
    EXPECT_EQ(real.calls().size(), before) << name;
    EXPECT_TRUE(r.out.starts_with(usage_first_line())) << name;
  }
}

TEST_F(ShimFixture, CandidateOrder) {
  // A missing NEXIL_REAL_PYTHON is passed over for python3.real beside us.
  auto beside = box.fake_at(box.root / "venv/bin/python3.real");
  RunOptions opts;
  opts.env["NEXIL_REAL_PYTHON"] = (box.root / "missing").string();
  auto r = box.run(python.string(), {"x.py"}, opts);
  ASSERT_EQ(beside.calls().size(), 1u);
  EXPECT_EQ(beside.calls()[0].argv[0], (box.root / "venv/bin/python3.real").string());

  // Started by bare name through PATH there is no directory part: the
  // venv under HOME comes next.
  auto home_venv = box.fake_at(box.home / ".local/state/quickshell/.venv/bin/python3.real");
  // With the variable gone and a bare name in argv[0], the first two candidates fall away,
  // although PATH still leads to the same shim.
  opts.env["NEXIL_REAL_PYTHON"] = std::nullopt;
  opts.env["PATH"] = (box.root / "venv/bin").string() + ":" + box.env.at("PATH");
  opts.argv0 = "python3";
  r = box.run(python.string(), {"x.py"}, opts);
  EXPECT_EQ(home_venv.calls().size(), 1u);
  // Still the single call from the first run, so the neighbour was not used again.
  EXPECT_EQ(beside.calls().size(), 1u);
}

TEST_F(ShimFixture, NeverExecsItself) {
  // Pointing the real interpreter at the accelerator would exec the shim
  // forever; it is skipped for the next candidate.
  auto beside = box.fake_at(box.root / "venv/bin/python3.real");
  RunOptions opts;
  // This path differs from the venv/bin/python3 the shim is started by, so comparing the two path
  // strings would not reveal that both are the accelerator.
  opts.env["NEXIL_REAL_PYTHON"] = accel().string();
  // Bounds the test should the shim ever exec itself in a loop.
  opts.timeout = std::chrono::seconds(10);
  auto r = box.run(python.string(), {"x.py"}, opts);
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(beside.calls().size(), 1u);
}

TEST_F(ShimFixture, FailedExecIs127WithTheQuotedPath) {
  fs::path not_exec = box.root / "notexec";
  // The file exists but has no execute bit, so unlike a missing candidate it is chosen, and the
  // failure shows only at exec, as EACCES (13).
  testkit::write_file(not_exec, "#!/bin/sh\n", fs::perms(0644));
  RunOptions opts;
  opts.env["NEXIL_REAL_PYTHON"] = not_exec.string();
  auto r = box.run(python.string(), {"x.py"}, opts);
  EXPECT_EQ(r.status, 127);
  EXPECT_EQ(r.err, "nexil-accel: failed to exec \"" + not_exec.string() + "\": Permission denied (os error 13)\n");
}

}  // namespace
