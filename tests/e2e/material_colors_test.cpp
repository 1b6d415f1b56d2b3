// `material-colors` as a whole program: its words and names, argparse's
// texts and exit statuses, and the Python stand-in handing every script
// that is not the ported version to the real interpreter.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>

#include "tests/testkit/python.h"
#include "tests/testkit/testkit.h"

namespace {

using testkit::Answer;
using testkit::RunOptions;
using testkit::Sandbox;
namespace fs = std::filesystem;

// One member of a terminal scheme: "k007": "#123456".
std::string fmt_key(int i) {
  char key[32];
  std::snprintf(key, sizeof key, "\"k%03d\": \"#123456\"", i);
  return key;
}

testkit::Result argparse(const std::vector<std::string>& args) {
  return testkit::python_fixture("material_argparse.py", args,
                                 {{"COLUMNS", "80"}, {"LC_ALL", "C.UTF-8"}, {"PYTHONIOENCODING", "utf-8"}});
}

TEST(MaterialColors, HelpByEveryWordAndName) {
  Sandbox box;
  auto want = argparse({"--help"});
  ASSERT_EQ(want.status, 0);
  std::vector<testkit::Result> runs = {
      box.run("nexil-accel", {"material-colors", "--help"}),
      box.run("nexil-accel", {"colors", "-h"}),
      box.run(testkit::install_as(box, "nexil-accel", "bin/generate_colors_material").string(), {"--help"}),
      box.run(testkit::install_as(box, "nexil-accel", "scripts/generate_colors_material.py").string(), {"--he"}),
  };
  for (const auto& r : runs) {
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, want.out);
    EXPECT_EQ(r.err, "");
  }
}

TEST(MaterialColors, UsageErrorsExitTwoWithArgparsesText) {
  Sandbox box;
  for (std::vector<std::string> args : {std::vector<std::string>{"--size", "x"}, {"--pa", "x"}, {"--mode", "Dark"},
                                        {"--path"}, {"x", "--smart"}, {"--smart=1"}}) {
    auto want = argparse(args);
    std::vector<std::string> full = {"material-colors"};
    full.insert(full.end(), args.begin(), args.end());
    auto r = box.run("nexil-accel", full);
    EXPECT_EQ(r.status, 2) << args[0];
    EXPECT_EQ(r.err, want.err) << args[0];
    EXPECT_EQ(r.out, "") << args[0];
  }
}

// Standard output on a full device or a pipe whose reader has gone: the
// help and the SCSS echo are lost as the script's Python, running the
// script file, loses them. A text that fits the interpreter's buffer
// stays there and fails again as it exits ("Exception ignored in: ..."
// and status 120); a longer one (the 4,707-byte help, a long echo) is
// written past the buffer and its failure swallowed at the end of the
// script. Debian's python3 is the oracle, running the stand-in parser for
// the help and the script's write-flush-ignore for the echo.
TEST(MaterialColors, LostStandardOutputEndsAsTheScriptsPythonEnds) {
  Sandbox box;
  const fs::path scheme = box.root / "long-terminal-scheme.json";
  std::string keys;
  for (int i = 0; i < 200; ++i) keys += (i ? ", " : "") + fmt_key(i);
  testkit::write_file(scheme, "{\"dark\": {" + keys + "}}");
  const std::vector<std::string> long_run = {"material-colors", "--color", "#6750A4", "--termscheme", scheme.string()};
  const std::vector<std::string> short_run = {"material-colors", "--color", "#6750A4"};
  const std::string long_scss = box.run("nexil-accel", long_run).out;
  const std::string short_scss = box.run("nexil-accel", short_run).out;
  // Pipes and /dev/full have 4096-byte blocks.
  ASSERT_GT(long_scss.size(), 4096u) << "the long echo must not fit the buffer";
  ASSERT_LT(short_scss.size(), 4096u) << "the short echo must fit the buffer";

  const fs::path echo = box.root / "echo.py";
  testkit::write_file(echo,
                      "import sys\n"
                      "text = open(sys.argv[1], encoding='utf-8').read()\n"
                      "try:\n"
                      "    sys.stdout.write(text)\n"
                      "    sys.stdout.flush()\n"
                      "except Exception:\n"
                      "    pass\n");
  const fs::path short_file = box.root / "short.scss", long_file = box.root / "long.scss";
  testkit::write_file(short_file, short_scss);
  testkit::write_file(long_file, long_scss);
  const std::map<std::string, std::string> py_env = {
      {"PATH", "/usr/bin:/bin"}, {"LC_ALL", "C.UTF-8"}, {"PYTHONIOENCODING", "utf-8"}, {"COLUMNS", "80"}};
  struct Case {
    std::string name;
    std::vector<std::string> args;    // the accelerator's
    std::vector<std::string> oracle;  // python3's
    int status;                       // what both give, on either
  };
  const Case cases[] = {
      {"help", {"material-colors", "--help"}, {testkit::fixture("material_argparse.py").string(), "--help"}, 0},
      {"short echo", short_run, {echo.string(), short_file.string()}, 120},
      {"long echo", long_run, {echo.string(), long_file.string()}, 0},
  };
  for (const bool full : {true, false}) {
    RunOptions lost;
    if (full)
      lost.stdout_file = "/dev/full";
    else
      lost.stdout_reader_gone = true;
    for (const Case& c : cases) {
      std::vector<std::string> argv = {"python3"};
      argv.insert(argv.end(), c.oracle.begin(), c.oracle.end());
      auto want = testkit::run_process(testkit::kPython, argv, py_env, lost);
      auto got = box.run("nexil-accel", c.args, lost);
      const std::string where = c.name + (full ? " on /dev/full" : " to a pipe nobody reads");
      EXPECT_EQ(want.status, c.status) << where << ": the oracle\n" << want.err;
      EXPECT_EQ(got.signal, 0) << where;
      if (full && want.status == 0) {
        // Where the script's Python swallows the loss, a full disk still
        // fails the run, and says so.
        EXPECT_EQ(got.status, 1) << where;
        EXPECT_EQ(got.err, "nexil-accel: cannot write standard output: No space left on device\n") << where;
        continue;
      }
      EXPECT_EQ(got.status, want.status) << where << "\n" << got.err;
      EXPECT_EQ(got.err, want.err) << where;
    }
  }
}

