#include "nexil/installer/backup.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

#include <fmt/format.h>

#include "base/interrupt.h"
#include "base/proc.h"
#include "nexil/gofmt/gofmt.h"
#include "nexil/installer/forms.h"
#include "nexil/installer/internal/env.h"
#include "nexil/installer/main.h"
#include "nexil/text/text.h"
#include "nexil/tui/form.h"

namespace nexil::installer {

namespace {

constexpr std::int64_t kManualKeep = 10;

std::string snapshotsDir(const doctor::Env& env) { return env.StateHome + "/quickshell/snapshots"; }

int fail(std::string_view command, std::string_view text) {
  base::proc::Stderr().write(fmt::format("nexil {}: {}\n", command, text));
  return 1;
}

// The trimmed content of a small file; empty when it cannot be read.
std::string fileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::ostringstream s;
  s << in.rdbuf();
  if (in.bad()) return {};
  return std::string(text::trimUnicodeSpace(s.str()));
}

std::expected<std::string, prebuilt::Error> executablePath() {
  std::vector<char> buf(4096);
  for (;;) {
    ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
    if (n < 0) return std::unexpected(prebuilt::systemError("readlink", "/proc/self/exe", errno));
    if (static_cast<size_t>(n) < buf.size()) {
      std::string path(buf.data(), static_cast<size_t>(n));
      // A program replaced while it runs still names its old file.
      constexpr std::string_view deleted = " (deleted)";
      if (path.ends_with(deleted)) path.resize(path.size() - deleted.size());
      return path;
    }
    buf.resize(buf.size() * 2);
  }
}

bool exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

std::string shortHead(const std::string& dir) {
  const std::string args[] = {"rev-parse", "--short", "HEAD"};
  return git(dir, args);
}

// How long a stopped script has to end before its group is killed.
constexpr auto kScriptStopGrace = std::chrono::seconds(5);

// The setup script as a job of its own, the way a shell runs one: a
// process group of its own that holds the terminal's foreground while it
// runs (it reads answers there, and a Ctrl+C or Ctrl+\ typed there is its
// to handle), tied to this process so that a kill of it takes the script
// too. A stop this process is sent (SIGINT, SIGTERM, SIGHUP) goes on to the
// script's group, which gets a few seconds to end before it is killed, and
// then this process ends as the signal says: nothing the script started
// writes on after the run has gone.
std::expected<void, prebuilt::Error> runLegacyRollback(const std::string& setupDir, const std::string& id) {
  const std::string program = setupDir + "/setup";
  std::vector<std::string> argv = {program, "rollback"};
  std::vector<std::string> env = base::proc::Environment();
  env.push_back("NEXIL_CLI_DELEGATED=1");
  env.push_back("NEXIL_LEGACY_ROLLBACK_SNAPSHOT=" + id);
  env = detail::lastWins(env);
  std::vector<char*> cargv, cenv;
  for (auto& a : argv) cargv.push_back(a.data());
  cargv.push_back(nullptr);
  for (auto& e : env) cenv.push_back(e.data());
  cenv.push_back(nullptr);

  const bool foreground = ::isatty(STDIN_FILENO) && ::tcgetpgrp(STDIN_FILENO) == ::getpgrp();
  sigset_t waited, all, old;
  sigemptyset(&waited);
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGCHLD, SIGTTOU}) sigaddset(&waited, sig);
  sigfillset(&all);
  ::pthread_sigmask(SIG_BLOCK, &all, &old);
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) {
    int e = errno;
    ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
    return std::unexpected(prebuilt::systemError("exec", program, e));
  }
  std::fflush(nullptr);
  const pid_t parent = ::getpid();
  pid_t pid = ::fork();
  if (pid == 0) {
    // Only async-signal-safe calls from here to the exec.
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    for (int sig = 1; sig < NSIG; ++sig) {
      if (sig != SIGKILL && sig != SIGSTOP) ::sigaction(sig, &dfl, nullptr);
    }
    int e = 0;
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) e = errno;
    else if (::getppid() != parent) e = ESRCH;
    else if (::setpgid(0, 0) != 0) e = errno;
    else if (foreground && ::tcsetpgrp(STDIN_FILENO, ::getpid()) != 0) e = errno;
    else if (::chdir(setupDir.c_str()) != 0) e = errno;
    if (e == 0) {
      sigset_t none;
      sigemptyset(&none);
      ::sigprocmask(SIG_SETMASK, &none, nullptr);
      ::execve(program.c_str(), cargv.data(), cenv.data());
      e = errno;
    }
    (void)!::write(report[1], &e, sizeof e);
    ::_exit(127);
  }
  const int forkErr = errno;
  ::close(report[1]);
  sigset_t during = old;
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGCHLD, SIGTTOU}) sigaddset(&during, sig);
  ::pthread_sigmask(SIG_SETMASK, &during, nullptr);
  // Puts back what this process changed: its terminal and its mask. A
  // Ctrl+\ meant for the script is not this process's to act on.
  auto settle = [&] {
    if (foreground) (void)::tcsetpgrp(STDIN_FILENO, ::getpgrp());
    const timespec zero{};
    sigset_t quit;
    sigemptyset(&quit);
    sigaddset(&quit, SIGQUIT);
    while (::sigtimedwait(&quit, nullptr, &zero) > 0) {
    }
    ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  };
  if (pid < 0) {
    ::close(report[0]);
    settle();
    return std::unexpected(prebuilt::systemError("exec", program, forkErr));
  }
  // Either side may run first; both put the script in its group.
  (void)::setpgid(pid, pid);
  int childErr = 0;
  ssize_t got;
  while ((got = ::read(report[0], &childErr, sizeof childErr)) < 0 && errno == EINTR) {
  }
  ::close(report[0]);

  int stop = 0;
  auto stopDeadline = std::chrono::steady_clock::time_point::max();
  siginfo_t ended{};
  int waitErr = 0;
  for (;;) {
    ended = {};
    if (::waitid(P_PID, static_cast<id_t>(pid), &ended, WEXITED | WNOHANG | WNOWAIT) != 0) {
      if (errno == EINTR) continue;
      waitErr = errno;
      break;
    }
    if (ended.si_pid == pid) break;
    if (std::chrono::steady_clock::now() >= stopDeadline) {
      ::kill(-pid, SIGKILL);
      stopDeadline = std::chrono::steady_clock::time_point::max();
    }
    const timespec tick{0, 100'000'000};
    int sig = ::sigtimedwait(&waited, nullptr, &tick);
    if ((sig == SIGINT || sig == SIGTERM || sig == SIGHUP) && stop == 0) {
      stop = sig;
      ::kill(-pid, sig);
      stopDeadline = std::chrono::steady_clock::now() + kScriptStopGrace;
    }
  }
  // What a stopped script left running in its group goes with it; the
  // script is not reaped yet, so the group's number is still its own.
  if (stop != 0) ::kill(-pid, SIGKILL);
  int status = 0;
  if (waitErr == 0) {
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
  settle();
  if (stop != 0) {
    std::fflush(nullptr);
    ::signal(stop, SIG_DFL);
    sigset_t one;
    sigemptyset(&one);
    sigaddset(&one, stop);
    ::pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
    ::raise(stop);
    std::_Exit(128 + stop);
  }
  if (got == static_cast<ssize_t>(sizeof childErr)) return std::unexpected(prebuilt::systemError("exec", program, childErr));
  if (waitErr != 0) return std::unexpected(prebuilt::systemError("wait", program, waitErr));
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
  base::proc::Result run;
  run.started = true;
  run.exited = WIFEXITED(status);
  run.code = run.exited ? WEXITSTATUS(status) : -1;
  run.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  return std::unexpected(prebuilt::Error(base::proc::ExitText(run)));
}

