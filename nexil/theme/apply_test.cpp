/*
 * Runs capability and Apply against real child processes: small shell scripts written into a
 * sandbox stand for the accelerator and for an older payload's dispatcher. Each script records its
 * arguments in one log file, which is how a test learns which dispatcher ran and what it was
 * given. SetUp only points the environment at the fake accelerator, so a test has to write that
 * program with accel() before it can answer.
 */
#include "nexil/theme/apply.h"

#include <gtest/gtest.h>

#include <chrono>

#include "tests/testkit/testkit.h"

namespace nexil::theme {
namespace {

namespace fs = std::filesystem;
using V = std::vector<std::string>;

// A fake accelerator: its probe answers `probe` with `probeExit` (or hangs),
// its dispatcher records its arguments one a line, writes to both streams
// and exits with `exit`.
struct Accel {
  std::string probe = "apply-targets-native-v1\n";
  int probeExit = 0;
  bool hang = false;
  int exit = 0;
};

class ApplyTest : public testing::Test {
 protected:
  void SetUp() override {
    env_.set("NEXIL_ACCEL", accel_.c_str());
    env_.set("XDG_DATA_HOME", box_.data.c_str());
    // The scripts need sleep from here, and Apply looks bash up through PATH because that name has
    // no slash.
    env_.set("PATH", ("/usr/bin:/bin"));
  }

  void accel(const Accel& a, const fs::path& at = {}) {
    // Only the exact probe arguments take this branch, and it exits before the log is written, so
    // a probe never looks like a dispatch.
    std::string script = "#!/bin/sh\nif [ \"$1 $2\" = 'apply-targets-native --capability' ]; then\n";
    // exec makes sleep the probed process itself instead of a child of the shell; 60 s lies well
    // beyond the probe's 10 s limit.
    if (a.hang) script += "  exec sleep 60\n";
    // '%s' adds no line feed, so the white space in `probe` arrives exactly as the case gives it.
    // The text stands in single quotes and so must not hold one.
    script += "  printf '%s' '" + a.probe + "'\n  exit " + std::to_string(a.probeExit) + "\nfi\n";
    // `>` truncates, so the log holds the arguments of the last dispatch only.
    script += "printf '%s\\n' \"$@\" > '" + log_.string() + "'\necho dispatched; echo complaint >&2\nexit " +
              std::to_string(a.exit) + "\n";
    testkit::write_file(at.empty() ? accel_ : at, script, fs::perms(0755));
  }

  // A payload in the current layout (defaults/colors/targets) or the older
  // one with its apply-targets.sh.
  fs::path payload(bool current, bool script) {
    const fs::path root = box_.root / (current ? "current" : "older");
    testkit::write_file(root / "shell.qml", "");
    if (current) fs::create_directories(root / "defaults/colors/targets");
    if (script) {
      // printf repeats its format for each argument, so `kitty all` is logged as "script kitty"
      // and "script all", which tells this dispatcher from the native one. Status 4 likewise
      // belongs to this script alone.
      testkit::write_file(root / "scripts/colors/apply-targets.sh",
                          "printf 'script %s\\n' \"$@\" > '" + log_.string() + "'\necho from-script\nexit 4\n");
    }
    return root;
  }

  // No log file means that nothing was dispatched, which reads as an empty list.
  V logged() const { return fs::exists(log_) ? testkit::split_lines(testkit::read_file(log_)) : V{}; }

