/*
 * Asks the shell to lock, polls until it reports the lock secure, and turns to swaylock when the
 * shell does not answer or does not get there. SleepLock holds the decisions and reaches the
 * outside through its function members; runPrepareSleep fills those with real IPC calls, processes
 * and sleeps. A failed call and an unfinished lock take different paths: the first leads to
 * swaylock and then a restart, the second to polling before swaylock is considered.
 */
#include "nexil/cmd/sleep_lock.h"

#include <sys/types.h>

#include <optional>

#include "base/clock.h"
#include "base/proc.h"
#include "nexil/cmd/lifecycle.h"
#include "nexil/cmd/shell_call.h"
#include "nexil/cmd/shell_dir.h"
#include "nexil/cmd/window_shell.h"
#include "nexil/shell/process.h"
#include "nexil/text/text.h"

namespace nexil::cmd {

namespace {

using namespace std::chrono_literals;

// Per IPC call. A shell that hangs costs a poll this much on top of its pause, so secure(20) can
// take about 20 * (50 ms + 1 s) = 21 s instead of 1 s.
constexpr auto kCallLimit = 1s;
constexpr auto kLockerLimit = 5s;
constexpr int kRetries = 20;
constexpr int kResetChecks = 10;

}  // namespace

bool SleepLock::secure(int count) const {
  for (int i = 0; i < count; ++i) {
    // The pause comes first because the lock was asked for just before and needs time. A failed
    // call counts as not yet secure.
    pause(50ms);
    if (auto answer = call("status"); answer && *answer == "secure") return true;
  }
  return false;
}

int SleepLock::run() const {
  auto answer = call("prepareSleep");
  if (!answer) {
    // Tried without asking fallbackFound, since nothing is taken down first; a missing swaylock
    // just makes this false.
    if (fallback()) {
      out->write("fallback\n");
      return 0;
    }
    restart();
    // Up to 20 tries 100 ms apart, about 2 s plus the calls, for the shell to come up. Its first
    // answer then goes through the same checks as an immediate one.
    for (int i = 0; i < kRetries && !answer; ++i) {
      pause(100ms);
      answer = call("prepareSleep");
    }
    if (!answer) {
      err->write("Lock IPC was unavailable before sleep and no fallback could secure the session\n");
      return 1;
    }
  }
  if (*answer == "secure" || *answer == "external") {
    out->write(*answer + "\n");
    return 0;
  }
  if (secure(20)) {
    out->write("secure\n");
    return 0;
  }
  // Handing over to swaylock means taking the shell's lock screen down
  // first; without a swaylock to take over that would only unlock.
  if (fallbackFound()) {
    (void)call("deactivate");
    bool unlocked = false;
    // Asks before pausing, so an unlock that has already happened costs no wait.
    for (int i = 0; i < kResetChecks && !unlocked; ++i) {
      auto status = call("status");
      unlocked = status && *status == "unlocked";
      if (!unlocked) pause(50ms);
    }
    // swaylock has to wait for a confirmed unlock. If it fails, or the unlock never showed, the
    // shell is asked to lock again and gets twice as many polls, since the session may now be
    // open.
    if (unlocked && fallback()) {
      out->write("fallback\n");
      return 0;
    }
  }
  (void)call("prepareSleep");
  if (secure(40)) {
    out->write("secure\n");
    return 0;
  }
  err->write("Lock did not become secure before sleep\n");
  return 1;
}

int runPrepareSleep(const std::string& shellPath) {
  session::Env session = shellIPCSession();
  std::vector<std::string> env = shellIPCEnv(session);

  struct Found {
    std::string exe;
    pid_t pid = 0;
  };
  // Looked up on the first call and kept for later polls. Dropped after a failed call, so that a
  // shell started by restart is found under its new pid.
  std::optional<Found> known;
  auto call = [&](const std::string& function) -> std::expected<std::string, std::string> {
    if (!known) {
      auto live = windowShell(shellPath, session);
      if (!live) return std::unexpected(std::string("no running shell"));
      auto exe = shell::Exe(std::to_string(live->pid));
      if (!exe) return std::unexpected(std::string("no shell executable"));
      known = Found{*exe, live->pid};
    }
    base::proc::Spec spec = ipcCommand(known->exe, known->pid, {"lock", function}, env);
    spec.in = base::proc::Input::Null;
    spec.err = base::proc::Output::Discard;
    spec.timeout = kCallLimit;
    spec.session = true;
    base::proc::Result r = base::proc::Run(spec);
    if (!base::proc::Succeeded(r)) {
      known.reset();
      return std::unexpected(r.started ? base::proc::ExitText(r) : r.error);
    }
    return std::string(text::trimSpace(r.out));
  };
  auto swaylock = [] { return base::proc::LookPath("swaylock", base::proc::PathVar()); };
  auto fallback = [&] {
    auto path = swaylock();
    if (!path) return false;
    // Its output goes nowhere: a locker that detaches would otherwise hold
    // our caller's pipes open for as long as the session stays locked.
    base::proc::Result r = base::proc::Run({.path = *path,
                                            .argv = {"swaylock", "-f", "-c", "1a1a2e"},
                                            .env = env,
                                            .in = base::proc::Input::Null,
                                            .out = base::proc::Output::Discard,
                                            .err = base::proc::Output::Discard,
                                            .timeout = kLockerLimit,
                                            .session = true});
    // With -f swaylock detaches once the screen is locked, so a successful exit within the limit
    // means locked.
    return base::proc::Succeeded(r);
  };
  auto restart = [&] {
    // A shell that is alive but did not answer is left alone; no second one is started beside it.
    if (windowShell(shellPath, session)) return;
    auto dir = launcherDir(shellPath);
    if (!dir) return;
    (void)runLifecycleOptions("start", *dir, false, true, false);
  };
  SleepLock lock{.call = call,
                 .fallback = fallback,
                 .fallbackFound = [&] { return swaylock().has_value(); },
                 .restart = restart,
                 .pause = [](std::chrono::milliseconds d) { base::clock::sleep_for(d); },
                 .out = &base::proc::Stdout(),
                 .err = &base::proc::Stderr()};
  return lock.run();
}

}  // namespace nexil::cmd
