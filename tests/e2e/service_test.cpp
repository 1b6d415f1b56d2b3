// `nexil service` administers the shell's user service: nexil.service on the
// stand-in manager when one answers, the real runit service otherwise. The
// sub-commands that show state hand the terminal to systemctl or journalctl
// and exit with their code; the rest report one line each.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <thread>

#include "base/hooks.h"
#include "nexil/session/runit.h"
#include "tests/fakes/fake_runtime.h"
#include "tests/fakes/shell_env.h"
#include "tests/fakes/systemctl_manager.h"
#include "tests/testkit/testkit.h"
#include "tests/testkit/unix_socket.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testkit::Result;
using V = std::vector<std::string>;

// Polls `done` about every 20ms until it holds or the limit passes. The extra call after the loop
// catches a condition that came true during the last sleep. `done` may run many times, but never
// again once it has returned true, which the waitpid caller in TearDown relies on.
template <typename F>
bool within(std::chrono::milliseconds limit, F done) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return done();
}

// The arguments of each call of the stand-in, without the program.
std::vector<V> argvs(const std::vector<testkit::Call>& calls) {
  std::vector<V> out;
  // An empty argv gives an empty entry instead of an iterator past the end, so the result keeps
  // one entry per recorded call.
  for (const auto& c : calls) out.emplace_back(c.argv.begin() + (c.argv.empty() ? 0 : 1), c.argv.end());
  return out;
}

// Matches the whole argument list of some call, not a prefix of it, and lets other calls stand
// beside it. Tests that must rule out further calls compare `argvs` with the full list instead.
bool called(const std::vector<testkit::Call>& calls, const V& args) {
  auto all = argvs(calls);
  return std::find(all.begin(), all.end(), args) != all.end();
}

// Every file and link under `root` (directories left out), relative.
std::vector<std::string> filesUnder(const fs::path& root) {
  std::vector<std::string> out;
  // A root that was never created gives the same empty list as an empty one, so a test can ask for
  // "nothing written" without caring which it was.
  if (!fs::exists(fs::symlink_status(root))) return out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    // is_directory follows links, so a link to a directory would be dropped as a directory if
    // is_symlink were not asked first. The iterator itself does not descend into such links.
    if (it->is_symlink() || !it->is_directory()) out.push_back(fs::relative(it->path(), root));
  }
  // Directory iteration has no defined order; sorting lets callers compare with a fixed list.
  std::sort(out.begin(), out.end());
  return out;
}

// A status line with its counters (pids, seconds) blanked.
std::string withoutNumbers(std::string s) {
  // The lambda takes unsigned char because isdigit is undefined for negative values, which a plain
  // char above 0x7f can be. Each digit becomes one '#', so "(pid 4312)" turns into "(pid ####)".
  std::replace_if(s.begin(), s.end(), [](unsigned char c) { return std::isdigit(c); }, '#');
  return s;
}

class ServiceCommand : public testing::Test {
 protected:
  void SetUp() override {
    // Skipping here also skips the test body, but TearDown still runs; it then finds both lists
    // empty and does nothing.
    if (!base::kTestHooks) GTEST_SKIP() << "built without NEXIL_TEST_HOOKS";
    fakeqs::noSystemRuntimes(box_);
    fakeqs::niriSession(box_);
    payload_ = box_.config / "quickshell/nexil";
    testkit::write_file(payload_ / "shell.qml", "");
    box_.env["NEXIL_QS_BIN"] = fakeqs::program().string();
    box_.env["NEXIL_CLI_DELEGATED"] = "1";
    // A pkg-config that fails keeps the host's real one from answering, so results do not depend
    // on what is installed there.
    box_.fake("pkg-config").answer({.exit_code = 1});
  }
  void TearDown() override {
    // What the supervisor still runs must not outlive the test holding its
    // output open.
    for (const auto& dir : services_) {
      std::string pid;
      if (fs::exists(dir / "supervise/pid")) pid = testkit::read_file(dir / "supervise/pid");
      // An empty file or a pid of 0 has to be passed over: kill() with pid 0 would signal the test
      // program's own process group.
      if (!pid.empty() && std::stol(pid) > 0) ::kill(static_cast<pid_t>(std::stol(pid)), SIGKILL);
    }
    for (pid_t pid : children_) {
      ::kill(pid, SIGTERM);
      // SIGTERM lets runsv take its service down and leave by itself. With WNOHANG, waitpid gives
      // 0 while the child runs and its pid once it is reaped, which ends the polling. SIGKILL is
      // therefore sent only to a child not yet reaped, and the blocking wait after it cannot hang
      // on an ignored signal.
      if (!within(3s, [&] { return waitpid(pid, nullptr, WNOHANG) == pid; })) {
        ::kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
      }
    }
  }

