/*
 * Checks the search through a program's printable strings, then the comparison of Quickshell's Qt
 * with the system's. A small C program is compiled with chosen version strings inside and hands
 * over to a bash script when run, so `strings` reads a real binary while the answer to --version
 * stays scriptable. The system's side is a directory tree of its own, reached through
 * NEXIL_TEST_SYSTEM_ROOT, which is why the QtABI tests are skipped in builds without test hooks.
 */
#include "nexil/doctor/qt_abi.h"

#include <gtest/gtest.h>
#include <re2/re2.h>

#include <chrono>
#include <functional>
#include <optional>

#include "base/hooks.h"
#include "nexil/session/launch.h"
#include "tests/testkit/testkit.h"

namespace nexil::doctor {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Absolute paths, because the tests replace PATH.
constexpr const char* kStrings = "/usr/bin/strings";
constexpr const char* kCompiler = "/usr/bin/cc";

// Compiles a program at `out` that carries `strings` among its printable
// strings and hands its arguments to the bash script `script`.
void compile(const fs::path& out, const std::vector<std::string>& strings, const fs::path& script) {
  // A failed assertion here returns from compile() alone; the calling test records the failure but
  // carries on.
  ASSERT_TRUE(fs::exists(kCompiler)) << kCompiler << " is missing: install gcc (scripts/install-deps)";
  std::string src = "#include <unistd.h>\n";
  // Nothing refers to these arrays, so without the `used` attribute the compiler could drop them.
  // The texts are pasted into C literals as they are and must not contain quotes or backslashes.
  for (size_t i = 0; i < strings.size(); ++i)
    src += "static const char s" + std::to_string(i) + "[] __attribute__((used)) = \"" + strings[i] + "\";\n";
  // The 64 slots hold "bash", the script, up to 61 arguments and the closing null: n stops at 63
  // at the latest, which leaves args[63] for the terminator. execv returns only on failure, hence
  // the 127 after it.
  src += "int main(int argc, char** argv) {\n"
         "  char* args[64];\n"
         "  int n = 0;\n"
         "  args[n++] = \"bash\";\n"
         "  args[n++] = \"" + script.string() + "\";\n"
         "  for (int i = 1; i < argc && n < 63; ++i) args[n++] = argv[i];\n"
         "  args[n] = 0;\n"
         "  execv(\"/bin/bash\", args);\n"
         "  return 127;\n"
         "}\n";
  fs::path c = out.string() + ".c";
  testkit::write_file(c, src);
  auto r = testkit::run_process(kCompiler, {"cc", "-O0", "-o", out.string(), c.string()}, {{"PATH", "/usr/bin:/bin"}}, {});
  ASSERT_EQ(r.status, 0) << r.err;
}

TEST(StringsFirst, TheFirstMatchOrTheWholeLine) {
  ASSERT_TRUE(fs::exists(kStrings)) << kStrings << " is missing: install binutils (scripts/install-deps)";
  testkit::Sandbox box;
  testkit::ScopedEnv env;
  env.set("PATH", "/usr/bin:/bin");
  const fs::path program = box.root / "prog";
  // The program is only read by `strings` and never run, so the script it names need not exist.
  // The expected results rely on the three texts appearing in this order.
  compile(program, {"runtime 0.3.1 beta", "next 0.4.0", "6.8.2"}, box.root / "unused.sh");

  const RE2 stale(R"(\b0\.\d+\.\d+\b)");
  // Anchored at both ends, so the line must be the version and nothing else; whole line and match
  // are then the same text.
  const RE2 qt(R"(^6\.\d+\.\d+$)");
  const RE2 none("no such text here");
  // Matches the empty string at the start of a line such as "runtime 0.3.1 beta", and "next" at
  // the start of "next 0.4.0".
  const RE2 maybeEmpty("(next)?");
  const struct {
    const RE2* pattern;
    bool whole;
    std::string want;
  } cases[] = {
      {&stale, false, "0.3.1"},
      {&stale, true, "runtime 0.3.1 beta"},
      {&qt, true, "6.8.2"},
      {&qt, false, "6.8.2"},
      {&none, true, ""},
      {&none, false, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(stringsFirst(program.string(), *c.pattern, c.whole), c.want) << c.pattern->pattern() << " " << c.whole;
  }
  // An empty match does not count: the first line with a real one does.
  EXPECT_EQ(stringsFirst(program.string(), maybeEmpty, false), "next");

  // `strings` fails on a missing file, and that reads the same as no match.
  EXPECT_EQ(stringsFirst((box.root / "missing").string(), stale, true), "");
}

// A system under a root of its own: `qs` compiled into the sandbox's bin,
// its answer to --version a script, `strings` and a scripted `pkg-config`
// in a tools directory, and the Qt core library's links under the root.
class QtABI : public testing::Test {
 protected:
  void SetUp() override {
    if (!base::kTestHooks) GTEST_SKIP() << "built without NEXIL_TEST_HOOKS";
    ASSERT_TRUE(fs::exists(kStrings)) << kStrings << " is missing: install binutils (scripts/install-deps)";
    sys_ = box_.root / "sys";
    tools_ = box_.root / "tools";
    fs::create_directories(sys_);
    fs::create_directories(tools_);
    // Moves the lookup of the Qt library links into the sandbox, so the Qt installed on the
    // machine has no say.
    env_.set("NEXIL_TEST_SYSTEM_ROOT", sys_.c_str());
    // Unset here, so the "offscreen" found in the log can come only from the call under test.
    env_.set("QT_QPA_PLATFORM", nullptr);
    withStrings(true);
    // Compiled once per test; the script is read at run time, so says() can change the answer
    // without another compilation.
    compile(box_.bin / "qs", {"quickshell 0.2.1", "6.8.2"}, script_);
  }

  void withStrings(bool on) {
    fs::remove(tools_ / "strings");
    if (on) fs::create_symlink(kStrings, tools_ / "strings");
    // Nothing but the sandbox's two directories is on PATH. Removing the `strings` link or the
    // scripted pkg-config therefore really makes the tool absent, whatever the machine has
    // installed.
    env_.set("PATH", (box_.bin.string() + ":" + tools_.string()).c_str());
  }

  void says(const std::string& body) {
    testkit::write_file(script_, "printf '%s|%s\\n' \"$QT_QPA_PLATFORM\" \"$*\" >> '" + log_.string() + "'\n" + body);
  }

  void pkgConfig(const std::optional<std::string>& body) {
    fs::remove(tools_ / "pkg-config");
    if (body)
      testkit::write_file(tools_ / "pkg-config",
                          "#!/bin/bash\necho \"$*\" >> '" + (box_.root / "pkg-config.log").string() + "'\n" + *body,
                          fs::perms(0755));
  }

  // The Qt core library in `dir` under the root: a link to a file named
  // for `version`, or with no version the library file itself.
  void qt(const std::string& version, const std::string& dir = "/usr/lib") {
    // The leading slash is dropped because joining an absolute path with `/` would discard sys_:
    // "/usr/lib" becomes "usr/lib" under the root.
    fs::path d = sys_ / dir.substr(1);
    fs::create_directories(d);
    if (version.empty()) {
      testkit::write_file(d / "libQt6Core.so.6", "ELF");
      return;
    }
    testkit::write_file(d / ("libQt6Core.so." + version), "ELF");
    fs::create_symlink("libQt6Core.so." + version, d / "libQt6Core.so.6");
  }

  testkit::Sandbox box_;
  testkit::ScopedEnv env_;
  fs::path sys_, tools_;
  // Initialized from box_, so both paths must stay declared after it.
  fs::path script_ = box_.root / "qs.sh";
  fs::path log_ = box_.root / "qs.log";
};

TEST_F(QtABI, TellsTheMismatch) {
  const std::string multiarch(session::multiarchLibDir());
  ASSERT_FALSE(multiarch.empty());
  const std::string mismatch = "Quickshell built against Qt 6.8.2 but system has Qt 6.9.1";
  // Some rows plant a pkg-config answer that disagrees with the link. For equal versions the link
  // says 6.8.2 and pkg-config 6.9.1, so an empty result shows that the link was believed. The row
  // where qs fails shows that the versions are compared even when --version prints nothing.
  const struct {
    const char* name;
    std::string says;
    std::function<void()> system;
    std::optional<std::string> pkgConfig;
    bool strings;
    std::string want;
  } cases[] = {
      {"the wording wins over equal versions",
       "echo 'quickshell 0.2.1'; echo 'Warning: this build was BUILT AGAINST Qt 6.7.0' >&2\n", [&] { qt("6.8.2"); },
       std::nullopt, true, "Warning: this build was BUILT AGAINST Qt 6.7.0"},
      {"other wording", "echo 'qs: incompatible Qt library'\n", [&] { qt("6.8.2"); }, std::nullopt, true,
       "qs: incompatible Qt library"},
      {"older build", "echo 'quickshell 0.2.1'\n", [&] { qt("6.9.1"); }, std::nullopt, true, mismatch},
      {"equal versions", "echo 'quickshell 0.2.1'\n", [&] { qt("6.8.2"); }, "echo 6.9.1\n", true, ""},
      {"no strings", "echo 'quickshell 0.2.1'\n", [&] { qt("6.9.1"); }, std::nullopt, false, ""},
      {"a regular library falls back to pkg-config", "echo 'quickshell 0.2.1'\n", [&] { qt(""); },
       "echo '  6.9.1  '\n", true, mismatch},
      {"the multiarch link", "echo 'quickshell 0.2.1'\n", [&] { qt("6.9.1", multiarch); }, "echo 6.8.2\n", true,
       mismatch},
      {"the /usr/lib link first", "echo 'quickshell 0.2.1'\n",
       [&] {
         // /usr/lib agrees with the build and the multiarch directory does not, so using the
         // second link would wrongly give a mismatch.
         qt("6.8.2");
         qt("6.9.1", multiarch);
       },
       std::nullopt, true, ""},
      {"nothing tells the system's Qt", "echo 'quickshell 0.2.1'\n", [] {}, std::nullopt, true, ""},
      {"pkg-config does not know Qt", "echo 'quickshell 0.2.1'\n", [] {},
       "echo 'Package Qt6Core was not found' >&2; exit 1\n", true, ""},
      {"qs fails", "exit 1\n", [&] { qt("6.9.1"); }, std::nullopt, true, mismatch},
  };
  for (const auto& c : cases) {
    // Each row needs an empty root, since create_symlink throws when a link from the row before is
    // still there.
    fs::remove_all(sys_);
    fs::create_directories(sys_);
    fs::remove(log_);
    fs::remove(box_.root / "pkg-config.log");
    says(c.says);
    c.system();
    pkgConfig(c.pkgConfig);
    withStrings(c.strings);
    EXPECT_EQ(ABIMismatch(), c.want) << c.name;
    // Exactly one line: qs is started once per call, with the offscreen platform and no other
    // argument.
    EXPECT_EQ(testkit::read_file(log_), "offscreen|--version\n") << c.name;
    // The log exists only if pkg-config was consulted, and then it must have been asked once.
    if (fs::exists(box_.root / "pkg-config.log")) {
      EXPECT_EQ(testkit::read_file(box_.root / "pkg-config.log"), "--modversion Qt6Core\n") << c.name;
    }
  }
}

TEST_F(QtABI, WithoutQsThereIsNothingToCompare) {
  fs::remove(box_.bin / "qs");
  // A Qt that would not match the build, so the empty answer can come only from the missing qs.
  qt("6.9.1");
  EXPECT_EQ(ABIMismatch(), "");
}

TEST_F(QtABI, AQsThatNeverAnswersCostsItsLimit) {
  // `exec` turns the shell into the sleep instead of leaving it a child, so the process that was
  // started is the one that has to be stopped.
  says("echo 'quickshell 0.2.1'; exec /bin/sleep 60\n");
  qt("6.9.1");
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(ABIMismatch(), "Quickshell built against Qt 6.8.2 but system has Qt 6.9.1");
  auto took = std::chrono::steady_clock::now() - start;
  // The lower bound is the 5 s given to `qs --version`; the upper one shows that the 60 s sleep
  // was cut short. The mismatch is still found, because the build's version comes from `strings`.
  EXPECT_GE(took, 5s);
  EXPECT_LT(took, 10s);
}

}  // namespace
}  // namespace nexil::doctor
