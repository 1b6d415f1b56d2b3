// The outputs words of niri-config through the built accelerator, on the
// sample configuration, with the fake niri on PATH.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "tests/testkit/testkit.h"

namespace {

namespace fs = std::filesystem;

// Runs the niri-config output words against a private copy of the sample configuration and
// compares the printed JSON and the files left behind. The writing test takes a snapshot of the
// directory as a map from relative path to bytes before and after the command, so a stray edit, a
// new file or a lost one shows up as a difference. The listing test feeds the fake niri its reply
// through a file.
std::map<std::string, std::string> tree(const fs::path& dir) {
  std::map<std::string, std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    if (e.is_regular_file()) files[fs::relative(e.path(), dir).string()] = testkit::read_file(e.path());
  }
  return files;
}

struct Box {
  testkit::Sandbox box;
  fs::path dir;
  Box() {
    dir = box.config / "niri";
    fs::copy(testkit::fixture("niri"), dir, fs::copy_options::recursive);
    box.fake("niri").answer({.read_stdin = false});
  }
};

TEST(NiriOutputsE2E, PersistOutputWritesTheBlockIntoTheSample) {
  Box b;
  auto before = tree(b.dir);
  const auto r = b.box.run("nexil-accel", {"niri-config", "persist-output", "DP-1", "mode=1920x1080", "scale=1.25"});
  EXPECT_EQ(r.status, 0) << r.err;
  // The sample's config.kdl includes no outputs file: the block goes there.
  EXPECT_EQ(r.out, "{\"success\": true, \"file\": \"" + (b.dir / "config.kdl").string() + "\"}\n");
  EXPECT_EQ(r.err, "");
  auto after = tree(b.dir);
  const std::string main = before["config.kdl"];
  // The expected file drops trailing blanks and newlines, then adds one empty line and the block:
  // a file ending in "}" and a newline continues with "}", an empty line and output "DP-1". The
  // mode is written quoted, the scale as a bare number.
  before["config.kdl"] = main.substr(0, main.find_last_not_of(" \t\n") + 1) +
                         "\n\noutput \"DP-1\" {\n    mode \"1920x1080\"\n    scale 1.25\n}\n";
  // Only config.kdl was altered in the expected map, so the other files must be byte for byte as
  // before.
  EXPECT_EQ(after, before);
}

TEST(NiriOutputsE2E, ListingAndItsTraceback) {
  Box b;
  testkit::write_file(b.box.bin / ".fake-niri" / "outputs.json",
                      testkit::read_file(testkit::fixture("niri-outputs/two-monitors.json")));
  auto r = b.box.run("nexil-accel", {"niri-config", "outputs", "ignored"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.out.starts_with("[{\"name\": \"DP-1\", \"make\": \"Dell Inc.\", \"model\": \"DELL U2723QE\", "
                                "\"serial\": null, \"physical_size\": [600, 340], \"current_resolution\": "
                                "\"2560x1440\", \"current_rate\": 60.0, \"current_rate_string\": \"60.000\""))
      << r.out;
  EXPECT_TRUE(r.out.ends_with("}]}]\n"));

  // Valid JSON of the wrong shape, a list where the listing expects an object keyed by output
  // name. It must end in status 1 with nothing on standard output.
  testkit::write_file(b.box.bin / ".fake-niri" / "outputs.json", "[]");
  r = b.box.run("nexil-accel", {"niri-config", "outputs"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "Traceback (most recent call last):\n  (nexil-accel)\nAttributeError: 'list' object has no attribute "
            "'items'\n");
}

}  // namespace