  Result nexil(const V& args, const testkit::RunOptions& opts = {}) { return box_.run("nexil", args, opts); }

  // The runit service under real runsv with the sandbox's environment,
  // kept down. Its run file is this program's own for `launcher` (as setup
  // writes it), else one that only waits.
  fs::path runitService(const fs::path& launcher = {}) {
    fs::path dir = box_.config / "service/nexil";
    std::string run = launcher.empty() ? "#!/bin/sh\nexec sleep 60\n"
                                       : nexil::session::Runit(dir.string(), launcher.string()).script(false);
    testkit::write_file(dir / "run", run, fs::perms(0755));
    // runsv starts a service as soon as it supervises it unless a `down` file is present, so this
    // must be written before the fork. Tests then begin with the supervisor up and the service
    // down.
    testkit::write_file(dir / "down", "");
    std::vector<std::string> envText;
    for (const auto& [k, v] : box_.env) envText.push_back(k + "=" + v);
    std::vector<char*> envp;
    // execle gets pointers into the strings of envText, so that vector must be complete before
    // this loop and stay unchanged until the exec. Building it all before the fork leaves the
    // child with nothing to do but exec.
    for (auto& e : envText) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string where = dir.string();
    pid_t pid = fork();
    if (pid == 0) {
      execle("/usr/bin/runsv", "runsv", where.c_str(), static_cast<char*>(nullptr), envp.data());
      // Reached only when runsv could not be executed. _exit keeps the child from running the test
      // program's exit handlers or flushing its copied output buffers; the parent notices through
      // the status check below, which then never succeeds.
      _exit(127);
    }
    // Recorded before the wait below, so TearDown cleans up even when the service never answers.
    children_.push_back(pid);
    services_.push_back(dir);
    // runsv needs a moment to set up its control files, so status is retried until it exits 0.
    // EXPECT rather than ASSERT, since an ASSERT cannot be used in a function that returns a
    // value.
    EXPECT_TRUE(within(5s, [&] { return nexil({"service", "status"}).status == 0; })) << "runsv never answered";
    return dir;
  }

  testkit::Sandbox box_;
  fs::path payload_;
  std::vector<pid_t> children_;
  std::vector<fs::path> services_;
};

TEST_F(ServiceCommand, WordsAndArgumentsItRefuses) {
  // Refused before any supervisor is asked, so alike under both.
  struct Case {
    V args;
    std::string err;
  };
  const std::string usage = "Usage: nexil service install|enable|disable|start|stop|restart|status|logs|uninstall\n";
  // An empty string still counts as an argument, and `remove` is named in the message as it was
  // typed. Words are matched with their case, and an option in the place of the word gets the
  // usage text.
  const std::vector<Case> cases = {
      {{"service", "start", "now"}, "nexil service: start does not accept arguments\n"},
      {{"service", "remove", "--force"}, "nexil service: remove does not accept arguments\n"},
      {{"service", "install", ""}, "nexil service: install does not accept arguments\n"},
      {{"service", "kill"}, usage},
      {{"service", "Status"}, usage},
      {{"service", "--full"}, usage},
  };
  for (bool managed : {false, true}) {
    // Lives for one pass of the loop, so the first pass runs with no manager at all and the second
    // with one.
    std::optional<fakesystemctl::Manager> mgr;
    if (managed) mgr.emplace(box_);
    for (const auto& c : cases) {
      Result r = nexil(c.args);
      EXPECT_EQ(r.status, 2) << testing::PrintToString(c.args);
      EXPECT_EQ(r.out, "") << testing::PrintToString(c.args);
      EXPECT_EQ(r.err, c.err) << testing::PrintToString(c.args);
    }
    if (mgr) {
      // The empty call list is what shows that the refusal came before the supervisor was asked;
      // the messages alone would not.
      EXPECT_TRUE(mgr->calls().empty()) << testing::PrintToString(argvs(mgr->calls()));
    }
  }
}