  // Declared before the paths below, whose initialisers read box_.root; members are initialised in
  // the order of declaration.
  testkit::Sandbox box_;
  testkit::ScopedEnv env_;
  fs::path accel_ = box_.root / "accel";
  fs::path log_ = box_.root / "dispatched";
};

TEST_F(ApplyTest, ColorRootOfBothLayouts) {
  // The older payload has no defaults/colors at all, so its answer is the fallback.
  const fs::path current = payload(true, false), older = payload(false, true);
  EXPECT_EQ(ColorRoot(current), (current / "defaults/colors").string());
  EXPECT_EQ(ColorRoot(older), (older / "scripts/colors").string());
  // The targets directory through a link counts; a file of that name not.
  const fs::path linked = box_.root / "linked";
  fs::create_directories(linked / "defaults/colors");
  fs::create_directory_symlink(current / "defaults/colors/targets", linked / "defaults/colors/targets");
  EXPECT_EQ(ColorRoot(linked), (linked / "defaults/colors").string());
  const fs::path file = box_.root / "file";
  testkit::write_file(file / "defaults/colors/targets", "");
  EXPECT_EQ(ColorRoot(file), (file / "scripts/colors").string());
}

TEST_F(ApplyTest, TheProbeWantsTheOneWordAndExitZero) {
  struct Case {
    Accel a;
    bool passes;
  };
  // Trimming touches the ends only: blanks around the word pass, a second word after it does not.
  // The last row prints the right word and fails on its exit status alone.
  const std::vector<Case> cases = {
      {{.probe = "apply-targets-native-v1"}, true},
      {{.probe = "apply-targets-native-v1\n"}, true},
      {{.probe = "  apply-targets-native-v1 \n\n"}, true},
      {{.probe = "apply-targets-native-v2\n"}, false},
      {{.probe = "apply-targets-native-v1 extra\n"}, false},
      {{.probe = ""}, false},
      {{.probe = "apply-targets-native-v1\n", .probeExit = 1}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.a.probe + " exit " + std::to_string(c.a.probeExit));
    accel(c.a);
    EXPECT_EQ(capability(accel_, {"apply-targets-native", "--capability"}, "apply-targets-native-v1"), c.passes);
  }
  // A name with a slash skips the PATH search, so this fails when the program is started, not when
  // it is looked up.
  EXPECT_FALSE(capability((box_.root / "missing").string(), {"apply-targets-native", "--capability"}, "x"));
}

TEST_F(ApplyTest, AHangingProbeIsCutAtItsLimit) {
  accel({.hang = true});
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(capability(accel_, {"apply-targets-native", "--capability"}, "apply-targets-native-v1"));
  const auto took = std::chrono::steady_clock::now() - start;
  // The lower bound shows that the probe was waited for and did not just fail at once; the upper
  // one, far below the script's 60 s, that it was cut off.
  EXPECT_GE(took, std::chrono::seconds(9));
  EXPECT_LT(took, std::chrono::seconds(20));
}

TEST_F(ApplyTest, WhichDispatcherRuns) {
  struct Case {
    const char* name;
    bool current, script;
    // nullopt leaves no program at the accelerator's path.
    std::optional<Accel> accel;
    V argv;  // what the dispatcher was given; empty for none
    std::string error;
    int status = 0;
  };
  // The current payload also gets a script, so each row on that layout would show it in the log if
  // Apply ever fell back to it.
  const fs::path current = payload(true, true), older = payload(false, true), bare = box_.root / "bare";
  fs::create_directories(bare);
  const std::vector<Case> cases = {
      {"native for the current layout", true, false, Accel{}, {"apply-targets-native", (current / "defaults/colors").string(), "kitty", "all"}, ""},
      {"native for the older layout too", false, true, Accel{}, {"apply-targets-native", (older / "scripts/colors").string(), "kitty", "all"}, ""},
      {"the script of an older layout", false, true, Accel{.probeExit = 1}, {"script kitty", "script all"}, "exit status 4", 4},
      {"a missing accelerator is no error by itself", false, true, std::nullopt, {"script kitty", "script all"}, "exit status 4", 4},
      {"never the script beside a current layout", true, true, Accel{.probe = "v0"}, {},
       "native theming dispatcher unavailable; repair or update nexil Accel"},
      {"an older layout without its script", false, false, Accel{.probe = "v0"}, {},
       "native theming dispatcher unavailable; repair or update nexil Accel"},
      {"the dispatcher's failure carries its status", true, false, Accel{.exit = 3},
       {"apply-targets-native", (current / "defaults/colors").string(), "kitty", "all"}, "exit status 3", 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Without this a row that dispatches nothing would read the arguments of the row before, and a
    // row without an accelerator would find the last one written.
    fs::remove(log_);
    fs::remove(accel_);
    if (c.accel) accel(*c.accel);
    fs::path root = c.current ? current : older;
    // `script` matters for the older layout only, where false picks the root that has no script.
    if (!c.current && !c.script) root = bare;
    base::proc::StringWriter out, err;
    auto r = Apply(root, {"kitty", "all"}, out, err);
    EXPECT_EQ(logged(), c.argv);
    if (c.error.empty()) {
      ASSERT_TRUE(r) << r.error().text;
      EXPECT_EQ(out.text(), "dispatched\n");
      EXPECT_EQ(err.text(), "complaint\n");
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().text, c.error);
      // Rows refused before any dispatcher started expect the default 0; the others expect the
      // dispatcher's own exit status.
      EXPECT_EQ(r.error().status, c.status);
    }
  }
}

TEST_F(ApplyTest, UsageAndOneBufferForBothStreams) {
  accel({});
  base::proc::StringWriter out, err;
  // The rows lack the root, both, and the ids. A working accelerator is in place, so the empty log
  // checked after the loop shows that the arguments are refused before anything is dispatched.
  for (const auto& [root, ids] : std::vector<std::pair<std::string, V>>{{"", {"kitty"}}, {"", {}}, {box_.root, {}}}) {
    auto r = Apply(root, ids, out, err);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, "usage: nexil theme apply <target-id ...|all>");
  }
  EXPECT_EQ(logged(), V{});

  // NEXIL_ACCEL empty is unset: the data home's prebuilt accelerator.
  env_.set("NEXIL_ACCEL", "");
  accel({}, box_.data / "nexil/accel/current/nexil-accel");
  base::proc::StringWriter both;
  // Passing one writer twice makes Apply join standard error to the captured output, which keeps
  // the script's order: "dispatched" first, then "complaint".
  ASSERT_TRUE(Apply(payload(true, false), {"gtk"}, both, both));
  EXPECT_EQ(both.text(), "dispatched\ncomplaint\n");
  // The ids come last, after the subcommand and the colours directory.
  EXPECT_EQ(logged().back(), "gtk");
}

}  // namespace
}  // namespace nexil::theme
