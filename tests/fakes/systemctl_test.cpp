// The stand-in manager has to behave like the real client and manager for
// the tests built on it to mean anything: these pin what it prints and how
// units come and go.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <algorithm>
#include <cstdlib>
#include <functional>
#include <thread>

#include "tests/fakes/systemctl_manager.h"
#include "tests/testkit/testkit.h"

namespace {

namespace fs = std::filesystem;
using V = std::vector<std::string>;

// Drives the sandbox's own systemctl and journalctl as child processes and compares their output,
// exit codes and effects with fixed expectations. A test seeds units through mgr_, or writes unit
// files and reloads, then acts through ctl and reads the outcome back from the manager's stored
// properties, from the client's own answers or from /proc. Started units are real processes, so
// states that change after a call returns are polled for rather than read once. The fixture gives
// every test a new sandbox and manager, and the steps inside one test build on each other and
// depend on their order.
class StandIn : public testing::Test {
 protected:
  // Calls the program by its full path in the sandbox's bin, so a systemctl installed on the host
  // cannot answer instead. `--user` is not added here, because calls without it address the system
  // manager.
  testkit::Result ctl(const V& args, testkit::RunOptions opts = {}) {
    return box_.run((box_.bin / "systemctl").string(), args, opts);
  }
  // Yields the stored value with no defaults filled in: a unit that was never started has MainPID
  // "", where the client's `show` would still print defaults such as LoadState=not-found.
  std::string prop(const std::string& unit, const std::string& key) { return mgr_.property(unit, key); }

