/*
 * Exercises the functions declared in logs.h without a running shell. The summary tests hand
 * strings to filterLogIssues, and most of them take their expected text from the real printf. The
 * repair and debug tests replace the services those commands use with lambdas that record their
 * arguments, then compare the recorded calls, the printed text and the exit code. Repair reads and
 * sets process environment variables, so its tests share a fixture that controls them.
 */
#include "nexil/cmd/logs.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "tests/testkit/testkit.h"

namespace nexil::cmd {
namespace {

namespace fs = std::filesystem;
using V = std::vector<std::string>;

// The summary as printf writes it for (count, line) pairs: the format's own
// oracle, so a width or separator slip cannot hide in a hand-typed golden.
std::string printfSummary(const std::vector<std::pair<int, std::string>>& rows) {
  // One printf process runs per row. The count is right-aligned in five columns and followed by
  // two spaces, so {2, "x"} becomes "    2  x".
  testkit::Sandbox box;
  std::string out;
  for (const auto& [count, line] : rows) {
    auto r = box.run("/usr/bin/printf", {"%5d  %s\n", std::to_string(count), line});
    EXPECT_EQ(r.status, 0) << "printf is needed as the oracle of the summary: " << r.err;
    out += r.out;
  }
  return out;
}

// Colour sequences are dropped before matching, so a "WARN" split by one still counts, while the
// erase sequence "\x1b[2K" stays in the line. The words match in either case. Both binding loop
// lines become "0x_" and so count as 2, but "0XAB" and an "0x" with no digits after it are left as
// they are. Trimming also takes the no-break space in front of CRITICAL and the ideographic space
// at its end.
TEST(FilterLogIssues, GroupsNormalisedLinesInOrderOfFirstOccurrence) {
  // The literal is split after "\xa0" because a hex escape takes every hex digit that follows, and
  // the C of CRITICAL is one.
  const std::string log =
      "  INFO: Configuration Loaded\n"
      "\x1b[33mWARN\x1b[0m qml: Binding loop detected at 0x55d0c0ffee00\n"
      "ERROR file:///shell.qml:12: TypeError: Cannot read property 'a' of null\n"
      "\x1b[33mWARN\x1b[0m qml: Binding loop detected at 0x7FA3b2\n"
      "qt.qpa.wayland: warn: compositor lacks a protocol\r\n"
      "WA\x1b[1;31mRN\x1b[m split by colour\n"
      "plain line without trouble\n"
      "\t  ReferenceError: foo is not defined   \n"
      "\xc2\xa0" "CRITICAL at 0XAB and 0x \xe3\x80\x80\n"
      "ERROR file:///shell.qml:12: TypeError: Cannot read property 'a' of null\n"
      "\x1b[2Kwidget unavailable\n"
      "Sidebar is not a type\n"
      "FATAL: the end";  // no newline after the last line
  const std::string want = printfSummary({
      {2, "WARN qml: Binding loop detected at 0x_"},
      {2, "ERROR file:///shell.qml:12: TypeError: Cannot read property 'a' of null"},
      {1, "qt.qpa.wayland: warn: compositor lacks a protocol"},
      {1, "WARN split by colour"},
      {1, "ReferenceError: foo is not defined"},
      {1, "CRITICAL at 0XAB and 0x"},
      {1, "\x1b[2Kwidget unavailable"},
      {1, "Sidebar is not a type"},
      {1, "FATAL: the end"},
  });
  EXPECT_EQ(filterLogIssues(log), want);
}

// The addresses 0x0 to 0x123455 all become "0x_", so 123456 lines share one entry. Its six digits
// overflow the five columns and push the text right instead of being cut.
TEST(FilterLogIssues, CountsBeyondFiveColumnsWidenTheField) {
  std::string log;
  for (int i = 0; i < 123456; ++i) log += "warn at 0x" + std::to_string(i) + "\n";
  log += "error once\n";
  EXPECT_EQ(filterLogIssues(log), printfSummary({{123456, "warn at 0x_"}, {1, "error once"}}));
}

// An empty log, blank lines, harmless lines and a line holding only colour and spaces all lead to
// the same sentence, so the result is never an empty string.
TEST(FilterLogIssues, ALogWithoutIssuesSaysSo) {
  for (const std::string log : {"", "\n\n", "INFO: all good\nDEBUG: fine at 0x1f\n", "\x1b[32m  \x1b[0m\n"}) {
    EXPECT_EQ(filterLogIssues(log), "No warnings or errors since the shell started.\n") << log;
  }
}

// A line and its newline may take 2 MiB together. `fits` has 6 + (max - 7) = max - 1 bytes, which
// leaves room for the newline; `tooLong` has max bytes and is refused even as a last line without
// one. What was read before it is still reported, and the CRIT line after it is never reached.
TEST(FilterLogIssues, ReadingStopsAtALineThatDoesNotFitTwoMebibytes) {
  const size_t max = 2 * 1024 * 1024;
  const std::string fits = "ERROR " + std::string(max - 7, 'x');   // its newline makes 2 MiB
  const std::string tooLong = "FATAL " + std::string(max - 6, 'x');
  const std::string first = printfSummary({{1, "WARN first"}});
  // The long row is put together by hand because Linux does not accept a single argument of this
  // size, so printf cannot write it.
  const std::string both = first + "    1  " + fits + "\n";
  // Compared as a flag: a mismatch would print mebibytes.
  EXPECT_TRUE(filterLogIssues("WARN first\n" + fits + "\n" + tooLong + "\nCRIT never\n") == both);
  EXPECT_TRUE(filterLogIssues("WARN first\n" + fits) == both);
  EXPECT_TRUE(filterLogIssues("WARN first\n" + tooLong) == first);
}

// The process environment of a repair: a sandbox HOME, no graphical
// session unless a test gives one, and the variables repair sets put back
// afterwards.
class Repair : public testing::Test {
 protected:
  // The sandbox's variables go in first and the session ones are removed after them, so neither
  // the sandbox nor the machine running the tests can make repair see a display.
  void SetUp() override {
    for (const auto& [k, v] : box_.env) env_.set(k.c_str(), v.c_str());
    for (const char* name : {"WAYLAND_DISPLAY", "DISPLAY", "XDG_CURRENT_DESKTOP", "NIRI_SOCKET", "NEXIL_RUNTIME_DIR",
                             "NEXIL_SETUP_DIR", "JAY_DISPLAY", "HYPRLAND_INSTANCE_SIGNATURE", "UMBRIEL_SOCKET"}) {
      env_.set(name, nullptr);
    }
    testkit::write_file(shell_ / "shell.qml", "");
    // The execute bit matters: with it repair sets NEXIL_SETUP_DIR, and one test takes it away to
    // see the variable stay unset.
    testkit::write_file(shell_ / "setup", "#!/bin/sh\n", fs::perms(0755));
  }

