/*
 * Runs the doctor front end against a recording engine and compares exit code, engine calls and
 * both output streams as whole values. The fixture's `engine` builds lambdas that log a line in
 * `calls_` and answer from `words_`, `report_` and `preflight_`; `doctor` clears the streams and
 * the log, then runs one command line. A test therefore sets the answers first, runs, and reads
 * the members before its next run. One test swaps in the real engine with a fixed environment, to
 * show that the front end and the real steps fit together.
 */
#include "nexil/cmd/doctor.h"

#include <unistd.h>

#include <map>

#include <gtest/gtest.h>

#include "tests/testkit/testkit.h"

namespace nexil::cmd {
namespace {

namespace fs = std::filesystem;
using V = std::vector<std::string>;

// Compared in full with standard output, so a changed option or a moved space in the help must be
// changed here too.
const std::string kUsage =
    "Usage: nexil doctor [--check] [--json] [-y] [--offline] [--only=N,M] [WHAT...]\n"
    "\n"
    "Checks the install and fixes what it can. With words, only what they name:\n"
    "nexil doctor wallpaper, nexil doctor sound.\n"
    "  --check     only check; change nothing\n"
    "  --json      print the report as JSON\n"
    "  -y          no questions\n"
    "  --only=N,M  just these steps\n"
    "  --offline   do not fetch the repo's remote\n"
    "  --fix-abi   rebuild Quickshell against the installed Qt\n"
    "  --perf      snapshot of graphics and media at runtime\n";

// {7, 12} becomes "7,12" and an empty list becomes "", which the recorded call shows as a bare
// "steps=".
std::string joined(const std::vector<int>& steps) {
  std::string s;
  for (int n : steps) s += (s.empty() ? "" : ",") + std::to_string(n);
  return s;
}

// An engine that records each call in one line and answers as told; the
// installed shell it reports is "/installed".
class Doctor : public testing::Test {
 protected:
  void SetUp() override {
    // The logger reads the user's palette; keep it in the sandbox.
    env_.set("HOME", box_.home.c_str());
    env_.set("XDG_CONFIG_HOME", box_.config.c_str());
    env_.set("XDG_STATE_HOME", box_.state.c_str());
  }

  // The lambdas capture `this` and read the fixture's members when they are called, so a test may
  // change `report_` or `preflight_` after building the engine, but the engine must not outlive
  // the fixture.
  DoctorEngine engine() {
    DoctorEngine e;
    // The log entry shows when the environment is built: usage errors must come before "env", a
    // bad shell directory after it.
    e.NewEnv = [this] {
      calls_.push_back("env");
      doctor::Env env;
      env.RuntimeDir = "/installed";
      env.SetupDir = "/installed-setup";
      return env;
    };
    // An empty list stands for an unknown word, which the front end turns into a usage error with
    // status 2.
    e.Find = [this](std::string_view word) {
      calls_.push_back("find " + std::string(word));
      auto it = words_.find(std::string(word));
      return it == words_.end() ? std::vector<int>{} : it->second;
    };
    // The whole request goes into one line, so a flag that is set by mistake fails the comparison
    // as surely as a missing one. "printer" appears when `Pretty` is set.
    e.Run = [this](const doctor::Env& env, const doctor::Options& o) {
      calls_.push_back(std::string("run ") + (o.Fix ? "fix" : "check") + (o.Yes ? " yes" : "") +
                       (o.Offline ? " offline" : "") + (o.Pretty ? " printer" : "") + " steps=" + joined(o.Only) +
                       " runtime=" + env.RuntimeDir + " setup=" + env.SetupDir);
      // Written through the stream the front end chose, so the tests can tell whether step output
      // went to standard output or to standard error.
      o.Out->write("step output\n");
      return report_;
    };
    // Writes to both streams and returns 4, a code no other fake here returns, so a test sees that
    // both writers and the status are passed through unchanged.
    e.PerfSnapshot = [this](const doctor::Env&, base::proc::Writer& o, base::proc::Writer& er) {
      calls_.push_back("perf");
      o.write("perf out\n");
      er.write("perf err\n");
      return 4;
    };
    // It gets a single writer; the table below expects its text on standard error, with 5 as the
    // exit status.
    e.FixABI = [this](const doctor::Env&, bool yes, base::proc::Writer& w) {
      calls_.push_back(std::string("fix-abi") + (yes ? " yes" : ""));
      w.write("rebuilding\n");
      return 5;
    };
    // Logging a looked-up value proves that the caller's lookup reached the engine.
    e.GraphicsPreflight = [this](const doctor::Lookup& getenv) {
      calls_.push_back("graphics " + getenv("PREFLIGHT_SEEN"));
      return preflight_;
    };
    e.VoidReleaseProfile = [this](const doctor::Lookup& getenv) {
      calls_.push_back("release " + getenv("PREFLIGHT_SEEN"));
      return preflight_;
    };
    return e;
  }

