// `material-colors` as a whole program: its words and names, argparse's
// texts and exit statuses, and the Python stand-in handing every script
// that is not the ported version to the real interpreter.
#include <gtest/gtest.h>

#include "tests/testkit/python.h"
#include "tests/testkit/testkit.h"

namespace {

using testkit::Answer;
using testkit::RunOptions;
using testkit::Sandbox;
namespace fs = std::filesystem;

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
