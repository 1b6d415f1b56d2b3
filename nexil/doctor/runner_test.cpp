#include "nexil/doctor/runner.h"

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <set>

#include <gtest/gtest.h>

#include "nexil/doctor/checker.h"
#include "tests/testkit/testkit.h"

namespace nexil::doctor {
namespace {

namespace fs = std::filesystem;
using V = std::vector<std::string>;

// "level text" per line, and "fix" after a bar when the line has one.
V shown(const std::vector<Line>& lines) {
  V out;
  for (const Line& l : lines) out.push_back(std::string(l.Level) + " " + l.Text + (l.Fix.empty() ? "" : " | " + l.Fix));
  return out;
}

// What a test's checks look at: a problem is repaired once a file exists,
// which the fixture script or a mend creates.
struct World {
  fs::path root;
  bool repaired(const std::string& name) const { return fs::exists(root / name); }
  void repair(const std::string& name) const { testkit::write_file(root / name, ""); }
};

// Standard input of this process read from a file while the test runs, so
// that the setup script, which inherits it, has something to record.
class StdinFrom {
 public:
  explicit StdinFrom(const fs::path& file) : saved_(::dup(STDIN_FILENO)) {
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    ::dup2(fd, STDIN_FILENO);
    ::close(fd);
  }
  ~StdinFrom() {
    ::dup2(saved_, STDIN_FILENO);
    ::close(saved_);
  }

 private:
  int saved_;
};

// A payload with a setup script written in bash that records each call
// (its arguments, the two variables it is given, its working directory
// and its standard input) and then runs the body the test gives.
class Runner : public testing::Test {
 protected:
  void SetUp() override {
    world_.root = box_.root / "world";
    fs::create_directories(world_.root);
    payload_ = box_.root / "payload";
    fs::create_directories(payload_);
    env_.SetupDir = payload_.string();
    env_.RuntimeDir = payload_.string();
    env_.OS = "debian";
    testkit::write_file(box_.root / "typed", "an answer typed\n");
    scoped_.set("TMPDIR", (box_.root / "tmp").c_str());
    fs::create_directories(box_.root / "tmp");
  }

  void script(const std::string& body, bool takesSteps = true, bool providers = false) {
    std::string text =
        "#!/bin/bash\n"
        "{ echo \"argv: $*\"; echo \"from: $NEXIL_INVOKED_FROM\"; echo \"delegated: $NEXIL_CLI_DELEGATED\";"
        " echo \"cwd: $PWD\"; echo \"stdin: $(head -n 1)\"; } >> " +
        (box_.root / "calls").string() +
        "\n"
        "report=\n"
        "for a; do case $a in --report=*) report=${a#--report=};; esac; done\n";
    if (providers) text += "case $1 in\n    repair-provider)\n      exit 0;;\nesac\n";
    testkit::write_file(payload_ / "setup", text + body + "\n", fs::perms(0755));
    fs::remove_all(payload_ / "sdata");
    if (takesSteps) testkit::write_file(payload_ / "sdata/lib/doctor.sh", "_doctor_wants() { :; }\n");
  }

  // The script's argument lists, each cut after "--report=".
  V argvs() const {
    V out;
    for (const std::string& line : calls()) {
      if (!line.starts_with("argv: ")) continue;
      size_t at = line.find("--report=");
      out.push_back(at == std::string::npos ? line : line.substr(0, at + 9));
    }
    return out;
  }

  V calls() const {
    if (!fs::exists(box_.root / "calls")) return {};
    return testkit::split_lines(testkit::read_file(box_.root / "calls"));
  }

  Report run(const std::vector<Step>& table, Options options) {
    options.Out = &out_;
    StdinFrom in(box_.root / "typed");
    return detail::runTable(env_, options, table);
  }

  // Any file the script's report left behind in the temporary directory.
  V leftovers() const {
    V names;
    for (const auto& e : fs::directory_iterator(box_.root / "tmp")) names.push_back(e.path().filename());
    return names;
  }

