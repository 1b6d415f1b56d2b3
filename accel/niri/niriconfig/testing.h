// For the editor's tests: a sandbox the process environment points the
// editor at (its HOME, XDG directories, temporaries, and on PATH only the
// fakes a test makes, so niri is absent until a test asks for it), the
// configuration placed in it, and a command run with its output caught.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "accel/niri/keybinds/testing.h"
#include "accel/niri/niriconfig/cli.h"
#include "accel/niri/niriconfig/kdl.h"
#include "accel/runtime/pyrt/exc.h"
#include "accel/runtime/pyrt/re.h"
#include "tests/testkit/python.h"
#include "tests/testkit/testkit.h"

namespace accel::niriconfig::testenv {

namespace fs = std::filesystem;

using keybinds::testenv::capture;
using keybinds::testenv::Printed;
using keybinds::testenv::traceback;
using testkit::read_file;
using testkit::write_file;

// A command of the front end, as run from the command line.
inline Printed cli(std::vector<std::string> words) {
  return capture([&] { return run_cli(words); });
}

// What a call answers, and what it printed on standard output.
template <class R>
struct Caught {
  R result;
  std::string out;
};

template <class F>
auto caught(F&& call) -> Caught<std::invoke_result_t<F>> {
  ::testing::internal::CaptureStdout();
  auto result = std::forward<F>(call)();
  return {std::move(result), ::testing::internal::GetCapturedStdout()};
}

inline std::string text_of(const pyrt::Exc& e) { return e.type + ": " + e.message; }

// Where a section's text lives: its own file under config.d, included by
// config.kdl, or config.kdl itself with no config.d at all.
enum class Place { ConfigD, ConfigKdl };

inline const char* name_of(Place where) { return where == Place::ConfigD ? "config.d" : "config.kdl"; }

struct Editor {
  testkit::Sandbox box;
  testkit::ScopedEnv env;
  fs::path dir;  // niri's configuration directory, not made until a test needs it
  fs::path tmp;  // TMPDIR

  Editor() : dir(box.config / "niri"), tmp(box.root / "tmp") {
    fs::create_directories(tmp);
    env.set("HOME", box.home.c_str());
    env.set("XDG_CONFIG_HOME", box.config.c_str());
    env.set("XDG_DATA_HOME", box.data.c_str());
    env.set("XDG_CACHE_HOME", box.cache.c_str());
    env.set("XDG_RUNTIME_DIR", box.runtime.c_str());
    env.set("PATH", box.bin.c_str());
    env.set("TMPDIR", tmp.c_str());
    // No installed shell unless a test gives one.
    env.set("NEXIL_SHELL", (box.root / "shell").c_str());
    env.set("NEXIL_TEST_FAULT", nullptr);
    env.set("NEXIL_FAKE_NIRI_EDITS_DURING_VALIDATE", nullptr);
  }
  // The sample configuration of the fixtures.
  void sample() { fs::copy(testkit::fixture("niri"), dir, fs::copy_options::recursive); }
  // Only config.kdl, holding `text`: every section is read from it.
  void alone(const std::string& text) {
    fs::create_directories(dir);
    testkit::write_file(dir / "config.kdl", text);
  }
  // Only `rel` in an otherwise empty directory, as the section's file.
  void only(const std::string& rel, const std::string& text) { testkit::write_file(dir / rel, text); }
  // Puts `text` where `where` says and answers the file that holds it.
  fs::path place(Place where, const std::string& section, const std::string& text) {
    if (where == Place::ConfigKdl) {
      testkit::write_file(dir / "config.kdl", text);
      return dir / "config.kdl";
    }
    testkit::write_file(dir / "config.kdl", "prefer-no-csd\ninclude \"" + section + "\"\n");
    testkit::write_file(dir / section, text);
    return dir / section;
  }
  fs::path at(const std::string& rel) const { return dir / rel; }
};

// The sandbox with niri's directory made and empty, for the commands that
// read one section of it.
struct SectionEditor : Editor {
  SectionEditor() { fs::create_directories(dir); }
};

// Each case's pattern finds in its text what Python's re.finditer finds.
// Where the case names a word to escape, ours is detail::pattern's and
// Python's re.escape's, so the escaping is held against Python too.
inline void expect_finditer_as_python(const std::vector<testkit::FinditerCase>& cases) {
  const auto lines = testkit::python_finditer(cases);
  ASSERT_EQ(lines.size(), cases.size());
  std::optional<pyrt::Regex> rx;
  std::string compiled;
  for (std::size_t k = 0; k < cases.size(); ++k) {
    const auto& c = cases[k];
    const std::string pattern = c.escaped ? detail::pattern(c.pattern, *c.escaped) : c.pattern;
    if (!rx || pattern != compiled) {
      rx.emplace(pyrt::re(pattern));
      compiled = pattern;
    }
    EXPECT_EQ(testkit::finditer_spans(*rx, c.text), lines[k])
        << "pattern " << c.pattern << (c.escaped ? " name " + testkit::hex(*c.escaped) : "") << " text "
        << testkit::hex(c.text);
  }
}

}  // namespace accel::niriconfig::testenv
