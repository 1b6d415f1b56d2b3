// The keyboard lock-state and Super-tap daemons through the built
// accelerator, over a stand-in device directory: each node a FIFO that the
// test fills with event records, its name, key map and lit LEDs in files
// beside it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <future>
#include <thread>

#include "base/hooks.h"
#include "tests/testkit/testkit.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace std::string_literals;

std::string record(std::uint16_t type, std::uint16_t code, std::int32_t value) {
  std::string r(24, '\0');
  std::memcpy(r.data() + 16, &type, 2);
  std::memcpy(r.data() + 18, &code, 2);
  std::memcpy(r.data() + 20, &value, 4);
  return r;
}
std::string key(std::uint16_t code, std::int32_t value) { return record(1, code, value); }

struct Devices {
  testkit::Sandbox box;
  fs::path dir = box.root / "input";
  std::map<std::string, int> writers;

  Devices() {
    fs::create_directories(dir);
    box.env["NEXIL_TEST_INPUT_DIR"] = dir.string();
  }
  ~Devices() {
    for (auto& [name, fd] : writers) ::close(fd);
  }
  // A keyboard with lock LEDs (lit: "", "0", "1", "0 1").
  void keyboard(const std::string& node, const std::string& lit, const std::string& keys = "58 69") {
    add(node, "Keyboard " + node, keys);
    leds(node, lit);
  }
  void add(const std::string& node, const std::string& name, const std::string& keys) {
    const fs::path p = dir / node;
    ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0);
    testkit::write_file(p.string() + ".name", name);
    testkit::write_file(p.string() + ".keys", keys);
    writers[node] = ::open(p.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  }
  void leds(const std::string& node, const std::string& lit) {
    testkit::write_file((dir / node).string() + ".leds", lit);
  }
  void send(const std::string& node, const std::string& bytes) {
    ASSERT_EQ(::write(writers.at(node), bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  void unplug(const std::string& node) {
    ::close(writers.at(node));
    writers.erase(node);
  }
  std::future<testkit::Result> start(std::vector<std::string> args, std::chrono::milliseconds limit) {
    return std::async(std::launch::async, [this, args, limit] {
      return box.run("nexil-accel", args, {.timeout = limit});
    });
  }
};

#define NEEDS_HOOKS() \
  if (!base::kTestHooks) GTEST_SKIP() << "built without NEXIL_TEST_HOOKS: no stand-in device directory"

constexpr const char* kCapsOn = R"({"caps":true,"devices":1,"num":false,"type":"state"})";

TEST(KeyboardLockDaemon, OnceReportsOrFailsWithoutStateFiles) {
  NEEDS_HOOKS();
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> keyboards;  // node, lit LEDs
    int status;
    std::string out;
  } cases[] = {
      {"no keyboards", {}, 1, ""},
      {"one with Caps", {{"event0", "1"}}, 0, std::string(kCapsOn) + "\n"},
      {"a tie is false before any report", {{"event0", "1"}, {"event1", "0"}}, 0,
       R"({"caps":false,"devices":2,"num":false,"type":"state"})"
       "\n"},
      {"the majority of three", {{"event0", "0 1"}, {"event1", "1"}, {"event2", "0"}}, 0,
       R"({"caps":true,"devices":3,"num":true,"type":"state"})"
       "\n"},
  };
  for (const auto& c : cases) {
    Devices d;
    for (const auto& [node, lit] : c.keyboards) d.keyboard(node, lit);
    // Neither a pointer nor a virtual keyboard counts.
    d.add("event9", "Mouse", "272 273");
    d.keyboard("event8", "1");
    testkit::write_file((d.dir / "event8.name"), "ydotoold virtual device");
    auto r = d.box.run("nexil-accel", {"keyboard-lock-daemon", "x", "--once"});
    EXPECT_EQ(r.status, c.status) << c.what;
    EXPECT_EQ(r.out, c.out) << c.what;
    EXPECT_EQ(r.err, "") << c.what;
    EXPECT_TRUE(fs::is_empty(d.box.runtime)) << c.what;
  }
}

TEST(KeyboardLockDaemon, OneLineForEachChangeOfTheCombinedState) {
  NEEDS_HOOKS();
  Devices d;
  d.keyboard("event0", "");
  d.keyboard("event1", "");
  // The output goes to a file the test watches, so each step waits for
  // the daemon's answer to the last one however slow a loaded machine is.
  const fs::path out = d.box.root / "out";
  testkit::write_file(out, "");
  auto run = std::async(std::launch::async, [&] {
    return d.box.run("nexil-accel", {"keyboard-lock-daemon"}, {.timeout = 120s, .stdout_file = out});
  });
  auto said = [&](std::size_t lines) {
    for (auto until = std::chrono::steady_clock::now() + 60s; std::chrono::steady_clock::now() < until;) {
      if (testkit::split_lines(testkit::read_file(out)).size() >= lines) return true;
      std::this_thread::sleep_for(20ms);
    }
    return false;
  };
  ASSERT_TRUE(said(1));
  // Caps pressed and released on one keyboard, as the kernel reports it:
  // the LED on both, then the release.
  d.leds("event0", "1");
  d.leds("event1", "1");
  d.send("event0", key(58, 1) + record(17, 1, 1) + key(58, 2) + key(58, 2));
  d.send("event0", key(58, 0));
  ASSERT_TRUE(said(2));
  // Unplugged and back with the same state: nothing to say.
  d.unplug("event1");
  std::this_thread::sleep_for(300ms);
  const std::string pid = testkit::read_file(d.box.runtime / "nexil-keyboard-lock-state.pid");
  EXPECT_EQ(pid.back(), '\n');
  // The daemon is alive and unreaped until the run below ends: its pid is its own.
  ASSERT_EQ(::kill(std::stoi(pid), SIGTERM), 0);
  auto r = run.get();
  EXPECT_EQ(r.signal, SIGTERM);
  EXPECT_EQ(testkit::read_file(out),
            R"({"caps":false,"devices":2,"num":false,"type":"state"})"
            "\n"
            R"({"caps":true,"devices":2,"num":false,"type":"state"})"
            "\n");
  EXPECT_TRUE(fs::exists(d.box.runtime / "nexil-keyboard-lock-state.lock"));
}

TEST(KeyboardLockDaemon, ASecondDaemonReplacesTheFirst) {
  NEEDS_HOOKS();
  Devices d;
  d.keyboard("event0", "1");
  const fs::path pidfile = d.box.runtime / "nexil-keyboard-lock-state.pid";
  auto first = d.start({"keyboard-lock-daemon"}, 20000ms);
  for (int i = 0; i < 100 && !fs::exists(pidfile); ++i) std::this_thread::sleep_for(50ms);
  ASSERT_TRUE(fs::exists(pidfile));
  const std::string first_pid = testkit::read_file(pidfile);
  // A one-shot run is never stopped and leaves the pid file alone.
  EXPECT_EQ(d.box.run("nexil-accel", {"keyboard-lock-daemon", "--once"}).out, std::string(kCapsOn) + "\n");
  EXPECT_EQ(first.wait_for(300ms), std::future_status::timeout);
  EXPECT_EQ(testkit::read_file(pidfile), first_pid);

  const auto started = std::chrono::steady_clock::now();
  auto second = d.start({"keyboard-lock-daemon"}, 3000ms);
  ASSERT_EQ(first.wait_for(2500ms), std::future_status::ready);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 2000ms);
  auto r = first.get();
  EXPECT_EQ(r.signal, SIGTERM);
  auto s = second.get();
  EXPECT_EQ(s.out, std::string(kCapsOn) + "\n");
  EXPECT_NE(testkit::read_file(pidfile), first_pid);
}

TEST(KeyboardLockDaemon, APidFileOfAnotherProcessIsLeftAlone) {
  NEEDS_HOOKS();
  Devices d;
  d.keyboard("event0", "1");
  const pid_t other = ::fork();
  if (other == 0) {
    ::execl("/bin/sleep", "sleep", "30", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  const fs::path pidfile = d.box.runtime / "nexil-keyboard-lock-state.pid";
  const fs::path victim = d.box.root / "victim";
  for (const std::string& content : {std::to_string(other) + "\n", ""s, "garbled\n"s, "link"s}) {
    fs::remove(pidfile);
    if (content == "link") {
      testkit::write_file(victim, "the user's file");
      fs::create_symlink(victim, pidfile);
    } else {
      testkit::write_file(pidfile, content);
    }
    auto r = d.box.run("nexil-accel", {"keyboard-lock-daemon"}, {.timeout = 1500ms});
    EXPECT_EQ(r.out, std::string(kCapsOn) + "\n") << content;
    EXPECT_EQ(::kill(other, 0), 0) << "the unrelated process was signalled";
  }
  EXPECT_EQ(testkit::read_file(victim), "the user's file");
  EXPECT_FALSE(fs::is_symlink(pidfile));
  ::kill(other, SIGKILL);
  ::waitpid(other, nullptr, 0);
}

TEST(KeyboardLockDaemon, ALockHeldElsewhereIsWaitedForFiveSecondsAtMost) {
  NEEDS_HOOKS();
  Devices d;
  d.keyboard("event0", "1");
  const fs::path lock = d.box.runtime / "nexil-keyboard-lock-state.lock";
  auto holder = std::async(std::launch::async, [&] {
    return d.box.run("/usr/bin/flock", {"-x", lock.string(), "sleep", "12"}, {.timeout = 20000ms});
  });
  for (int i = 0; i < 100 && !fs::exists(lock); ++i) std::this_thread::sleep_for(20ms);
  std::this_thread::sleep_for(200ms);
  // Still waiting after four seconds; reporting, without a takeover, by seven.
  auto r = d.box.run("nexil-accel", {"keyboard-lock-daemon"}, {.timeout = 4000ms});
  EXPECT_EQ(r.out, "");
  r = d.box.run("nexil-accel", {"keyboard-lock-daemon"}, {.timeout = 7000ms});
  EXPECT_EQ(r.out, std::string(kCapsOn) + "\n");
  EXPECT_FALSE(fs::exists(d.box.runtime / "nexil-keyboard-lock-state.pid"));
  holder.wait();
}

struct Overview : Devices {
  fs::path proc = box.root / "proc";
  fs::path record_file = box.root / "toggle.log";
  Overview() {
    box.env["NEXIL_TEST_PROC_ROOT"] = proc.string();
    const fs::path launcher = box.root / "launcher";
    testkit::write_file(launcher,
                        "#!/bin/sh\necho \"$* WAYLAND_DISPLAY=$WAYLAND_DISPLAY NIRI_SOCKET=$NIRI_SOCKET\" >> '" +
                            record_file.string() + "'\n",
                        fs::perms(0755));
    box.env["NEXIL_LAUNCHER_PATH"] = launcher.string();
  }
  void shell(int pid, const std::string& cmdline, const std::string& environ) {
    testkit::write_file(proc / std::to_string(pid) / "cmdline", cmdline);
    testkit::write_file(proc / std::to_string(pid) / "environ", environ);
  }
  std::vector<std::string> toggles() const {
    return fs::exists(record_file) ? testkit::split_lines(testkit::read_file(record_file)) : std::vector<std::string>{};
  }
  std::vector<std::string> logged(const testkit::Result& r) const { return testkit::split_lines(r.out); }
};

TEST(SuperOverviewDaemon, ATapAloneTogglesWithTheShellsDisplay) {
  NEEDS_HOOKS();
  Overview o;
  o.shell(77, "qs\0-c\0nexil\0"s, "PATH=/x\0WAYLAND_DISPLAY=wayland-1\0NIRI_SOCKET=/run/niri\0"s);
  o.add("event0", "AT keyboard", "30 38 125 126");
  o.add("event1", "USB Mouse", "272 273");
  o.add("event2", "Second keyboard", "126");
  auto run = o.start({"super-overview-daemon", "ignored"}, 5000ms);
  std::this_thread::sleep_for(600ms);
  auto step = [&](const std::string& node, const std::string& bytes) {
    o.send(node, bytes);
    std::this_thread::sleep_for(120ms);
  };
  // Super with L, and Super with a click: no toggle.
  step("event0", key(125, 1) + key(38, 1) + key(38, 0) + key(125, 0));
  step("event0", key(125, 1));
  step("event1", key(272, 1) + key(272, 0));
  step("event0", key(125, 0));
  // A key held from before Super, and auto-repeat: still a tap.
  step("event0", key(30, 1) + key(125, 1) + key(125, 2) + key(125, 2) + key(30, 0));
  step("event0", key(125, 0));  // 1
  std::this_thread::sleep_for(200ms);
  // Both Super keys of two keyboards: once.
  step("event0", key(126, 1));
  step("event2", key(126, 1));
  step("event0", key(126, 0));  // 2
  step("event2", key(126, 0));
  std::this_thread::sleep_for(200ms);
  // Two taps 100 ms apart count once; 300 ms later again.
  o.send("event0", key(125, 1) + key(125, 0));  // 3
  std::this_thread::sleep_for(100ms);
  o.send("event0", key(125, 1) + key(125, 0));
  std::this_thread::sleep_for(300ms);
  o.send("event0", key(125, 1) + key(125, 0));  // 4
  std::this_thread::sleep_for(500ms);
  auto r = run.get();
  const std::string p = "[nexil-super-daemon] ";
  const std::vector<std::string> start = {p + "Using keyboard device " + (o.dir / "event0").string() + " (AT keyboard)",
                                          p + "Using pointer device " + (o.dir / "event1").string() + " (USB Mouse)",
                                          p + "Using keyboard device " + (o.dir / "event2").string() +
                                              " (Second keyboard)"};
  auto lines = o.logged(r);
  ASSERT_GE(lines.size(), 3u) << r.out;
  EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 3), start);
  const std::string tap = p + "Super tap detected, toggling nexil overview";
  const std::string imported =
      p + R"(Imported env from nexil pid=77: [("WAYLAND_DISPLAY", "wayland-1"), ("NIRI_SOCKET", "/run/niri")])";
  std::vector<std::string> want = start;
  want.insert(want.end(), {tap, imported, tap, tap, tap});
  EXPECT_EQ(lines, want);
  EXPECT_EQ(o.toggles(), std::vector<std::string>(4, "overview toggle WAYLAND_DISPLAY=wayland-1 NIRI_SOCKET=/run/niri"));
}

TEST(SuperOverviewDaemon, WithoutAShellOrALauncherNothingRuns) {
  NEEDS_HOOKS();
  Overview o;
  o.shell(50, "qs\0-c\0other\0"s, "WAYLAND_DISPLAY=wayland-1\0"s);
  o.add("event0", "AT keyboard", "125");
  auto run = o.start({"super-overview-daemon"}, 2000ms);
  std::this_thread::sleep_for(600ms);
  o.send("event0", key(125, 1) + key(125, 0));
  std::this_thread::sleep_for(400ms);
  // The shell appears, but the launcher path names nothing.
  o.shell(60, "quickshell\0-p\0/h/.config/quickshell/nexil/\0"s, "WAYLAND_DISPLAY=wayland-2\0"s);
  o.box.env.erase("NEXIL_LAUNCHER_PATH");
  auto lines = o.logged(run.get());
  const std::string p = "[nexil-super-daemon] ";
  EXPECT_EQ(lines, (std::vector<std::string>{p + "Using keyboard device " + (o.dir / "event0").string() + " (AT keyboard)",
                                             p + "Super tap detected, toggling nexil overview",
                                             p + "nexil not running, cannot import env",
                                             p + "No nexil env available, skipping toggle"}));
  EXPECT_TRUE(o.toggles().empty());

  o.box.env["NEXIL_LAUNCHER_PATH"] = (o.box.root / "missing").string();
  run = o.start({"super-overview-daemon"}, 2000ms);
  std::this_thread::sleep_for(600ms);
  o.send("event0", key(125, 1) + key(125, 0));
  std::this_thread::sleep_for(400ms);
  lines = o.logged(run.get());
  ASSERT_EQ(lines.size(), 4u) << testing::PrintToString(lines);
  EXPECT_EQ(lines[2], p + R"(Imported env from nexil pid=60: [("WAYLAND_DISPLAY", "wayland-2")])");
  EXPECT_EQ(lines[3], p + "Error running toggle command: No such file or directory (os error 2)");
}

TEST(SuperOverviewDaemon, WaitsForKeyboardsAndTakesAReturningDevice) {
  NEEDS_HOOKS();
  Overview o;
  o.add("event1", "USB Mouse", "272");
  auto run = o.start({"super-overview-daemon"}, 6500ms);
  std::this_thread::sleep_for(500ms);
  o.add("event0", "AT keyboard", "125");
  o.unplug("event1");
  std::this_thread::sleep_for(300ms);
  o.writers["event1"] = ::open((o.dir / "event1").c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  const std::string p = "[nexil-super-daemon] ";
  EXPECT_EQ(o.logged(run.get()),
            (std::vector<std::string>{p + "Using pointer device " + (o.dir / "event1").string() + " (USB Mouse)",
                                      p + "No keyboards with Super yet, retrying in 5s",
                                      p + "Using keyboard device " + (o.dir / "event0").string() + " (AT keyboard)",
                                      p + "Using pointer device " + (o.dir / "event1").string() + " (USB Mouse)"}));
}

}  // namespace
