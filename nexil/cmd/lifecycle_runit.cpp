/*
 * Decides whether the runit service handles a lifecycle command for one shell directory and
 * display, and carries it out if so. runRunitLifecycle first settles ownership from the service's
 * child pid, the caller's list of instances and the service's environment, then refuses, declines
 * or acts. The child pid is read again before a stop and while waiting for a start, since the
 * supervisor can replace its child in between.
 */
#include "nexil/cmd/lifecycle_runit.h"

#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "base/writer.h"
#include "nexil/cmd/session_dir.h"
#include "nexil/session/env.h"
#include "nexil/session/probe.h"
#include "nexil/session/runit.h"
#include "nexil/shell/dirs.h"
#include "nexil/shell/instances.h"
#include "nexil/shell/process.h"

namespace nexil::cmd {

namespace {

constexpr std::string_view kAlreadyRunning = "nexil is already running. Use 'nexil restart' to restart.\n";

bool contains(const std::vector<pid_t>& pids, long long pid) {
  return std::find(pids.begin(), pids.end(), static_cast<pid_t>(pid)) != pids.end();
}

// The path with `.`, `..` and doubled or trailing slashes taken out.
std::string cleaned(const std::string& path) {
  // The work is on the text alone, so symbolic links are not followed. "/run//user/5/" first
  // becomes "/run/user/5/" and then loses its last slash, while "/" stays as it is.
  if (path.empty()) return ".";
  std::string out = std::filesystem::path(path).lexically_normal().string();
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  return out.empty() ? "." : out;
}

std::string runtimeOf(const session::Env& env) { return cleaned(session::runtimeDirOf(env)); }

}  // namespace

bool runitSameSession(const session::Env& a, const session::Env& b) {
  if (runtimeOf(a) != runtimeOf(b)) return false;
  std::string display = session::ShellDisplay(a);
  // An empty display matches nothing, not even another empty one, and the same goes for the
  // compositor below.
  if (display.empty() || display != session::ShellDisplay(b)) return false;
  std::string compositor = session::Compositor(a);
  if (compositor.empty() || compositor != session::Compositor(b)) return false;
  for (std::string_view name : {"NIRI_SOCKET", "UMBRIEL_SOCKET", "HYPRLAND_INSTANCE_SIGNATURE"}) {
    std::string x = a.Get(name), y = b.Get(name);
    if (!x.empty() && !y.empty() && x != y) return false;
  }
  return true;
}

std::optional<std::expected<void, std::string>> runRunitLifecycle(
    const std::string& serviceDir, const std::string& launcher, session::Env& env, const std::string& command,
    const std::string& shellDir, const LifecycleOptions& options, const std::string& display,
    const std::vector<pid_t>& instances) {
  using Outcome = std::expected<void, std::string>;
  auto fail = [](std::string error) -> std::optional<Outcome> { return Outcome(std::unexpected(std::move(error))); };
  const std::optional<Outcome> done = Outcome();
  const std::string entry = shellDir + "/shell.qml";
  const bool stop = isStopCommand(command);
  session::Runit runit(serviceDir, launcher);

  auto first = runit.MainPID();
  if (!first) return fail("cannot establish runit service identity: " + first.error());
  const int pid = *first;
  const bool owns = pid > 0 && contains(instances, pid);

  // A service that owns the shell may be stopped even when what its
  // supervisor hands it cannot be read.
  session::Env serviceEnv;
  if (auto read = runit.Environment()) {
    serviceEnv = std::move(*read);
  } else if (!(stop && owns)) {
    return fail(read.error());
  }

  std::string serviceDirOfShell;
  if (auto d = sessionDir("", serviceEnv.Get("NEXIL_RUNTIME_DIR"),
                          shell::ConfigDirsFrom([&](std::string_view n) { return serviceEnv.Get(n); }))) {
    serviceDirOfShell = *d;
  }
  const bool sameSession = runitSameSession(env, serviceEnv);
  const bool sameDir = shellDir == serviceDirOfShell;
  const bool ours = owns || (sameSession && sameDir);

  // The service has a child that is not among the shell's instances. When the directory matches
  // but the service's environment names another session, the child's own environment decides, and
  // one that cannot be read counts as a conflict.
  if (pid > 0 && !owns) {
    bool refuse = ours;
    if (!refuse && sameDir) {
      auto environ = shell::Environ(pid);
      refuse = !environ || runitSameSession(env, session::NewEnv(*environ));
    }
    if (refuse) return fail("runit owns a different or not yet indexed shell; refusing to change it");
  }
  if (!ours) return std::nullopt;

  if (options.foreground && !stop) {
    if (pid != 0) return fail("nexil is supervised; stop it before a manual foreground run");
    return std::nullopt;
  }

  if (stop) {
    auto again = runit.MainPID();
    if (again && *again == pid) {
      // Past the refusal above, not owning means the service has no child, so instances found here
      // were started outside it and are stopped directly.
      if (!owns) {
        if (auto e = shell::StopDisplay(entry, display)) return fail(*e);
        if (auto w = waitStopped(entry, display); !w) return fail(w.error());
        return done;
      }
      if (contains(shell::instances(entry, display), pid)) {
        // The service goes down before leftover instances are stopped, because runit starts a
        // child again when it exits on its own.
        if (auto c = runit.Control("stop"); !c) return fail(c.error());
        if (auto e = shell::StopDisplay(entry, display)) return fail(*e);
        if (auto w = waitStopped(entry, display); !w) return fail(w.error());
        return done;
      }
    }
    return fail("runit child changed during stop");
  }

  // Owning the shell is enough to stop it, but a start uses the service's own environment, which
  // has to lead to this directory and session.
  if (!(sameSession && sameDir)) return fail("runit supervisor would start another payload or graphical session");
  if (auto probed = session::Probe(env); !probed) return fail(probed.error());
  if (!instances.empty()) {
    if (command != "restart") {
      if (!options.quiet) base::proc::Stderr().write(kAlreadyRunning);
      return done;
    }
    // Restarting the service does not reach instances it did not start; left alone, they would run
    // beside the new child.
    if (!owns) {
      if (auto e = shell::StopDisplay(entry, display)) return fail(*e);
      if (auto w = waitStopped(entry, display); !w) return fail(w.error());
    }
  }
  if (auto c = runit.Control(command == "restart" ? "restart" : "start"); !c) return fail(c.error());
  // A child pid alone does not end the wait: the child must also be listed as an instance and the
  // shell must be running on the display.
  auto up = waitLifecycle([&] {
    auto now = runit.MainPID();
    return now && *now >= 1 && contains(shell::instances(entry, display), *now) &&
           shell::RunningOnDisplay(shellDir, display);
  });
  if (!up) return fail(up.error());
  if (!options.quiet) base::proc::Stdout().write("nexil runit service running\n");
  return done;
}

}  // namespace nexil::cmd
