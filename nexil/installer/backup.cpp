#include "nexil/installer/backup.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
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

// The script owns the terminal while it runs: it reads answers on it and a
// Ctrl+C there is its to handle, so this process only waits, as system(3)
// does.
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

  struct sigaction ignore {}, oldInt {}, oldQuit {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ::sigaction(SIGINT, &ignore, &oldInt);
  ::sigaction(SIGQUIT, &ignore, &oldQuit);

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addchdir_np(&fa, setupDir.c_str());
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  std::fflush(nullptr);
  pid_t pid = -1;
  int e = ::posix_spawn(&pid, program.c_str(), &fa, &attr, cargv.data(), cenv.data());
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);

  std::expected<void, prebuilt::Error> result;
  if (e != 0) {
    result = std::unexpected(prebuilt::systemError("exec", program, e));
  } else {
    int status = 0;
    pid_t got;
    do got = ::waitpid(pid, &status, 0);
    while (got < 0 && errno == EINTR);
    base::proc::Result run;
    run.started = true;
    if (got < 0) {
      result = std::unexpected(prebuilt::systemError("wait", program, errno));
    } else if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
      result = {};
    } else {
      run.exited = WIFEXITED(status);
      run.code = run.exited ? WEXITSTATUS(status) : -1;
      run.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
      result = std::unexpected(prebuilt::Error(base::proc::ExitText(run)));
    }
  }
  ::sigaction(SIGINT, &oldInt, nullptr);
  ::sigaction(SIGQUIT, &oldQuit, nullptr);
  return result;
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
