// Restarting the supervised shell and learning whether the new instance
// really loaded its configuration, not only whether a process came up: the
// shell's own log of that one instance is watched until it reports the
// configuration and its plugin families loaded, reports a failure, or the
// time runs out. 0 verified, 1 failed (the log lines around the failure
// printed), 2 not verified. The shell is never stopped or disabled here:
// whatever the outcome, the supervisor keeps it as it left it.
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "base/writer.h"
#include "nexil/session/env.h"
#include "nexil/session/runit.h"
#include "nexil/session/systemd.h"

namespace nexil::session {

using Clock = std::chrono::steady_clock;

// 0 loaded, 1 failed (`detail` the lines around it), 2 not decided yet.
struct Verdict {
  int code = 2;
  std::string detail;
};

// What one verification remembers between polls of one instance.
struct restartState {
  // The systemd invocation id, or the runit main pid in decimal.
  std::string invocation;
  // When "configuration loaded, no family pending" was first seen for it.
  std::optional<Clock::time_point> since;

  // A new instance starts the settle time afresh.
  Verdict observe(Clock::time_point now, const std::string& invocation, std::string_view log);
};

// How long a loaded configuration without any plugin family must stay
// quiet before it counts as loaded.
inline constexpr std::chrono::seconds kRestartSettle{15};

namespace detail {
// A child's own limit cut to what is left of the deadline; nothing when
// the deadline has passed.
std::optional<std::chrono::milliseconds> within(std::chrono::milliseconds limit, Deadline deadline);
// Calls `poll` at once and then every 500 ms until it answers a code; 2
// once the deadline passes first.
int pollUntil(Clock::time_point deadline, const std::function<std::optional<int>()>& poll);
// The earlier of the caller's deadline and `limit` from now.
Clock::time_point verificationDeadline(Deadline deadline, std::chrono::milliseconds limit);
}  // namespace detail

// The shell unit's LoadState, ActiveState, MainPID, InvocationID, Result
// and KillMode (3 s within the deadline).
std::expected<Properties, std::string> restartProperties(Deadline deadline);
// What one invocation of the shell unit printed (5 s within the deadline).
std::expected<std::string, std::string> invocationJournal(Deadline deadline, const std::string& id);
// The unit's InvocationID when it is one (32 lower-case hex digits, not all
// zeros); empty otherwise.
std::string currentInvocation(const Properties& props);
// Whether the properties show that very invocation active with a main pid.
bool activeInvocation(const Properties& props, const std::string& id);

// Through nexil.service when the user manager answers, else (unless a
// manager is there but silent) through the runit service.
int VerifyRestart(Deadline deadline, const Env& env, std::chrono::milliseconds limit, bool startWhenDown,
                  base::proc::Writer& out, base::proc::Writer& err);

// `nexil cli restart-verify --probe|SECONDS`, the arguments after the word.
int RestartVerifyCommand(Deadline deadline, const Env& env, std::span<const std::string> args,
                         base::proc::Writer& out, base::proc::Writer& err);

// Whether an update should restart the shell through its supervisor
// (managed) and whether that restart can be verified (restart).
struct RestartPolicy {
  bool managed = false;
  bool restart = false;
  friend bool operator==(const RestartPolicy&, const RestartPolicy&) = default;
};
RestartPolicy UpdateRestartPolicy(const Env& env);

}  // namespace nexil::session