TEST(MaterialColors, HugeNumbersReachTheGenerationWithoutOverflow) {
  // The sanitizers of the test build end the process on any overflow that
  // a saturated size or an infinite real could cause further on.
  Sandbox box;
  fs::path image = box.root / "wall.png";
  auto made = testkit::run_process(
      "/usr/bin/python3",
      {"python3", "-c", "import sys; from PIL import Image; Image.new('RGB', (3, 2), (40, 90, 160)).save(sys.argv[1])",
       image.string()},
      {{"PATH", "/usr/bin:/bin"}}, {});
  ASSERT_EQ(made.status, 0) << made.err;
  for (std::string size : {"9223372036854775808", "-99999999999999999999", "9223372036854775807",
                           "-9223372036854775808", "340282366920938463463374607431768211457", "0"}) {
    auto r = box.run("nexil-accel", {"material-colors", "--path", image.string(), "--size", size, "--harmony",
                                     "1e400", "--color-strength=-1e308", "--term_bg_brightness", "inf"});
    EXPECT_TRUE(r.status == 0 || r.status == 1) << size << " " << r.status;
    EXPECT_EQ(r.err.find("runtime error"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("Sanitizer"), std::string::npos) << r.err;
    if (r.status != 0) {
      EXPECT_NE(r.err, "") << size;
    }
  }
}

struct MaterialShim : ::testing::Test {
  Sandbox box;
  testkit::FakeProgram real = box.fake_at(box.root / "real/python3.11");
  fs::path python = testkit::install_as(box, "nexil-accel", "venv/bin/python3");

  testkit::Result py(const std::vector<std::string>& args) {
    RunOptions opts;
    opts.env.emplace("NEXIL_REAL_PYTHON", (box.root / "real/python3.11").string());
    return box.run(python.string(), args, opts);
  }
};

TEST_F(MaterialShim, ScriptsThatAreNotThePortedVersionRunInPython) {
  real.answer(Answer{.exit_code = 4, .out = "python ran it\n"});
  fs::path dir = box.root / "shell/scripts/colors";
  fs::create_directories(dir);
  testkit::write_file(dir / "generate_colors_material.py", "# an edited script\nprint('x')\n");
  testkit::write_file(dir / "empty/generate_colors_material.py", "");
  const std::vector<fs::path> scripts = {dir / "generate_colors_material.py", dir / "empty/generate_colors_material.py",
                                         dir / "missing/generate_colors_material.py"};
  for (const auto& script : scripts) {
    auto before = real.calls().size();
    auto r = py({"-u", script.string(), "--help"});
    EXPECT_EQ(r.status, 4) << script;
    EXPECT_EQ(r.out, "python ran it\n") << script;
    auto calls = real.calls();
    ASSERT_EQ(calls.size(), before + 1) << script;
    EXPECT_EQ(calls.back().argv,
              (std::vector<std::string>{(box.root / "real/python3.11").string(), "-u", script.string(), "--help"}));
  }
}

}  // namespace
