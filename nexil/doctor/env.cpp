/*
 * Works out where the user's directories, the installed shell, its setup script and its checkout
 * are, and completes the process environment with values from the user's session. NewEnv fills one
 * Env in a fixed order, because each step reads fields set by earlier ones: the lookups, then the
 * XDG directories, the installed shell, the setup directory and the checkout. The other methods
 * search candidates in order of preference and take the first that passes a file test.
 */
#include "nexil/doctor/env.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <memory>

#include "base/proc.h"
#include "base/xdg.h"
#include "nexil/deps/distribution.h"
#include "nexil/doctor/helpers.h"
#include "nexil/session/launch.h"
#include "nexil/session/resolve.h"

namespace nexil::doctor {

namespace {

std::string processValue(std::string_view name) {
  // getenv needs a terminated string, which a string_view does not promise. Unset and empty both
  // come back as empty.
  const char* v = ::getenv(std::string(name).c_str());
  return v ? std::string(v) : std::string();
}

std::string userRuntimeDir() { return "/run/user/" + std::to_string(getuid()); }

// The bin directory goes last, so programs the user already reaches keep
// their precedence; a PATH that has it as a whole element stays as it is.
// An empty PATH counts as unset: appending to it would put an empty
// element, the working directory, into every child's search.
void extendPath(const std::string& binHome) {
  const char* path = ::getenv("PATH");
  if (path == nullptr || *path == '\0') {
    ::setenv("PATH", binHome.c_str(), 1);
    return;
  }
  // The colons at both ends let one search match the first, middle and last element, and only
  // whole ones: "/u/bin" is not found in "/usr/bin:/u/bin2".
  std::string framed = ":" + std::string(path) + ":";
  if (framed.find(":" + binHome + ":") != std::string::npos) return;
  std::string extended = std::string(path) + ":" + binHome;
  ::setenv("PATH", extended.c_str(), 1);
}

}  // namespace

std::string Env::get(std::string_view name) const { return Getenv ? Getenv(name) : std::string(); }

std::string Env::envOr(std::string_view name, const std::string& fallback) const {
  std::string v = get(name);
  return v.empty() ? fallback : v;
}

// A real legacy directory wins even beside the new one. It gives way when it is a symlink and the
// new directory exists; with no legacy directory the new path is returned whether or not it
// exists.
std::string Env::configDir() const {
  std::string product = joinPath(ConfigHome, "nexil");
  std::string legacy = joinPath(ConfigHome, "vivid-lattice");
  if (!isDir(legacy) || (isSymlink(legacy) && isDir(product))) return product;
  return legacy;
}

// Order is preference: the new name before the old, and within each the user's copy, then the
// local one, then the system's.
std::vector<std::string> Env::runtimeCandidates() const {
  return {
      joinPath(ConfigHome, "quickshell/nexil"),
      envOr("NEXIL_SYSTEM_RUNTIME_DIR_LOCAL", "/usr/local/share/quickshell/nexil"),
      envOr("NEXIL_SYSTEM_RUNTIME_DIR", "/usr/share/quickshell/nexil"),
      joinPath(ConfigHome, "quickshell/vl"),
      envOr("NEXIL_LEGACY_SYSTEM_RUNTIME_DIR_LOCAL", "/usr/local/share/quickshell/vl"),
      envOr("NEXIL_LEGACY_SYSTEM_RUNTIME_DIR", "/usr/share/quickshell/vl"),
  };
}

std::string Env::runtimeShellDir() const {
  std::string chosen = get("NEXIL_RUNTIME_DIR");
  // A chosen directory without shell.qml is passed over, and the search goes on as if none had
  // been set.
  if (!chosen.empty() && isFile(joinPath(chosen, "shell.qml"))) return chosen;
  for (const auto& dir : runtimeCandidates()) {
    if (isFile(joinPath(dir, "shell.qml"))) return dir;
  }
  return {};
}

bool isCheckout(const std::string& dir) {
  if (dir.empty()) return false;
  struct stat st {};
  // lstat accepts .git as a file too, which is what a Git worktree has.
  return lstat(joinPath(dir, ".git").c_str(), &st) == 0 && isFile(joinPath(dir, "setup")) && isFile(joinPath(dir, "shell.qml"));
}

std::string Env::storedRepo() const {
  nlohmann::json record;
  if (!readJSON(joinPath(configDir(), "version.json"), record)) return {};
  std::string repo = firstString(record, {"repoPath", "repo_path"});
  // With Home "/home/u", "~/src/nexil" becomes "/home/u/src/nexil".
  if (repo.starts_with('~')) repo.replace(0, 1, Home);
  return repo;
}

std::string Env::Checkout(const std::string& dir) const {
  if (isCheckout(dir)) return dir;
  std::string stored = storedRepo();
  return isCheckout(stored) ? stored : std::string();
}

// Needs RuntimeDir to be set already. The last path is a default returned untested, so a caller
// cannot take it that a setup script is there.
std::string Env::setupDir() const {
  if (!RuntimeDir.empty() && isExec(joinPath(RuntimeDir, "setup"))) return RuntimeDir;
  std::string stored = storedRepo();
  if (isCheckout(stored) && isExec(joinPath(stored, "setup"))) return stored;
  return joinPath(ConfigHome, "quickshell/nexil");
}

session::Env Env::compositorEnvFrom(const Lookup& getenv) const {
  session::Env out = session::NewEnv(base::proc::Environment());
  for (std::string_view name : {"WAYLAND_DISPLAY", "DISPLAY", "XDG_CURRENT_DESKTOP", "NIRI_SOCKET", "UMBRIEL_SOCKET",
                                "HYPRLAND_INSTANCE_SIGNATURE", "KELBO_SOCKET"})
    out.Set(name, getenv ? getenv(name) : std::string());
  out.Set("XDG_RUNTIME_DIR", RuntimeHome);
  out.Set("HOME", Home);
  return out;
}

bool Env::usableSystemdUserManager() const {
  // Without the socket there is no manager to ask, so no process is started.
  if (!isSocket(joinPath(RuntimeHome, "systemd/private"))) return false;
  // A manager too busy to answer in time is still there: only a refusal
  // counts against it.
  int code = runEnv(std::chrono::seconds(3), {}, "systemctl", {"--user", "show-environment"}).code;
  return code == 0 || code == 124;
}

Env NewEnv() {
  Env env;
  // Every word that takes this needs the home: without one it stops here,
  // before the session is asked anything.
  env.Home = base::need_home(processValue("HOME").c_str());
  // The manager's socket directory has to come from the process alone, as the session that could
  // complete it is not resolved yet.
  std::string runtime = base::xdg_absolute(processValue("XDG_RUNTIME_DIR").c_str());
  if (runtime.empty()) runtime = userRuntimeDir();

  auto resolved = std::make_shared<session::Env>(session::NewEnv(base::proc::Environment()));
  session::Systemd manager(runtime);
  session::Resolve(*resolved, manager);

  // The lookups outlive this Env's copies and moves, so they share the
  // completed session rather than point into one Env.
  env.resolved = resolved;
  env.processGetenv = processValue;
  env.Getenv = [resolved](std::string_view name) {
    std::string v = processValue(name);
    return v.empty() ? resolved->Get(name) : v;
  };

  // Goes through env.get, so a directory set only in the session counts too; Getenv must be in
  // place before the first call.
  auto xdg = [&env](std::string_view name, std::string_view rel) {
    return base::xdg_dir(env.get(name).c_str(), env.Home, rel);
  };
  env.ConfigHome = xdg("XDG_CONFIG_HOME", ".config");
  env.StateHome = xdg("XDG_STATE_HOME", ".local/state");
  env.CacheHome = xdg("XDG_CACHE_HOME", ".cache");
  env.DataHome = xdg("XDG_DATA_HOME", ".local/share");
  env.BinHome = xdg("XDG_BIN_HOME", ".local/bin");

  // Changes this process's own PATH, which programs started later inherit.
  extendPath(env.BinHome);

  // Asked again through the completed lookup, which may know a value that the process lacked
  // above.
  env.RuntimeHome = base::xdg_absolute(env.get("XDG_RUNTIME_DIR").c_str());
  if (env.RuntimeHome.empty()) env.RuntimeHome = userRuntimeDir();
  env.ConfDir = env.envOr("DOTS_CORE_CONFDIR", env.configDir());
  env.RuntimeDir = env.runtimeShellDir();

  env.SetupDir = env.setupDir();
  // Read from the process alone, so a value in the session has no effect; without an executable
  // setup in it the directory found above stays.
  std::string setupOverride = processValue("NEXIL_SETUP_DIR");
  if (!setupOverride.empty() && isExec(joinPath(setupOverride, "setup"))) env.SetupDir = setupOverride;

  // The setup directory itself is tried first, then the recorded checkout. When neither is one,
  // RepoRoot is merely the setup directory, so it does not prove a checkout.
  env.RepoRoot = env.Checkout(env.SetupDir);
  if (env.RepoRoot.empty()) env.RepoRoot = env.SetupDir;
  env.OS = deps::DetectDistribution(session::systemPath("/")).value_or(deps::Distribution{}).Family;
  return env;
}

}  // namespace nexil::doctor
