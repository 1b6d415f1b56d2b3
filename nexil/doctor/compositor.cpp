/*
 * Decides whether a supported compositor is running and reachable, and offers a repair when the
 * user manager lacks niri's variables. niriRunning resolves the session from the process
 * environment and the manager, then takes either the niri path, which compares the service's
 * sockets with the session, or generalPath, which probes whichever compositor was named. The
 * repair is a closure run later, so it looks everything up again before it publishes.
 */
#include "nexil/doctor/compositor.h"

#include <array>
#include <string_view>
#include <utility>

#include "nexil/doctor/checks.h"
#include "nexil/doctor/helpers.h"
#include "nexil/doctor/repair.h"
#include "nexil/session/env.h"
#include "nexil/session/probe.h"
#include "nexil/session/resolve.h"
#include "nexil/session/systemd.h"

namespace nexil::doctor {

namespace {

struct CompositorName {
  std::string_view word;
  std::string_view display;
};
constexpr std::array<CompositorName, 4> kCompositors = {{
    {"jay", "Jay"},
    {"niri", "Niri"},
    {"hyprland", "Hyprland"},
    {"umbriel", "Umbriel"},
}};

// An unknown or empty word gives an empty name, which generalPath takes as no supported
// compositor.
std::string_view displayName(std::string_view word) {
  for (const auto& row : kCompositors)
    if (row.word == word) return row.display;
  return {};
}

// The manager's copy of a variable, as the one read of this handle holds it.
std::string managerValue(session::Systemd& manager, const std::string& name) {
  // An unreadable environment and an absent variable both give an empty string, so callers see
  // either as a mismatch with a real socket name.
  const auto& env = manager.Environment();
  if (!env) return {};
  auto it = env->find(name);
  return it == env->end() ? std::string() : it->second;
}

// Publishes niri's variables to the user manager, but only while the
// service still runs on the sockets the check found.
Mend publishNiriSession(const Env& e, session::Env resolved, std::string socket, std::string display) {
  // The session and both names are held by value because the closure outlives the check's locals.
  // Env is held by reference and must still exist when the repair runs.
  return [&e, resolved = std::move(resolved), socket = std::move(socket),
          display = std::move(display)]() mutable -> std::expected<void, Error> {
    // A new handle is needed for a fresh look, since a handle keeps the environment it has read.
    session::Systemd manager(e.RuntimeHome);
    auto now = manager.NiriSockets(resolved);
    if (!now || now->socket != socket || now->display != display)
      return std::unexpected(Error{"Niri service sockets changed meanwhile"});
    if (auto probed = session::Probe(resolved); !probed) return std::unexpected(Error{probed.error()});
    // The manager may have received the values since the check; the repair then succeeds without
    // setting anything.
    if (managerValue(manager, "NIRI_SOCKET") == socket && managerValue(manager, "WAYLAND_DISPLAY") == display)
      return {};
    return userctl({"set-environment", "NIRI_SOCKET=" + socket, "WAYLAND_DISPLAY=" + display});
  };
}

// The general path: whichever compositor the session names, asked on its
// own IPC.
void generalPath(step& s, const std::string& compositor, session::Env& resolved) {
  std::string_view name = displayName(compositor);
  if (name.empty()) return s.fail("No supported compositor session detected (Niri, Umbriel, Hyprland or Jay)");
  if (auto probed = session::Probe(resolved); !probed) {
    s.fail(std::string(name) + " session detected but its native IPC did not respond");
    return s.hint(probed.error());
  }
  s.pass(std::string(name) + " compositor running");
  // The step can hold both lines: a pass for the answering compositor and a failure for the
  // missing socket.
  if (compositor == "jay" && session::JayDisplay(resolved).empty())
    s.fail("Jay privileged Wayland socket is missing; nexil needs it for shell protocols");
}

}  // namespace

// Returns the first match. The character after the name must be '=', so asking for DISPLAY skips
// "DISPLAY_X=1". "NAME=" and a missing name both give an empty string.
std::string envValue(std::string_view text, std::string_view name) {
  for (const std::string& line : lines(text)) {
    if (line.size() > name.size() && line.starts_with(name) && line[name.size()] == '=')
      return line.substr(name.size() + 1);
  }
  return {};
}

void niriRunning(checker& c, step& s) {
  const Env& e = c.e;
  const session::Env process = e.compositorEnvFrom(e.processGetenv ? e.processGetenv : e.Getenv);
  if (!process.Get("KELBO_SOCKET").empty() && session::Compositor(process).empty())
    return s.fail("No supported compositor session detected");

  session::Systemd manager(e.RuntimeHome);
  session::Env resolved = session::NewEnv(process.List());
  session::Resolve(resolved, manager);
  const std::string compositor = session::Compositor(resolved);

  // Niri is also tried when nothing names a session: no compositor, desktop, DISPLAY or
  // KELBO_SOCKET. A bare environment can thus still find a running niri service.
  const bool niriPath = compositor == "niri" || (compositor.empty() && resolved.Get("XDG_CURRENT_DESKTOP").empty() &&
                                                 process.Get("DISPLAY").empty() && process.Get("KELBO_SOCKET").empty());
  if (!niriPath) return generalPath(s, compositor, resolved);

  if (auto niri = manager.NiriSockets(resolved)) {
    const std::string& socket = niri->socket;
    const std::string& display = niri->display;
    const std::string ownDisplay = process.Get("WAYLAND_DISPLAY");
    const std::string ownSocket = process.Get("NIRI_SOCKET");
    // An unset variable agrees with anything; only a set, different one conflicts. With the
    // service on wayland-1, an own display of wayland-2 makes this false.
    const bool agrees = (ownDisplay.empty() || ownDisplay == display) && (ownSocket.empty() || ownSocket == socket);
    if (agrees) {
      // Works on a copy, so a failed probe leaves the resolved session as it was.
      session::Env session = resolved;
      session.Set("NIRI_SOCKET", socket);
      session.Set("WAYLAND_DISPLAY", display);
      session.Set("XDG_CURRENT_DESKTOP", "niri");
      if (auto probed = session::Probe(session); !probed) {
        s.fail("Niri session detected but its native IPC did not respond");
        return s.hint(probed.error());
      }
      // Reached only after niri has answered, so the repair is offered for a live session.
      if (managerValue(manager, "NIRI_SOCKET") != socket || managerValue(manager, "WAYLAND_DISPLAY") != display)
        return s.mend("Niri session environment is missing from the user manager",
                      "Repaired Niri session environment in the user manager",
                      publishNiriSession(e, std::move(session), socket, display));
      // The later steps of this run look at the session through Getenv,
      // which falls back to the resolved environment.
      if (e.resolved) {
        e.resolved->Set("NIRI_SOCKET", socket);
        e.resolved->Set("WAYLAND_DISPLAY", display);
        e.resolved->Set("XDG_CURRENT_DESKTOP", "niri");
      }
      return s.pass("Niri compositor running");
    }
    // The process disagrees with the service here. A resolved socket other than the service's may
    // belong to another niri, so that case goes on to the general probe.
    const std::string resolvedSocket = resolved.Get("NIRI_SOCKET");
    if (resolvedSocket.empty() || resolvedSocket == socket)
      return s.fail("Niri session socket does not belong to the current display");
  } else if (process.Get("NIRI_SOCKET").empty() || resolved.Get("NIRI_SOCKET").empty()) {
    // No sockets were found and NIRI_SOCKET is missing from the process or the resolved session.
    // An active service is then reported as unverified; otherwise the general path decides.
    auto state = manager.Show("niri.service", {"ActiveState"});
    if (state && (*state)["ActiveState"] == "active")
      return s.fail("niri.service is running but its session sockets could not be verified");
  }
  generalPath(s, compositor, resolved);
}

}  // namespace nexil::doctor