  testkit::Sandbox box_;
  testkit::ScopedEnv scoped_;
  World world_;
  fs::path payload_;
  Env env_;
  base::proc::StringWriter out_;
};

// A check that reports the problem `name` until it is repaired; with
// `native`, the problem carries a mend that does `mendDoes`.
Check problem(const World& w, std::string name, Mend mend = nullptr) {
  return [&w, name, mend](checker&, step& s) {
    s.pass("Something else is fine");
    if (w.repaired(name)) {
      s.pass(name + " is fine");
    } else if (mend) {
      s.mend(name + " is broken", name + " repaired", mend);
    } else {
      s.fixable(name + " is broken", name + " repaired");
    }
  };
}

TEST_F(Runner, RepairsOfOneStep) {
  auto works = [this] {
    world_.repair("x");
    return std::expected<void, Error>{};
  };
  auto claims = [] { return std::expected<void, Error>{}; };
  auto refuses = [] { return std::expected<void, Error>(std::unexpected(Error{"disk full"})); };
  const std::string noStatus = "The bash doctor could not run this step";
  struct Case {
    std::string name;
    bool fixer;
    Mend mend;
    std::optional<std::string> body;  // the setup script's body; none: no script
    std::string status;
    V lines;
    std::string out;  // what the run wrote
  };
  const std::vector<Case> cases = {
      {"a mend that works", false, works, std::nullopt, "fixed", {"fixed x repaired"}, ""},
      {"a mend the re-check does not believe", false, claims, std::nullopt, "fail",
       {"fail x is broken", "hint Repair did not resolve the problem"}, ""},
      {"a mend that fails", false, refuses, std::nullopt, "fail", {"fail x is broken", "hint disk full"}, ""},
      {"no mend and no fixer", false, nullptr, std::nullopt, "fail",
       {"pass Something else is fine", "fail x is broken"}, ""},
      {"the script repairs it", true, nullptr,
       "printf '3 pass\\n3 a b\\n4 fail\\n3 fixed\\n' > \"$report\"; touch " + (box_.root / "world/x").string() +
           "; echo hidden",
       "fixed", {"fixed x repaired"}, ""},
      {"the script says it failed", true, nullptr, "echo '3 fail' > \"$report\"; echo shown; echo also >&2", "fail",
       {"pass Something else is fine", "fail x is broken"}, "shown\nalso\n"},
      {"the script reports nothing", true, nullptr, "echo 'tried'; echo 'and gave up' >&2", "fail",
       {"fail " + noStatus, "fail x is broken"}, "tried\nand gave up\n"},
      {"the script removes its report", true, nullptr, "rm -f \"$report\"; echo 'gone'", "fail",
       {"fail " + noStatus, "fail x is broken"}, "gone\n"},
      {"the script claims a fix the check does not see", true, nullptr, "echo '3 fixed' > \"$report\"", "fail",
       {"fail x is broken", "hint Repair did not resolve the problem"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(world_.root / "x");
    fs::remove(box_.root / "calls");
    out_ = {};
    if (c.body) {
      script(*c.body);
    } else {
      fs::remove(payload_ / "setup");
    }
    std::vector<Step> table = {{3, "three", "Checking three", c.fixer, problem(world_, "x", c.mend)}};

    // In check mode nothing is repaired and the line waits for fix mode.
    Report checked = run(table, {});
    ASSERT_EQ(checked.Steps.size(), 1u);
    EXPECT_EQ(checked.Steps[0].Status, "fixable");
    EXPECT_FALSE(checked.OK());
    EXPECT_EQ(calls(), V{});

    Report fixed = run(table, {.Fix = true, .Only = {3}});
    ASSERT_EQ(fixed.Steps.size(), 1u);
    EXPECT_EQ(fixed.Mode, "fix");
    EXPECT_EQ(fixed.Steps[0].Status, c.status);
    EXPECT_EQ(shown(fixed.Steps[0].Lines), c.lines);
    EXPECT_EQ(fixed.OK(), c.status == "fixed");
    EXPECT_EQ(out_.text(), c.out);
    EXPECT_EQ(leftovers(), V{});
    if (c.body) {
      V call = calls();
      ASSERT_EQ(call.size(), 5u);
      EXPECT_TRUE(call[0].starts_with("argv: doctor --only=3 --report=" + (box_.root / "tmp").string() +
                                      "/nexil-doctor-report."))
          << call[0];
      EXPECT_EQ(V(call.begin() + 1, call.end()),
                (V{"from: " + fs::current_path().string(), "delegated: 1", "cwd: " + payload_.string(),
                   "stdin: an answer typed"}));
    }
  }
}

TEST_F(Runner, TheDependencyStepTalksToTheUserAsItGoes) {
  // Step 1's script output goes straight out, even when it worked.
  script("echo 'installing packages'; echo '1 fixed' > \"$report\"; touch " + (box_.root / "world/deps").string());
  std::vector<Step> table = {{1, "dependencies", "Checking dependencies", true, problem(world_, "deps")}};
  Report r = run(table, {.Fix = true, .Yes = true, .Only = {1}});
  EXPECT_EQ(r.Steps[0].Status, "fixed");
  EXPECT_EQ(out_.text(), "installing packages\n");
  EXPECT_EQ(argvs(), V{"argv: -y doctor --only=1 --report="});
}

// Which runs hand the whole doctor to the script: only a fix-mode run of
// every step, with a script that takes single steps from nobody, offers no
// repair providers and keeps the payload in the checkout.
TEST_F(Runner, TheWholeDoctorIsHandedOverOnlyWhenNothingElseCan) {
  struct Case {
    std::string name;
    Options options;
    bool takesSteps, providers, split;
    V argv;  // the script's calls
  };
  const std::vector<Case> cases = {
      {"the whole doctor", {.Fix = true}, false, false, false, {"argv: doctor"}},
      {"without questions", {.Fix = true, .Yes = true}, false, false, false, {"argv: -y doctor"}},
      {"check mode", {}, false, false, false, {}},
      {"chosen steps", {.Fix = true, .Only = {1, 2}}, false, false, false, {}},
      {"a script that takes steps", {.Fix = true}, true, false, false, {"argv: doctor --only=2 --report="}},
      {"repair providers", {.Fix = true}, false, true, false, {}},
      {"a split payload", {.Fix = true}, false, false, true, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(box_.root / "calls");
    out_ = {};
    script("if [ -n \"$report\" ]; then echo '2 fixed' > \"$report\"; fi; touch " + (box_.root / "world/x").string(),
           c.takesSteps, c.providers);
    fs::remove_all(world_.root / "x");
    env_.RepoRoot.clear();
    if (c.split) {
      fs::path repo = box_.root / "repo";
      fs::create_directories(repo / ".git");
      testkit::write_file(repo / "setup", "#!/bin/sh\n", fs::perms(0755));
      testkit::write_file(repo / "shell.qml", "");
      env_.RepoRoot = repo.string();
    }
    std::vector<Step> table = {
        {1, "one", "Checking one", false, [](checker&, step& s) { s.pass("fine"); }},
        {2, "two", "Checking two", true, problem(world_, "x")},
    };
    Report r = run(table, c.options);
    EXPECT_EQ(argvs(), c.argv);
    EXPECT_EQ(r.Mode, c.options.Fix ? "fix" : "check");
    if (c.argv == V{"argv: doctor"} || c.argv == V{"argv: -y doctor"}) {
      // The script's work is judged by a silent check of every step after
      // it, and nothing repairs or prints after that.
      ASSERT_EQ(r.Steps.size(), 2u);
      EXPECT_EQ(r.Steps[1].Status, "pass");
      EXPECT_EQ(shown(r.Steps[1].Lines), (V{"pass Something else is fine", "pass x is fine"}));
      EXPECT_EQ(out_.text(), "");
    }
  }
}

// Every row runs its check, whose outcome depends on this machine.
TEST_F(Runner, TheTableAsThisBuildHasIt) {
  Report r = run(std::vector<Step>(stepTable().begin(), stepTable().end()), {.Offline = true});
  ASSERT_EQ(r.Steps.size(), 26u);
  // This bare payload has no launcher.
  EXPECT_FALSE(r.OK());
  EXPECT_EQ(r.OS, "debian");
  EXPECT_EQ(r.Runtime, payload_.string());
}

TEST(Find, WordsNameSteps) {
  struct Case {
    std::string word;
    std::vector<int> steps;
  };
  for (const Case& c : std::vector<Case>{
           {"qt", {15, 19}},       // a token of two identifiers and a keyword
           {"QT", {15, 19}},       // compared in lower case
           {"font", {2}},          // four bytes: the start of "fonts"
           {"sounds", {26}},       // "sound" with its trailing s
           {"wall", {22}},         // the start of "wallpaper" and "wallpapers"
           {"config", {7, 24}},    // a token of both identifiers
           {"yt", {13}},           // split at the hyphen of "yt-dlp"
           {"bar", {}},            // three bytes are no prefix
           {"checking", {}},       // titles are searched without it
           {"", {}},
       }) {
    SCOPED_TRACE(c.word);
    EXPECT_EQ(Find(c.word), c.steps);
  }
}

}  // namespace
}  // namespace nexil::doctor
