#include "nexil/session/runit.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "base/hooks.h"
#include "tests/testkit/testkit.h"

namespace nexil::session {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(RunitStatusPID, Table) {
  struct Case {
    std::string status;
    int pid;  // -1: no pid can be read
  } cases[] = {
      {"down: /s/nexil: 3s, normally up", 0},
      {"down:", 0},
      {"down", -1},
      {"run: /s/nexil: (pid 4242) 12s", 4242},
      {"run: /s/nexil: (pid 4242) 12s; run: log: (pid 77) 12s", 4242},
      {"run: /s/nexil: 12s; run: log: (pid 77) 12s", -1},
      {"run: /s/nexil: (pid 0) 1s", -1},
      {"run: /s/nexil: (pid 99999999999) 1s", -1},
      {"run: /s/nexil: (pid 12x) 1s", -1},
      {"finish: /s/nexil: (pid 4242) 0s, normally up", -1},
      {"warning: /s/nexil: unable to open supervise/ok: file does not exist", -1},
      {"", -1},
  };
  for (const auto& c : cases) {
    auto pid = runitStatusPID(c.status);
    if (c.pid < 0) {
      ASSERT_FALSE(pid) << c.status;
      EXPECT_EQ(pid.error(), "cannot establish runit service state: " + c.status);
    } else {
      ASSERT_TRUE(pid) << c.status << ": " << pid.error();
      EXPECT_EQ(*pid, c.pid) << c.status;
    }
  }
}

TEST(Runit, ScriptForms) {
  Runit r("/home/u/.config/service/nexil", "/home/it's/bin/nexil");
  EXPECT_EQ(r.script(false), "#!/bin/sh\nexec '/home/it'\\''s/bin/nexil' run --session\n");
  EXPECT_EQ(r.script(true),
            "#!/bin/sh\nexec chpst -e \"$TURNSTILE_ENV_DIR\" /usr/bin/env QS_DISABLE_POLKIT=1 "
            "'/home/it'\\''s/bin/nexil' run --session\n");
}

// A service directory in a sandbox, its launcher a script that only waits,
// and `runsv` on it as a child of the test.
class RunitService : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = box.config / "service" / "nexil";
    fs::create_directories(dir);
    launcher = box.root / "bin-home" / "nexil";
    testkit::write_file(launcher, "#!/bin/sh\nexec sleep 60\n", fs::perms(0755));
    env.set("PATH", (box.bin.string() + ":/usr/bin:/bin").c_str());
  }
  void TearDown() override {
    for (pid_t pid : children) stop(pid);
  }

  Runit service() const { return Runit(dir.string(), launcher.string()); }
  void install(bool turnstile = false) {
    testkit::write_file(dir / "run", service().script(turnstile), fs::perms(0755));
  }

  // Starts `argv` in `cwd` with exactly `environ` as its environment.
  pid_t spawn(const std::vector<std::string>& argv, const fs::path& cwd, const std::vector<std::string>& environ) {
    std::vector<char*> args, envp;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    for (const auto& e : environ) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    std::string where = cwd.string();
    pid_t pid = fork();
    if (pid == 0) {
      if (chdir(where.c_str()) != 0) _exit(127);
      execve(args[0], args.data(), envp.data());
      _exit(127);
    }
    children.push_back(pid);
    return pid;
  }

  pid_t startRunsv(std::vector<std::string> extraEnv = {}) {
    extraEnv.push_back("PATH=/usr/bin:/bin");
    return spawn({"/usr/bin/runsv", dir.string()}, box.root, extraEnv);
  }

  // Waits until the service runs under its supervisor; its pid.
  int waitRunning(const Runit& r) {
    for (int i = 0; i < 200; ++i) {
      if (auto pid = r.MainPID(); pid && *pid > 0) return *pid;
      std::this_thread::sleep_for(25ms);
    }
    ADD_FAILURE() << "service never ran";
    return 0;
  }

  // Whether the child ended within `limit` (and is reaped).
  bool exited(pid_t pid, std::chrono::milliseconds limit) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
      if (waitpid(pid, nullptr, WNOHANG) == pid) {
        std::erase(children, pid);
        return true;
      }
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

  // runsv takes its service down with it on SIGTERM.
  void stop(pid_t pid) {
    ::kill(pid, SIGTERM);
    if (!exited(pid, 3s)) {
      ::kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }

  testkit::Sandbox box;
  testkit::ScopedEnv env;
  fs::path dir, launcher;
  std::vector<pid_t> children;
};

