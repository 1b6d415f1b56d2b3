// `nexil cli setup-supervisor MODE DISTRO INPUT`: the user's session
// supervisor put in order for the shell. The shell's own runit service and
// the helpers a desktop session needs (the audio stack, the tray proxy,
// on Void the input daemon), turnstile's session bus, the input daemon's
// user unit, and niri's startup entry that hands the session over at
// login. Every file goes through the change-safe publication, so a second
// run over an unchanged system writes nothing, and a file that is not this
// program's (no marker, not what it writes) is never replaced or removed.
#pragma once

#include <chrono>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/writer.h"
#include "nexil/session/env.h"
#include "nexil/session/runit.h"

namespace nexil::session {

// The first bytes of every run file this program manages.
inline constexpr std::string_view kManagedRun = "#!/bin/sh\n# Managed by nexil.\n";

// The whole command after its word: status 0 with MODE printed, 1 with
// "setup supervisor: <error>", 2 for wrong arguments (nothing printed).
int SupervisorCommand(Env& env, std::span<const std::string> args, base::proc::Writer& out,
                      base::proc::Writer& err);

// MODE is "systemd", "turnstile" or "runsvdir".
std::expected<void, std::string> syncSupervisor(Deadline deadline, Env& env, const std::string& mode, bool onVoid,
                                                bool input);

// Publishes the managed run file of the service in `dir` with `body`, or
// with an empty body takes a running service down and removes it. With
// `restart`, a running service whose run file changed is restarted.
std::expected<void, std::string> syncRun(Deadline deadline, const std::string& dir, const std::string& body,
                                         bool restart);

// turnstile's example D-Bus service copied in once, and "dbus" among the
// core services of turnstile-ready.
std::expected<void, std::string> turnstileDBus(const Env& env, const std::string& serviceRoot);

// The managed ydotool.service: written and enabled in systemd mode with a
// daemon path, otherwise removed when it is this program's.
std::expected<void, std::string> syncInputUnit(Deadline deadline, const std::string& configHome, bool systemd,
                                               const std::string& ydotoold, const std::string& version);

// niri's startup block and managed note for MODE, in the configuration
// under `env`'s XDG_CONFIG_HOME, written under niri's lock; `launcher` is
// the program the handoff line runs.
std::expected<void, std::string> syncStartup(const Env& env, const std::string& mode, const std::string& launcher);

namespace detail {
// The systemctl raw runner under the smaller of `limit` and what is left
// of `deadline`; its error as the runner words it.
std::expected<void, std::string> systemctlWithin(Deadline deadline, std::chrono::milliseconds limit,
                                                 const std::vector<std::string>& args);
// The managed run file's body for `program` in MODE.
std::string runBody(const std::string& mode, const std::string& program);
}  // namespace detail

}  // namespace nexil::session
