// `nexil __session-handoff [MODE]` as the compositor runs it at login: each
// supervisor's road, with the stand-in user manager, real runit and pgrep,
// and fakes for the programs the handoff publishes through or becomes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

#include "base/hooks.h"
#include "tests/fakes/systemctl_manager.h"
#include "tests/testkit/testkit.h"
#include "tests/testkit/unix_socket.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testkit::Result;
using V = std::vector<std::string>;

// In the order the update must receive them.
const V kPublished = {"PATH", "WAYLAND_DISPLAY", "DISPLAY", "XDG_RUNTIME_DIR", "DBUS_SESSION_BUS_ADDRESS",
                      "XDG_CURRENT_DESKTOP", "NIRI_SOCKET", "UMBRIEL_SOCKET", "HYPRLAND_INSTANCE_SIGNATURE",
                      "KELBO_SOCKET", "XDG_MENU_PREFIX"};

// A child of the test, started with exactly the given environment and
// ended by its pid when the test is done with it.
struct Child {
  // -1 stands for no child. end() returns at once for it, so ending a child by hand and letting
  // the destructor run afterwards does no harm.
  pid_t pid = -1;
  ~Child() { end(); }
  // The child sees only `env`, nothing of the test's own environment. The char pointers are taken
  // once both string vectors are complete, since a later push_back could move the strings and
  // leave them dangling, and all of it is built before the fork so that the child has little left
  // to do but system calls.
  void start(const fs::path& program, const V& args, const std::map<std::string, std::string>& env) {
    V argv = {program.string()};
    argv.insert(argv.end(), args.begin(), args.end());
    V envText;
    for (const auto& [k, v] : env) envText.push_back(k + "=" + v);
    std::vector<char*> cargv, cenv;
    for (auto& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    for (auto& e : envText) cenv.push_back(e.data());
    cenv.push_back(nullptr);
    pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      int null = open("/dev/null", O_RDWR);
      dup2(null, 0), dup2(null, 1), dup2(null, 2);
      // The child leads a session and process group of its own whose number is its pid; the
      // kill(-pid) in end() relies on that.
      setsid();
      execve(cargv[0], cargv.data(), cenv.data());
      // Reached when execve fails. _exit skips the test program's exit handlers and leaves its
      // copied stdio buffers unflushed.
      _exit(127);
    }
  }
  // Whether it ended within `limit`; reaped when it did.
  bool ended(std::chrono::milliseconds limit) {
    // Needs a started child: with pid at -1, waitpid would ask after any child of the test. A
    // limit of zero gives false without looking.
    auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      if (waitpid(pid, nullptr, WNOHANG) == pid) {
        // Once reaped, the number may be given to another process, so it is forgotten before end()
        // could signal it.
        pid = -1;
        return true;
      }
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }
  // Asks with SIGTERM and allows three seconds before killing. The wait after SIGKILL may block
  // because that signal cannot be caught or ignored.
  void end() {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    if (!ended(3s)) {
      // Reaches descendants still in the child's group. The group does not exist until the child
      // has called setsid, hence the second kill by plain pid.
      kill(-pid, SIGKILL);
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    pid = -1;
  }
};

// /proc files report no size: read to the end. read_file gives "" for a
// process that ends meanwhile, where an istreambuf_iterator throws ESRCH.
std::string procText(pid_t pid, const std::string& name) {
  return testkit::read_file("/proc/" + std::to_string(pid) + "/" + name);
}

// Waits until the process runs under the name `comm`, its arguments in
// place (exec names the process before it sets them up).
bool becomes(pid_t pid, const std::string& comm) {
  // 500 looks 10 ms apart, about five seconds. The kernel keeps at most 15 characters of a process
  // name, so a longer `comm` would never match.
  for (int i = 0; i < 500; ++i) {
    if (procText(pid, "comm") == comm + "\n" && !procText(pid, "cmdline").empty()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

// runsvdir looks at its signals only every few seconds, and on SIGTERM
// leaves its runsv children running: they are ended first, each taking
// its service down, then runsvdir itself.
void endRunsvdir(Child& c) {
  if (c.pid <= 0) return;
  // The main thread's id equals the pid, and its children file lists their pids separated by
  // blanks. If the process has gone, the text is empty and the loop below does nothing.
  std::string tid = std::to_string(c.pid);
  std::istringstream children(procText(c.pid, "task/" + tid + "/children"));
  for (int child; children >> child;) kill(child, SIGTERM);
  kill(c.pid, SIGKILL);
  // The killed process keeps its pid until it is reaped, so the SIGTERM sent here is harmless;
  // end() reaps it and clears the pid for the destructor.
  c.end();
}

class Handoff : public testing::Test {
 protected:
  // WAYLAND_DISPLAY only names a socket here. Tests that take turnstile's road past the
  // environment check open a listener of that name themselves.
  void SetUp() override {
    services_ = box_.config / "service";
    update_ = box_.fake("turnstile-update-runit-env");
    box_.env["NEXIL_TEST_SYSTEM_ROOT"] = (box_.root / "sys-root").string();
    box_.env["WAYLAND_DISPLAY"] = "wayland-1";
    box_.env["DBUS_SESSION_BUS_ADDRESS"] = "unix:path=" + (box_.runtime / "bus").string();
    box_.env["XDG_CURRENT_DESKTOP"] = "niri";
  }

  // An empty `mode` leaves the choice of supervisor to the program. In `env`, nullopt takes a
  // variable away for this run, while "" keeps it set but empty.
  Result handoff(const V& mode, const std::map<std::string, std::optional<std::string>>& env = {}) {
    V args = {"__session-handoff"};
    args.insert(args.end(), mode.begin(), mode.end());
    return box_.run("nexil", args, {.env = env});
  }

  fs::path agent(const std::string& at = "/usr/libexec/polkit-gnome-authentication-agent-1") {
    // relative_path drops the leading slash; without that, joining an absolute path would discard
    // everything to its left. "/usr/lib/x" becomes sys-root/usr/lib/x below the sandbox root.
    return box_.root / "sys-root" / fs::path(at).relative_path();
  }

  // Must stay above update_, which is built with its address: members are constructed in the order
  // they are declared.
  testkit::Sandbox box_;
  fs::path services_;
  testkit::FakeProgram update_{&box_, "turnstile-update-runit-env"};
};

TEST_F(Handoff, AnsweringManagerRunsNothing) {
  fakesystemctl::Manager mgr(box_);
  box_.fake("pgrep");
  box_.fake("kbuildsycoca6");
  Result r = handoff({});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out + r.err, "");
  ASSERT_EQ(mgr.calls().size(), 1u);
  EXPECT_EQ(mgr.calls()[0].argv, (V{"systemctl", "--user", "show-environment"}));
  EXPECT_TRUE(box_.fake("pgrep").calls().empty());
  EXPECT_TRUE(update_.calls().empty());
}

// A manager that is there but fails ends the handoff with status 1; it must not fall through to
// the pgrep choice.
TEST_F(Handoff, ManagerSocketWithoutAnswerIsUnavailable) {
  fakesystemctl::Manager mgr(box_);
  mgr.script("show-environment", {.exit_code = 1, .err = "Failed to connect to bus\n"});
  box_.fake("pgrep");
  Result r = handoff({});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "nexil session: user manager unavailable\n");
  EXPECT_TRUE(box_.fake("pgrep").calls().empty());
}

TEST_F(Handoff, UnknownModeIsQuoted) {
  // "Systemd" shows that modes are matched by case. The last one shows that a tab and quotes come
  // out escaped, so the message stays on one line.
  for (const auto& [mode, shown] : std::vector<std::pair<std::string, std::string>>{
           {"launchd", "\"launchd\""},
           {"Systemd", "\"Systemd\""},
           {"run\tit \"x\"", "\"run\\tit \\\"x\\\"\""},
       }) {
    Result r = handoff({mode});
    EXPECT_EQ(r.status, 1) << mode;
    EXPECT_EQ(r.err, "nexil session: unknown session supervisor " + shown + "\n");
  }
  EXPECT_TRUE(update_.calls().empty());
}

TEST_F(Handoff, SystemdImportsThenNeedsKbuildsycoca) {
  fakesystemctl::Manager mgr(box_);
  Result r = handoff({"systemd"}, {{"XDG_MENU_PREFIX", "plasma-"}});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "nexil session: exec: \"kbuildsycoca6\": executable file not found in $PATH\n");
  // The import comes before the search for kbuildsycoca6, so it has taken effect even though the
  // run failed.
  ASSERT_EQ(mgr.calls().size(), 1u);
  EXPECT_EQ(mgr.calls()[0].argv, (V{"systemctl", "--user", "import-environment", "XDG_MENU_PREFIX"}));
  EXPECT_EQ(mgr.environment()["XDG_MENU_PREFIX"], "plasma-");

  // Installed, it takes the process over: its status is the command's.
  auto sycoca = box_.fake("kbuildsycoca6").answer({.exit_code = 7});
  r = handoff({"systemd"}, {{"XDG_MENU_PREFIX", "plasma-"}, {"MARK", "kept"}});
  EXPECT_EQ(r.status, 7) << r.err;
  ASSERT_EQ(sycoca.calls().size(), 1u);
  EXPECT_EQ(sycoca.calls()[0].argv, (V{sycoca.path().string()}));
  EXPECT_EQ(sycoca.calls()[0].env.at("MARK"), "kept");

  // A failed import stops the road there.
  mgr.script("import-environment", {.exit_code = 1});
  r = handoff({"systemd"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "nexil session: exit status 1\n");
  // Still the one call from the run before: the command was not reached.
  EXPECT_EQ(sycoca.calls().size(), 1u);
}

TEST_F(Handoff, TurnstileNeedsTheWholeCompositorEnvironment) {
  testkit::UnixListener wayland(box_.runtime / "wayland-1");
  for (const char* name : {"DBUS_SESSION_BUS_ADDRESS", "WAYLAND_DISPLAY"}) {
    // Unset and empty count alike as missing, which makes four runs with the two names.
    for (const std::optional<std::string>& value : {std::optional<std::string>(), std::optional<std::string>("")}) {
      Result r = handoff({"turnstile"}, {{name, value}});
      EXPECT_EQ(r.status, 1) << name;
      EXPECT_EQ(r.err, "nexil session: incomplete compositor environment\n") << name;
    }
  }
  // A bare name is looked up in the runtime directory, an absolute path is taken as it stands. The
  // second case exists but is a plain file, so existence alone does not pass.
  Result r = handoff({"turnstile"}, {{"WAYLAND_DISPLAY", "wayland-9"}});
  EXPECT_EQ(r.err, "nexil session: Wayland socket unavailable: " + (box_.runtime / "wayland-9").string() + "\n");
  testkit::write_file(box_.root / "not-a-socket", "");
  r = handoff({"turnstile"}, {{"WAYLAND_DISPLAY", (box_.root / "not-a-socket").string()}});
  EXPECT_EQ(r.err, "nexil session: Wayland socket unavailable: " + (box_.root / "not-a-socket").string() + "\n");
  EXPECT_TRUE(update_.calls().empty());
}

TEST_F(Handoff, TurnstilePublishesAbsentVariablesEmpty) {
  testkit::UnixListener wayland(box_.runtime / "wayland-1");
  box_.env["DISPLAY"] = ":0";
  Result r = handoff({"turnstile"}, {{"NIRI_SOCKET", std::nullopt}, {"KELBO_SOCKET", std::nullopt}});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out + r.err, "");
  ASSERT_EQ(update_.calls().size(), 1u);
  // A copy, so the checks below stay with this first run.
  const testkit::Call call = update_.calls()[0];
  V argv = {"turnstile-update-runit-env"};
  // The arguments carry names only; the values travel in the environment of the call.
  argv.insert(argv.end(), kPublished.begin(), kPublished.end());
  EXPECT_EQ(call.argv, argv);
  for (const char* name : {"NIRI_SOCKET", "KELBO_SOCKET", "UMBRIEL_SOCKET", "HYPRLAND_INSTANCE_SIGNATURE",
                           "XDG_MENU_PREFIX"}) {
    ASSERT_TRUE(call.env.contains(name)) << name;
    EXPECT_EQ(call.env.at(name), "") << name;
  }
  EXPECT_EQ(call.env.at("DISPLAY"), ":0");
  // The handoff puts the home's .local/bin in front of the PATH it was given.
  EXPECT_EQ(call.env.at("PATH"), (box_.home / ".local/bin").string() + ":" + box_.env["PATH"]);

  // A failed update names its cause and what it printed.
  update_.answer({.exit_code = 3, .out = "  cannot write\n", .err = "env dir missing\n"});
  r = handoff({"turnstile"});
  EXPECT_EQ(r.status, 1);
  // Standard output comes first, then standard error, with the blanks around the whole trimmed: "
  // cannot write\n" and "env dir missing\n" give two lines and one final newline.
  EXPECT_EQ(r.err, "nexil session: publish session environment: exit status 3: cannot write\nenv dir missing\n");
}

TEST_F(Handoff, TurnstileLeavesADownShellThenBecomesThePolkitAgent) {
  testkit::UnixListener wayland(box_.runtime / "wayland-1");
  testkit::write_file(services_ / "nexil/run", "#!/bin/sh\nexec sleep 60\n", fs::perms(0755));
  testkit::write_file(services_ / "nexil/down", "");
  auto sv = box_.fake("sv");
  // Only the first agent that can run is taken.
  testkit::write_file(agent(), "not runnable");
  auto second = box_.fake_at(agent("/usr/lib/polkit-gnome/polkit-gnome-authentication-agent-1"));
  second.answer({.exit_code = 5});
  Result r = handoff({"turnstile"});
  // Only the second agent exits with 5, so this status shows the handoff became it.
  EXPECT_EQ(r.status, 5) << r.err;
  EXPECT_TRUE(sv.calls().empty());
  EXPECT_EQ(update_.calls().size(), 1u);
  ASSERT_EQ(second.calls().size(), 1u);
  EXPECT_EQ(second.calls()[0].argv, (V{second.path().string()}));
  EXPECT_EQ(second.calls()[0].env.at("NIRI_SOCKET"), "");

  fs::remove(agent());
  auto first = box_.fake_at(agent());
  first.answer({.exit_code = 6});
  r = handoff({"turnstile"});
  EXPECT_EQ(r.status, 6) << r.err;
  EXPECT_EQ(first.calls().size(), 1u);
  // The count has not moved: with both runnable, the libexec path wins.
  EXPECT_EQ(second.calls().size(), 1u);
}

TEST_F(Handoff, TurnstileRestartsTheRunningShell) {
  testkit::UnixListener wayland(box_.runtime / "wayland-1");
  fs::path dir = services_ / "nexil";
  testkit::write_file(dir / "run", "#!/bin/sh\nexec sleep 60\n", fs::perms(0755));
  Child runsv;
  runsv.start("/usr/bin/runsv", {dir.string()}, {{"PATH", "/usr/bin:/bin"}});
  // Reads the number after "(pid ", five characters long: "(pid 4321) 2s" gives 4321, as atoi
  // stops at the bracket. 0 means no running process was reported.
  auto pidOf = [&] {
    Result s = box_.run("/usr/bin/sv", {"status", dir.string()});
    auto at = s.out.find("(pid ");
    return at == std::string::npos ? 0 : std::atoi(s.out.c_str() + at + 5);
  };
  int before = 0;
  for (int i = 0; i < 300 && before == 0; ++i) {
    std::this_thread::sleep_for(10ms);
    before = pidOf();
  }
  ASSERT_GT(before, 0);
  Result r = handoff({"turnstile"});
  EXPECT_EQ(r.status, 0) << r.err;
  // Read once, without polling: the new process must already be up when the handoff returns.
  int after = pidOf();
  EXPECT_GT(after, 0);
  EXPECT_NE(after, before);
}

TEST_F(Handoff, RunsvdirBecomesRunsvdir) {
  Result r = handoff({"runsvdir"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "nexil session: user service directory missing: " + services_.string() + "\n");

  testkit::write_file(services_ / "hello/run", "#!/bin/sh\nexec sleep 60\n", fs::perms(0755));
  Child c;
  // Started as a Child because a successful run turns into runsvdir and does not return.
  c.start(testkit::bin_dir() / "nexil", {"__session-handoff", "runsvdir"}, box_.env);
  ASSERT_TRUE(becomes(c.pid, "runsvdir"));
  std::string cmdline = procText(c.pid, "cmdline");
  V argv = testkit::split_nul(cmdline);
  ASSERT_EQ(argv.size(), 2u);
  EXPECT_EQ(fs::path(argv[0]).filename(), "runsvdir");
  EXPECT_EQ(argv[1], services_.string());
  // It really supervises: the service's supervisor comes up beneath it.
  bool supervised = false;
  for (int i = 0; i < 300 && !supervised; ++i) {
    supervised = fs::exists(services_ / "hello/supervise/stat");
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(supervised);
  endRunsvdir(c);
}

// Real pgrep decides between turnstile and runsvdir. In one test, so that
// no other test's turnstiled is about while the first half looks.
TEST_F(Handoff, AutomaticChoiceAsksPgrep) {
  testkit::UnixListener wayland(box_.runtime / "wayland-1");
  // An empty folder is enough here; it only has to exist, or the handoff stops with the missing
  // directory message.
  fs::create_directories(services_);
  Child plain;
  plain.start(testkit::bin_dir() / "nexil", {"__session-handoff"}, box_.env);
  ASSERT_TRUE(becomes(plain.pid, "runsvdir"));
  endRunsvdir(plain);
  EXPECT_TRUE(update_.calls().empty());

  Child turnstiled;
  auto fake = box_.fake("turnstiled").answer({.hang = true, .read_stdin = false});
  turnstiled.start(fake.path(), {}, box_.env);
  // Until its exec the child still bears the test program's name, and pgrep could miss it.
  ASSERT_TRUE(becomes(turnstiled.pid, "turnstiled"));
  Result r = handoff({});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(update_.calls().size(), 1u);
}

}  // namespace
