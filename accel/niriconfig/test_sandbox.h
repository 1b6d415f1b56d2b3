// For the commands' tests: a sandbox the editor is pointed at (its HOME,
// configuration, runtime and temporary directories), with only the fakes
// a test makes on PATH, and the command table run with its output caught.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "accel/niriconfig/cli.h"
#include "tests/testkit/testkit.h"

namespace accel::niriconfig::testing_env {

namespace fs = std::filesystem;

struct Printed {
  int status;
  std::string out;
  std::string err;
};

struct Editor {
  testkit::Sandbox box;
  testkit::ScopedEnv env;
  fs::path dir;  // niri's configuration directory

  Editor() : dir(box.config / "niri") {
    fs::create_directories(box.root / "tmp");
    env.set("HOME", box.home.c_str());
    env.set("XDG_CONFIG_HOME", box.config.c_str());
    env.set("XDG_DATA_HOME", box.data.c_str());
    env.set("XDG_CACHE_HOME", box.cache.c_str());
    env.set("XDG_RUNTIME_DIR", box.runtime.c_str());
    env.set("PATH", box.bin.c_str());
    env.set("TMPDIR", (box.root / "tmp").c_str());
    env.set("NEXIL_FAKE_NIRI_EDITS_DURING_VALIDATE", nullptr);
  }
  // The sample configuration of the fixtures.
  void sample() { fs::copy(testkit::fixture("niri"), dir, fs::copy_options::recursive); }
  // Only config.kdl, holding `text`: every section is read from it.
  void alone(const std::string& text) {
    fs::create_directories(dir);
    testkit::write_file(dir / "config.kdl", text);
  }
  std::string at(const std::string& rel) const { return (dir / rel).string(); }

  Printed cli(std::vector<std::string> words) const {
    ::testing::internal::CaptureStdout();
    ::testing::internal::CaptureStderr();
    const int status = run_cli(words);
    std::string out = ::testing::internal::GetCapturedStdout();
    return {status, std::move(out), ::testing::internal::GetCapturedStderr()};
  }
};

inline std::string traceback(const std::string& line) {
  return "Traceback (most recent call last):\n  (nexil-accel)\n" + line + "\n";
}

}  // namespace accel::niriconfig::testing_env
