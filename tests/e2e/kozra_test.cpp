// The palette solver as a whole program: under its command word and under
// its former program name, with the option file and the -out file.
#include <gtest/gtest.h>

#include "tests/testkit/testkit.h"

namespace {

using testkit::RunOptions;
using testkit::Sandbox;
namespace fs = std::filesystem;

// The prefix test must come first: it fails on an empty string, so back() is never called on one.
// Unlike the cheatsheets, this document ends at its brace with no newline.
bool one_json_line(const std::string& s) {
  return s.starts_with("{\"version\":36,\"request\":") && s.back() == '}' && s.find('\n') == std::string::npos;
}

TEST(Kozra, WordAndAliasPrintTheSameDocument) {
  Sandbox box;
  const auto word = box.run("nexil-accel", {"kozra", "--default"});
  EXPECT_EQ(word.status, 0) << word.err;
  EXPECT_EQ(word.err, "");
  EXPECT_TRUE(one_json_line(word.out)) << word.out.substr(0, 200);
  // The same program under another file name needs no command word: the alias gets only --default
  // and must print the same bytes.
  const fs::path alias = testkit::install_as(box, "nexil-accel", "bin2/nexil-kozra");
  const auto a = box.run(alias.string(), {"--default"});
  EXPECT_EQ(a.status, 0) << a.err;
  EXPECT_EQ(a.out, word.out);
  // Help that was asked for exits 0 but still goes to stderr, leaving stdout empty. An unknown
  // flag prints the same usage after its error and exits 2, naming nexil-kozra even when started
  // through the command word.
  const auto usage = box.run(alias.string(), {"-h"});
  EXPECT_EQ(usage.status, 0);
  EXPECT_TRUE(usage.err.starts_with("Usage of nexil-kozra:\n  -default\n")) << usage.err;
  EXPECT_EQ(usage.out, "");
  const auto bad = box.run("nexil-accel", {"kozra", "--bogus=1"});
  EXPECT_EQ(bad.status, 2);
  EXPECT_TRUE(bad.err.starts_with("flag provided but not defined: -bogus\nUsage of nexil-kozra:\n"));
}

TEST(Kozra, WarmNeutralsFromFlagEnvironmentAndFile) {
  Sandbox box;
  const std::vector<std::string> req = {"kozra", "--request", R"({"language":"kozra"})"};
  // Extra flags go in right after the command word, so {"--warm-neutrals"} gives kozra
  // --warm-neutrals --request {...}. Each call also checks for status 0 before handing back
  // stdout.
  auto with = [&](std::vector<std::string> extra, RunOptions opts = {}) {
    std::vector<std::string> args = req;
    args.insert(args.begin() + 1, extra.begin(), extra.end());
    const auto r = box.run("nexil-accel", args, opts);
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
  };
  // Both reference outputs are taken before the option file exists, since that file stays in the
  // sandbox and changes the default of each later run.
  const std::string cold = with({});
  const std::string warm = with({"--warm-neutrals"});
  EXPECT_NE(cold, warm);
  // Removed wherever it stands, even after "--".
  EXPECT_EQ(box.run("nexil-accel", {"kozra", "--request", R"({"language":"kozra"})", "--", "--warm-neutrals"}).out,
            warm);
  RunOptions on;
  on.env["NEXIL_ACCEL_WARM_NEUTRALS"] = "yes";
  EXPECT_EQ(with({}, on), warm);
  testkit::write_file(box.config / "nexil-accel/options.json", R"({"warmNeutrals": true})");
  EXPECT_EQ(with({}), warm);
  // With the file still saying true, these two runs fix the precedence: "off" in the environment
  // beats the file, and the flag beats the environment.
  RunOptions off;
  off.env["NEXIL_ACCEL_WARM_NEUTRALS"] = "off";
  EXPECT_EQ(with({}, off), cold);
  EXPECT_EQ(with({"--warm-neutrals"}, off), warm);
}

TEST(Kozra, OutFileHoldsThePrintedBytes) {
  Sandbox box;
  RunOptions in_root;
  // The relative name palette.json is resolved against the working directory, so the run starts in
  // the sandbox root, where the file is then looked for.
  in_root.cwd = box.root;
  const auto r = box.run("nexil-accel", {"kozra", "--default", "--out", "palette.json"}, in_root);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(testkit::read_file(box.root / "palette.json"), r.out);
  // A successful write must leave no temporary file beside the target.
  for (const auto& e : fs::directory_iterator(box.root))
    EXPECT_FALSE(e.path().filename().string().ends_with(".tmp")) << e.path();
  fs::create_directories(box.root / "dir");
  // A directory can't be written as a file. The failure is only reported on stderr: the status
  // stays 0 and the full document is still printed.
  const auto d = box.run("nexil-accel", {"kozra", "--default", "--out", (box.root / "dir").string()});
  EXPECT_EQ(d.status, 0);
  EXPECT_EQ(d.err, "nexil-kozra: Is a directory (os error 21)\n");
  EXPECT_EQ(d.out, r.out);
}

}  // namespace
