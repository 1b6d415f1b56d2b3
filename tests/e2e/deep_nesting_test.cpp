// Files nested 200,000 levels deep where the built programs read outside
// input: JSON arrays and objects, KDL blocks, TOML keys. Each command ends
// with an answer or an error of its own, never a signal; where the reader
// stands in for Python, with the RecursionError Python raises.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tests/fakes/shell_env.h"
#include "tests/testkit/testkit.h"

namespace {

namespace fs = std::filesystem;
using testkit::Result;
using V = std::vector<std::string>;

constexpr int kLevels = 200000;

std::string repeat(std::string_view s, int n) {
  std::string out;
  out.reserve(s.size() * static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

struct Deep {
  const char* name;
  std::string text;
  const char* container;  // what Python's scanner says it was decoding
};

std::vector<Deep> jsonDocuments() {
  return {{"arrays", repeat("[", kLevels) + repeat("]", kLevels), "array"},
          {"objects", repeat("{\"a\":", kLevels) + "1" + repeat("}", kLevels), "object"}};
}

std::string blocks() { return repeat("a {\n", kLevels) + repeat("}\n", kLevels); }

struct Door {
  const char* what;
  const char* program;  // nexil or nexil-accel
  // Where the file goes, from the sandbox; the command's arguments.
  std::function<fs::path(const testkit::Sandbox&)> file;
  std::function<V(const fs::path&)> args;
  // What the text looks like: JSON (both documents) or KDL blocks.
  bool kdl = false;
  // The error line a Python reader ends with, else any answer will do.
  bool python = false;
};

TEST(DeepNesting, EveryReaderEndsWithAnAnswerOrItsOwnError) {
  const std::vector<Door> doors = {
      {"the terminal scheme of material-colors", "nexil-accel",
       [](const testkit::Sandbox& b) { return b.root / "scheme.json"; },
       [](const fs::path& f) { return V{"material-colors", "--color", "#6750A4", "--termscheme", f.string()}; },
       false, true},
      {"the version record, for status", "nexil",
       [](const testkit::Sandbox& b) { return b.config / "nexil/version.json"; },
       [](const fs::path&) { return V{"status"}; }},
      {"the version record, for the doctor", "nexil",
       [](const testkit::Sandbox& b) { return b.config / "nexil/version.json"; },
       [](const fs::path&) { return V{"doctor", "--check"}; }},
      {"the shell's settings, for the doctor", "nexil",
       [](const testkit::Sandbox& b) { return b.config / "nexil/config.json"; },
       [](const fs::path&) { return V{"doctor", "--check"}; }},
      {"the shell's settings, for config", "nexil",
       [](const testkit::Sandbox& b) { return b.config / "nexil/config.json"; },
       [](const fs::path&) { return V{"config", "get", "bar.position"}; }},
      {"the hub's registry", "nexil",
       [](const testkit::Sandbox& b) { return b.state / "nexil/hub/installed.json"; },
       [](const fs::path&) { return V{"hub", "list"}; }},
      {"a keybind file given by path", "nexil-accel",
       [](const testkit::Sandbox& b) { return b.root / "binds.kdl"; },
       [](const fs::path& f) { return V{"niri-keybinds", f.string()}; }, true},
      {"the niri configuration, for get-layout", "nexil-accel",
       [](const testkit::Sandbox& b) { return b.config / "niri/config.kdl"; },
       [](const fs::path&) { return V{"niri-config", "get-layout"}; }, true},
  };
  for (const Door& door : doors) {
    std::vector<Deep> texts = door.kdl ? std::vector<Deep>{{"blocks", blocks(), ""}} : jsonDocuments();
    for (const Deep& deep : texts) {
      SCOPED_TRACE(std::string(door.what) + ", " + deep.name);
      testkit::Sandbox box;
      fakeqs::noSystemRuntimes(box);
      const fs::path file = door.file(box);
      testkit::write_file(file, deep.text);
      const V args = door.args(file);
      Result r = box.run(door.program, args, {.timeout = std::chrono::seconds(120)});
      EXPECT_EQ(r.signal, 0) << testing::PrintToString(args) << "\n" << r.err.substr(0, 2000);
      EXPECT_GE(r.status, 0) << r.err.substr(0, 2000);
      if (door.python) {
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(r.err.ends_with(std::string("RecursionError: maximum recursion depth exceeded while decoding a JSON ") +
                                    deep.container + " from a unicode string\n"))
            << r.err;
      }
    }
  }
}

}  // namespace