  // Services that record each call with what it saw and answer as told.
  LogServices services() {
    // A default LogServices holds the real commands, so all three are replaced here; one left out
    // would act on the machine.
    LogServices s;
    s.doctor = [this](Args args) {
      // The variables are read at the moment of the call, which shows that repair set them before
      // it started the doctor. The report goes to the same writer as repair's own headings, so
      // their order is checked too.
      calls_.push_back({"doctor", std::to_string(args.size()), getenvOr("NEXIL_RUNTIME_DIR"), getenvOr("NEXIL_SETUP_DIR")});
      out_.write("doctor report\n");
      return doctorCode_;
    };
    s.lifecycle = [this](const std::string& command, const std::string& dir, bool fg, bool quiet, bool debug) {
      calls_.push_back({command, dir, fg ? "fg" : "bg", quiet ? "quiet" : "", debug ? "debug" : ""});
      return std::optional<int>(command == "restart" ? restartCode_ : 0);
    };
    s.logs = [this](Args args) {
      V call{"logs"};
      call.insert(call.end(), args.begin(), args.end());
      calls_.push_back(call);
      out_.write(args.empty() ? "last lines\n" : "summary\n");
      // Without arguments this stands for the recent lines, with them for the summary. Only the
      // first can be told to fail.
      return args.empty() ? logsCode_ : 0;
    };
    return s;
  }

  // Tells a variable that is not set from one that is empty.
  static std::string getenvOr(const char* name) {
    const char* v = std::getenv(name);
    return v ? v : "(unset)";
  }

  int repair(const V& args) { return runRepair(args, out_, err_, services()); }

