// The handle on the user's systemd manager. Everything goes through the
// systemctl program under a time limit, so a hung manager costs at most that
// limit per question; the manager is probed once per handle, and a command
// that asks many questions makes one handle and pays for the probe once.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "nexil/session/env.h"
#include "nexil/session/unit.h"

namespace base::proc {
struct Result;
class Writer;
}

namespace nexil::session {

namespace detail {
// How a run that did not succeed reads in messages: "exit status 1",
// "signal: killed", or why it could not be started.
std::string failureText(const base::proc::Result& run);
// The program's path on this process's PATH, or the error that says it
// is not there.
std::expected<std::string, std::string> lookPath(std::string_view name);
}  // namespace detail

// An outer limit on top of a command's own; none when empty (the same as
// runit.h's).
using Deadline = std::optional<std::chrono::steady_clock::time_point>;

// The error of a run that was still going at its time limit.
inline constexpr std::string_view kDeadlineExceeded = "context deadline exceeded";

// A failed manager call. `deadline` survives every message that wraps the
// failure, so a caller can tell a manager that did not answer in time from
// one that said no.
struct SystemdError {
  std::string text;
  bool deadline = false;
};

struct SystemctlResult {
  std::string out;
  bool ok = false;        // ran and exited 0
  bool deadline = false;  // killed at the time limit; then `out` is empty and `error` is kDeadlineExceeded
  std::string error;
};

// Runs `systemctl` with exactly these arguments; standard output captured,
// standard error not.
SystemctlResult systemctl(std::chrono::milliseconds limit, const std::vector<std::string>& args);

// A unit's properties as `systemctl show` printed them.
using Properties = std::map<std::string, std::string>;

// One planned change of the compositor wiring: a link to add or replace
// (`target` set), or one to remove while it still reads `previous`.
struct wantsEdit {
  std::string path;  // <dir>/<compositor unit>.wants/nexil.service
  std::string target;
  std::string previous;
};

struct NiriInstance {
  std::string socket;   // niri's IPC socket
  std::string display;  // its Wayland display name
};

class Systemd {
 public:
  explicit Systemd(std::string runtimeDir) : runtimeDir_(std::move(runtimeDir)) {}

  const std::string& runtimeDir() const { return runtimeDir_; }
  bool Usable();
  // Absent when the manager is unusable or did not answer in time.
  const std::optional<std::map<std::string, std::string>>& Environment();

  // Absent when the manager is unusable or the query fails.
  std::optional<Properties> Show(std::string_view unit, const std::vector<std::string>& properties);
  // 0 when the pid cannot be read.
  std::int64_t MainPID(std::string_view unit);
  // The one niri instance the manager runs whose IPC and display sockets
  // both live in the session's runtime directory; nothing unless exactly
  // one qualifies.
  std::optional<NiriInstance> NiriSockets(const Env& session);

  // `systemctl --user <args…>`; its output goes into the error.
  std::expected<void, SystemdError> Control(std::chrono::milliseconds limit, const std::vector<std::string>& args);
  std::expected<void, SystemdError> Reload();
  // "start" or "restart" of nexil.service, refused unless the unit is
  // loaded with KillMode=process, and checked once afterwards.
  std::expected<void, SystemdError> StartService(std::string_view operation);
  // Restarts nexil.service without waiting for the job and watches the new
  // invocation's journal for at most `limit`: 0 verified, 1 failed, 2 not
  // verified (restart_verify.h).
  int RestartAndVerify(Deadline deadline, std::chrono::milliseconds limit, base::proc::Writer& out,
                       base::proc::Writer& err);

  // The compositor wiring of the unit the manager loaded (`unit`) in the
  // user unit directory `dir`: removals of the shell's links outside the
  // targets' .wants directories first, then, with `add`, the links the
  // targets lack. `inspect` asks the manager about a target before linking.
  std::expected<std::vector<wantsEdit>, std::string> wantsPlan(const std::string& dir, const std::string& unit,
                                                               const std::vector<std::string>& targets, bool inspect,
                                                               bool add);
  // Each edit re-checked before it acts; one daemon-reload after any.
  std::expected<void, std::string> applyWants(const std::vector<wantsEdit>& edits);
  std::expected<void, std::string> SyncWants(const std::string& dir, const std::string& unit,
                                             const std::vector<std::string>& targets, bool inspect);
  std::expected<void, std::string> PruneWants(const std::string& dir, const std::string& unit,
                                              const std::vector<std::string>& targets);
  bool WantsChanges(const std::string& dir, const std::string& unit, const std::vector<std::string>& targets,
                    bool inspect);

  // Stops the unit and removes every wiring link of it; whether a link
  // was removed.
  std::expected<bool, std::string> DisableService(const std::string& dir);
  // Disables, then deletes the unit file and managed drop-in this program
  // wrote, unchanged since; whether anything changed.
  std::expected<bool, std::string> RemoveService(const ServiceUnit& unit);
  // Unhooks the shell from `unit` ("umbriel.service" or
  // "hyprland-session.target") in the user unit directory `dir`: only a
  // link of ours, and never while a silent manager may still hold it.
  std::expected<void, std::string> RemoveCompositorWants(const std::string& dir, const std::string& unit);

 private:
  void probe();

  std::string runtimeDir_;
  bool probed_ = false;
  bool usable_ = false;
  std::optional<std::map<std::string, std::string>> env_;
};

// Whether this process belongs to the graphical session the manager itself
// runs in, so that the shell's unit would come up on this display and
// compositor.
std::expected<void, std::string> MatchManagerSession(Env& session, Systemd& manager);

}  // namespace nexil::session
