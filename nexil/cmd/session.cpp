/*
 * Carries out a session launch in a fixed order: package sync, choice of runtime and shell
 * directory, sweep of leftovers, environment and socket wait, optional helpers, and last the exec.
 * One session::Env runs through these steps, and it is what the helpers and the shell receive. A
 * failure of the sync, a choice, the wait or the exec is written to stderr and returns 1, while a
 * helper that fails does not stop the launch.
 */
#include "nexil/cmd/session.h"

#include <errno.h>
#include <limits.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>

#include "base/clock.h"
#include "base/hex.h"
#include "base/proc.h"
#include "base/sha256.h"
#include "base/writer.h"
#include "base/xdg.h"
#include "nexil/cmd/session_dir.h"
#include "nexil/session/abi.h"
#include "nexil/session/launch.h"
#include "nexil/session/package.h"
#include "nexil/shell/dirs.h"
#include "nexil/shell/process.h"

namespace nexil::cmd {

namespace {

std::string resolvedOr(const std::string& path) {
  char buf[PATH_MAX];
  // A path that cannot be resolved comes back unchanged, so the caller always has a path to work
  // with.
  if (::realpath(path.c_str(), buf) == nullptr) return path;
  return buf;
}

// Starts a helper that the shell inherits once this process is replaced;
// nobody waits for it and its outcome does not matter.
void startHelper(const std::string& path, std::vector<std::string> argv, const session::Env& env,
                 base::proc::Output err) {
  base::proc::Spec spec;
  spec.path = path;
  spec.argv = std::move(argv);
  spec.env = env.List();
  spec.in = base::proc::Input::Null;
  spec.out = base::proc::Output::Discard;
  spec.err = err;
  base::proc::Start(spec);
}

}  // namespace

SessionArgs readSessionArgs(Args args) {
  SessionArgs r;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--session") {
      r.session = true;
    } else if ((args[i] == "-c" || args[i] == "--config") && i + 1 < args.size()) {
      r.configDir = args[++i];
    } else {
      return {};
    }
  }
  // A directory without --session is dropped as well, so callers need to test only the session
  // flag.
  if (!r.session) return {};
  return r;
}

session::Orphans orphans(const std::string& runtimeDir, session::Systemd& manager,
                         const std::vector<std::string>& candidates) {
  session::Orphans o;
  o.runtimeDir = runtimeDir;
  o.procRoot = session::ProcRoot();
  o.shellDirs = candidates;
  // Both lambdas hold manager by reference and ask it only when called, not while this object is
  // being filled.
  o.systemdUsable = [&manager] { return manager.Usable(); };
  o.serviceMainPID = [&manager] { return static_cast<pid_t>(manager.MainPID("nexil.service")); };
  o.runitDir = base::xdg_dir("XDG_CONFIG_HOME") + "/service/nexil";
  return o;
}

std::expected<void, std::string> syncLaunchPackage(const session::Env& env) {
  std::string copy = env.home("XDG_CONFIG_HOME", ".config") + "/quickshell/nexil";
  std::string root;
  if (std::string launcher = env.Get("NEXIL_BASH_LAUNCHER"); !launcher.empty()) {
    std::filesystem::path p(launcher);
    // Goes up two levels, so /opt/nexil/bin/nexil gives /opt/nexil. With no launcher set, root
    // stays empty.
    root = p.parent_path().parent_path().string();
  }
  return session::SyncPackage(env, root, copy);
}

std::expected<void, std::string> waitWayland(const session::Env& env, const std::string& runtimeDir) {
  std::string display = env.Get("WAYLAND_DISPLAY");
  if (display.empty()) return std::unexpected("WAYLAND_DISPLAY is missing from the compositor's session environment");
  // An absolute display is used as it is; wayland-1 under /run/user/1000 becomes
  // /run/user/1000/wayland-1.
  std::string path = display.starts_with('/') ? display : runtimeDir + "/" + display;
  // 51 checks have 50 pauses of 200 ms between them, which makes 10 s. No pause follows the last
  // check.
  constexpr int kChecks = 51;
  constexpr auto kPause = std::chrono::milliseconds(200);
  for (int i = 0; i < kChecks; ++i) {
    if (session::isSocket(path)) return {};
    if (i + 1 < kChecks) base::clock::sleep_for(kPause);
  }
  return std::unexpected("the compositor's WAYLAND_DISPLAY socket did not appear: " + path);
}

std::expected<void, std::string> prepareLaunch(session::Env& env, const std::string& runtime,
                                               const std::string& shellDir, const std::string& runtimeDir,
                                               const std::string& launcherFallback, session::Systemd& manager) {
  session::HotReload(env, shellDir);
  session::CheckABI(runtime, env.home("XDG_CACHE_HOME", ".cache"), base::proc::Stderr());
  std::string commandPath = base::proc::OwnExecutable();
  // glibc's record of how the program was called stands in when the executable's path cannot be
  // read.
  if (commandPath.empty()) commandPath = program_invocation_name ? program_invocation_name : "";
  session::Prepare(env, runtime, shellDir, commandPath, launcherFallback, manager);
  // Comes last so that the display is read from the environment as the steps above leave it.
  return waitWayland(env, runtimeDir);
}

