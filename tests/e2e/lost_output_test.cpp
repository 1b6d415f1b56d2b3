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

TEST(LostOutput, AReaderThatWentAwayStaysQuiet) {
  Sandbox box;
  RunOptions gone;
  gone.stdout_reader_gone = true;
  for (const Word& w : std::vector<Word>{{"nexil", {"completions", "zsh"}},
                                         {"nexil", {"version"}},
                                         {"nexil-accel", {"niri-config", "get-layout"}}}) {
    SCOPED_TRACE(shown(w));
    auto r = box.run(w.program, w.args, gone);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.err, "");
  }
}

// The words that tell of lost output themselves keep their own message.
TEST(LostOutput, AWordsOwnMessageIsNotRepeated) {
  Sandbox box;
  RunOptions full;
  full.stdout_file = "/dev/full";
  auto r = box.run("nexil", {"man"}, full);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("cannot write the help: no space left on device"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("standard output"), std::string::npos) << r.err;
}

}  // namespace