TEST_F(RunitService, NotInstalled) {
  auto sv = box.fake("sv");
  EXPECT_EQ(Runit("service/nexil", "").Control("start").error(), "runit service path must be absolute");
  EXPECT_EQ(Runit("", "").Status().error(), "runit service path must be absolute");
  EXPECT_TRUE(sv.calls().empty());

  std::string missing = "runit service not installed at " + dir.string() + "; run setup install";
  EXPECT_EQ(service().Installed().error(), missing);
  testkit::write_file(dir / "run", service().script(false), fs::perms(0644));
  EXPECT_EQ(service().Installed().error(), missing);
  fs::remove(dir / "run");
  fs::create_symlink(box.root / "gone", dir / "run");
  EXPECT_EQ(service().Installed().error(), missing);
  fs::remove(dir / "run");
  fs::create_directory(dir / "run");
  fs::permissions(dir / "run", fs::perms(0755));
  EXPECT_EQ(service().MainPID().error(), missing);
  EXPECT_TRUE(sv.calls().empty());

  fs::remove(dir / "run");
  install();
  EXPECT_TRUE(service().Installed());
  EXPECT_EQ(service().Control("reload").error(), "unsupported runit action \"reload\"");
  EXPECT_EQ(service().Control("st\"art\n").error(), "unsupported runit action \"st\\\"art\\n\"");
  EXPECT_TRUE(sv.calls().empty());
}

TEST_F(RunitService, SvFailureCarriesItsOutput) {
  install();
  box.fake("sv").answer({.exit_code = 1, .out = "fail: x: runsv not running\n", .read_stdin = false});
  auto status = service().Status();
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error(), "sv status: exit status 1: fail: x: runsv not running");
  SvOutput out = service().commandContext(std::nullopt, "status");
  EXPECT_EQ(out.out, "fail: x: runsv not running");
  auto calls = box.fake("sv").calls();
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.back().argv, (std::vector<std::string>{calls.back().argv[0], "-w", "30", "status", dir.string()}));

  box.fake("sv").answer({.hang = true, .read_stdin = false});
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(service().Status().error(), "sv status: signal: killed: ");
  auto took = std::chrono::steady_clock::now() - t0;
  EXPECT_GE(took, 2900ms);
  EXPECT_LT(took, 6s);

  out = service().commandContext(std::chrono::steady_clock::now() - 1ms, "start");
  EXPECT_EQ(out.error, "sv start: context deadline exceeded: ");
}

TEST_F(RunitService, RestartWaitsForANewPid) {
  install();
  startRunsv();
  Runit r = service();
  int first = waitRunning(r);
  auto status = r.Control("restart");
  ASSERT_TRUE(status) << status.error();
  auto pid = runitStatusPID(*status);
  ASSERT_TRUE(pid);
  EXPECT_GT(*pid, 0);
  EXPECT_NE(*pid, first);

  status = r.Control("stop");
  ASSERT_TRUE(status) << status.error();
  EXPECT_TRUE(status->starts_with("down: ")) << *status;
  status = r.Control("start");
  ASSERT_TRUE(status) << status.error();
  EXPECT_TRUE(status->starts_with("run: ")) << *status;
}

TEST_F(RunitService, RestartWhosePidNeverChangesFails) {
  install();
  std::string running = "run: " + dir.string() + ": (pid 4242) 10s; run: log: (pid 4243) 10s";
  box.fake("sv").answer({.out = running + "\n", .read_stdin = false});
  fs::path sleeps = box.root / "sleeps";
  env.set("NEXIL_TEST_CLOCK", "1000");
  env.set("NEXIL_TEST_SLEEP_LOG", sleeps.c_str());
  auto t0 = std::chrono::steady_clock::now();
  auto status = service().Control("restart");
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error(), "runit restart did not reach the requested state: " + running);
  if (base::kTestHooks) {
    // Five seconds of 50 ms polls, on the clock the test holds.
    auto lines = testkit::split_lines(testkit::read_file(sleeps));
    EXPECT_EQ(lines.size(), 100u);
    for (const auto& l : lines) EXPECT_EQ(l, "50");
  } else {
    EXPECT_GE(std::chrono::steady_clock::now() - t0, 5s);
  }
  auto calls = box.fake("sv").calls();
  ASSERT_GE(calls.size(), 3u);
  EXPECT_EQ(calls[0].argv[3], "status");
  EXPECT_EQ(calls[1].argv[3], "restart");
  EXPECT_EQ(calls[2].argv[3], "status");
}

