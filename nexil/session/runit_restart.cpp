/*
 * Restarts or starts the service and lets the log of the new process decide the outcome.
 * restartAndVerify checks the service, sends the action through `sv`, then polls: each round reads
 * the pid, hands it to the log reader and feeds the text to a restartState kept across rounds.
 * runitInstanceLog has the shape of such a reader; it ties the pid to this session before it runs
 * that process's executable. One end time, fixed before the first status query, is passed to each
 * step.
 */
#include "nexil/session/runit_restart.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "base/clock.h"
#include "base/proc.h"
#include "base/writer.h"
#include "nexil/session/restart_verify.h"
#include "nexil/shell/dirs.h"
#include "nexil/shell/instances.h"
#include "nexil/shell/process.h"

namespace nexil::session {

namespace {

using namespace std::chrono_literals;

constexpr auto kLogLimit = 3s;

// Unlike Runit::MainPID this honours the caller's deadline and skips the Installed check, which
// restartAndVerify makes once at its start.
std::expected<int, std::string> statusPID(const Runit& service, Deadline deadline) {
  SvOutput status = service.commandContext(deadline, "status");
  if (!status.ok()) return std::unexpected(status.error);
  return runitStatusPID(status.out);
}

}  // namespace

std::expected<std::string, std::string> runitInstanceLog(Deadline deadline, const Env& env, int pid) {
  auto environ = shell::Environ(pid);
  if (!environ) return std::unexpected(environ.error());
  Env theirs = NewEnv(*environ);
  if (runtimeDirOf(theirs) != runtimeDirOf(env))
    return std::unexpected(std::string("supervised shell belongs to another runtime directory"));

  bool indexed = false;
  // The directories come from the process's own environment, which may differ from the caller's.
  for (const auto& dir : shell::ConfigDirsFrom([&](std::string_view name) { return theirs.Get(name); })) {
    auto installed = shell::Installed(dir);
    if (!installed) continue;
    auto pids = shell::instances(*installed + "/shell.qml", "");
    if (std::find(pids.begin(), pids.end(), pid) != pids.end()) {
      indexed = true;
      break;
    }
  }
  if (!indexed) return std::unexpected(std::string("supervised shell instance is not indexed yet"));

  auto exe = shell::Exe(std::to_string(pid));
  if (!exe) return std::unexpected(std::string("supervised process is not Quickshell"));

  auto limit = detail::within(kLogLimit, deadline);
  if (!limit) return std::unexpected(std::string(kDeadlineExceeded));
  base::proc::Spec spec;
  spec.path = *exe;
  spec.argv = {*exe, "log", "--pid", std::to_string(pid), "--rules", "*=true"};
  // The log command gets the shell's environment, not the caller's, so both see the same
  // variables.
  spec.env = *environ;
  spec.in = base::proc::Input::Null;
  spec.err = base::proc::Output::Discard;
  spec.timeout = *limit;
  base::proc::Result run = base::proc::Run(spec);
  // Tested before the general failure so that a timeout is reported as an exceeded deadline.
  if (run.timed_out) return std::unexpected(std::string(kDeadlineExceeded));
  if (!run.started || !run.exited || run.code != 0) return std::unexpected(detail::failureText(run));
  return std::move(run.out);
}

int Runit::restartAndVerify(Deadline deadline, std::chrono::milliseconds limit, const Env& env,
                            const InstanceLog& log, bool startWhenDown, base::proc::Writer& out,
                            base::proc::Writer& err) const {
  if (!Installed() || !ownedRun()) return 2;
  // A disabled service is never started, not even on request.
  struct stat st {};
  // Any lstat error except ENOENT also stops here, because the marker's absence is then not
  // established.
  if (lstat((dir_ + "/down").c_str(), &st) == 0 || errno != ENOENT) return 2;

  const auto until = detail::verificationDeadline(deadline, limit);
  auto old = statusPID(*this, until);
  if (!old) return 2;
  if (*old == 0 && !startWhenDown) return 2;
  if (SvOutput sent = commandContext(until, *old > 0 ? "restart" : "start"); !sent.ok()) {
    err.write("restart-verify: " + sent.error + "\n");
    return 2;
  }

  restartState state;
  return detail::pollUntil(until, [&]() -> std::optional<int> {
    auto pid = statusPID(*this, until);
    // With old pid 412, a failed query, 0 and 412 all mean another round; 430 goes on to the log.
    if (!pid || *pid <= 0 || *pid == *old) return std::nullopt;
    auto text = log(until, env, *pid);
    if (!text) return std::nullopt;
    Verdict v = state.observe(base::clock::monotonic(), std::to_string(*pid), *text);
    // Code 2 from the state means undecided here, so polling continues.
    if (v.code == 2) return std::nullopt;
    // An instance that went while its log was read is not the one that
    // answered.
    auto again = statusPID(*this, until);
    if (!again || *again != *pid) return std::nullopt;
    // Only a failure verdict prints its detail; success stays silent.
    if (v.code == 1) out.write(v.detail + "\n");
    return v.code;
  });
}

}  // namespace nexil::session
