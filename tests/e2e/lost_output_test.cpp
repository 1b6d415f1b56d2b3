// Output that could not be written fails the run, whatever word wrote it;
// a reader that went away early stays quiet.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/testkit/testkit.h"

namespace {

namespace fs = std::filesystem;
using testkit::RunOptions;
using testkit::Sandbox;

struct Word {
  std::string program;
  std::vector<std::string> args;
};

// Words of both programs that print their result and nothing else.
std::vector<Word> words(const Sandbox& box) {
  const fs::path jay = box.root / "jay.toml";
  testkit::write_file(jay, "[idle]\nminutes = 10\n");
  return {
      {"nexil", {"completions", "zsh"}},
      {"nexil", {"completions"}},
      {"nexil", {"hook", "bash"}},
      {"nexil", {"hook", "zsh"}},
      {"nexil", {"version"}},
      {"nexil", {"theme", "list-targets", "--json"}},
      {"nexil", {"bind", "--examples"}},
      {"nexil", {"__commands"}},
      {"nexil", {"--help"}},
      {"nexil", {"help", "run"}},
      {"nexil", {"man"}},
      {"nexil", {"run", "--", "/bin/echo", "hello"}},
      {"nexil-accel", {"niri-config", "get-layout"}},
      {"nexil-accel", {"jay-config", "read", jay.string()}},
      {"nexil-accel", {"__material-probe", "hct-of", "4282549748"}},
  };
}

std::string shown(const Word& w) {
  std::string s = w.program;
  for (const auto& a : w.args) s += " " + a;
  return s;
}

TEST(LostOutput, AFullDiskFailsEveryWordAndAFileGetsItAll) {
  Sandbox box;
  for (const Word& w : words(box)) {
    SCOPED_TRACE(shown(w));
    const fs::path file = box.root / "out";
    testkit::write_file(file, "");
    RunOptions to_file;
    to_file.stdout_file = file;
    auto r = box.run(w.program, w.args, to_file);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_FALSE(testkit::read_file(file).empty());

    RunOptions full;
    full.stdout_file = "/dev/full";
    r = box.run(w.program, w.args, full);
    EXPECT_NE(r.status, 0);
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.err, w.program + ": cannot write standard output: No space left on device\n");
  }
}

// A command's own output relayed by `nexil run` is the run's output: all
// of it in a file, its loss on a full disk the one message and a failure.
TEST(LostOutput, TheRelayedCommandsOutputIsTheRunsOwn) {
  Sandbox box;
  const fs::path file = box.root / "out";
  testkit::write_file(file, "");
  auto r = box.run("nexil", {"run", "--", "/bin/echo", "hello"}, {.stdout_file = file});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(testkit::read_file(file), "hello\n");
  r = box.run("nexil", {"run", "--", "/bin/echo", "hello"}, {.stdout_file = "/dev/full"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "nexil: cannot write standard output: No space left on device\n");
  // A command that failed keeps its own status.
  r = box.run("nexil", {"run", "--", "/bin/sh", "-c", "echo hello; exit 3"}, {.stdout_file = "/dev/full"});
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.err, "nexil: cannot write standard output: No space left on device\n");
}

TEST(LostOutput, AReaderThatWentAwayOrNoStandardOutputStaysQuiet) {
  Sandbox box;
  RunOptions gone;
  gone.stdout_reader_gone = true;
  RunOptions closed;
  closed.stdout_closed = true;
  for (const Word& w : std::vector<Word>{{"nexil", {"completions", "zsh"}},
                                         {"nexil", {"version"}},
                                         {"nexil", {"--help"}},
                                         {"nexil", {"help", "run"}},
                                         {"nexil", {"man"}},
                                         {"nexil", {"run", "--", "/bin/echo", "hello"}},
                                         {"nexil-accel", {"niri-config", "get-layout"}}}) {
    SCOPED_TRACE(shown(w));
    for (const RunOptions* o : {&gone, &closed}) {
      auto r = box.run(w.program, w.args, *o);
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(r.signal, 0);
      EXPECT_EQ(r.err, "");
    }
  }
}

}  // namespace