  // Streams and log start empty on each run, so a loop compares one run at a time. `report_` is
  // kept, which lets a test set it once and run several command lines on it.
  int doctor(const V& args) {
    out_ = {};
    err_ = {};
    calls_.clear();
    return runDoctor(args, engine(), DoctorStreams{out_, err_});
  }

  // Members are destroyed in reverse order, so `env_` goes before `box_`, whose paths its
  // variables hold.
  testkit::Sandbox box_;
  testkit::ScopedEnv env_;
  base::proc::StringWriter out_, err_;
  V calls_;
  // "sound" names two steps, so the tests can see that a word may add more than one number to the
  // list.
  std::map<std::string, std::vector<int>> words_ = {{"sound", {7, 12}}, {"wallpaper", {3}}};
  doctor::Report report_;
  doctor::Preflight preflight_;
};

// The expected calls matter as much as the output: an empty list proves that a refused command
// line touched nothing in the engine.
TEST_F(Doctor, OptionsAndWordsChooseWhatRuns) {
  const std::string all = " printer steps= runtime=/installed setup=/installed-setup";
  struct Case {
    V args;
    int code;
    V calls;
    std::string out, err;
  };
  // Arguments are taken from left to right and the first bad one ends the run. With "nothing"
  // before "--only=0" the word is looked up and reported; with "--only=2," before "sound" the
  // empty item after the comma is reported and no lookup happens. Words and `--only` add to one
  // list in the order given: "sound --only=1" gives 7,12,1. Repeats stay, and "+26" reads as 26.
  // `--help` wins over what follows it, not over an earlier error. Missing config paths give 1,
  // other usage errors 2.
  const std::vector<Case> cases = {
      {{}, 0, {"env", "run fix" + all}, "step output\n", ""},
      {{"--check", "--offline"}, 0, {"env", "run check offline" + all}, "step output\n", ""},
      {{"-y"}, 0, {"env", "run fix yes" + all}, "step output\n", ""},
      {{"--yes"}, 0, {"env", "run fix yes" + all}, "step output\n", ""},
      {{"-n"}, 0, {"env", "run fix yes" + all}, "step output\n", ""},
      {{"--noninteractive"}, 0, {"env", "run fix yes" + all}, "step output\n", ""},
      {{"--non-interactive"}, 0, {"env", "run fix yes" + all}, "step output\n", ""},
      // The engine runs each chosen step once in its table order; the
      // front end hands on what was asked.
      {{"--only=3,3"}, 0, {"env", "run fix printer steps=3,3 runtime=/installed setup=/installed-setup"},
       "step output\n", ""},
      {{"--only=5,2", "--only=+26"}, 0,
       {"env", "run fix printer steps=5,2,26 runtime=/installed setup=/installed-setup"}, "step output\n", ""},
      {{"sound", "--check", "--only=1"}, 0,
       {"find sound", "env", "run check printer steps=7,12,1 runtime=/installed setup=/installed-setup"},
       "step output\n", ""},
      {{"--only=0"}, 2, {}, "", " ERROR  nexil doctor: no such step step=0 steps=1-26\n"},
      {{"--only=27"}, 2, {}, "", " ERROR  nexil doctor: no such step step=27 steps=1-26\n"},
      {{"--only=x"}, 2, {}, "", " ERROR  nexil doctor: no such step step=x steps=1-26\n"},
      {{"--only="}, 2, {}, "", " ERROR  nexil doctor: no such step step=\"\" steps=1-26\n"},
      {{"--only=2,", "sound"}, 2, {}, "", " ERROR  nexil doctor: no such step step=\"\" steps=1-26\n"},
      {{"--only=99999999999999999999"}, 2, {}, "",
       " ERROR  nexil doctor: no such step step=99999999999999999999 steps=1-26\n"},
      {{"nothing", "--only=0"}, 2, {"find nothing"}, "",
       " ERROR  nexil doctor: nothing to check by that name name=nothing\n"},
      {{""}, 2, {"find "}, "", " ERROR  nexil doctor: nothing to check by that name name=\"\"\n"},
      {{"--bogus"}, 2, {}, "", " ERROR  nexil doctor: no such option option=--bogus help=\"nexil doctor --help\"\n"},
      {{"--only"}, 2, {}, "", " ERROR  nexil doctor: no such option option=--only help=\"nexil doctor --help\"\n"},
      // The value may be the next argument, as the help tree shows it.
      {{"--only", "5,2", "--check"}, 0,
       {"env", "run check printer steps=5,2 runtime=/installed setup=/installed-setup"}, "step output\n", ""},
      {{"sound", "--only", "1"}, 0,
       {"find sound", "env", "run fix printer steps=7,12,1 runtime=/installed setup=/installed-setup"},
       "step output\n", ""},
      {{"--only", "27"}, 2, {}, "", " ERROR  nexil doctor: no such step step=27 steps=1-26\n"},
      {{"--only", ""}, 2, {}, "", " ERROR  nexil doctor: no such step step=\"\" steps=1-26\n"},
      {{"--only", "--check"}, 2, {}, "", " ERROR  nexil doctor: no such step step=--check steps=1-26\n"},
      {{"-c"}, 1, {}, "", "Missing path after -c\n"},
      {{"--check", "--config", ""}, 1, {}, "", "Missing path after --config\n"},
      {{"--config="}, 0, {"env", "run fix" + all}, "step output\n", ""},
      // The performance report wins over the rebuild, which wins over the steps.
      {{"--fix-abi", "--perf", "sound"}, 4, {"find sound", "env", "perf"}, "perf out\n", "perf err\n"},
      {{"--fix-abi", "-y", "--only=2"}, 5, {"env", "fix-abi yes"}, "", "rebuilding\n"},
      {{"--check", "--help", "--bogus"}, 0, {}, kUsage, ""},
      {{"-h"}, 0, {}, kUsage, ""},
      {{"--bogus", "--help"}, 2, {}, "",
       " ERROR  nexil doctor: no such option option=--bogus help=\"nexil doctor --help\"\n"},
  };
  for (const Case& c : cases) {
    // Names the failing command line, since the rows share the same expectations.
    SCOPED_TRACE(testing::PrintToString(c.args));
    EXPECT_EQ(doctor(c.args), c.code);
    EXPECT_EQ(calls_, c.calls);
    EXPECT_EQ(out_.text(), c.out);
    EXPECT_EQ(err_.text(), c.err);
  }
}

// "fail" and "fixable" make the status 1; "pass", "fixed", "skip", "warn" and "info" leave it at
// 0, as does a report without steps.
TEST_F(Doctor, TheExitStatusComesFromTheStepsStatuses) {
  struct Case {
    V statuses;
    int code;
  };
  for (const Case& c : std::vector<Case>{{{}, 0},
                                         {{"pass", "pass"}, 0},
                                         {{"pass", "fail"}, 1},
                                         {{"fixable", "pass"}, 1},
                                         {{"fixed", "skip", "warn", "info"}, 0}}) {
    SCOPED_TRACE(testing::PrintToString(c.statuses));
    // The report outlives a run, so the steps of the previous row have to go first.
    report_.Steps.clear();
    for (const std::string& s : c.statuses) report_.Steps.push_back({.N = 1, .Status = s});
    EXPECT_EQ(doctor({}), c.code);
    // Asking for JSON must not change the status.
    EXPECT_EQ(doctor({"--json"}), c.code);
  }
}

TEST_F(Doctor, JSONGoesToStandardOutputAndTheStepsToStandardError) {
  // The two steps differ on purpose: the first fills the optional fields, the second leaves them
  // empty, to show which keys disappear and which stay.
  report_ = {.Mode = "check",
             .OS = "debian",
             .Runtime = "/installed",
             .Repo = "",
             .Steps = {{.N = 2,
                        .ID = "deps",
                        .Title = "Checking <dependencies> & tools",
                        .Status = "fail",
                        .Lines = {{.Level = "fail", .Text = "missing ä", .Fix = "apt install x"},
                                  {.Level = "pass", .Text = "ok"}},
                        .Missing = {"x"}},
                       {.N = 5, .ID = "empty", .Title = "Nothing", .Status = "pass"}},
             .Summary = {.Passed = 1, .Fixable = 0, .Fixed = 0, .Failed = 1}};
  EXPECT_EQ(doctor({"--json", "--check"}), 1);
  // No "printer" here: with `--json` the pretty output is off.
  EXPECT_EQ(calls_, (V{"env", "run check steps= runtime=/installed setup=/installed-setup"}));
  EXPECT_EQ(err_.text(), "step output\n");
  EXPECT_EQ(out_.text(), R"({
  "schema": 1,
  "mode": "check",
  "os": "debian",
  "runtime": "/installed",
  "repo": "",
  "steps": [
    {
      "step": 2,
      "id": "deps",
      "title": "Checking \u003cdependencies\u003e \u0026 tools",
      "status": "fail",
      "lines": [
        {
          "level": "fail",
          "text": "missing ä",
          "fix": "apt install x"
        },
        {
          "level": "pass",
          "text": "ok"
        }
      ],
      "missing": [
        "x"
      ]
    },
    {
      "step": 5,
      "id": "empty",
      "title": "Nothing",
      "status": "pass",
      "lines": []
    }
  ],
  "summary": {
    "passed": 1,
    "fixed": 0,
    "failed": 1
  }
}
)");

