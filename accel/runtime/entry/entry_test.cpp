#include "accel/runtime/entry/entry.h"

#include <gtest/gtest.h>

#include <sstream>

#include "accel/runtime/entry/shim.h"
#include "base/xdg.h"
#include "tests/testkit/testkit.h"

namespace nexil_accel {
namespace {

struct Seen {
  std::string row;
  std::vector<std::string> args;
};
Seen g_seen;

int alias_handler(Args a) {
  g_seen = {"alias", {a.begin(), a.end()}};
  return 7;
}
int path_handler(Args a) {
  g_seen = {"path", {a.begin(), a.end()}};
  return 300;
}
int word_handler(Args a) {
  g_seen = {"word", {a.begin(), a.end()}};
  return 258;
}
int nothing_handler(Args a) {
  g_seen = {"nothing", {a.begin(), a.end()}};
  return 5;
}

constexpr Alias kAliases[] = {
    {"scan-plugins", alias_handler, Passes::Rest, Exit::Status},
    {"zero-alias", alias_handler, Passes::Rest, Exit::Zero},
    {"nexil-zed-themegen", path_handler, Passes::ProgramPathRest, Exit::Status},
};
constexpr Word kWords[] = {
    {"bench", nothing_handler, Passes::Nothing, Exit::Zero},
    {"kozra", word_handler, Passes::Rest, Exit::Status},
    {"zed-themegen", path_handler, Passes::ProgramPathRest, Exit::Status},
};
const Tables kTables{kAliases, kWords, {}};

int run(std::vector<std::string> argv) {
  g_seen = {};
  testing::internal::CaptureStdout();
  int status = dispatch(argv, kTables);
  std::string out = testing::internal::GetCapturedStdout();
  if (g_seen.row.empty()) {
    EXPECT_EQ(out, usage_text()) << "no handler ran, so the usage text is the output";
  }
  return status;
}

TEST(ProgramFileName, LastComponent) {
  struct Case {
    std::string argv0;
    std::optional<std::string> name;
  } cases[] = {
      {"/usr/bin/python3", "python3"},
      {"least_busy_region.py", "least_busy_region.py"},
      {"/a/b/least_busy_region.py", "least_busy_region.py"},
      {"", std::nullopt},
      {"/", std::nullopt},
      {"/usr/..", std::nullopt},
      {"..", std::nullopt},
      {"dir/", "dir"},
  };
  for (const auto& c : cases) {
    auto got = program_file_name(c.argv0);
    EXPECT_EQ(got ? std::optional<std::string>(std::string(*got)) : std::nullopt, c.name) << c.argv0;
  }
}

TEST(PythonName, WhichNamesEnterTheShim) {
  for (const char* yes : {"python3", "python", "python3.12", "python3.real", "python3."}) EXPECT_TRUE(is_python_name(yes)) << yes;
  for (const char* no : {"python2", "python3-config", "Python3", "python3x", "pytho", "ipython3", ""})
    EXPECT_FALSE(is_python_name(no)) << no;
}

TEST(Usage, SeventyLinesWithTitleAndSynopses) {
  const std::string& u = usage_text();
  std::vector<std::string> lines;
  std::istringstream in(u);
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  ASSERT_EQ(lines.size(), 70u);
  EXPECT_EQ(u.back(), '\n');
  EXPECT_TRUE(lines[0].starts_with("nexil-accel 0.1.11 \u2014 "));
  EXPECT_EQ(lines[1], "Usage:");
  EXPECT_EQ(lines[2], "  nexil-accel kozra [--request '<json>' | --default] [--out <file>]");
  EXPECT_EQ(lines[69], "  nexil-accel bench");
  int app_target = 0, jay = 0;
  for (const auto& l : lines) {
    app_target += l.starts_with("  nexil-accel app-target-native ");
    jay += l.starts_with("  nexil-accel jay-config ");
    EXPECT_NE(l.back(), ' ') << "no synopsis line ends in a space: " << l;
  }
  EXPECT_EQ(app_target, 2);
  EXPECT_EQ(jay, 2);
}

TEST(Dispatch, UsageForMissingUnknownOrMisspelledWords) {
  for (auto argv : std::vector<std::vector<std::string>>{
           {}, {"nexil-accel"}, {"nexil-accel", "KOZRA"}, {"nexil-accel", "kozr"}, {"nexil-accel", "--help"},
           {"nexil-accel", "-h"}, {"nexil-accel", "--version"}, {"nexil-accel", ""}}) {
    EXPECT_EQ(run(argv), 0);
    EXPECT_TRUE(g_seen.row.empty());
  }
}

TEST(Dispatch, WordsPassWhatTheirRowSays) {
  EXPECT_EQ(run({"/opt/nexil-accel", "kozra", "--default", "x"}), 258);
  EXPECT_EQ(g_seen.row, "word");
  EXPECT_EQ(g_seen.args, (std::vector<std::string>{"--default", "x"}));

  EXPECT_EQ(run({"nexil-accel", "bench", "ignored", "too"}), 0);
  EXPECT_EQ(g_seen.row, "nothing");
  EXPECT_TRUE(g_seen.args.empty());

  EXPECT_EQ(run({"./bin/nexil-accel", "zed-themegen", "--output", "o"}), 300);
  EXPECT_EQ(g_seen.args, (std::vector<std::string>{"./bin/nexil-accel", "--output", "o"}));
}

TEST(Dispatch, AliasWinsOverWords) {
  EXPECT_EQ(run({"/x/scan-plugins", "bench"}), 7);
  EXPECT_EQ(g_seen.row, "alias");
  EXPECT_EQ(g_seen.args, (std::vector<std::string>{"bench"}));

  EXPECT_EQ(run({"zero-alias"}), 0);
  EXPECT_EQ(g_seen.row, "alias");

  EXPECT_EQ(run({"nexil-zed-themegen", "--template", "t"}), 300);
  EXPECT_EQ(g_seen.args, (std::vector<std::string>{"nexil-zed-themegen", "--template", "t"}));
}

TEST(Dispatch, NamesThatAreNotPythonFallThroughToWords) {
  for (const char* name : {"python2", "/usr/bin/python3-config", "PYTHON3"}) {
    EXPECT_EQ(run({name, "kozra"}), 258) << name;
    EXPECT_EQ(g_seen.row, "word");
  }
}

TEST(Dispatch, RefusesArgumentsThatAreNotUtf8) {
  g_seen = {};
  testing::internal::CaptureStderr();
  int status = dispatch({"nexil-accel", "kozra", std::string("caf\xe9", 4)}, kTables);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(status, 2);
  EXPECT_TRUE(g_seen.row.empty()) << "the handler must not see a damaged argument";
  EXPECT_NE(err.find("not valid UTF-8"), std::string::npos);
}

int declining_port(const std::string&, Args) { return 125; }
constexpr ScriptPort kPorts[] = {
    {"least_busy_region.py", declining_port},
    {"generate_colors_material.py", declining_port},
};

TEST(Shim, ChoosesThePortedScriptPastSkippableOptions) {
  struct Case {
    std::vector<std::string> args;
    const char* port;  // nullptr: the real interpreter
    size_t index;
  } cases[] = {
      {{"python3"}, nullptr, 0},
      {{"python3", "-u", "-B"}, nullptr, 0},
      {{"python3", "-u", "-E", "/s/least_busy_region.py", "a", "b"}, "least_busy_region.py", 3},
      {{"python3", "-uE", "least_busy_region.py"}, nullptr, 0},
      {{"python3", "-X", "dev", "least_busy_region.py"}, nullptr, 0},
      {{"python3", "-OO", "least_busy_region.py"}, nullptr, 0},
      {{"python3", "-c", "pass"}, nullptr, 0},
      {{"python3", "-m", "json.tool"}, nullptr, 0},
      {{"python3", "-"}, nullptr, 0},
      {{"python3", "other.py"}, nullptr, 0},
      {{"python3", "GENERATE_COLORS_MATERIAL.PY"}, nullptr, 0},
      {{"python3", "/"}, nullptr, 0},
      {{"python3", "x/.."}, nullptr, 0},
      {{"python3", ""}, nullptr, 0},
      {{"python3", "-s", "-O", "d/generate_colors_material.py", "--path", "i.jpg"}, "generate_colors_material.py", 3},
  };
  for (const auto& c : cases) {
    ShimChoice got = choose_port(c.args, kPorts);
    if (!c.port) {
      EXPECT_EQ(got.port, nullptr) << c.args.back();
    } else {
      ASSERT_NE(got.port, nullptr) << c.args.back();
      EXPECT_EQ(got.port->file_name, c.port);
      EXPECT_EQ(got.script_index, c.index);
    }
  }
}

TEST(Shim, InterpreterCandidatesInOrder) {
  setenv("HOME", "/home/u", 1);
  setenv("NEXIL_REAL_PYTHON", "/opt/py", 1);
  auto c = python_candidates({"/venv/bin/python3", "x.py"});
  ASSERT_EQ(c.size(), 5u);
  EXPECT_EQ(c[0], "/opt/py");
  EXPECT_EQ(c[1], "/venv/bin/python3.real");
  EXPECT_EQ(c[2], "/home/u/.local/state/quickshell/.venv/bin/python3.real");
  EXPECT_TRUE(c[3].starts_with("/home/u/.local/share/uv/python/cpython-3.12-linux-"));
  EXPECT_TRUE(c[3].ends_with("-gnu/bin/python3.12"));
  EXPECT_EQ(c[4], "/usr/bin/python3");

  // Without HOME the password database's home; without that, no
  // candidate below a home at all, neither the root's nor a relative one.
  unsetenv("NEXIL_REAL_PYTHON");
  unsetenv("HOME");
  testkit::ScopedEnv standIn;
  standIn.set("NEXIL_TEST_PASSWORD_HOME", "/pw");
  c = python_candidates({"python3"});
  ASSERT_EQ(c.size(), 3u) << "a bare name has no directory part";
  EXPECT_EQ(c[0], "/pw/.local/state/quickshell/.venv/bin/python3.real");
  standIn.set("NEXIL_TEST_PASSWORD_HOME", "");
  EXPECT_EQ(python_candidates({"python3"}), std::vector<std::string>{"/usr/bin/python3"});
}

TEST(Shim, PickSkipsMissingAndSelf) {
  // /proc/self/exe is this test program: it stands for "the accelerator".
  std::string self = "/proc/self/exe";
  EXPECT_EQ(pick_interpreter({"/nonexistent/a", self, "/bin/sh", "/usr/bin/python3"}), "/bin/sh");
  EXPECT_EQ(pick_interpreter({"/nonexistent/a", self, "/last"}), "/last");
  EXPECT_TRUE(resolves_to_self(self));
  EXPECT_FALSE(resolves_to_self("/bin/sh"));
}

}  // namespace
}  // namespace nexil_accel
