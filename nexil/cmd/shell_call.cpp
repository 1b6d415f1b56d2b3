/*
 * Calls functions of a running shell by starting that shell's own executable as an IPC client. The
 * executable is looked up from the shell's PID, and the client's environment comes from a session
 * completed through the service manager. callLiveTargetTo passes output and status on and retries
 * once through runTargetCommand, while shellCall runs the client silently and reports only
 * success.
 */
#include "nexil/cmd/shell_call.h"

#include <unistd.h>

#include <algorithm>
#include <thread>

#include "base/clock.h"
#include "nexil/cmd/common.h"
#include "nexil/cmd/window_shell.h"
#include "nexil/session/env.h"
#include "nexil/session/resolve.h"
#include "nexil/session/systemd.h"
#include "nexil/shell/process.h"
#include "nexil/text/text.h"

namespace nexil::cmd {

namespace {

// True only for status 255 with no output and exactly one of two messages after trimming. Any
// further text, such as a second line, makes it a real failure that must not be repeated.
bool notReady(const base::proc::Result& r) {
  if (!r.started || !r.exited || r.code != 255 || !r.out.empty()) return false;
  std::string_view err = text::trimSpace(r.err);
  return err == "Target not found." || err == "Not ready to accept queries yet.";
}

}  // namespace

base::proc::Spec ipcCommand(const std::string& exe, pid_t pid, const std::vector<std::string>& call,
                            const std::vector<std::string>& env) {
  base::proc::Spec s;
  s.path = exe;
  s.argv = {exe, "ipc", "--pid", std::to_string(pid), "call"};
  s.argv.insert(s.argv.end(), call.begin(), call.end());
  s.env = env;
  return s;
}

session::Env shellIPCSession() {
  session::Env env = session::NewEnv(base::proc::Environment());
  // The manager is reached through the runtime directory of the session as it stands before
  // Resolve completes it.
  session::Systemd manager(session::runtimeDirOf(env));
  session::Resolve(env, manager);
  return env;
}

std::vector<std::string> shellIPCEnv() { return shellIPCEnv(shellIPCSession()); }

std::vector<std::string> shellIPCEnv(const session::Env& env) {
  std::vector<std::string> list = env.List();
  std::string display = session::ShellDisplay(env);
  // With no known display the list stays as it is, without an empty entry.
  if (display.empty()) return list;
  // In the sorted list, without copying the session to set it: no other
  // entry starts with this text, so the entry's place does not depend on
  // its value.
  constexpr std::string_view name = "WAYLAND_DISPLAY=";
  std::string entry = std::string(name) + display;
  // The equals sign is part of the search text, so WAYLAND_DISPLAY0= sorts before the place and
  // WAYLAND_DISPLAYX= after it. The search relies on the list being in byte order, and replacing
  // or inserting here keeps it so.
  auto at = std::lower_bound(list.begin(), list.end(), name);
  if (at != list.end() && at->starts_with(name)) *at = std::move(entry);
  else list.insert(at, std::move(entry));
  return list;
}

int runTargetCommand(const std::function<base::proc::Spec()>& make, base::proc::Input input, base::proc::Writer& out, base::proc::Writer& err,
                     std::chrono::milliseconds delay) {
  base::proc::Result r;
  for (int attempt = 1; attempt <= 2; ++attempt) {
    // Each attempt gets a new spec and its own full time limit.
    base::proc::Spec spec = make();
    spec.in = input;
    spec.out = base::proc::Output::Capture;
    spec.err = base::proc::Output::Capture;
    spec.timeout = kShellCallLimit;
    r = base::proc::Run(spec);
    // The second result is kept whatever it says, so a shell that is still not ready passes on its
    // 255.
    if (attempt == 1 && notReady(r)) {
      base::clock::sleep_for(delay);
      continue;
    }
    break;
  }
  // Written only after the loop, so the output of a retried first attempt is never shown.
  out.write(r.out);
  err.write(r.err);
  if (!r.started) {
    err.write("nexil ipc: " + r.error + "\n");
    return 1;
  }
  if (r.timed_out) {
    err.write("nexil ipc: the shell runtime did not answer within " + std::to_string(kShellCallLimit.count()) +
              " s and was stopped\n");
  }
  if (r.exited) return r.code;
  // A client stopped with SIGKILL, signal 9, gives 137.
  return 128 + r.signal;
}

CallResult callLiveTargetTo(pid_t pid, const std::vector<std::string>& call, base::proc::Writer& out, base::proc::Writer& err) {
  return callLiveTargetTo(pid, call, out, err, shellIPCSession());
}

CallResult callLiveTargetTo(pid_t pid, const std::vector<std::string>& call, base::proc::Writer& out, base::proc::Writer& err,
                            const session::Env& session) {
  auto exe = shell::Exe(std::to_string(pid));
  // The status is 0 here too, so callers have to look at found first.
  if (!exe) return {0, false};
  std::vector<std::string> env = shellIPCEnv(session);
  // Executable and environment are worked out once and shared by both attempts.
  int status = runTargetCommand([&] { return ipcCommand(*exe, pid, call, env); }, base::proc::Input::Inherit, out, err,
                                std::chrono::milliseconds(500));
  return {status, true};
}

bool shellCall(const std::string& target, const std::vector<std::string>& rest) {
  auto live = windowShell("");
  if (!live) return false;
  auto exe = shell::Exe(std::to_string(live->pid));
  if (!exe) return false;
  std::vector<std::string> call = {target};
  call.insert(call.end(), rest.begin(), rest.end());
  base::proc::Spec spec = ipcCommand(*exe, live->pid, call, shellIPCEnv());
  // The client must not read input meant for the calling program.
  spec.in = base::proc::Input::Null;
  spec.out = base::proc::Output::Discard;
  spec.err = base::proc::Output::Discard;
  spec.timeout = kShellCallLimit;
  base::proc::Result r = base::proc::Run(spec);
  // A timeout, a signal or a nonzero status all count as no answer.
  return r.started && r.exited && r.code == 0;
}

}  // namespace nexil::cmd