std::string shellExecBin(const std::string& runtime, const std::string& runtimeDir) {
  std::string target = resolvedOr(runtime);
  auto digest = base::sha256(target);
  // Twelve digest bytes give a 24-digit directory name. It derives from the resolved path, so
  // different runtimes do not compete for one link.
  std::string dir = runtimeDir + "/nexil/bin/" + base::hex(digest.data(), 12);
  std::string link = dir + "/nexil-shell";

  char buf[PATH_MAX];
  ssize_t n = ::readlink(link.c_str(), buf, sizeof buf);
  // readlink adds no terminating NUL, so the length it returned bounds the comparison. A link that
  // is already right is reused without writing anything.
  if (n >= 0 && std::string_view(buf, static_cast<size_t>(n)) == target) return link;

  // Each missing level with mode 0755; one that exists is left as it is.
  for (size_t slash = dir.find('/', 1);; slash = dir.find('/', slash + 1)) {
    std::string level = slash == std::string::npos ? dir : dir.substr(0, slash);
    if (::mkdir(level.c_str(), 0755) != 0 && errno != EEXIST) return runtime;
    if (slash == std::string::npos) break;
  }
  // mkdir also reports EEXIST for a plain file, so the last level is checked to be a directory.
  if (!session::isDir(dir)) return runtime;
  // Made beside the link and renamed over it, so a launch beside this one
  // never finds the link missing or half made.
  std::string tmp = link + "." + std::to_string(::getpid());
  int rc;
  do {
    rc = ::symlink(target.c_str(), tmp.c_str());
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) return runtime;
  if (::rename(tmp.c_str(), link.c_str()) != 0) {
    ::unlink(tmp.c_str());
    return runtime;
  }
  return link;
}

std::optional<int> runSession(Args args) {
  SessionArgs parsed = readSessionArgs(args);
  if (!parsed.session) return std::nullopt;
  base::proc::Writer& err = base::proc::Stderr();

  session::Env env = session::NewEnv(base::proc::Environment());
  std::vector<std::string> candidates = shell::ConfigDirsFrom(shell::Getenv);
  // Taken before prepareLaunch is handed env to change.
  std::string launcherFallback = env.Get("NEXIL_BASH_LAUNCHER");

  // Done before sessionDir looks at the directories, so that it sees the user's copy as the sync
  // left it.
  if (auto synced = syncLaunchPackage(env); !synced) {
    err.write("nexil: " + synced.error() + "\n");
    return 1;
  }
  std::string runtime = shell::LaunchRuntime(env.home("XDG_DATA_HOME", ".local/share"), [](std::string_view name) {
    return base::proc::LookPath(name, base::proc::PathVar());
  });
  if (runtime.empty()) {
    err.write("qs not found\n");
    return 1;
  }
  auto shellDir = sessionDir(parsed.configDir, env.Get("NEXIL_RUNTIME_DIR"), candidates);
  if (!shellDir) {
    err.write(shellDir.error() + "\n");
    return 1;
  }
  std::string runtimeDir = session::runtimeDirOf(env);
  session::Systemd manager(runtimeDir);
  // Placed after the runtime and directory are known, so a launch that fails on those sweeps
  // nothing.
  orphans(runtimeDir, manager, candidates).Cleanup();

  if (auto prepared = prepareLaunch(env, runtime, *shellDir, runtimeDir, launcherFallback, manager); !prepared) {
    err.write("nexil: " + prepared.error() + "\n");
    return 1;
  }

  // Helpers start only now, with the environment complete and the compositor's socket present.
  std::string compositor = session::Compositor(env);
  if (compositor == "umbriel" || compositor == "hyprland") {
    if (std::string self = base::proc::OwnExecutable(); !self.empty()) {
      startHelper(self, {self, "__compositor-login", *shellDir}, env, base::proc::Output::Inherit);
    }
  }
  if (!env.Get("KELBO_SOCKET").empty()) {
    if (auto bash = base::proc::LookPath("bash", base::proc::PathVar())) {
      // bash takes the first word after the script as $0 and the next as $1. Passing the paths
      // this way keeps spaces or quotes in them from being read as script.
      startHelper(*bash,
                  {"bash", "-c", "source \"$0\" && compositor_kelbo_session_start \"$1\"",
                   *shellDir + "/scripts/lib/compositor.sh", *shellDir + "/defaults/kelbo"},
                  env, base::proc::Output::Discard);
    }
  }

  std::string exe = shellExecBin(runtime, runtimeDir);
  // Returns only on failure, with the reason as text, so anything the launch needs must come
  // before it.
  std::string failed = base::proc::ReplaceProcess(exe, {exe, "-n", "-p", *shellDir}, env.List());
  err.write("nexil: " + failed + "\n");
  return 1;
}

}  // namespace nexil::cmd