  // Two fixable findings in the summary still give status 0, because the status is taken from the
  // steps and there are none. "fixable" now appears since it is not zero, and "mode" remains
  // "check" as the report says, although this run was asked to fix.
  report_.Steps.clear();
  report_.Summary = {.Passed = 0, .Fixable = 2, .Fixed = 1, .Failed = 0};
  EXPECT_EQ(doctor({"--json"}), 0);
  EXPECT_EQ(out_.text(), R"({
  "schema": 1,
  "mode": "check",
  "os": "debian",
  "runtime": "/installed",
  "repo": "",
  "steps": [],
  "summary": {
    "passed": 0,
    "fixable": 2,
    "fixed": 1,
    "failed": 0
  }
}
)");
}

// A directory counts as a shell when it holds shell.qml. It also becomes the setup directory when
// it holds "setup"; otherwise the installed setup directory is kept.
TEST_F(Doctor, AnotherShellDirectoryIsExaminedWhenItHoldsAShell) {
  fs::path with = box_.root / "with setup";
  fs::path without = box_.root / "without";
  testkit::write_file(with / "shell.qml", "");
  testkit::write_file(with / "setup", "");
  testkit::write_file(without / "shell.qml", "");
  fs::create_directories(box_.root / "empty");
  const std::string rest = " printer steps= runtime=";

  EXPECT_EQ(doctor({"-c", with.string()}), 0);
  EXPECT_EQ(calls_.back(), "run fix" + rest + with.string() + " setup=" + with.string());
  // The trailing slash must be gone from the recorded path.
  EXPECT_EQ(doctor({"--config=" + without.string() + "/", "--check"}), 0);
  EXPECT_EQ(calls_.back(), "run check" + rest + without.string() + " setup=/installed-setup");

  // A relative path is taken from the working directory.
  fs::path cwd = fs::current_path();
  // The working directory belongs to the whole process, so it is put back right after the run. The
  // expectation in between does not abort the test on failure, so the restoring line is still
  // reached.
  fs::current_path(box_.root);
  EXPECT_EQ(doctor({"--config", "with setup/../without"}), 0);
  fs::current_path(cwd);
  EXPECT_EQ(calls_.back(), "run fix" + rest + without.string() + " setup=/installed-setup");

  // A directory without shell.qml and a directory that does not exist give the same kind of
  // message.
  for (const fs::path& bad : {box_.root / "empty", box_.root / "missing"}) {
    // With `--perf` the directory is still checked first, so the snapshot is not taken and "env"
    // is the single call.
    EXPECT_EQ(doctor({"--perf", "-c", bad.string()}), 1);
    EXPECT_EQ(calls_, (V{"env"})) << "nothing runs";
    EXPECT_EQ(out_.text(), "");
    EXPECT_EQ(err_.text(), "stat " + bad.string() + "/shell.qml: no such file or directory\n");
  }
}

