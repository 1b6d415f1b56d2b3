/*
 * Picks the service supervisor that gets this login's session and hands it over, as the named mode
 * or a probe of the running system decides. The systemd and runsvdir roads end by replacing this
 * process, so when they return at all it is with an error. The turnstile road completes the
 * environment, publishes it, restarts the shell's service and then becomes the first agent it
 * finds, or returns success if there is none. That order matters: what is published is read from
 * the same environment the earlier steps fill in.
 */
#include "nexil/session/handoff.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>

#include <fmt/format.h>

#include "base/proc.h"
#include "base/xdg.h"
#include "nexil/gofmt/gofmt.h"
#include "nexil/session/launch.h"
#include "nexil/session/runit.h"
#include "nexil/session/systemd.h"
#include "nexil/text/text.h"

namespace nexil::session {

namespace {

using namespace std::chrono_literals;

constexpr auto kImportLimit = 10s;
constexpr auto kPgrepLimit = 3s;
constexpr auto kPublishLimit = 10s;

constexpr std::string_view kAgents[] = {
    "/usr/libexec/polkit-gnome-authentication-agent-1",
    "/usr/lib/polkit-gnome/polkit-gnome-authentication-agent-1",
};

// Adds a slash when the directory does not end in one: "/a" and "/a/" both give "/a/x" for "x",
// and an empty directory gives plain "x". A leading slash in the name is not looked at, so
// absolute names must be handled by the caller.
std::string join(const std::string& dir, std::string_view name) {
  if (dir.empty()) return std::string(name);
  return dir.back() == '/' ? dir + std::string(name) : dir + "/" + std::string(name);
}

std::string serviceDir(const Env& env) { return join(env.home("XDG_CONFIG_HOME", ".config"), "service"); }

// Why a finished child did not succeed, as Go's os/exec words it.
std::string runError(const base::proc::Spec& spec, const base::proc::Result& r) {
  if (!r.started) return fmt::format("fork/exec {}: {}", spec.path, base::proc::ErrnoText(r.error_code));
  return detail::failureText(r);
}

// A missing pgrep, a failed start and a non-zero exit all count as not running, which makes the
// automatic choice fall to runsvdir.
bool turnstiledRuns() {
  auto pgrep = detail::lookPath("pgrep");
  if (!pgrep) return false;
  base::proc::Spec spec;
  spec.path = *pgrep;
  spec.argv = {"pgrep", "-x", "turnstiled"};
  spec.in = base::proc::Input::Null;
  spec.out = base::proc::Output::Discard;
  spec.err = base::proc::Output::Discard;
  spec.timeout = kPgrepLimit;
  base::proc::Result r = base::proc::Run(spec);
  return r.started && r.exited && r.code == 0;
}

std::expected<void, std::string> toSystemd(Env& env) {
  // The import has to come first, as nothing here runs after the process is replaced.
  SystemctlResult imported = systemctl(kImportLimit, {"--user", "import-environment", "XDG_MENU_PREFIX"});
  if (!imported.ok) return std::unexpected(imported.error);
  auto sycoca = detail::lookPath("kbuildsycoca6");
  if (!sycoca) return std::unexpected(sycoca.error());
  return std::unexpected(replaceProcess(*sycoca, {*sycoca}, env));
}

std::expected<void, std::string> toRunsvdir(Env& env) {
  std::string dir = serviceDir(env);
  if (!isDir(dir)) return std::unexpected("user service directory missing: " + dir);
  auto runsvdir = detail::lookPath("runsvdir");
  if (!runsvdir) return std::unexpected(runsvdir.error());
  return std::unexpected(replaceProcess(*runsvdir, {*runsvdir, dir}, env));
}

// The command line carries just the names; the values travel in the child's environment, so
// whatever is to be published must be set in `env` before this call.
std::expected<void, std::string> publish(const Env& env) {
  const auto& names = publishedVariables();
  base::proc::Spec spec;
  spec.argv = {"turnstile-update-runit-env"};
  spec.argv.insert(spec.argv.end(), names.begin(), names.end());
  std::string cause, output;
  if (auto path = detail::lookPath(spec.argv[0]); !path) {
    cause = path.error();
  } else {
    spec.path = *path;
    spec.env = env.List();
    spec.in = base::proc::Input::Null;
    spec.timeout = kPublishLimit;
    base::proc::Result r = base::proc::Run(spec);
    if (r.started && r.exited && r.code == 0) return {};
    cause = runError(spec, r);
    output = r.out + r.err;
  }
  return std::unexpected(
      fmt::format("publish session environment: {}: {}", cause, std::string(text::trimSpace(output))));
}

std::expected<void, std::string> toTurnstile(Env& env, const std::string& runtimeDir) {
  if (std::string home = base::home_dir(env.Get("HOME").c_str()); !home.empty())
    env.Set("PATH", join(home, ".local/bin") + ":" + env.Get("PATH"));
  if (env.Get("WAYLAND_DISPLAY").empty() || base::xdg_absolute(env.Get("XDG_RUNTIME_DIR").c_str()).empty() ||
      env.Get("DBUS_SESSION_BUS_ADDRESS").empty()) {
    return std::unexpected(std::string("incomplete compositor environment"));
  }
  std::string display = env.Get("WAYLAND_DISPLAY");
  // With "wayland-1" and "/run/user/1000" this checks "/run/user/1000/wayland-1"; an absolute
  // display is already the socket's path.
  std::string socket = display.starts_with('/') ? display : join(runtimeDir, display);
  if (!isSocket(socket)) return std::unexpected("Wayland socket unavailable: " + socket);
  // A variable the compositor does not have must still reach the update,
  // empty, or the service keeps the value of an earlier session.
  for (const auto& name : publishedVariables()) {
    if (!env.Has(name)) env.Set(name, "");
  }
  if (auto published = publish(env); !published) return published;

  std::string shell = join(serviceDir(env), "nexil");
  if (isDir(shell)) {
    std::string down = join(shell, "down");
    struct stat st {};
    // In runit a "down" file keeps a service from being started automatically, so its presence
    // skips the restart. lstat counts a dangling link as present, and an error other than ENOENT
    // stops the handoff instead of being read as absence. The restart follows the publishing so
    // that the service can start with the new values.
    if (::lstat(down.c_str(), &st) != 0) {
      if (errno != ENOENT) return std::unexpected(fmt::format("lstat {}: {}", down, base::proc::ErrnoText(errno)));
      if (auto restarted = Runit(shell, "").Control("restart"); !restarted) {
        return std::unexpected(restarted.error());
      }
    }
  }

  // The first regular file with an execute bit wins. If it then cannot be executed, that error is
  // returned and later entries are not tried.
  for (std::string_view agent : kAgents) {
    std::string path = systemPath(agent);
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0111) != 0) {
      return std::unexpected(replaceProcess(path, {path}, env));
    }
  }
  return {};
}

}  // namespace