std::string snapshotLabel(const savedSnapshot& s) {
  return fmt::format("{} · {} · {} ({})", s.meta.Created, s.meta.Version, s.meta.Reason, s.meta.Before);
}

// The snapshot the user picks on a terminal, the newest preselected; empty
// when the form was left or "Cancel" chosen.
std::expected<std::string, tui::FormError> selectSnapshot(const std::vector<savedSnapshot>& list) {
  std::vector<tui::FormOption> options;
  options.reserve(list.size() + 1);
  for (const auto& s : list) options.push_back({snapshotLabel(s), s.name});
  options.push_back({"Cancel", ""});
  std::string choice = list.front().name;
  tui::Form form;
  form.Groups.push_back({.Title = "", .Description = "",
                         .Fields = {tui::Select("Select snapshot to restore:", std::move(options), choice)}});
  if (auto r = runForm(std::move(form)); !r) {
    if (r.error().aborted) return std::string();
    return std::unexpected(r.error());
  }
  return choice;
}

bool onTerminal() { return isTTY(stdin) && isTTY(stdout); }

}  // namespace

std::expected<bool, prebuilt::Error> snapshotFlags(std::span<const std::string> args) {
  bool yes = false;
  for (const auto& a : args) {
    if (a == "-y" || a == "--yes") {
      yes = true;
    } else if (a != "-q" && a != "--quiet") {
      return std::unexpected(prebuilt::Error("unknown option " + gofmt::Quote(a)));
    }
  }
  if (yes || onTerminal()) return yes;
  return std::unexpected(prebuilt::Error("a non-interactive operation needs --yes"));
}

