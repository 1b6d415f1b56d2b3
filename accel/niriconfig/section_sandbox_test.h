// For the tests of commands that read or write one section of niri's
// configuration: a sandbox the process environment points at, the
// section placed in its config.d file or held by config.kdl alone, and a
// command run through the front end with its output captured.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "accel/niriconfig/cli.h"
#include "tests/testkit/testkit.h"

namespace accel::niriconfig::testing_section {

namespace fs = std::filesystem;

struct Printed {
  int status;
  std::string out;
  std::string err;
};

inline Printed run(std::vector<std::string> words) {
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  const int status = run_cli(words);
  std::string out = testing::internal::GetCapturedStdout();
  std::string err = testing::internal::GetCapturedStderr();
  return {status, std::move(out), std::move(err)};
}

// Where a section's text lives: its own file under config.d, included by
// config.kdl, or config.kdl itself with no config.d at all.
enum class Place { ConfigD, ConfigKdl };

struct SectionEnv {
  testkit::Sandbox box;
  testkit::ScopedEnv env;
  fs::path dir;

  SectionEnv() {
    dir = box.config / "niri";
    fs::create_directories(dir);
    fs::create_directories(box.root / "tmp");
    env.set("HOME", box.home.c_str());
    env.set("XDG_CONFIG_HOME", box.config.c_str());
    env.set("XDG_RUNTIME_DIR", box.runtime.c_str());
    env.set("PATH", box.bin.c_str());
    env.set("TMPDIR", (box.root / "tmp").c_str());
    env.set("NEXIL_SHELL", (box.root / "shell").c_str());
    env.set("NEXIL_TEST_FAULT", nullptr);
  }

  // Puts `text` where `place` says and answers the file that holds it.
  fs::path place(Place where, const std::string& section, const std::string& text) {
    if (where == Place::ConfigKdl) {
      testkit::write_file(dir / "config.kdl", text);
      return dir / "config.kdl";
    }
    testkit::write_file(dir / "config.kdl", "prefer-no-csd\ninclude \"" + section + "\"\n");
    testkit::write_file(dir / section, text);
    return dir / section;
  }
};

inline const char* name_of(Place where) { return where == Place::ConfigD ? "config.d" : "config.kdl"; }

}  // namespace accel::niriconfig::testing_section
