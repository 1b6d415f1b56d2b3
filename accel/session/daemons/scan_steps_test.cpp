/*
 * Drains the two lazy filters into vectors and compares the whole result, so a wrong order, a lost
 * item and an extra one all fail alike. Two tests walk tables of inputs with the wanted output;
 * the third feeds the environment filter the /proc text of a spawned process. The sequences only
 * borrow their input, so the blocks and containers sit in named variables that outlive the
 * draining loop.
 */
#include "accel/session/daemons/scan_steps.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <ranges>
#include <sstream>
#include <thread>
#include <vector>

#include "tests/testkit/spawned.h"

namespace accel::daemons {
namespace {

using namespace std::string_literals;
using Pairs = std::vector<std::pair<std::string, std::string>>;

static_assert(std::ranges::input_range<ShellEnv>);
static_assert(std::ranges::input_range<VanishedDevices>);

// The element type comes from range_value_t, so the result holds owned strings that stay valid
// after the input is gone. A temporary sequence lives until the caller's full expression ends,
// which covers the loop.
template <class Seq>
auto collect(Seq&& seq) {
  std::vector<std::ranges::range_value_t<Seq>> out;
  for (auto&& v : seq) out.push_back(v);
  return out;
}

TEST(ShellEnv, KeepsTheDisplayVariablesInOrder) {
  struct Case {
    const char* what;
    // Built from s literals, which keep embedded NULs; a plain C string would end at the first one
    // and hide the later pieces.
    std::string block;
    Pairs want;
  } cases[] = {
      {"a mixed block",
       "PATH=/usr/bin\0WAYLAND_DISPLAY=wayland-1\0NOEQUALS\0wayland_display=x\0"
       "QT_QPA_PLATFORM=wayland;xcb\0WAYLAND_DISPLAY=\0NIRI_SOCKET=/run/a=b\0"s,
       {{"WAYLAND_DISPLAY", "wayland-1"}, {"QT_QPA_PLATFORM", "wayland;xcb"}, {"WAYLAND_DISPLAY", ""},
        {"NIRI_SOCKET", "/run/a=b"}}},
      {"the name and an equals sign", "WAYLAND_DISPLAY=\0"s, {{"WAYLAND_DISPLAY", ""}}},
      {"a letter appended or lower case", "WAYLAND_DISPLAYS=1\0wayland_display=2\0 WAYLAND_DISPLAY=3\0"s, {}},
      {"the name without an equals sign", "WAYLAND_DISPLAY\0XDG_RUNTIME_DIR\0"s, {}},
      {"a value holding equals signs", "XDG_RUNTIME_DIR==a=b=\0"s, {{"XDG_RUNTIME_DIR", "=a=b="}}},
      {"a name given twice", "NIRI_SOCKET=a\0PATH=x\0NIRI_SOCKET=b\0"s, {{"NIRI_SOCKET", "a"}, {"NIRI_SOCKET", "b"}}},
      {"no final NUL", "HOME=/h\0QT_QPA_PLATFORM=xcb"s, {{"QT_QPA_PLATFORM", "xcb"}}},
      {"all four", "XDG_RUNTIME_DIR=/run/user/1\0QT_QPA_PLATFORM=wayland\0NIRI_SOCKET=/n\0WAYLAND_DISPLAY=w\0"s,
       {{"XDG_RUNTIME_DIR", "/run/user/1"}, {"QT_QPA_PLATFORM", "wayland"}, {"NIRI_SOCKET", "/n"},
        {"WAYLAND_DISPLAY", "w"}}},
      {"an empty name", "=WAYLAND_DISPLAY\0"s, {}},
      {"empty pieces only", "\0\0\0"s, {}},
      {"an empty block", ""s, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(collect(shell_env(c.block)), c.want) << c.what;
  }
}

TEST(ShellEnv, ReadsAProcessEnvironment) {
  // With -i the child starts from an empty environment plus the assignments given. env then
  // becomes sleep without a new process, so the pid stays the same while its environ text changes.
  testkit::Spawned child("/usr/bin/env",
                         {"-i", "PATH=/nowhere", "WAYLAND_DISPLAY=wayland-7", "QT_QPA_PLATFORM=wayland",
                          "NIRI_SOCKET=/run/user/7/niri.sock", "EXTRA=1", "/bin/sleep", "30"},
                         {});
  const std::string path = "/proc/" + std::to_string(child.pid()) + "/environ";
  std::string block;
  // The environment is the one sleep was started with once env has
  // replaced itself.
  for (int i = 0; i < 200 && block.find("EXTRA=1") == std::string::npos; ++i) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    block = s.str();
    // 200 rounds of 20 ms wait about 4 seconds at most; after that the comparison judges whatever
    // was read last.
    if (block.find("EXTRA=1") == std::string::npos) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(collect(shell_env(block)),
            (Pairs{{"WAYLAND_DISPLAY", "wayland-7"}, {"QT_QPA_PLATFORM", "wayland"},
                   {"NIRI_SOCKET", "/run/user/7/niri.sock"}}));
}

TEST(VanishedDevices, YieldsTheOpenPathsARescanDidNotFind) {
  struct Case {
    const char* what;
    // The filter reads only the keys, so the numbers here have no effect on the result; the map
    // also sorts them, which is why event1 comes out before event3 even when listed second.
    OpenDevices open;
    FoundDevices current;
    std::vector<std::string> want;
  } cases[] = {
      {"nothing open", {}, {"/dev/input/event1"}, {}},
      {"nothing open, nothing found", {}, {}, {}},
      {"nothing found", {{"/dev/input/event3", 4}, {"/dev/input/event1", 3}}, {}, {"/dev/input/event1", "/dev/input/event3"}},
      {"one gone",
       {{"/dev/input/event1", 3}, {"/dev/input/event2", 4}, {"/dev/input/event3", 5}},
       {"/dev/input/event2", "/dev/input/event9"},
       {"/dev/input/event1", "/dev/input/event3"}},
      {"all still there", {{"/dev/input/event1", 3}}, {"/dev/input/event1", "/dev/input/event2"}, {}},
      {"the same path spelt with a doubled slash", {{"/dev/input//event1", 3}}, {"/dev/input/event1"}, {}},
      {"a different path that shares a prefix", {{"/dev/input/event1", 3}}, {"/dev/input/event10"}, {"/dev/input/event1"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(collect(vanished_devices(c.open, c.current)), c.want) << c.what;
  }
}

}  // namespace
}  // namespace accel::daemons