std::expected<std::string, prebuilt::Error> manualSnapshot(const prebuilt::Context& ctx, const doctor::Env& env,
                                                           const std::string& program, base::proc::Writer& log) {
  const doctor::Version installed = env.Version();
  std::string version, commit;
  if (installed.data.is_object()) {
    version = doctor::firstString(installed.data, {"version"});
    commit = doctor::firstString(installed.data, {"commit"});
  }
  // A linked install runs the checkout itself: what the record says may be
  // older than what is checked out now.
  if (installed.InstallMode() == "repo-link") {
    version = Version(env.RuntimeDir);
    commit = shortHead(env.RuntimeDir);
  }
  if (version.empty()) version = fileText(env.ConfDir + "/version");
  if (commit.empty() || commit == "unknown") commit = shortHead(env.RepoRoot);
  if (commit.empty()) commit = "unknown";
  if (version.empty()) version = "0.0.0";

  snapshotRequest request;
  request.Dir = snapshotsDir(env);
  request.Profile = env.ConfDir;
  request.Pins = snapshotPins(env);
  request.ConfigHome = env.ConfigHome;
  request.StateHome = env.StateHome;
  request.DataHome = env.DataHome;
  request.CLI = program;
  request.Keep = kManualKeep;
  request.Meta.Before = commit;
  request.Meta.After = commit;
  request.Meta.Version = version;
  request.Meta.Reason = "manual";
  request.Meta.Description = "Manual backup";
  return createSnapshot(ctx, log, request);
}

bool nativeSnapshot(const std::string& dir, const savedSnapshot& snapshot) {
  if (snapshot.meta.Schema != 2) return false;
  if (snapshot.meta.NativeRestore) return true;
  const std::string root = dir + "/" + snapshot.name;
  return exists(root + "/hub/checkpoint.json") && exists(root + "/installed-version.json");
}

std::string cliDestination(const doctor::Env& env) {
  const std::string fetch = env.get("NEXIL_FETCH_CLI");
  if (!(fetch.empty() || fetch == "1") || !env.get("NEXIL_CLI").empty()) return {};
  return env.envOr("NEXIL_CLI_DEST", env.DataHome + "/nexil/cli") + "/nexil";
}

std::string legacySetupDir(const doctor::Env& env) {
  for (const std::string& dir : {env.get("NEXIL_SETUP_DIR"), env.SetupDir}) {
    if (isSetup(dir)) return dir;
  }
  return {};
}