  // Waits up to 5 s for the unit's ActiveState to become `state`.
  bool becomes(const std::string& unit, const std::string& state) {
    // 250 reads spaced 20 ms apart make up the 5 s. The first read comes before any sleep, so a
    // state already reached returns at once.
    for (int i = 0; i < 250; ++i) {
      if (prop(unit, "ActiveState") == state) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  // Must be declared before mgr_, which is built from it. Members are destroyed in reverse order,
  // so the manager kills its units' processes while the sandbox still exists.
  testkit::Sandbox box_;
  fakesystemctl::Manager mgr_{box_};
};

// Signal 0 delivers nothing and only checks that the process can be signalled. The `pid > 0` test
// matters because kill() takes 0 and negative numbers as process groups, and atol turns an empty
// or "0" MainPID into 0.
bool alive(long pid) { return pid > 0 && kill(static_cast<pid_t>(pid), 0) == 0; }

// Reads the environment the process got at exec, stored as NUL-separated NAME=value entries. Each
// is cut at its first '=', so C=x=y gives C the value "x=y"; entries without '=' are skipped.
std::map<std::string, std::string> environOf(long pid) {
  std::map<std::string, std::string> env;
  for (const auto& kv : testkit::split_nul(testkit::read_file("/proc/" + std::to_string(pid) + "/environ"))) {
    auto eq = kv.find('=');
    if (eq != std::string::npos) env[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  return env;
}

// What bash makes of `v=<printed>`.
std::string bashValue(const std::string& printed) {
  // Has its own sandbox, as this is a free function with no access to the fixture's.
  testkit::Sandbox box;
  // The word "bash" fills $0, so the printed text arrives as $1. eval then parses it as shell
  // source: $'it\'s' becomes it's. printf %s adds no newline, which keeps the comparison exact.
  auto r = box.run("/bin/bash", {"-c", "eval \"v=$1\"; printf %s \"$v\"", "bash", printed});
  // An EXPECT, since gtest's ASSERT macros return without a value and so cannot be used in a
  // function that returns a string.
  EXPECT_EQ(r.status, 0) << r.err;
  return r.out;
}

TEST_F(StandIn, ShowEnvironmentQuotesAsTheRealClientAndBashReadsItBack) {
  // The map's name order gives the line indexes used below: BACKSLASH 0, BLANK 1, CONTROL 2, EMPTY
  // 4, PLAIN 7, QUOTE 8. CONTROL's literal is split before "d" because d is a hex digit and would
  // otherwise become part of the \x1b escape.
  const std::map<std::string, std::string> env = {
      {"PLAIN", "/usr/bin:/bin"},
      {"BLANK", "Adwaita Dark"},
      {"QUOTE", "it's"},
      {"DOLLAR", "$HOME/x"},
      {"CONTROL", "a\tb\nc\x1b" "d"},
      {"UNICODE", "caf\xc3\xa9 \xe2\x80\xa8"},
      {"INVALID", "x\xff" "y"},
      {"BACKSLASH", "a\\b c"},
      {"EMPTY", ""},
      {"GLOB", "*.conf"},
  };
  mgr_.setEnvironment(env);
  auto r = ctl({"--user", "show-environment"});
  ASSERT_EQ(r.status, 0) << r.err;
  auto lines = testkit::split_lines(r.out);
  // Guards the indexing below, and shows that the newline inside CONTROL is escaped: ten variables
  // must give exactly ten lines.
  ASSERT_EQ(lines.size(), env.size());
  // Sorted by name; plain values as they are, the rest in $'…'.
  EXPECT_EQ(lines[0], "BACKSLASH=$'a\\\\b c'");
  EXPECT_EQ(lines[1], "BLANK=$'Adwaita Dark'");
  EXPECT_EQ(lines[2], "CONTROL=$'a\\tb\\nc\\x1bd'");
  EXPECT_EQ(lines[4], "EMPTY=");
  EXPECT_EQ(lines[7], "PLAIN=/usr/bin:/bin");
  EXPECT_EQ(lines[8], "QUOTE=$'it\\'s'");
  // The round trip also covers the entries not pinned literally above, such as DOLLAR, GLOB and
  // INVALID: whatever quoting is printed, bash must get the original bytes back.
  for (const auto& line : lines) {
    auto eq = line.find('=');
    std::string name = line.substr(0, eq);
    EXPECT_EQ(bashValue(line.substr(eq + 1)), env.at(name)) << line;
  }
}

TEST_F(StandIn, EnvironmentVerbsChangeWhatTheManagerHolds) {
  mgr_.setEnvironment({{"A", "1"}, {"B", "2"}});
  // Only the first '=' separates name and value, so C becomes "x=y", while A=9 overwrites the
  // seeded 1.
  EXPECT_EQ(ctl({"--user", "set-environment", "C=x=y", "A=9"}).status, 0);
  EXPECT_EQ(ctl({"--user", "unset-environment", "B"}).status, 0);
  // The value comes from the client's own environment, so it is passed in the options of this one
  // call.
  EXPECT_EQ(ctl({"--user", "import-environment", "IMPORTED"}, {.env = {{"IMPORTED", "yes"}}}).status, 0);
  EXPECT_EQ(mgr_.environment(), (std::map<std::string, std::string>{{"A", "9"}, {"C", "x=y"}, {"IMPORTED", "yes"}}));
  // A variable name may not start with a digit.
  auto bad = ctl({"--user", "set-environment", "9X=1"});
  EXPECT_EQ(bad.status, 1);
}

TEST_F(StandIn, ReachesOnlyAListeningUserManager) {
  struct Case {
    const char* what;
    V args;
    std::function<void()> arrange;
    std::string err;
  };
  // Lives outside the table so that the socket made by the last case's arrange still exists when
  // ctl runs after it.
  std::optional<testkit::UnixListener> stale;
  const Case cases[] = {
      {"system manager", {"show-environment"}, [] {},
       "System has not been booted with systemd as init system (PID 1). Can't operate.\n"
       "Failed to connect to bus: Host is down\n"},
      {"no socket", {"--user", "show-environment"}, [&] { fs::remove(box_.runtime / "systemd/private"); },
       "Failed to connect to bus: No such file or directory\n"},
      {"stale socket", {"--user", "show-environment"},
       [&] {
         // Binding to this path works only because the case before removed the manager's socket
         // there, so the two cases must keep their order.
         stale.emplace(box_.runtime / "systemd/private");
         // The socket file has to stay while nobody accepts on it: connecting then gives
         // "Connection refused", not the "No such file or directory" of a missing path.
         stale->abandon();
       },
       "Failed to connect to bus: Connection refused\n"},
  };
  // Counted first so that the check below covers just the three calls of the table, whatever was
  // logged earlier.
  size_t before = mgr_.calls().size();
  for (const auto& c : cases) {
    c.arrange();
    auto r = ctl(c.args);
    EXPECT_EQ(r.status, 1) << c.what;
    EXPECT_EQ(r.out, "") << c.what;
    EXPECT_EQ(r.err, c.err) << c.what;
  }
  // Every call is logged, even those that reach no manager.
  auto calls = mgr_.calls();
  ASSERT_EQ(calls.size(), before + 3);
  EXPECT_EQ(calls.back().argv, (V{(box_.bin / "systemctl").string(), "--user", "show-environment"}));
}

TEST_F(StandIn, ShowPrintsPropertiesWithTheManagersDefaults) {
  mgr_.unit("nexil.service", {{"KillMode", "process"}, {"ExecStart", "/bin/true"}});
  // Repeated -p options and comma lists add up. The answer does not follow the order of the
  // request: KillMode, which was seeded, comes before LoadState and ActiveState, which are
  // defaults. The unknown Nope prints nothing and is no error.
  auto r = ctl({"--user", "show", "nexil.service", "-p", "LoadState", "-p", "KillMode,ActiveState", "-p", "Nope"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "KillMode=process\nLoadState=loaded\nActiveState=inactive\n");
  // An unknown unit is no error for `show`, which reports it through LoadState, whereas `start`
  // below fails with 5.
  r = ctl({"--user", "show", "ghost", "-p", "LoadState", "--value"});
  EXPECT_EQ(r.out, "not-found\n");
  r = ctl({"--user", "start", "ghost.service"});
  EXPECT_EQ(r.status, 5);
  EXPECT_EQ(r.err, "Failed to start ghost.service: Unit ghost.service not found.\n");
}

TEST_F(StandIn, StartRunsExecStartWithTheManagersEnvironment) {
  mgr_.setEnvironment({{"PATH", "/usr/bin:/bin"}, {"GREETING", "hello there"}});
  // The command has no path, so it has to be found through PATH.
  mgr_.unit("demo.service", {{"ExecStart", "sleep 30"}, {"KillMode", "process"}});
  ASSERT_EQ(ctl({"--user", "start", "demo.service"}).status, 0);
  EXPECT_EQ(prop("demo.service", "ActiveState"), "active");
  EXPECT_EQ(prop("demo.service", "SubState"), "running");
  EXPECT_EQ(prop("demo.service", "Result"), "success");
  long pid = std::atol(prop("demo.service", "MainPID").c_str());
  ASSERT_TRUE(alive(pid));
  // comm names the program now running in the process, so this shows that MainPID is sleep itself
  // and not a shell around it.
  EXPECT_EQ(testkit::read_file("/proc/" + std::to_string(pid) + "/comm"), "sleep\n");
  std::string id = prop("demo.service", "InvocationID");
  // 32 lowercase hex digits, that is a 128-bit id.
  EXPECT_EQ(id.size(), 32u);
  EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);
  // Compares the whole map, so a variable leaking in from the client's or the test's environment
  // would fail here. Only INVOCATION_ID is added to what the manager holds.
  EXPECT_EQ(environOf(pid),
            (std::map<std::string, std::string>{{"PATH", "/usr/bin:/bin"}, {"GREETING", "hello there"}, {"INVOCATION_ID", id}}));

  // Starting a running unit leaves it be; restarting replaces the process.
  ASSERT_EQ(ctl({"--user", "start", "demo"}).status, 0);
  // "demo" stands for demo.service, and the unchanged pid shows that no second process was
  // started.
  EXPECT_EQ(std::atol(prop("demo.service", "MainPID").c_str()), pid);
  ASSERT_EQ(ctl({"--user", "restart", "demo.service"}).status, 0);
  long second = std::atol(prop("demo.service", "MainPID").c_str());
  EXPECT_NE(second, pid);
  EXPECT_TRUE(alive(second));
  EXPECT_NE(prop("demo.service", "InvocationID"), id);
  // The kernel may already have given the old number to another process, so a live pid counts as a
  // failure only if it is still a sleep.
  EXPECT_FALSE(alive(pid) && testkit::read_file("/proc/" + std::to_string(pid) + "/comm") == "sleep\n");

  ASSERT_EQ(ctl({"--user", "stop", "demo.service"}).status, 0);
  EXPECT_EQ(prop("demo.service", "ActiveState"), "inactive");
  EXPECT_EQ(prop("demo.service", "Result"), "success");
  // After a stop the stored value is "0", unlike the empty one of a unit that never ran.
  EXPECT_EQ(prop("demo.service", "MainPID"), "0");
}

TEST_F(StandIn, AMainProcessThatFailsLeavesTheUnitFailed) {
  mgr_.unit("bad.service", {{"ExecStart", "/bin/sh -c \"echo going; exit 3\""}});
  // Start reports success once the process is launched. The exit with 3 comes later, hence the
  // wait for "failed" before the other properties are read.
  ASSERT_EQ(ctl({"--user", "start", "bad.service"}).status, 0);
  ASSERT_TRUE(becomes("bad.service", "failed"));
  EXPECT_EQ(prop("bad.service", "Result"), "exit-code");
  EXPECT_EQ(prop("bad.service", "ExecMainStatus"), "3");
  EXPECT_EQ(prop("bad.service", "MainPID"), "0");
  EXPECT_EQ(mgr_.journal("bad.service"), "going\n");
  EXPECT_EQ(ctl({"--user", "reset-failed", "bad.service"}).status, 0);
  EXPECT_EQ(prop("bad.service", "ActiveState"), "inactive");
}

TEST_F(StandIn, NoBlockReturnsBeforeTheJobIsDone) {
  mgr_.unit("demo.service", {{"ExecStart", "/bin/sleep 30"}, {"KillMode", "process"}});
  ASSERT_EQ(ctl({"--user", "start", "demo.service"}).status, 0);
  long pid = std::atol(prop("demo.service", "MainPID").c_str());
  ASSERT_EQ(ctl({"--user", "restart", "--no-block", "demo.service"}).status, 0);
  // Waits for the pid to change before waiting for "active": the old process is still active when
  // the call returns, so the state alone could match before the restart has begun. The new pid is
  // checked after both waits, as MainPID may pass through 0 on the way.
  for (int i = 0; i < 250 && std::atol(prop("demo.service", "MainPID").c_str()) == pid; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_TRUE(becomes("demo.service", "active"));
  EXPECT_NE(std::atol(prop("demo.service", "MainPID").c_str()), pid);
}

TEST_F(StandIn, AnyVerbCanBeScripted) {
  mgr_.unit("demo.service", {{"ExecStart", "/bin/sleep 30"}});
  // With an exit code set, the verb gives this answer instead of acting, so the unit is never
  // started and MainPID stays unset.
  mgr_.script("restart", {.exit_code = 1, .out = "out\n", .err = "Job failed.\n"});
  auto r = ctl({"--user", "restart", "demo.service"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "out\n");
  EXPECT_EQ(r.err, "Job failed.\n");
  EXPECT_EQ(prop("demo.service", "MainPID"), "");  // failed without acting

  mgr_.script("show-environment", {.hang = true});
  // The hanging verb never returns by itself; the 500 ms limit ends the call, and timed_out tells
  // that apart from an ordinary failure.
  r = ctl({"--user", "show-environment"}, {.timeout = std::chrono::milliseconds(500)});
  EXPECT_TRUE(r.timed_out);

  mgr_.setEnvironment({{"A", "1"}});
  // Takes the place of the hanging script for the same verb. A delay alone leaves the verb its
  // real work, so after at least 300 ms the environment set above is printed.
  mgr_.script("show-environment", {.delay_ms = 300});
  auto t0 = std::chrono::steady_clock::now();
  r = ctl({"--user", "show-environment"});
  EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(300));
  EXPECT_EQ(r.out, "A=1\n");
}

// ---- the unit directory, as daemon-reload loads it ----

class UnitDirectory : public StandIn {
 protected:
  fs::path dir() { return mgr_.unitDir(); }
  void file(const std::string& rel, const std::string& text) { testkit::write_file(dir() / rel, text); }
  // Creates the parent first, because a symlink cannot be made in a missing directory such as
  // default.target.wants. The target is stored as given, so relative and /dev/null targets stay
  // what they are.
  void link(const fs::path& target, const std::string& rel) {
    fs::create_directories((dir() / rel).parent_path());
    fs::create_symlink(target, dir() / rel);
  }
  // A failed ASSERT returns from this helper only: the test is marked failed, but its next lines
  // still run.
  void reload() {
    auto r = mgr_.reload();
    ASSERT_EQ(r.status, 0) << r.err;
  }
  // Asks the client rather than the stored state, so defaults and answers such as NeedDaemonReload
  // are included.
  std::string show(const std::string& unit, const std::string& key) {
    auto r = ctl({"--user", "show", unit, "-p", key, "--value"});
    EXPECT_EQ(r.status, 0) << r.err;
    // Cuts the final newline, "loaded\n" to "loaded". The empty case is kept apart because size()
    // - 1 would wrap around on an empty string.
    return r.out.empty() ? r.out : r.out.substr(0, r.out.size() - 1);
  }
  // Every argument in /proc/<pid>/cmdline ends in a NUL, the last one too, so the result ends in a
  // space: "/bin/sleep 61 ".
  std::string cmdline(long pid) {
    std::string c = testkit::read_file("/proc/" + std::to_string(pid) + "/cmdline");
    std::replace(c.begin(), c.end(), '\0', ' ');
    return c;
  }
};

TEST_F(UnitDirectory, DaemonReloadLoadsFilesLinksMasksAndWiring) {
  file("nexil.service",
       "[Unit]\nDescription=The shell\nWants=extra.target\n\n[Service]\nType=simple\n"
       "ExecStart=/bin/sleep 30\nKillMode=process\nTimeoutStopSec=5s\nExecStopPost=-/bin/true\n");
  // Drop-ins in name order; an empty assignment clears the list.
  file("nexil.service.d/20-second.conf", "[Service]\nExecStart=\nExecStart=/bin/sleep 61\n");
  // Written after 20-second.conf on purpose: if creation order counted, ExecStart would end as
  // /bin/sleep 60. By name, 20-second.conf is applied last and gives 61.
  file("nexil.service.d/10-first.conf", "[Service]\nExecStart=\nExecStart=/bin/sleep 60\n");
  // Lacks the .conf suffix and so is no drop-in; KillMode must stay "process" and DropInPaths must
  // not list it.
  file("nexil.service.d/notes.txt", "[Service]\nKillMode=mixed\n");
  // The file lives outside the unit directory and is reached through a link, which makes its state
  // "linked". FragmentPath still names the link, not the target.
  testkit::write_file(box_.root / "repo/linked.service", "[Service]\nExecStart=/bin/true\n");
  link(box_.root / "repo/linked.service", "linked.service");
  link("/dev/null", "masked.service");
  // This unit and the next have the same text. Only the link in default.target.wants makes the
  // second "enabled" and leaves this one "disabled".
  file("installable.service", "[Service]\nExecStart=/bin/true\n[Install]\nWantedBy=default.target\n");
  file("enabled.service", "[Service]\nExecStart=/bin/true\n[Install]\nWantedBy=default.target\n");
  link(dir() / "enabled.service", "default.target.wants/enabled.service");
  // These links show up in nexil.service's WantedBy, sorted by name, while niri.service's own
  // Wants stays empty. They do not make nexil.service "enabled" either: it has no [Install]
  // section and stays "static".
  link(dir() / "nexil.service", "niri.service.wants/nexil.service");
  link(dir() / "nexil.service", "kelbo-session.target.wants/nexil.service");
  // A mask in the runtime directory is told apart from one in the unit directory: "masked-runtime"
  // against "masked".
  fs::create_directories(box_.runtime / "systemd/user");
  fs::create_symlink("/dev/null", box_.runtime / "systemd/user/runtime-masked.service");
  // A package's unit the test put there: no file in the directory.
  mgr_.unit("niri.service", {{"FragmentPath", "/usr/lib/systemd/user/niri.service"}, {"ActiveState", "active"}});
  reload();

  const fs::path d = dir();
  struct Case {
    const char* unit;
    const char* key;
    std::string want;
  };
  const Case cases[] = {
      {"nexil.service", "LoadState", "loaded"},
      {"nexil.service", "FragmentPath", (d / "nexil.service").string()},
      {"nexil.service", "DropInPaths",
       (d / "nexil.service.d/10-first.conf").string() + " " + (d / "nexil.service.d/20-second.conf").string()},
      {"nexil.service", "UnitFileState", "static"},
      {"nexil.service", "Description", "The shell"},
      {"nexil.service", "KillMode", "process"},
      {"nexil.service", "ExecStart", "/bin/sleep 61"},
      {"nexil.service", "WantedBy", "kelbo-session.target niri.service"},
      {"nexil.service", "Wants", "extra.target"},
      {"niri.service", "Wants", ""},
      {"niri.service", "FragmentPath", "/usr/lib/systemd/user/niri.service"},
      {"niri.service", "ActiveState", "active"},
      {"linked.service", "UnitFileState", "linked"},
      {"linked.service", "FragmentPath", (d / "linked.service").string()},
      {"linked.service", "KillMode", "control-group"},
      {"masked.service", "LoadState", "masked"},
      {"masked.service", "UnitFileState", "masked"},
      {"masked.service", "FragmentPath", ""},
      {"runtime-masked.service", "UnitFileState", "masked-runtime"},
      {"installable.service", "UnitFileState", "disabled"},
      {"enabled.service", "UnitFileState", "enabled"},
      {"default.target", "Wants", ""},
      {"ghost.service", "LoadState", "not-found"},
  };
  for (const auto& c : cases) EXPECT_EQ(show(c.unit, c.key), c.want) << c.unit << " " << c.key;

  // Its running state survives a reload; a unit whose file went away is
  // not-found, still running, and can be stopped.
  ASSERT_EQ(ctl({"--user", "start", "nexil.service"}).status, 0);
  long pid = std::atol(prop("nexil.service", "MainPID").c_str());
  ASSERT_TRUE(alive(pid));
  // Shows that the command picked by the drop-ins is the one really run, not just the one
  // reported.
  EXPECT_EQ(cmdline(pid), "/bin/sleep 61 ");
  reload();
  EXPECT_EQ(show("nexil.service", "MainPID"), std::to_string(pid));
  EXPECT_EQ(show("nexil.service", "ActiveState"), "active");
  // Only the unit file goes. Its drop-in directory and the links to it remain, and these alone
  // must not keep the unit loaded.
  fs::remove(d / "nexil.service");
  reload();
  EXPECT_EQ(show("nexil.service", "LoadState"), "not-found");
  EXPECT_EQ(show("nexil.service", "FragmentPath"), "");
  EXPECT_EQ(show("nexil.service", "UnitFileState"), "");
  EXPECT_EQ(show("nexil.service", "MainPID"), std::to_string(pid));
  EXPECT_EQ(ctl({"--user", "stop", "nexil.service"}).status, 0);
  EXPECT_FALSE(alive(pid));
  EXPECT_EQ(show("nexil.service", "ActiveState"), "inactive");
}

TEST_F(UnitDirectory, NeedDaemonReloadFollowsTheUnitsFiles) {
  file("nexil.service", "[Service]\nExecStart=/bin/true\n");
  // Has no file in the unit directory, so none of the changes below may make it ask for a reload;
  // the last check relies on that.
  mgr_.unit("niri.service", {{"LoadState", "loaded"}});
  reload();
  struct Step {
    const char* what;
    std::function<void()> change;
    const char* want;
  };
  // The steps run in order on the same files. README does not end in .conf and so changes nothing,
  // whereas a removed drop-in counts as much as an added one. "unit removed after a reload"
  // reloads first, so that its "yes" comes from the missing unit file alone.
  const Step steps[] = {
      {"just loaded", [] {}, "no"},
      {"unit rewritten", [&] { file("nexil.service", "[Service]\nExecStart=/bin/false\n"); }, "yes"},
      {"reloaded", [&] { reload(); }, "no"},
      {"drop-in added", [&] { file("nexil.service.d/override.conf", "[Service]\nKillMode=process\n"); }, "yes"},
      {"reloaded again", [&] { reload(); }, "no"},
      {"file beside it", [&] { file("nexil.service.d/README", "x"); }, "no"},
      {"drop-in removed", [&] { fs::remove(dir() / "nexil.service.d/override.conf"); }, "yes"},
      {"unit removed after a reload", [&] { reload(); fs::remove(dir() / "nexil.service"); }, "yes"},
      {"and reloaded", [&] { reload(); }, "no"},
  };
  for (const auto& s : steps) {
    s.change();
    EXPECT_EQ(show("nexil.service", "NeedDaemonReload"), s.want) << s.what;
  }
  EXPECT_EQ(show("niri.service", "NeedDaemonReload"), "no");
}

TEST_F(UnitDirectory, AMaskedUnitRefusesStartUntilUnmasked) {
  // Sits in a subdirectory and is no unit there: once the mask is gone, nexil.service is
  // "not-found" rather than loaded from here.
  file("real/nexil.service", "[Service]\nExecStart=/bin/sleep 30\n");
  link("/dev/null", "nexil.service");
  reload();
  auto r = ctl({"--user", "start", "nexil.service"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "Failed to start nexil.service: Unit nexil.service is masked.\n");

  // unmask removes only a mask, and reloads.
  r = ctl({"--user", "unmask", "nexil.service"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "Removed \"" + (dir() / "nexil.service").string() + "\".\n");
  EXPECT_FALSE(fs::is_symlink(dir() / "nexil.service"));
  // Nothing here called reload() since the mask went, so the new state comes from unmask's own
  // reload.
  EXPECT_EQ(show("nexil.service", "LoadState"), "not-found");
  fs::create_directories(box_.runtime / "systemd/user");
  fs::create_symlink("/dev/null", box_.runtime / "systemd/user/nexil.service");
  // Now a regular file stands in the unit directory and a mask in the runtime one. Plain unmask
  // touches neither and prints nothing; only --runtime removes the second.
  file("nexil.service", "[Service]\nExecStart=/bin/sleep 30\n");
  r = ctl({"--user", "unmask", "nexil.service"});
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(fs::is_regular_file(dir() / "nexil.service"));
  r = ctl({"--user", "unmask", "--runtime", "nexil.service"});
  EXPECT_EQ(r.err, "Removed \"" + (box_.runtime / "systemd/user/nexil.service").string() + "\".\n");
  EXPECT_EQ(show("nexil.service", "LoadState"), "loaded");
  // The reload that unmask does is part of its own call and not logged as a daemon-reload; the
  // single one listed comes from the helper.
  EXPECT_EQ(mgr_.verbs(), (V{"daemon-reload", "start", "unmask", "show", "unmask", "unmask", "show"}));
}

TEST_F(UnitDirectory, StopRunsTheStopHooksAndWaitsForThem) {
  mgr_.setEnvironment({{"PATH", "/usr/bin:/bin"}, {"HOME", box_.home.string()}, {"GREETING", "hi"}});
  // The first hook sleeps 0.3 s before writing its file, so the file can exist right after stop
  // only if stop waited. It then exits with 3 to exercise the "-" prefix.
  file("nexil.service",
       "[Service]\nExecStart=/bin/sleep 30\nKillMode=process\n"
       "ExecStopPost=-/bin/sh -c \"sleep 0.3; env > %h/post-env; exit 3\"\n"
       "ExecStopPost=/bin/sh -c \"echo second hook\"\n");
  reload();
  ASSERT_EQ(ctl({"--user", "start", "nexil.service"}).status, 0);
  long pid = std::atol(prop("nexil.service", "MainPID").c_str());
  // Read while the unit runs, to show below that the stop hooks get the id of the very run they
  // end.
  std::string id = prop("nexil.service", "InvocationID");
  ASSERT_EQ(ctl({"--user", "stop", "nexil.service"}).status, 0);
  EXPECT_FALSE(alive(pid));
  // The failure of the "-" hook is ignored and the next one runs.
  ASSERT_TRUE(fs::exists(box_.home / "post-env"));
  std::string env = testkit::read_file(box_.home / "post-env");
  EXPECT_NE(env.find("GREETING=hi\n"), std::string::npos) << env;
  EXPECT_NE(env.find("INVOCATION_ID=" + id + "\n"), std::string::npos) << env;
  // The first hook's output went into its file, so only the second hook reaches the journal.
  EXPECT_EQ(mgr_.journal("nexil.service"), "second hook\n");
  EXPECT_EQ(prop("nexil.service", "ActiveState"), "inactive");
  EXPECT_EQ(prop("nexil.service", "Result"), "success");

  // A hook that fails without "-" fails the unit and ends the list.
  file("nexil.service",
       "[Service]\nExecStart=/bin/sleep 30\nExecStopPost=/bin/false\nExecStopPost=/bin/sh -c \"echo never\"\n");
  reload();
  ASSERT_EQ(ctl({"--user", "start", "nexil.service"}).status, 0);
  ASSERT_EQ(ctl({"--user", "stop", "nexil.service"}).status, 0);
  EXPECT_EQ(prop("nexil.service", "ActiveState"), "failed");
  EXPECT_EQ(prop("nexil.service", "Result"), "exit-code");
  // The journal keeps the text of the earlier run, so finding it unchanged proves that the hook
  // after /bin/false did not run.
  EXPECT_EQ(mgr_.journal("nexil.service"), "second hook\n");
}

TEST_F(UnitDirectory, CatAndStatusAnswerAsTheClientDoes) {
  file("nexil.service", "[Unit]\nDescription=The shell\n[Service]\nExecStart=/bin/sleep 30\n");
  file("nexil.service.d/override.conf", "[Service]\nKillMode=process\n");
  reload();
  const fs::path d = dir();
  auto r = ctl({"--user", "cat", "nexil.service"});
  EXPECT_EQ(r.status, 0) << r.err;
  // Each file is headed by "# " and its path, with a blank line between files and the drop-in
  // after the unit.
  EXPECT_EQ(r.out, "# " + (d / "nexil.service").string() +
                       "\n[Unit]\nDescription=The shell\n[Service]\nExecStart=/bin/sleep 30\n\n# " +
                       (d / "nexil.service.d/override.conf").string() + "\n[Service]\nKillMode=process\n");
  r = ctl({"--user", "cat", "ghost.service"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "No files found for ghost.service.\n");

  struct Case {
    const char* what;
    std::function<void()> arrange;
    const char* unit;
    int status;
    std::string head;  // the first two lines
    std::string err;
  };
  // The exit status carries the state: 3 for inactive, 0 for active, 4 for unknown. The order
  // matters, as the second case starts the unit and leaves it running for the checks after the
  // loop. The escaped bytes are the UTF-8 hollow and filled circles.
  const Case cases[] = {
      {"inactive", [] {}, "nexil.service", 3,
       "\xe2\x97\x8b nexil.service - The shell\n     Loaded: loaded (" + (d / "nexil.service").string() + "; static)\n", ""},
      {"active", [&] { ctl({"--user", "start", "nexil.service"}); }, "nexil.service", 0,
       "\xe2\x97\x8f nexil.service - The shell\n     Loaded: loaded (" + (d / "nexil.service").string() + "; static)\n", ""},
      {"unknown", [] {}, "ghost.service", 4, "", "Unit ghost.service could not be found.\n"},
  };
  for (const auto& c : cases) {
    c.arrange();
    r = ctl({"--user", "status", c.unit});
    EXPECT_EQ(r.status, c.status) << c.what;
    EXPECT_EQ(r.err, c.err) << c.what;
    auto lines = testkit::split_lines(r.out);
    // Later lines hold values that change from run to run, such as the pid, so only two are
    // compared. Shorter output is compared whole, so the unknown unit must print nothing at all.
    std::string head = lines.size() >= 2 ? lines[0] + "\n" + lines[1] + "\n" : r.out;
    EXPECT_EQ(head, c.head) << c.what;
  }
  long pid = std::atol(prop("nexil.service", "MainPID").c_str());
  r = ctl({"--user", "status", "nexil.service", "--no-pager", "-n", "20"});
  EXPECT_NE(r.out.find("     Active: active (running)\n   Main PID: " + std::to_string(pid) + " (sleep)\n"),
            std::string::npos)
      << r.out;
}

TEST_F(UnitDirectory, JournalctlPrintsWhatTheUnitWrote) {
  file("nexil.service", "[Service]\nExecStart=/bin/sh -c \"echo from the shell\"\n");
  reload();
  auto jctl = [&](const V& args) { return box_.run((box_.bin / "journalctl").string(), args); };
  auto r = jctl({"--user-unit", "nexil.service"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "-- No entries --\n");
  ASSERT_EQ(ctl({"--user", "start", "nexil.service"}).status, 0);
  // The command ends by itself with 0, so the unit goes to "inactive" and not "failed". Waiting
  // for that also makes sure its line has been written.
  ASSERT_TRUE(becomes("nexil.service", "inactive"));
  r = jctl({"--user-unit", "nexil.service", "-f"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "from the shell\n");
  r = jctl({"-u", "nexil.service"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "stand-in journalctl: only --user-unit UNIT is modelled\n");
  auto calls = mgr_.journalctlCalls();
  // The refused call is logged as well.
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[1].argv, (V{(box_.bin / "journalctl").string(), "--user-unit", "nexil.service", "-f"}));
  EXPECT_EQ(calls[1].env.at("HOME"), box_.home.string());
}

TEST_F(UnitDirectory, JournalctlNarrowsToOneInvocation) {
  mgr_.setEnvironment({{"PATH", "/usr/bin:/bin"}, {"HOME", box_.home.string()}});
  // Each run prints its own count, so the invocations' parts differ.
  file("nexil.service",
       "[Service]\nKillMode=process\nExecStart=/bin/sh -c \"echo run >> %h/runs; wc -l < %h/runs; exec sleep 30\"\n");
  // The unit's command adds a line to a file and prints the line count, so the first run prints 1
  // and the second 2. Its final exec turns the shell into the sleep, which keeps the same pid as
  // main process.
  reload();
  auto jctl = [&](const std::string& id) {
    auto r = box_.run((box_.bin / "journalctl").string(), {"--user", "-u", "nexil.service", "--no-pager", "-o", "cat",
                                                           "_SYSTEMD_INVOCATION_ID=" + id});
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
  };
  // Start returns once the process is launched, possibly before it has printed, so the journal is
  // polled for up to 5 s.
  auto printed = [&](const std::string& text) {
    for (int i = 0; i < 250 && mgr_.journal("nexil.service").find(text) == std::string::npos; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return mgr_.journal("nexil.service").find(text) != std::string::npos;
  };
  ASSERT_EQ(ctl({"--user", "start", "nexil.service"}).status, 0);
  std::string first = prop("nexil.service", "InvocationID");
  // Without this wait the restart could end the first run before it printed its count.
  ASSERT_TRUE(printed("1\n"));
  ASSERT_EQ(ctl({"--user", "restart", "nexil.service"}).status, 0);
  std::string second = prop("nexil.service", "InvocationID");
  // Waiting here fixes the order as well: the text appended next must follow the "2" of the same
  // invocation.
  ASSERT_TRUE(printed("2\n"));
  mgr_.appendJournal("nexil.service", "Configuration Loaded\n");

  EXPECT_EQ(jctl(first), "1\n");
  EXPECT_EQ(jctl(second), "2\nConfiguration Loaded\n");
  // A well-formed id that no run had: the filter must then match nothing, not fall back to the
  // whole journal.
  EXPECT_EQ(jctl("0123456789abcdef0123456789abcdef"), "-- No entries --\n");
  // Without the match, and with --user-unit, the whole journal as before.
  auto r = box_.run((box_.bin / "journalctl").string(), {"--user", "-u", "nexil.service"});
  EXPECT_EQ(r.out, "1\n2\nConfiguration Loaded\n");
  EXPECT_EQ(box_.run((box_.bin / "journalctl").string(), {"--user-unit", "nexil.service"}).out, r.out);
}

TEST_F(UnitDirectory, EnableAndDisableNowLinkTheInstallTargets) {
  file("ydotool.service", "[Service]\nExecStart=/bin/sleep 30\n[Install]\nWantedBy=default.target\n");
  const fs::path wants = dir() / "default.target.wants/ydotool.service";
  const std::string unit = (dir() / "ydotool.service").string();

  auto r = ctl({"--user", "enable", "--now", "ydotool.service"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "Created symlink " + wants.string() + " \xe2\x86\x92 " + unit + ".\n");
  // The link holds the unit's absolute path.
  EXPECT_EQ(fs::read_symlink(wants), unit);
  EXPECT_EQ(show("ydotool.service", "UnitFileState"), "enabled");
  EXPECT_EQ(show("ydotool.service", "ActiveState"), "active");
  long pid = std::atol(prop("ydotool.service", "MainPID").c_str());
  EXPECT_TRUE(alive(pid));
  // Once enabled, enabling again links nothing; the option may come last.
  r = ctl({"--user", "enable", "ydotool.service", "--now"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  // --now on a unit that already runs starts nothing new, so the pid is the same.
  EXPECT_EQ(std::atol(prop("ydotool.service", "MainPID").c_str()), pid);

  r = ctl({"--user", "disable", "--now", "ydotool.service"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "Removed \"" + wants.string() + "\".\n");
  EXPECT_FALSE(fs::is_symlink(wants));
  EXPECT_EQ(show("ydotool.service", "UnitFileState"), "disabled");
  EXPECT_EQ(show("ydotool.service", "ActiveState"), "inactive");
  EXPECT_FALSE(alive(pid));

  // A relative link another tool made goes too; without --now the unit
  // keeps running.
  link(fs::path("../ydotool.service"), "default.target.wants/ydotool.service");
  ASSERT_EQ(ctl({"--user", "start", "ydotool.service"}).status, 0);
  r = ctl({"--user", "disable", "ydotool.service"});
  EXPECT_EQ(r.err, "Removed \"" + wants.string() + "\".\n");
  EXPECT_EQ(show("ydotool.service", "ActiveState"), "active");

  struct Case {
    V args;
    int status;
    std::string err;
  } cases[] = {
      {{"--user", "enable", "ghost.service"}, 1, "Failed to enable unit: Unit file ghost.service does not exist.\n"},
      {{"--user", "disable", "--now", "ghost"}, 1, "Failed to disable unit: Unit file ghost.service does not exist.\n"},
  };
  for (const auto& c : cases) {
    r = ctl(c.args);
    EXPECT_EQ(r.status, c.status) << testing::PrintToString(c.args);
    EXPECT_EQ(r.err, c.err) << testing::PrintToString(c.args);
  }
  // With no [Install] section there is nowhere to link to. That is no error: the status is 0, a
  // notice goes to stderr and no link is made.
  file("static.service", "[Service]\nExecStart=/bin/sleep 30\n");
  r = ctl({"--user", "enable", "static.service"});
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(r.err.starts_with("The unit files have no installation config")) << r.err;
  EXPECT_FALSE(fs::exists(dir() / "default.target.wants/static.service"));
}

}  // namespace

TEST_F(StandIn, FailedUnitsPackageUnitsAndAMovingEnvironment) {
  // The listing below must contain this unit alone. Its fields are name, load, active and sub
  // state, then the description, for which the unit's name stands in as none was seeded.
  mgr_.unit("a.service", {{"ActiveState", "failed"}, {"SubState", "failed"}});
  mgr_.unit("b.socket", {{"ActiveState", "inactive"}});
  mgr_.unit("c.socket", {{"LoadState", "masked"}});
  EXPECT_EQ(ctl({"--user", "list-units", "--failed", "--plain", "--no-legend", "--no-pager"}).out,
            "a.service loaded failed failed a.service\n");
  // A package's socket, seeded without a file: enabled and listening.
  EXPECT_EQ(ctl({"--user", "enable", "--now", "b.socket"}).status, 0);
  EXPECT_EQ(prop("b.socket", "UnitFileState"), "enabled");
  EXPECT_EQ(prop("b.socket", "SubState"), "listening");
  EXPECT_EQ(ctl({"--user", "is-active", "--quiet", "b.socket"}).status, 0);
  EXPECT_EQ(ctl({"--user", "enable", "c.socket"}).err, "Failed to enable unit: Unit file c.socket is masked.\n");

  mgr_.setEnvironment({{"A", "1"}});
  // One more read still gets the old environment and the change follows it, so three reads print
  // A=1, A=2, A=2.
  mgr_.environmentAfter(1, {{"A", "2"}});
  for (const char* want : {"A=1\n", "A=2\n", "A=2\n"}) EXPECT_EQ(ctl({"--user", "show-environment"}).out, want);
}

TEST_F(StandIn, TheSystemManagerAnswersOnceSeededAndEnablesOnlyAsRoot) {
  EXPECT_EQ(ctl({"show", "-p", "LoadState", "x.service"}).status, 1) << "not seeded";
  mgr_.systemUnit("bluetooth.service", {{"LoadState", "loaded"}, {"ActiveState", "inactive"}});
  EXPECT_EQ(ctl({"show", "-p", "LoadState,ActiveState", "--value", "bluetooth.service"}).out, "loaded\ninactive\n");
  // Root would be allowed to enable the unit, so the refusal can be checked only when the tests
  // run as another user.
  if (geteuid() != 0) {
    auto r = ctl({"enable", "--now", "bluetooth.service"});
    EXPECT_EQ(r.err, "Failed to enable unit: Access denied\n");
    EXPECT_EQ(mgr_.systemProperty("bluetooth.service", "ActiveState"), "inactive");
  }
  EXPECT_EQ(ctl({"enable", "--now", "bluetooth.service"}, {.env = {{"TESTKIT_ELEVATED", "1"}}}).status, 0);
  EXPECT_EQ(ctl({"is-active", "--quiet", "bluetooth.service"}).status, 0);
  // The two managers keep separate units: the one just started in the system manager leaves no
  // trace under the same name here.
  EXPECT_EQ(mgr_.property("bluetooth.service", "ActiveState"), "") << "the user's manager is another";
}