TEST_F(Doctor, TheRealEngineRunsTheStepsAndStopsAtTheModesItDoesNotHave) {
  DoctorEngine real = doctorEngine();
  // Replacing the environment keeps the result independent of the machine the test runs on; the
  // other services stay the real ones.
  real.NewEnv = [] { return doctor::Env{.OS = "debian"}; };
  {
    base::proc::StringWriter out, err;
    // The real table resolves "sounds" to step 26, so the report below holds that step alone.
    EXPECT_EQ(runDoctor(V{"sounds", "--json", "--check"}, real, DoctorStreams{out, err}), 0);
    EXPECT_EQ(err.text(), "");
    // The json delimiter is needed because the text contains a closing parenthesis followed by a
    // quote, which would end a plain raw string early.
    EXPECT_EQ(out.text(), R"json({
  "schema": 1,
  "mode": "check",
  "os": "debian",
  "runtime": "",
  "repo": "",
  "steps": [
    {
      "step": 26,
      "id": "session",
      "title": "Checking session services",
      "status": "pass",
      "lines": [
        {
          "level": "pass",
          "text": "Session services (no systemd user manager)"
        }
      ]
    }
  ],
  "summary": {
    "passed": 1,
    "fixed": 0,
    "failed": 0
  }
}
)json");
  }
  {
    // Without a running shell there is nothing to measure.
    base::proc::StringWriter out, err;
    EXPECT_EQ(runDoctor(V{"--perf"}, real, DoctorStreams{out, err}), 1);
    EXPECT_EQ(out.text(), "");
    EXPECT_EQ(err.text(), "nexil: no running shell found. Start it with 'nexil' or 'nexil restart' first.\n");
  }
  {
    // No qs on the search path: nothing to rebuild, said on standard error.
    env_.set("PATH", box_.bin.c_str());
    base::proc::StringWriter out, err;
    EXPECT_EQ(runDoctor(V{"--fix-abi"}, real, DoctorStreams{out, err}), 0);
    EXPECT_EQ(out.text(), "");
    EXPECT_EQ(err.text(), "nexil: Quickshell matches the installed Qt, nothing to do.\n");
  }
  const std::string dri = (box_.root / "dri").string();
  // Answers two names and gives "" for the rest. The "dri" directory is not created in the
  // sandbox, so the graphics check finds no render node whatever the machine has.
  auto lookup = [&](std::string_view name) {
    return std::string(name == "NEXIL_DRI_ROOT" ? dri : name == "NEXIL_TEST_VOID_ARCH" ? "riscv64" : "");
  };
  const struct {
    std::string_view name;
    std::string err;
  } refusals[] = {
      {"void-graphics", "No accessible DRM render node was found under " + dri +
                            ".\nVoid must already have working kernel/firmware and Mesa or vendor graphics support "
                            "before installing nexil.\n"},
      {"void-release-profile",
       "Unsupported Void architecture: riscv64\nThis nexil release supports Void Linux x86_64 glibc only.\n"},
  };
  for (const auto& r : refusals) {
    base::proc::StringWriter out, err;
    // Both refusals give status 2 with the reason on standard error and nothing on standard
    // output.
    EXPECT_EQ(runVoidPreflight(r.name, {}, real, lookup, DoctorStreams{out, err}), 2);
    EXPECT_EQ(out.text(), "");
    EXPECT_EQ(err.text(), r.err);
  }
}