RestoreRequest rollbackRequest(const doctor::Env& env, const std::string& dir, const std::string& id) {
  RestoreRequest r;
  r.Dir = dir;
  r.ID = id;
  r.Config = env.ConfigHome;
  r.Profile = env.ConfDir;
  r.State = env.StateHome;
  r.Data = env.DataHome;
  r.Pins = snapshotPins(env);
  r.Bin = env.BinHome;
  r.Repo = env.RepoRoot;
  r.Auto = false;
  r.CLIDest = cliDestination(env);
  return r;
}

int Backup(std::span<const std::string> args) {
  constexpr std::string_view cmd = "backup";
  auto yes = snapshotFlags(args);
  if (!yes) return fail(cmd, yes.error().text);
  const doctor::Env env = doctor::NewEnv();
  if (!*yes) {
    auto list = snapshotList(snapshotsDir(env));
    if (!list) return fail(cmd, list.error().text);
    auto go = snapshotConfirm("Create a new snapshot?", fmt::format("{} existing snapshot(s).", list->size()), true);
    if (!go) return fail(cmd, go.error().text);
    if (!*go) return 0;
  }
  auto program = executablePath();
  if (!program) return fail(cmd, program.error().text);
  // An interruption cancels the snapshot, which then removes its
  // temporary directory, and ends the program as the signal would.
  base::proc::InterruptScope interrupts;
  auto id = manualSnapshot(prebuilt::Context(), env, *program, base::proc::Stderr());
  if (!id) return fail(cmd, id.error().text);
  base::proc::Stdout().write(fmt::format("Snapshot created: {}\nRestore with: nexil rollback\n", *id));
  return 0;
}

int Rollback(std::span<const std::string> args) {
  constexpr std::string_view cmd = "rollback";
  auto yes = snapshotFlags(args);
  if (!yes) return fail(cmd, yes.error().text);
  const doctor::Env env = doctor::NewEnv();
  if (env.Version().UpdateStrategy() == "package-manager") {
    return fail(cmd, "use your package manager for shell payload changes; snapshot rollback is unavailable");
  }
  const std::string dir = snapshotsDir(env);
  auto list = snapshotList(dir);
  if (!list) return fail(cmd, list.error().text);
  if (list->empty()) return fail(cmd, "no snapshots available; snapshots are created automatically before updates");

  std::string choice = list->front().name;
  if (onTerminal()) {
    auto picked = selectSnapshot(*list);
    if (!picked) return fail(cmd, picked.error().text);
    if (picked->empty()) return 0;
    choice = *picked;
  }
  auto found = std::find_if(list->begin(), list->end(), [&](const savedSnapshot& s) { return s.name == choice; });
  if (found == list->end()) return fail(cmd, "invalid snapshot selection");
  const savedSnapshot* chosen = &*found;

  if (!*yes) {
    auto go = snapshotConfirm(
        "Continue with rollback?",
        fmt::format("Restore {} ({}) — {}", chosen->meta.Version, chosen->meta.Before, chosen->meta.Created), false);
    if (!go) return fail(cmd, go.error().text);
    if (!*go) return 0;
  }

  if (nativeSnapshot(dir, *chosen)) {
    // Ctrl+C, a closed terminal or SIGTERM cancels the restore at its next
    // step: its children are stopped, its temporaries removed, and then
    // the program ends as the signal would.
    base::proc::InterruptScope interrupts;
    auto r = restoreSnapshot(prebuilt::Context(), base::proc::Stdout(), base::proc::Stderr(),
                             rollbackRequest(env, dir, chosen->name));
    if (!r) return fail(cmd, r.error().text);
    return 0;
  }
  const std::string setup = legacySetupDir(env);
  if (setup.empty()) return fail(cmd, "legacy snapshot requires the installed setup");
  if (auto r = runLegacyRollback(setup, chosen->name); !r) return fail(cmd, r.error().text);
  return 0;
}

}  // namespace nexil::installer
