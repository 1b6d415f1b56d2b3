// `__recognize-music` over stand-ins of pactl, parec and songrec, and
// Debian's real ffmpeg converting what the stand-in recorder wrote.
#include <signal.h>

#include <gtest/gtest.h>

#include <thread>

#include "tests/testkit/script_fake.h"
#include "tests/testkit/spawned.h"
#include "tests/testkit/testkit.h"

namespace {

namespace fs = std::filesystem;
using V = std::vector<std::string>;
using namespace std::chrono_literals;

// Runs the recognition word against shell scripts that stand in for pactl, parec and songrec. The
// scripts append their command lines to one log, `ran`, which the tests read back to check the
// order and the arguments of the calls. SetUp() points TMPDIR into the sandbox, so noWorkLeft()
// sees whatever a run forgets there. The length of the songrec answer decides between a match and
// none, and answer() sets it; a test that wants another length calls it again before its run.
class SongRec : public ::testing::Test {
 protected:
  void SetUp() override {
    tmp = box.root / "tmp";
    fs::create_directories(tmp);
    box.env["TMPDIR"] = tmp.string();
    box.env["PATH"] = box.bin.string() + ":/usr/bin:/bin";
    const std::string log = (box.root / "ran").string();
    testkit::script_fake(box.bin / "pactl",
                         "#!/bin/sh\necho \"pactl $* LC_ALL=$LC_ALL\" >> \"" + log + "\"\ncase \"$*\" in\n"
                         "get-default-sink) echo alsa_output.pci-0000_00_1f.3.analog-stereo ;;\n"
                         "info) printf 'Server Name: x\\nDefault Source: mic.one \\n' ;;\n"
                         "'list short sources') printf '1\\talsa_output.pci-0000_00_1f.3.analog-stereo.monitor\\tx\\n"
                         "2\\tmic.one\\tx\\n' ;;\nesac\n");
    // Some seconds of silence, then it goes on recording until stopped.
    testkit::script_fake(box.bin / "parec", "#!/bin/sh\necho \"parec $*\" >> \"" + log +
                                                "\"\n[ -n \"$PAREC_DIES\" ] && exit 1\n"
                                                "head -c 800000 /dev/zero\nexec sleep 60\n");
    // `{"matches":[]` is 13 bytes and the closing brace one, so 13 + 287 + 1 = 301, the shortest
    // answer these tests expect to be printed.
    answer(std::string(287, ' '));  // 301 bytes
  }
  // songrec answers `{"matches":[]` and `pad` bytes later `}`.
  void answer(const std::string& pad, const std::string& matches = "[]") {
    // Overwrites the script of an earlier call. It exits with 3 when the file it is given is
    // missing or empty, so an answer also proves that the conversion wrote something. The text
    // sits in single quotes in the shell, so `pad` and `matches` must not contain one.
    testkit::script_fake(box.bin / "songrec", "#!/bin/sh\necho \"songrec $1 $2\" >> \"" + (box.root / "ran").string() +
                                                  "\"\n[ -s \"$3\" ] || exit 3\nprintf '%s' '{\"matches\":" + matches +
                                                  pad + "}'\n");
  }
  V ran() const { return testkit::split_lines(testkit::read_file(box.root / "ran")); }
  void noWorkLeft() {
    for (const auto& e : fs::directory_iterator(tmp)) ADD_FAILURE() << "left behind: " << e.path();
  }
  testkit::Sandbox box;
  fs::path tmp;
};

TEST_F(SongRec, IdentifiesFromTheMonitorOfTheDefaultSink) {
  auto start = std::chrono::steady_clock::now();
  auto r = box.run("nexil", {"__recognize-music", "-i", "1", "-t", "10"});
  EXPECT_EQ(r.status, 0) << r.err;
  // The script prints no newline; the one expected here is added by the program.
  EXPECT_EQ(r.out, "{\"matches\":[]" + std::string(287, ' ') + "}\n");
  // An answer found after the one second interval ends the run; it does not wait for the total of
  // 10.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 8s);
  auto calls = ran();
  // Stops the test here if calls are missing, since the lines below index the log.
  ASSERT_GE(calls.size(), 4u);
  EXPECT_EQ(calls[0], "pactl get-default-sink LC_ALL=");
  EXPECT_EQ(calls[1], "pactl list short sources LC_ALL=");
  EXPECT_EQ(calls[2], "parec --device=alsa_output.pci-0000_00_1f.3.analog-stereo.monitor --format=s16le --rate=44100 "
                      "--channels=2");
  EXPECT_EQ(calls[3], "songrec recognize -j");
  noWorkLeft();
}

TEST_F(SongRec, ShortAnswersAreNoMatchAndTheTotalCutsTheWait) {
  // 13 + 286 + 1 = 300, one byte less than the answer that counts: the run then succeeds and
  // prints nothing.
  answer(std::string(286, ' '));  // 300 bytes
  auto start = std::chrono::steady_clock::now();
  auto r = box.run("nexil", {"__recognize-music", "-s", "input", "-i", "10", "-t", "2"});
  auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  // The interval of 10 is longer than the total of 2, so the one attempt has to come at the total.
  // The upper bound lies below the interval to prove it.
  EXPECT_GE(took, 2s);
  EXPECT_LT(took, 9s);
  auto calls = ran();
  // `info` is run with LC_ALL=C, unlike the sink query, because its "Default Source:" label is
  // text that pactl translates.
  EXPECT_EQ(calls[0], "pactl info LC_ALL=C");
  // The script prints a space after mic.one, so this also checks that the name is trimmed.
  EXPECT_EQ(calls[2], "parec --device=mic.one --format=s16le --rate=44100 --channels=2");
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "songrec recognize -j"), 1);
  noWorkLeft();
}

TEST_F(SongRec, RefusalsAndEnds) {
  auto mic = box.run("nexil", {"__recognize-music", "-s", "mic"});
  EXPECT_EQ(mic.status, 1);
  EXPECT_EQ(mic.err, "nexil song recognition: invalid source type\n");
  auto bad = box.run("nexil", {"__recognize-music", "-x"});
  EXPECT_EQ(bad.status, 1);
  EXPECT_TRUE(bad.err.starts_with("flag provided but not defined: -x\nUsage of song recognition:\n")) << bad.err;
  // A stray word and numbers out of range fail without a message, unlike the unknown flag above.
  for (const V& words : {V{"extra"}, V{"-i", "0"}, V{"-t", "-1"}}) {
    V args = {"__recognize-music"};
    args.insert(args.end(), words.begin(), words.end());
    auto r = box.run("nexil", args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "");
  }
  auto dies = box.run("nexil", {"__recognize-music", "-i", "1"}, {.env = {{"PAREC_DIES", "1"}}});
  EXPECT_EQ(dies.status, 1);
  EXPECT_EQ(dies.err, "");
  noWorkLeft();

  // Stopped while it waits: nothing printed, nothing left.
  testkit::Spawned run("nexil", {"__recognize-music", "-i", "20"}, box.env);
  // The first entry in tmp shows that the run has begun its work, so the signal does not hit a
  // program still starting. The deadline keeps a run that never gets there from hanging the test.
  auto until = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < until && fs::is_empty(tmp)) std::this_thread::sleep_for(20ms);
  std::this_thread::sleep_for(200ms);
  kill(run.pid(), SIGTERM);
  EXPECT_EQ(run.wait(), 0);
  EXPECT_EQ(run.out(), "");
  noWorkLeft();

  // Last, because the cases above need the script in place.
  fs::remove(box.bin / "songrec");
  EXPECT_EQ(box.run("nexil", {"__recognize-music"}).status, 1);
}

}  // namespace