TEST_F(ServiceCommand, UnderTheManagerStatusAndLogsAreSystemctlsAndJournalctls) {
  fakesystemctl::Manager mgr(box_);
  mgr.unit("nexil.service", {{"LoadState", "loaded"}, {"ActiveState", "inactive"}, {"MainPID", "0"}});

  // No word is status; both exit with systemctl's code (3: not active).
  Result bare = nexil({"service"});
  Result status = nexil({"service", "status"});
  EXPECT_EQ(status.status, 3) << status.err;
  EXPECT_EQ(bare.status, status.status);
  EXPECT_EQ(bare.out, status.out);
  EXPECT_NE(status.out, "");
  EXPECT_TRUE(called(mgr.calls(), {"--user", "status", "nexil.service"})) << testing::PrintToString(argvs(mgr.calls()));

  // Arguments after `status` are passed on behind the unit name, in the order given.
  Result extra = nexil({"service", "status", "--no-pager", "-n", "5"});
  EXPECT_EQ(extra.status, 3) << extra.err;
  EXPECT_TRUE(called(mgr.calls(), {"--user", "status", "nexil.service", "--no-pager", "-n", "5"}));

  // A unit the manager does not know: systemctl's 4.
  mgr.unit("nexil.service", {{"LoadState", "not-found"}});
  EXPECT_EQ(nexil({"service", "status"}).status, 4);

  // logs goes to journalctl with every argument after it.
  mgr.setJournal("nexil.service", "shell started\nshell stopped\n");
  // Following a journal may never end, so the timeout turns a hang into a failed check.
  Result logs = nexil({"service", "logs", "-f"}, {.timeout = 10s});
  EXPECT_FALSE(logs.timed_out);
  EXPECT_EQ(logs.status, 0) << logs.err;
  EXPECT_EQ(logs.out, "shell started\nshell stopped\n");
  // Compares the complete list, so this also checks that journalctl ran exactly once.
  EXPECT_EQ(argvs(mgr.journalctlCalls()), (std::vector<V>{{"--user-unit", "nexil.service", "-f"}}));
}

TEST_F(ServiceCommand, UnderRunitStatusIsRunitsOwnAndFollowingIsRefused) {
  fs::path dir = runitService();
  Result bare = nexil({"service"});
  Result status = nexil({"service", "status"});
  EXPECT_EQ(status.status, 0) << status.err;
  EXPECT_TRUE(status.out.starts_with("down: " + dir.string() + ": ")) << status.out;
  EXPECT_EQ(bare.status, 0) << bare.err;
  // The two calls are separate runs of the status command, so their elapsed seconds may differ;
  // only the text around the numbers has to agree.
  EXPECT_EQ(withoutNumbers(bare.out), withoutNumbers(status.out));

  for (const V& args : {V{"service", "logs", "-f"}, V{"service", "status", "-f"}}) {
    Result r = nexil(args);
    EXPECT_EQ(r.status, 1) << testing::PrintToString(args);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "nexil service: unsupported runit service arguments: [-f]\n");
  }
  // The refused arguments are shown joined by spaces inside the brackets, so {"-n", "5"} reads as
  // [-n 5].
  Result two = nexil({"service", "logs", "-n", "5"});
  EXPECT_EQ(two.err, "nexil service: unsupported runit service arguments: [-n 5]\n");
}

