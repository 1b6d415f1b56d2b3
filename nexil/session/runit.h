// The shell as a runit user service: the handle on its service directory.
// It reads the service's state through `sv`, starts, stops and restarts it
// and waits for the state to be reached, enables and disables it through
// runit's `down` marker, removes it only when the run file is one this
// program wrote, and reads the environment its supervisor gives the shell.
// No locks: device and inode checks on the marker and the directory stand
// in for them, so that what somebody else replaced meanwhile is reported
// rather than removed.
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "nexil/session/env.h"

namespace base::proc {
class Writer;
}

namespace nexil::session {

// An outer limit on top of a command's own; none when empty.
using Deadline = std::optional<std::chrono::steady_clock::time_point>;

// Reads the log of the shell instance with this pid (runit_restart.h).
using InstanceLog = std::function<std::expected<std::string, std::string>(Deadline, const Env&, int pid)>;

// What `sv` printed (standard output and error, trimmed) and, when it
// failed, why; the output comes back with the error.
struct SvOutput {
  std::string out;
  std::string error;  // empty on success
  bool ok() const { return error.empty(); }
};

// Where Remove left the service (empty when none was installed), and the
// error; a service archived whose supervisor did not confirm its shutdown
// has both.
struct Removal {
  std::string archived;
  std::string error;  // empty on success
  bool ok() const { return error.empty(); }
};

class Runit {
 public:
  // `launcher` is the program the run file executes; empty for services
  // whose run file this handle never checks.
  Runit(std::string dir, std::string launcher) : dir_(std::move(dir)), launcher_(std::move(launcher)) {}

  const std::string& dir() const { return dir_; }

  std::expected<void, std::string> Installed() const;
  // `sv -w 30 <action> <dir>`: 3 s for "status", 35 s for anything else.
  SvOutput commandContext(Deadline deadline, std::string_view action) const;
  std::expected<std::string, std::string> Status() const;
  // 0 when the service is down.
  std::expected<int, std::string> MainPID() const;
  // "start", "stop" or "restart", then waits (5 s) until the service is
  // there; the final status text.
  std::expected<std::string, std::string> Control(std::string_view action) const;
  // A failed change puts the `down` marker back as it was.
  std::expected<void, std::string> SetEnabled(bool enabled) const;
  std::expected<void, std::string> ownedRun() const;
  // Stops the service, moves it under a fresh `.nexil-removed-*` sibling
  // and shuts its supervisor down.
  Removal Remove() const;
  // The environment the running service gets from its supervisor.
  std::expected<Env, std::string> Environment() const;
  std::string script(bool turnstile) const;
  // Restarts the service (starts it when down only with `startWhenDown`)
  // and watches the new pid's log for at most `limit`; 0, 1 or 2 as
  // VerifyRestart answers.
  int restartAndVerify(Deadline deadline, std::chrono::milliseconds limit, const Env& env, const InstanceLog& log,
                       bool startWhenDown, base::proc::Writer& out, base::proc::Writer& err) const;

 private:
  std::string dir_;
  std::string launcher_;
};

// The service's pid in a status text: 0 for "down:", the number in
// "(pid N)" before the first ";" for "run:".
std::expected<int, std::string> runitStatusPID(std::string_view status);

}  // namespace nexil::session