TEST_F(RunitService, DisableKeepsAnEmptyMarkerAndStillStops) {
  install();
  startRunsv();
  Runit r = service();
  waitRunning(r);
  testkit::write_file(dir / "down", "", fs::perms(0644));
  struct stat before {};
  ASSERT_EQ(lstat((dir / "down").c_str(), &before), 0);
  ASSERT_TRUE(r.SetEnabled(false));
  struct stat after {};
  ASSERT_EQ(lstat((dir / "down").c_str(), &after), 0);
  EXPECT_EQ(before.st_ino, after.st_ino);
  EXPECT_EQ(after.st_mode & 07777, 0644u);
  EXPECT_EQ(*r.MainPID(), 0);

  ASSERT_TRUE(r.SetEnabled(true));
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "down")));
  EXPECT_GT(*r.MainPID(), 0);

  ASSERT_TRUE(r.SetEnabled(false));
  struct stat made {};
  ASSERT_EQ(lstat((dir / "down").c_str(), &made), 0);
  EXPECT_TRUE(S_ISREG(made.st_mode));
  EXPECT_EQ(made.st_size, 0);
  EXPECT_EQ(made.st_mode & 07777, 0600u);
  EXPECT_EQ(*r.MainPID(), 0);
}

TEST_F(RunitService, PersonalMarkerIsRefused) {
  install();
  startRunsv();
  Runit r = service();
  waitRunning(r);
  std::string refused = "refusing to replace personal down marker: " + (dir / "down").string();
  testkit::write_file(dir / "down", "keep this down\n");
  EXPECT_EQ(r.SetEnabled(true).error(), refused);
  EXPECT_EQ(r.SetEnabled(false).error(), refused);
  EXPECT_EQ(testkit::read_file(dir / "down"), "keep this down\n");
  fs::remove(dir / "down");
  testkit::write_file(box.root / "empty", "");
  fs::create_symlink(box.root / "empty", dir / "down");
  EXPECT_EQ(r.SetEnabled(true).error(), refused);
  EXPECT_TRUE(fs::is_symlink(dir / "down"));
  EXPECT_GT(*r.MainPID(), 0);
}

TEST_F(RunitService, EnableThatFailsAtStartPutsTheMarkerBack) {
  install();
  testkit::write_file(dir / "down", "", fs::perms(0600));
  pid_t runsv = startRunsv();
  Runit r = service();
  for (int i = 0; i < 200 && !r.Status(); ++i) std::this_thread::sleep_for(25ms);
  ASSERT_TRUE(r.Status());
  // The supervisor goes away after answering the status read: its
  // readiness pipe still has a reader, its control pipe has none.
  int ok = open((dir / "supervise" / "ok").c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(ok, 0);
  stop(runsv);
  auto status = r.Status();
  ASSERT_TRUE(status) << status.error();
  struct stat before {};
  ASSERT_EQ(lstat((dir / "down").c_str(), &before), 0);

  auto enabled = r.SetEnabled(true);
  close(ok);
  ASSERT_FALSE(enabled);
  EXPECT_EQ(enabled.error(), "sv start: exit status 1: fail: " + dir.string() + ": runsv not running");
  struct stat after {};
  ASSERT_EQ(lstat((dir / "down").c_str(), &after), 0);
  EXPECT_TRUE(S_ISREG(after.st_mode));
  EXPECT_EQ(after.st_size, 0);
  EXPECT_EQ(after.st_mode & 07777, 0600u);
}

TEST_F(RunitService, ModifiedRunFileIsNeverRemoved) {
  install();
  std::string run = service().script(false);
  run[run.size() - 3] = 'x';  // "run --sessixn"
  testkit::write_file(dir / "run", run, fs::perms(0755));
  startRunsv();
  Runit r = service();
  int pid = waitRunning(r);
  Removal removal = r.Remove();
  EXPECT_EQ(removal.error, "refusing to remove modified run file: " + dir.string() + "/run");
  EXPECT_EQ(removal.archived, "");
  EXPECT_EQ(testkit::read_file(dir / "run"), run);
  EXPECT_FALSE(fs::exists(dir / "down"));
  EXPECT_EQ(*r.MainPID(), pid);
  EXPECT_EQ(r.Environment().error(), "refusing to remove modified run file: " + dir.string() + "/run");

  fs::remove(dir / "run");
  fs::create_symlink(launcher, dir / "run");
  EXPECT_EQ(r.Remove().error, "refusing to remove unrecognized runit service: " + dir.string());
}

TEST_F(RunitService, RemoveArchivesAndTheSupervisorExits) {
  EXPECT_EQ(service().Remove().error, "refusing to remove unrecognized runit service: " + dir.string());
  fs::remove(dir);
  Removal none = service().Remove();
  EXPECT_TRUE(none.ok()) << none.error;
  EXPECT_EQ(none.archived, "");
  testkit::write_file(dir, "not a service");
  EXPECT_EQ(service().Remove().error, "refusing to remove non-directory service: " + dir.string());
  fs::remove(dir);
  fs::create_directories(dir);

  install();
  pid_t runsv = startRunsv();
  Runit r = service();
  waitRunning(r);
  Removal removal = r.Remove();
  ASSERT_TRUE(removal.ok()) << removal.error;
  fs::path archived = removal.archived;
  EXPECT_EQ(archived.filename(), "nexil");
  EXPECT_EQ(archived.parent_path().parent_path(), dir.parent_path());
  EXPECT_TRUE(archived.parent_path().filename().string().starts_with(".nexil-removed-"));
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir)));
  EXPECT_EQ(testkit::read_file(archived / "run"), r.script(false));
  EXPECT_TRUE(fs::is_regular_file(archived / "down"));
  EXPECT_TRUE(exited(runsv, 5s));
}