TEST_F(ServiceCommand, FullLogRefusesWhatItCannotTieToTheService) {
  struct Case {
    const char* name;
    fakesystemctl::Properties props;
    bool otherShell;
    std::string err;
  };
  // In the first three cases the unit's state or pid does not tell which process is the service,
  // and that alone is enough to refuse. In the last two the unit is plainly at rest, and it is the
  // other running shell that makes the command refuse.
  const std::vector<Case> cases = {
      {"between two runs", {{"ActiveState", "activating"}, {"MainPID", "0"}}, false,
       "cannot establish nexil.service instance identity"},
      {"stopping", {{"ActiveState", "deactivating"}, {"MainPID", "0"}}, false,
       "cannot establish nexil.service instance identity"},
      {"no pid to read", {{"ActiveState", "active"}, {"MainPID", "[not set]"}}, false,
       "cannot establish nexil.service instance identity"},
      {"stopped while another shell runs", {{"ActiveState", "inactive"}, {"MainPID", "0"}}, true,
       "another shell is running; use nexil service logs for supervisor status"},
      {"failed while another shell runs", {{"ActiveState", "failed"}, {"MainPID", "0"}}, true,
       "another shell is running; use nexil service logs for supervisor status"},
  };
  fakesystemctl::Manager mgr(box_);
  for (const auto& c : cases) {
    fakesystemctl::Properties props = c.props;
    props.emplace_back("LoadState", "loaded");
    mgr.unit("nexil.service", props);
    // Scoped to one pass, so a shell started for one case is gone before the next case begins.
    std::optional<fakeqs::Runtime> other;
    if (c.otherShell) other.emplace(box_, payload_);
    Result r = nexil({"service", "logs", "--full"});
    EXPECT_EQ(r.status, 1) << c.name;
    EXPECT_EQ(r.out, "") << c.name;
    EXPECT_EQ(r.err, "nexil service: " + c.err + "\n") << c.name;
  }
}