  // shell_ is initialised from box_, so box_ has to be declared before it.
  testkit::Sandbox box_;
  testkit::ScopedEnv env_;
  fs::path shell_ = box_.root / "shell";
  base::proc::StringWriter out_, err_;
  std::vector<V> calls_;
  int doctorCode_ = 0, restartCode_ = 0, logsCode_ = 0;
};

TEST_F(Repair, WithoutADisplayRunsTheDoctorAndSkipsTheRestart) {
  EXPECT_EQ(repair({"-c", shell_.string()}), 0);
  EXPECT_EQ(out_.text(),
            "\n== running doctor ==\ndoctor report\n\n== no graphical session ==\n"
            "doctor finished, but restart was skipped because there is no live display.\n");
  EXPECT_EQ(err_.text(), "");
  EXPECT_EQ(calls_, (std::vector<V>{{"doctor", "0", shell_.string(), shell_.string()}}));
}

// No -c is given here, so the directory the doctor sees comes from NEXIL_RUNTIME_DIR.
TEST_F(Repair, TheSetupDirectoryIsSetOnlyForAnExecutableSetupFile) {
  fs::permissions(shell_ / "setup", fs::perms(0644));
  env_.set("NEXIL_RUNTIME_DIR", shell_.c_str());
  EXPECT_EQ(repair({}), 0);
  EXPECT_EQ(calls_, (std::vector<V>{{"doctor", "0", shell_.string(), "(unset)"}}));
}

TEST_F(Repair, WithADisplayRestartsAndShowsTheLogsUntilAStepFails) {
  env_.set("WAYLAND_DISPLAY", "wayland-1");
  const std::string dir = shell_.string();
  EXPECT_EQ(repair({"--config", dir}), 0);
  EXPECT_EQ(out_.text(),
            "\n== running doctor ==\ndoctor report\n\n== restarting shell ==\nrepair restart finished\n\n"
            "== recent logs ==\nlast lines\n\n== filtered errors ==\nsummary\n");
  EXPECT_EQ(calls_, (std::vector<V>{{"doctor", "0", dir, dir}, {"restart", dir, "bg", "", ""}, {"logs"}, {"logs", "--issues"}}));

  // Each case lets one step fail with its own code. Repair must return that code and call nothing
  // later: with logs answering 5, the `--issues` call is not made.
  struct Case {
    int doctor, restart, logs, want;
    std::vector<std::string> steps;
  } cases[] = {
      {3, 0, 0, 3, {"doctor"}},
      {0, 4, 0, 4, {"doctor", "restart"}},
      {0, 0, 5, 5, {"doctor", "restart", "logs"}},
  };
  for (const auto& c : cases) {
    calls_.clear();
    doctorCode_ = c.doctor, restartCode_ = c.restart, logsCode_ = c.logs;
    EXPECT_EQ(repair({"-c", dir}), c.want);
    std::vector<std::string> steps;
    for (const auto& call : calls_) steps.push_back(call[0]);
    EXPECT_EQ(steps, c.steps);
  }
}

// A wrong command line returns 2 with the usage, and an empty directory name counts as one. A
// directory that does not exist returns 1. Neither reaches the doctor or leaves NEXIL_RUNTIME_DIR
// set.
TEST_F(Repair, BadArgumentsAndAMissingShellStopBeforeTheDoctor) {
  for (const V& args : {V{"-q"}, V{"-c"}, V{"-c", ""}, V{"--debug"}, V{"extra"}}) {
    out_ = {}, err_ = {};
    EXPECT_EQ(repair(args), 2) << testing::PrintToString(args);
    EXPECT_EQ(err_.text(), "usage: nexil repair [-c DIR]\n");
  }
  err_ = {};
  const std::string missing = (box_.root / "none").string();
  EXPECT_EQ(repair({"-c", missing}), 1);
  EXPECT_EQ(err_.text(), "nexil repair: Invalid nexil config path: " + missing + "\n");
  EXPECT_TRUE(calls_.empty());
  EXPECT_EQ(getenvOr("NEXIL_RUNTIME_DIR"), "(unset)");
}

// The fake `run` answers 7, so a result of 7 shows that its code is passed on. A failing stop ends
// the command with its own code before the notice is printed. `--daemon` and `--foreground` are
// accepted but change nothing: the run is in the foreground either way.
TEST(DebugLogs, StopsThenRunsInTheForegroundWithDebugOutput) {
  struct Case {
    V args;
    int stopCode;
    int want;
    std::vector<V> calls;
    std::string err;
  };
  const std::string notice = "Starting foreground debug logging. Ctrl+C stops it; 'nexil restart' resumes the shell.\n";
  const std::string usage = "usage: nexil logs --debug [-c DIR]\n";
  const Case cases[] = {
      {{}, 0, 7, {{"stop", "", "bg", "", ""}, {"run", "", "fg", "", "debug"}}, notice},
      {{"-c", "/s", "--daemon"}, 0, 7, {{"stop", "/s", "bg", "", ""}, {"run", "/s", "fg", "", "debug"}}, notice},
      {{"--foreground", "--config", "/t"}, 0, 7, {{"stop", "/t", "bg", "", ""}, {"run", "/t", "fg", "", "debug"}}, notice},
      {{}, 3, 3, {{"stop", "", "bg", "", ""}}, ""},
      {{"--foo"}, 0, 2, {}, usage},
      {{"-q"}, 0, 2, {}, usage},
      {{"-c"}, 0, 2, {}, usage},
  };
  for (const auto& c : cases) {
    std::vector<V> calls;
    LogServices s;
    s.lifecycle = [&](const std::string& command, const std::string& dir, bool fg, bool quiet, bool debug) {
      calls.push_back({command, dir, fg ? "fg" : "bg", quiet ? "quiet" : "", debug ? "debug" : ""});
      return std::optional<int>(command == "stop" ? c.stopCode : 7);
    };
    base::proc::StringWriter err;
    EXPECT_EQ(runDebugLogs(c.args, err, s), c.want) << testing::PrintToString(c.args);
    EXPECT_EQ(calls, c.calls) << testing::PrintToString(c.args);
    EXPECT_EQ(err.text(), c.err) << testing::PrintToString(c.args);
  }
}

}  // namespace
}  // namespace nexil::cmd