TEST_F(Doctor, VoidPreflightsProbeRefuseExtraArgumentsAndReportByCode) {
  env_.set("PREFLIGHT_SEEN", "from the process");
  // Reads the process environment, so the value set above must travel through the lookup into the
  // recorded call.
  auto processEnv = [](std::string_view name) {
    const char* v = std::getenv(std::string(name).c_str());
    return std::string(v ? v : "");
  };
  struct Case {
    std::string name;
    V args;
    doctor::Preflight answer;
    int code;
    V calls;
    std::string out, err;
  };
  // A lone `--probe` answers with the name and "-v1" without asking the engine. Other arguments,
  // even an empty string or a second `--probe`, give 2 in silence. Without arguments the engine's
  // code becomes the exit status, and it picks the stream: standard output for 0, standard error
  // otherwise.
  const std::vector<Case> cases = {
      {"void-graphics", {"--probe"}, {}, 0, {}, "void-graphics-v1\n", ""},
      {"void-release-profile", {"--probe"}, {}, 0, {}, "void-release-profile-v1\n", ""},
      {"void-graphics", {"extra"}, {}, 2, {}, "", ""},
      {"void-graphics", {"--probe", "--probe"}, {}, 2, {}, "", ""},
      {"void-release-profile", {""}, {}, 2, {}, "", ""},
      {"void-graphics", {}, {"DRM render node available.", 0}, 0, {"graphics from the process"},
       "DRM render node available.\n", ""},
      {"void-graphics", {}, {"No accessible DRM render node", 2}, 2, {"graphics from the process"}, "",
       "No accessible DRM render node\n"},
      {"void-release-profile", {}, {"Unsupported Void libc: unknown/musl", 3}, 3, {"release from the process"}, "",
       "Unsupported Void libc: unknown/musl\n"},
      {"void-release-profile", {}, {"Void release profile supported: x86_64 / glibc 2.39", 0}, 0,
       {"release from the process"}, "Void release profile supported: x86_64 / glibc 2.39\n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + " " + testing::PrintToString(c.args));
    calls_.clear();
    preflight_ = c.answer;
    base::proc::StringWriter out, err;
    EXPECT_EQ(runVoidPreflight(c.name, c.args, engine(), processEnv, DoctorStreams{out, err}), c.code);
    EXPECT_EQ(calls_, c.calls);
    EXPECT_EQ(out.text(), c.out);
    EXPECT_EQ(err.text(), c.err);
  }
}

}  // namespace
}  // namespace nexil::cmd