TEST_F(ServiceCommand, FullLogUnderRunitRefusesBesideAnotherShell) {
  // The service is supervised but kept down, so the shell started next cannot be the service's
  // own.
  runitService();
  fakeqs::Runtime other(box_, payload_);
  Result r = nexil({"service", "logs", "--full"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "nexil service: another shell is running; use nexil service logs for supervisor status\n");
}

TEST_F(ServiceCommand, AStoppedServicesFullLogIsTheRuntimesLastLogByPath) {
  // The runtime's answer and exit code are the command's.
  auto runtime = box_.fake("qs-log").answer({.exit_code = 7, .out = "last run\n"});
  box_.env["NEXIL_QS_BIN"] = runtime.path().string();
  fakesystemctl::Manager mgr(box_);
  mgr.unit("nexil.service", {{"LoadState", "loaded"}, {"ActiveState", "failed"}, {"MainPID", "0"}});
  Result r = nexil({"service", "logs", "--full", "--newest"});
  EXPECT_EQ(r.status, 7) << r.err;
  EXPECT_EQ(r.out, "last run\n");
  auto calls = runtime.calls();
  ASSERT_EQ(calls.size(), 1u);
  const V& argv = calls[0].argv;
  // argv[0] is left out of the comparison. `--full` is used up by the command, while `--newest` is
  // handed on after the fixed arguments; the payload path arrives with its links resolved.
  EXPECT_EQ(V(argv.begin() + 1, argv.end()),
            (V{"log", "--path", fs::canonical(payload_).string(), "--rules", "*=true", "--newest"}));
}

// The administration from install to uninstall, in both layouts the unit
// takes for a user's own install: what stays at the end is only what the
// user put there.
TEST_F(ServiceCommand, FromInstallToUninstallLeavesOnlyTheUsersFiles) {
  fs::path templ = testkit::fixture("shell/assets/systemd/nexil.service");
  ASSERT_TRUE(fs::is_regular_file(templ));
  // The bare payload from SetUp gives way to the whole shell fixture, because installing needs the
  // unit template inside it. shell.qml is then emptied again.
  fs::remove_all(payload_);
  fs::copy(testkit::fixture("shell"), payload_, fs::copy_options::recursive);
  testkit::write_file(payload_ / "shell.qml", "");
  testkit::install_as(box_, "nexil", fs::relative(box_.home / ".local/bin/nexil", box_.root).string());
  // The launcher waits for the compositor's socket before it becomes the shell, so without a
  // listener here `start` could not reach the active state.
  testkit::UnixListener display(box_.runtime / "wayland-1");
  fs::path units = box_.config / "systemd/user";
  fs::path personal = units / "nexil.service.d/local.conf";

  // Both modes share one sandbox: the second pass starts from what the first uninstall left, which
  // the checks at the end of the loop hold to the one personal drop-in.
  for (const char* mode : {"repo-link", "repo-copy"}) {
    SCOPED_TRACE(mode);
    testkit::write_file(payload_ / "version.json", std::string("{\"installMode\": \"") + mode + "\"}\n");
    fakesystemctl::Manager mgr(box_);
    mgr.setEnvironment(box_.env);
    // The compositor's unit comes from a package, outside the user's directory.
    fs::path niri = box_.root / "usr/lib/systemd/user/niri.service";
    testkit::write_file(niri, "[Unit]\nDescription=A scrollable-tiling Wayland compositor\n");
    mgr.unit("niri.service", {{"LoadState", "loaded"}, {"ActiveState", "active"}, {"FragmentPath", niri.string()}});
    testkit::write_file(personal, "[Service]\nEnvironment=MARK=mine\n");

    Result install = nexil({"service", "install"});
    ASSERT_EQ(install.status, 0) << install.err;
    EXPECT_EQ(install.out, (units / "nexil.service").string() + "\n");
    EXPECT_EQ(install.err, "");
    EXPECT_EQ(mgr.property("nexil.service", "LoadState"), "loaded");
    // repo-link installs the unit as a link with an override.conf beside it; repo-copy installs a
    // regular file and needs no override.
    EXPECT_EQ(fs::is_symlink(units / "nexil.service"), std::string(mode) == "repo-link");
    EXPECT_EQ(fs::exists(units / "nexil.service.d/override.conf"), std::string(mode) == "repo-link");
    EXPECT_EQ(testkit::systemd_verify(box_, units / "nexil.service", box_.config), "");

    Result enable = nexil({"service", "enable"});
    ASSERT_EQ(enable.status, 0) << enable.err;
    EXPECT_EQ(enable.out, "Enabled nexil.service (compositor wiring)\n");
    // The wiring is a link in the wants directory of the compositor's unit, below the user's own
    // directory even though niri.service itself lies elsewhere.
    EXPECT_TRUE(fs::is_symlink(units / "niri.service.wants/nexil.service"));

    Result start = nexil({"service", "start"});
    ASSERT_EQ(start.status, 0) << start.err << mgr.journal("nexil.service");
    EXPECT_EQ(start.out + start.err, "");
    EXPECT_EQ(mgr.property("nexil.service", "ActiveState"), "active");

    Result status = nexil({"service", "status"});
    EXPECT_EQ(status.status, 0) << status.out << status.err;

    Result disable = nexil({"service", "disable"});
    ASSERT_EQ(disable.status, 0) << disable.err;
    EXPECT_EQ(disable.out, "Disabled nexil.service (removed user compositor wiring)\n");
    // `disable` also stops the running service; it does not merely remove the link.
    EXPECT_NE(mgr.property("nexil.service", "ActiveState"), "active");
    // symlink_status looks at the link itself. A plain exists() would follow it and miss a link
    // left dangling.
    EXPECT_FALSE(fs::exists(fs::symlink_status(units / "niri.service.wants/nexil.service")));

    Result uninstall = nexil({"service", "uninstall"});
    ASSERT_EQ(uninstall.status, 0) << uninstall.err;
    EXPECT_EQ(uninstall.out, "Uninstalled nexil.service (personal drop-ins preserved)\n");
    // filesUnder leaves directories out, so empty ones may remain; the unit, its override and the
    // wiring must be gone.
    EXPECT_EQ(filesUnder(box_.config / "systemd"), (std::vector<std::string>{"user/nexil.service.d/local.conf"}));
    EXPECT_EQ(testkit::read_file(personal), "[Service]\nEnvironment=MARK=mine\n");

    Result again = nexil({"service", "uninstall"});
    EXPECT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(again.out, "nexil.service was not installed\n");
  }
}

// A launcher under a Latin-1 home: systemd would drop its ExecStart= line
// ("not UTF-8 clean"), so the install refuses and writes nothing.
TEST_F(ServiceCommand, ALauncherPathThatIsNotUTF8IsRefused) {
  fs::remove_all(payload_);
  fs::copy(testkit::fixture("shell"), payload_, fs::copy_options::recursive);
  testkit::write_file(payload_ / "shell.qml", "");
  testkit::write_file(payload_ / "version.json", "{\"installMode\": \"repo-copy\"}\n");
  // The byte 0xe9 followed by '/' is no valid UTF-8 sequence. The slash also ends the hex escape,
  // which would otherwise take in any hex digits that followed.
  const std::string binRel = ".local/ren\xe9/bin";
  box_.env["XDG_BIN_HOME"] = (box_.home / binRel).string();
  testkit::install_as(box_, "nexil", fs::relative(box_.home / binRel / "nexil", box_.root).string());
  testkit::UnixListener display(box_.runtime / "wayland-1");
  fakesystemctl::Manager mgr(box_);
  mgr.setEnvironment(box_.env);

  Result install = nexil({"service", "install"});
  EXPECT_EQ(install.status, 1);
  EXPECT_EQ(install.out, "");
  // The message shows the bad byte as the four characters \xe9 and so stays valid UTF-8 itself;
  // hence the doubled backslash here.
  EXPECT_EQ(install.err, "nexil service: invalid service launcher path: \"" + (box_.home / ".local").string() +
                             "/ren\\xe9/bin/nexil\"\n");
  EXPECT_EQ(filesUnder(box_.config / "systemd"), std::vector<std::string>{});
}

TEST_F(ServiceCommand, UnderRunitEachSubCommandReportsWhatItDid) {
  fs::path launcher =
      testkit::install_as(box_, "nexil", fs::relative(box_.home / ".local/bin/nexil", box_.root).string());
  testkit::UnixListener display(box_.runtime / "wayland-1");
  // With the launcher given, the run file already holds the script this program generates for it,
  // so `install` finds its own service in place.
  fs::path dir = runitService(launcher);

  Result install = nexil({"service", "install"});
  EXPECT_EQ(install.status, 0) << install.err;
  EXPECT_EQ(install.out, "Runit service already installed at " + dir.string() + "\n");

  Result enable = nexil({"service", "enable"});
  ASSERT_EQ(enable.status, 0) << enable.err;
  EXPECT_EQ(enable.out, "Enabled runit service\n");
  EXPECT_FALSE(fs::exists(dir / "down"));

  Result disable = nexil({"service", "disable"});
  ASSERT_EQ(disable.status, 0) << disable.err;
  EXPECT_EQ(disable.out, "Disabled runit service\n");
  EXPECT_TRUE(fs::exists(dir / "down"));

  // start, restart and stop print the state they reached.
  for (const char* word : {"start", "restart", "stop"}) {
    Result r = nexil({"service", word});
    ASSERT_EQ(r.status, 0) << word << ": " << r.err;
    std::string reached = std::string(word) == "stop" ? "down: " : "run: ";
    EXPECT_TRUE(r.out.starts_with(reached + dir.string() + ": ")) << word << ": " << r.out;
    EXPECT_EQ(testkit::split_lines(r.out).size(), 1u) << r.out;
  }

  Result uninstall = nexil({"service", "uninstall"});
  ASSERT_EQ(uninstall.status, 0) << uninstall.err;
  const std::string prefix = "Removed runit service; files preserved at ";
  ASSERT_TRUE(uninstall.out.starts_with(prefix)) << uninstall.out;
  // Cuts the prefix from the front and the final newline, the -1, from the end, leaving the bare
  // path.
  fs::path archived = uninstall.out.substr(prefix.size(), uninstall.out.size() - prefix.size() - 1);
  // The run file must survive unchanged under the archived path while the service directory itself
  // is gone.
  EXPECT_EQ(testkit::read_file(archived / "run"), nexil::session::Runit(dir.string(), launcher.string()).script(false));
  EXPECT_FALSE(fs::exists(dir));

  // `remove` does the same as `uninstall`, and having nothing left to remove counts as success.
  Result again = nexil({"service", "remove"});
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(again.out, "Runit service was not installed\n");
}

}  // namespace