TEST_F(RunitService, EnvironmentOfTheSupervisor) {
  install();
  EXPECT_EQ(service().Environment().error(), "no runsv owns " + dir.string());
  startRunsv({"MARK=from runsv", "WAYLAND_DISPLAY=wayland-9"});
  Runit r = service();
  waitRunning(r);
  auto got = r.Environment();
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(got->List(), (std::vector<std::string>{"MARK=from runsv", "PATH=/usr/bin:/bin", "WAYLAND_DISPLAY=wayland-9"}));

  // Another process of this user that calls itself runsv and works in the
  // same directory.
  fs::path named = box.root / "other" / "runsv";
  fs::create_directories(named.parent_path());
  fs::create_symlink("/bin/sleep", named);
  spawn({named.string(), "60"}, dir, {});
  for (int i = 0; i < 100; ++i) {
    if (!r.Environment()) break;
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(r.Environment().error(), "multiple supervisors own " + dir.string());
}

TEST_F(RunitService, TurnstileEnvironment) {
  install(true);
  fs::path envDir = box.root / "turnstile-env";
  fs::create_directories(envDir);
  testkit::write_file(envDir / "WAYLAND_DISPLAY", "wayland-7\n");
  testkit::write_file(envDir / "NIRI_SOCKET", "/run/niri.sock\n");
  startRunsv({"TURNSTILE_ENV_DIR=" + envDir.string(), "WAYLAND_DISPLAY=wayland-1"});
  Runit r = service();
  waitRunning(r);
  auto got = r.Environment();
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(got->Get("WAYLAND_DISPLAY"), "wayland-7");
  EXPECT_EQ(got->Get("NIRI_SOCKET"), "/run/niri.sock");
  EXPECT_EQ(got->Get("TURNSTILE_ENV_DIR"), envDir.string());
  EXPECT_EQ(got->Get("PATH"), "/usr/bin:/bin");

  fs::remove_all(envDir);
  got = r.Environment();
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().starts_with("cannot read Turnstile session environment: exit status ")) << got.error();
}

TEST_F(RunitService, TurnstileWithoutItsDirectory) {
  install(true);
  startRunsv({"TURNSTILE_ENV_DIR=relative/env"});
  Runit r = service();
  for (int i = 0; i < 200 && r.Environment().error() == "no runsv owns " + dir.string(); ++i) {
    std::this_thread::sleep_for(25ms);
  }
  EXPECT_EQ(r.Environment().error(), "Turnstile environment directory is unavailable");
}

}  // namespace
}  // namespace nexil::session
