// What the terminal writers' tests share: a sandbox HOME that this process
// uses (HOME and XDG_STATE_HOME point into it), and the standard output a
// writer printed.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "accel/runtime/pyrt/stdout.h"
#include "accel/theming/terminals/dict.h"
#include "tests/testkit/testkit.h"

namespace accel::terminals::testing_support {

namespace fs = std::filesystem;

struct Home {
  testkit::Sandbox box;
  testkit::ScopedEnv env;
  std::string home = box.home.string();
  Home() {
    env.set("HOME", box.home.c_str());
    env.set("XDG_STATE_HOME", box.state.c_str());
    env.set("NEXIL_TEST_CLOCK", "1767225600");  // 2026-01-01 00:00:00 UTC
    env.set("TZ", "UTC");
    // Only the fakes: as root the real pkill would signal every kitty here.
    env.set("PATH", box.bin.c_str());
  }
  fs::path path(const std::string& rel) const { return box.home / rel; }
  std::string read(const std::string& rel) const { return testkit::read_file(path(rel)); }
  void write(const std::string& rel, const std::string& text) const { testkit::write_file(path(rel), text); }
};

// Standard output of `f` (status lines go through pyrt's writer, which
// writes at once).
template <class F>
std::string printed(F&& f) {
  ::testing::internal::CaptureStdout();
  f();
  return ::testing::internal::GetCapturedStdout();
}

// The inode and modification time: a file that was not rewritten keeps both.
struct Stamp {
  ino_t ino;
  timespec mtime;
  bool operator==(const Stamp& o) const {
    return ino == o.ino && mtime.tv_sec == o.mtime.tv_sec && mtime.tv_nsec == o.mtime.tv_nsec;
  }
};
inline Stamp stamp(const fs::path& p) {
  struct stat st = testkit::lstat_of(p);
  return {st.st_ino, st.st_mtim};
}

// No temporary sibling of the engine's writer is left anywhere below.
inline std::vector<std::string> leftovers(const fs::path& root) {
  std::vector<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root))
    if (e.path().filename().string().starts_with(".theme-")) out.push_back(e.path().string());
  return out;
}

inline Dict colours_from(std::initializer_list<std::pair<const char*, const char*>> entries) {
  Dict d;
  for (const auto& [k, v] : entries) d.set(k, Json(v));
  return d;
}

}  // namespace accel::terminals::testing_support