const std::vector<std::string>& publishedVariables() {
  // Built once and handed out by reference. A name added here is both blanked when absent and
  // passed to the update command.
  static const std::vector<std::string> names = {
      "PATH",
      "WAYLAND_DISPLAY",
      "DISPLAY",
      "XDG_RUNTIME_DIR",
      "DBUS_SESSION_BUS_ADDRESS",
      "XDG_CURRENT_DESKTOP",
      "NIRI_SOCKET",
      "UMBRIEL_SOCKET",
      "HYPRLAND_INSTANCE_SIGNATURE",
      "KELBO_SOCKET",
      "XDG_MENU_PREFIX",
  };
  return names;
}

std::string replaceProcess(const std::string& path, const std::vector<std::string>& argv, const Env& env) {
  return base::proc::ReplaceProcess(path, argv, env.List());
}

std::expected<void, std::string> Handoff(Env& env, const std::string& mode) {
  if (mode == "systemd") return toSystemd(env);
  std::string runtimeDir = runtimeDirOf(env);
  std::string chosen = mode;
  if (chosen.empty()) {
    // A usable manager needs nothing more on this road; the menu prefix import belongs to an
    // explicit "systemd". If the manager's private socket exists but it is not usable, the handoff
    // fails rather than starting a second supervisor beside it.
    if (Systemd(runtimeDir).Usable()) return {};
    if (isSocket(join(runtimeDir, "systemd/private"))) {
      return std::unexpected(std::string("user manager unavailable"));
    }
    chosen = turnstiledRuns() ? "turnstile" : "runsvdir";
  }
  if (chosen == "runsvdir") return toRunsvdir(env);
  if (chosen == "turnstile") return toTurnstile(env, runtimeDir);
  return std::unexpected("unknown session supervisor " + gofmt::Quote(chosen));
}

}  // namespace nexil::session
