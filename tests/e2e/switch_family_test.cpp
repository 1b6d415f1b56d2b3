// switch-family through the built accelerator, with a fake nexil launcher
// that records its service calls, answers each with a scripted status and
// can touch the configuration while the "shell" stops.
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>

#include "tests/testkit/script_fake.h"
#include "tests/testkit/testkit.h"

namespace {

namespace fs = std::filesystem;

// Each instance owns a sandbox with a fake launcher. Tests script it through `codes` and `hook`,
// run the accelerator with `run`, then compare `calls` and the configuration file. A test needing
// a second untouched setup simply makes another instance.
struct Switch {
  testkit::Sandbox box;
  // Member initialisers run in declaration order, so `box` has to stay above the paths built from
  // it, and `dir` above `launcher`.
  fs::path dir = box.root / "launcher";
  fs::path launcher = dir / "nexil";
  // Writing here makes the older folder a real directory, which the accelerator prefers to
  // `nexil`. The last test of the file covers that choice.
  fs::path config = box.config / "vivid-lattice" / "config.json";

  Switch() {
    fs::create_directories(dir);
    // Line n of `codes` is the status of call n; `hook-<action>` runs first.
    testkit::script_fake(launcher,
                         "#!/bin/sh\n"
                         "d=$(dirname \"$0\")\n"
                         "echo \"$*\" >> \"$d/calls\"\n"
                         "n=$(wc -l < \"$d/calls\")\n"
                         "[ -f \"$d/hook-$2\" ] && . \"$d/hook-$2\"\n"
                         "code=$(sed -n \"${n}p\" \"$d/codes\" 2>/dev/null)\n"
                         "exit ${code:-0}\n");
  }
  // One status per line, in call order: "0\n1\n0\n" lets the stop succeed, the first start fail
  // and the second start succeed.
  void codes(const std::string& lines) { testkit::write_file(dir / "codes", lines); }
  void hook(const std::string& action, const std::string& script) { testkit::write_file(dir / ("hook-" + action), script); }
  // An empty string means the launcher never ran, since its first act is to create the log.
  std::string calls() const { return fs::exists(dir / "calls") ? testkit::read_file(dir / "calls") : ""; }
  testkit::Result run(std::vector<std::string> args, std::map<std::string, std::optional<std::string>> env = {}) {
    // The lookup is by key, so a test that passes the variable as nullopt or blank keeps its own
    // setting and is not handed the fake launcher.
    if (!env.count("NEXIL_FAMILY_SWITCH_NEXIL")) env["NEXIL_FAMILY_SWITCH_NEXIL"] = launcher.string();
    args.insert(args.begin(), "switch-family");
    testkit::RunOptions o;
    o.env = env;
    return box.run("nexil-accel", args, o);
  }
};

TEST(SwitchFamily, StopsWritesTheShellsLayoutAndStarts) {
  Switch s;
  // The values are picked for what a rewrite could damage: 1.50 and 1e3 as floats, an integer of
  // 2^100 that fits no 64-bit type, a raw U+2028 beside an escaped control character, and empty
  // containers.
  testkit::write_file(s.config,
                      "{\"panelFamily\": \"vl\", \"scale\": 1.50, \"big\": 1e3, \"n\": 1267650600228229401496703205376,"
                      " \"enabledPanels\": [\"x\", \"z\"], \"knownPanels\": [\"x\", \"z\", \"w\"],"
                      " \"t\": \"a\u2028b\\u001b/\", \"e\": {}, \"l\": []}",
                      fs::perms(0644));
  auto r = s.run({"ferrow", R"(["x","y"])"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(s.calls(), "service stop\nservice start\n");
  // The base panels are merged, not substituted: x is already present, so y alone is appended,
  // giving x, z, y and x, z, w, y. Existing order and the unlisted w survive. Floats are
  // normalised to 1.5 and 1000.0, the big integer keeps its digits, and empty containers still
  // take two lines.
  EXPECT_EQ(testkit::read_file(s.config),
            "{\n"
            "    \"panelFamily\": \"ferrow\",\n"
            "    \"scale\": 1.5,\n"
            "    \"big\": 1000.0,\n"
            "    \"n\": 1267650600228229401496703205376,\n"
            "    \"enabledPanels\": [\n        \"x\",\n        \"z\",\n        \"y\"\n    ],\n"
            "    \"knownPanels\": [\n        \"x\",\n        \"z\",\n        \"w\",\n        \"y\"\n    ],\n"
            "    \"t\": \"a\u2028b\\u001b/\",\n"
            "    \"e\": {\n    },\n"
            "    \"l\": [\n    ]\n"
            "}\n");
  EXPECT_EQ(testkit::lstat_of(s.config).st_mode & 07777, 0644u);
  EXPECT_TRUE(fs::exists(s.config.string() + ".lock"));
  // The lock file stays behind by design of this check, but a temporary file left beside the
  // configuration would fail it.
  for (const auto& e : fs::directory_iterator(s.config.parent_path()))
    EXPECT_TRUE(e.path().filename() == "config.json" || e.path().filename() == "config.json.lock") << e.path();

  // Without enabledPanels the base panels are the list and knownPanels
  // stays as it was; a link at the path becomes a file.
  Switch t;
  // create_symlink does not make parent directories, so the folder must exist before the link.
  fs::create_directories(t.config.parent_path());
  testkit::write_file(t.box.root / "real.json", R"({"knownPanels": ["q"]})");
  fs::create_symlink(t.box.root / "real.json", t.config);
  // Blanks and a newline around the panel array are accepted.
  r = t.run({"ab", "  [\"x\", \"y\"]\n"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_FALSE(fs::is_symlink(t.config));
  EXPECT_EQ(testkit::read_file(t.config),
            "{\n    \"knownPanels\": [\n        \"q\"\n    ],\n    \"panelFamily\": \"ab\",\n"
            "    \"enabledPanels\": [\n        \"x\",\n        \"y\"\n    ]\n}\n");
  // The link's target keeps its old bytes, so the result must replace the link itself and not be
  // written through it.
  EXPECT_EQ(testkit::read_file(t.box.root / "real.json"), R"({"knownPanels": ["q"]})");
  EXPECT_EQ(testkit::lstat_of(t.config).st_mode & 07777, 0644u);
}

TEST(SwitchFamily, RefusalsBeforeTheServiceIsTouched) {
  // Status 2 covers the arguments and status 3 the configuration. In both groups the launcher log
  // must stay empty, because a refusal after the stop would leave the shell down.
  struct Case {
    std::vector<std::string> args;
    std::string config;  // empty: no file
    int status;
    std::string err;
  } cases[] = {
      {{"ab"}, "{}", 2, "usage: nexil-accel switch-family <family> <base-panels-json> [fallback-launcher]\n"},
      {{"ab", "[]", "x", "y"}, "{}", 2, "usage: nexil-accel switch-family <family> <base-panels-json> [fallback-launcher]\n"},
      {{"a", "[]"}, "{}", 2, "invalid panel family: a\n"},
      {{"Ab", "[]"}, "{}", 2, "invalid panel family: Ab\n"},
      {{"-ab", "[]"}, "{}", 2, "invalid panel family: -ab\n"},
      {{"ab-", "[]"}, "{}", 2, "invalid panel family: ab-\n"},
      {{std::string(49, 'a'), "[]"}, "{}", 2, "invalid panel family: " + std::string(49, 'a') + "\n"},
      {{"ab", R"(["x",1])"}, "{}", 2, "base panels must be a JSON string array\n"},
      {{"ab", R"(["x"] y)"}, "{}", 2, "invalid panel list: not JSON\n"},
      {{"ab", "{}"}, "{}", 2, "base panels must be a JSON string array\n"},
      {{"ab", "[NaN]"}, "{}", 2, "base panels must be a JSON string array\n"},
      {{"ab", "[]"}, "", 3, "cannot read config: No such file or directory (os error 2)\n"},
      {{"ab", "[]"}, "not json", 3, "cannot read config: not JSON\n"},
      {{"ab", "[]"}, "[1]", 3, "config root is not an object\n"},
  };
  // A fresh sandbox per case keeps one case's log and configuration out of the next.
  for (const Case& c : cases) {
    Switch s;
    if (!c.config.empty()) testkit::write_file(s.config, c.config);
    auto r = s.run(c.args);
    EXPECT_EQ(r.status, c.status) << c.args[0];
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(s.calls(), "");
    if (!c.config.empty()) {
      EXPECT_EQ(testkit::read_file(s.config), c.config);
    }
  }
  // The longest family is fine.
  Switch s;
  testkit::write_file(s.config, "{}");
  // Together with the 49-character refusal in the table this pins the upper limit at 48; `a`
  // refused and `ab` accepted pin the lower one at 2.
  EXPECT_EQ(s.run({std::string(48, 'a'), "[]"}).status, 0);
}

TEST(SwitchFamily, FindsTheLauncher) {
  Switch s;
  testkit::write_file(s.config, "{}");
  // Blank: ignored; nothing else qualifies.
  auto r = s.run({"ab", "[]"}, {{"NEXIL_FAMILY_SWITCH_NEXIL", "  \t "}});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "family switch failed: nexil launcher not found\n");
  // The fallback argument.
  r = s.run({"ab", "[]", s.launcher.string()}, {{"NEXIL_FAMILY_SWITCH_NEXIL", " "}});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(s.calls(), "service stop\nservice start\n");
  // PATH, then XDG_BIN_HOME before it; a non-executable file there is skipped.
  fs::copy_file(s.launcher, s.box.bin / "nexil");
  // The log is also the script's call counter, so removing it restarts both the record and the
  // numbering.
  fs::remove(s.dir / "calls");
  // Two launchers now qualify. Each logs beside itself, so the file that gains the lines tells
  // which one ran; here it must be the one in XDG_BIN_HOME.
  r = s.run({"ab", "[]"}, {{"NEXIL_FAMILY_SWITCH_NEXIL", std::nullopt}, {"XDG_BIN_HOME", s.dir.string()}});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(s.calls(), "service stop\nservice start\n");
  // Without execute permission the first candidate no longer qualifies, and the copy in the
  // sandbox's bin folder must log the calls.
  fs::permissions(s.launcher, fs::perms(0644));
  testkit::write_file(s.box.bin / "calls", "");
  r = s.run({"ab", "[]"}, {{"NEXIL_FAMILY_SWITCH_NEXIL", std::nullopt}, {"XDG_BIN_HOME", s.dir.string()}});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(testkit::read_file(s.box.bin / "calls"), "service stop\nservice start\n");
  // Named but missing: the stop cannot start.
  const std::string before = testkit::read_file(s.config);
  r = s.run({"ab", "[]"}, {{"NEXIL_FAMILY_SWITCH_NEXIL", " /nonexistent/nexil "}});
  // A launcher named in the variable is final: the working copy in the bin folder is not tried
  // instead. The configuration stays as it was because the stop comes before the write.
  EXPECT_EQ(r.status, 5);
  EXPECT_EQ(r.err, "family switch failed: No such file or directory (os error 2)\n");
  EXPECT_EQ(testkit::read_file(s.config), before);
}

TEST(SwitchFamily, ServiceOutcomes) {
  const std::string config = R"({"enabledPanels": ["x"]})";
  // `written` tells whether the file must differ afterwards. A failed stop ends the run before the
  // write, while a failed start comes after it, so the new family stays recorded even with status
  // 6. A start is tried at most twice.
  struct Case {
    std::string codes;
    int status;
    std::string err, calls;
    bool written;
  } cases[] = {
      {"1\n", 4, "could not stop supervised nexil service\n", "service stop\n", false},
      {"0\n1\n0\n", 0, "", "service stop\nservice start\nservice start\n", true},
      {"0\n1\n1\n", 6, "could not restart supervised nexil service\n", "service stop\nservice start\nservice start\n",
       true},
  };
  for (const Case& c : cases) {
    Switch s;
    testkit::write_file(s.config, config);
    s.codes(c.codes);
    auto r = s.run({"ab", R"(["y"])"});
    EXPECT_EQ(r.status, c.status) << c.codes;
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(s.calls(), c.calls);
    EXPECT_EQ(testkit::read_file(s.config) != config, c.written);
  }
  // A write that fails (every temporary name taken) still starts the
  // shell; a failed restart then keeps the write's status.
  for (const std::string codes : {"0\n0\n", "0\n1\n1\n"}) {
    Switch s;
    testkit::write_file(s.config, config);
    s.codes(codes);
    // The launcher runs as its own process, so the taken names are those
    // of the accelerator's pid: take them from inside the stop.
    s.hook("stop",
           "p=$PPID; i=0; while [ $i -le 100 ]; do : > \"" + s.config.parent_path().string() +
               "/.config.json.$p.$i\"; i=$((i+1)); done\n");
    // The hook has created the names ending in 0 to 100 for the accelerator's pid, 101 files, so
    // each attempt at a temporary file meets an existing one.
    auto r = s.run({"ab", R"(["y"])"});
    EXPECT_EQ(r.status, 5) << codes;
    std::string want = "family switch failed: File exists (os error 17)\n";
    if (codes != "0\n0\n") want += "could not restart supervised nexil service\n";
    EXPECT_EQ(r.err, want);
    EXPECT_EQ(testkit::read_file(s.config), config);
    // "service stop\n" is 13 characters and "service start\n" 14, so 27 covers the first two
    // calls. The comparison stops there because the failing case logs a second start.
    EXPECT_EQ(s.calls().substr(0, 27), "service stop\nservice start\n");
  }
}

TEST(SwitchFamily, WhatTheStoppingShellWroteSurvives) {
  Switch s;
  testkit::write_file(s.config, R"({"a": 1})");
  // The hook changes the file between the checks before the stop and the write. `late` survives
  // only if the configuration is read again once the stop has returned.
  s.hook("stop", "printf '{\"a\": 1, \"late\": true}' > \"" + s.config.string() + "\"\n");
  auto r = s.run({"ab", R"(["y"])"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(testkit::read_file(s.config),
            "{\n    \"a\": 1,\n    \"late\": true,\n    \"panelFamily\": \"ab\",\n"
            "    \"enabledPanels\": [\n        \"y\"\n    ]\n}\n");

  Switch t;
  testkit::write_file(t.config, R"({"a": 1})");
  t.hook("stop", "printf 'not json' > \"" + t.config.string() + "\"\n");
  r = t.run({"ab", R"(["y"])"});
  // The same unreadable text gives status 3 when found before the stop. Found after it, the status
  // is 5, the file is left alone and the shell is still started.
  EXPECT_EQ(r.status, 5);
  EXPECT_EQ(r.err, "family switch failed: cannot read config: not JSON\n");
  EXPECT_EQ(testkit::read_file(t.config), "not json");
  EXPECT_EQ(t.calls(), "service stop\nservice start\n");
}

TEST(SwitchFamily, AHeldConfigLockIsWaitedForFiveSeconds) {
  Switch s;
  testkit::write_file(s.config, R"({"a": 1})");
  // The lock is taken on the sibling `.lock` file, the same one a successful switch leaves behind.
  int fd = ::open((s.config.string() + ".lock").c_str(), O_RDWR | O_CREAT, 0644);
  ASSERT_GE(fd, 0);
  // flock belongs to the open file description, so the accelerator's own open of the file
  // conflicts with this one until it is closed below.
  ASSERT_EQ(::flock(fd, LOCK_EX), 0);
  const auto start = std::chrono::steady_clock::now();
  auto r = s.run({"ab", R"(["y"])"});
  const auto took = std::chrono::steady_clock::now() - start;
  ::close(fd);
  EXPECT_EQ(r.status, 5);
  EXPECT_TRUE(r.err.starts_with("family switch failed: ")) << r.err;
  // The lower bound sits half a second under the five to allow for timing slack; the upper one
  // leaves room for process start and the two launcher calls on a slow machine.
  EXPECT_GE(took, std::chrono::milliseconds(4500));
  EXPECT_LT(took, std::chrono::seconds(15));
  EXPECT_EQ(testkit::read_file(s.config), R"({"a": 1})");
  // Giving up on the lock happens after the stop, so the start must still follow.
  EXPECT_EQ(s.calls(), "service stop\nservice start\n");
}

// The switch edits the file every other command edits: nexil/config.json,
// unless the older folder is a real directory (a link left by a migration
// beside the new folder yields to it).
TEST(SwitchFamily, FindsTheSettingsWhereEveryOtherCommandDoes) {
  // `edited` names the folder under the configuration home whose file must gain the family.
  const struct {
    const char* name;
    bool legacyDir, legacyLink;
    const char* edited;
  } cases[] = {
      {"only the new folder", false, false, "nexil"},
      {"an older real folder beside it", true, false, "vivid-lattice"},
      {"an older link to the new folder", false, true, "nexil"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Switch s;
    const fs::path own = s.box.config / "nexil/config.json";
    // Clears the older name, so the flags of the case alone decide whether it is a directory, a
    // link or absent.
    fs::remove_all(s.box.config / "vivid-lattice");
    testkit::write_file(own, R"({"a": 1})");
    if (c.legacyDir) testkit::write_file(s.config, R"({"old": 1})");
    if (c.legacyLink) fs::create_directory_symlink(s.box.config / "nexil", s.box.config / "vivid-lattice");
    auto r = s.run({"ab", R"(["y"])"});
    EXPECT_EQ(r.status, 0) << r.err;
    const fs::path edited = s.box.config / c.edited / "config.json";
    EXPECT_NE(testkit::read_file(edited).find("\"panelFamily\": \"ab\""), std::string::npos);
    // With a real older folder two separate files exist, and the one in `nexil` must keep its
    // bytes. In the link case both names reach the same file, so there is nothing to compare.
    if (c.legacyDir) {
      EXPECT_EQ(testkit::read_file(own), R"({"a": 1})");
    }
  }
}

}  // namespace
