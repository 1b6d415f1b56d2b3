/*
 * Runs the `__` helpers on top of replaceable session services. Each helper checks its argument
 * count where it has a fixed one, builds the session environment if its service needs it, calls
 * that one service and turns the result into an exit status. Count checks come first, so a usage
 * error leaves the session untouched.
 */
#include "nexil/cmd/helper_words.h"

#include "nexil/cmd/unbuilt.h"
#include "base/proc.h"

namespace nexil::cmd {

namespace {

int failed(base::proc::Writer& err, const std::string& prefix, const std::string& error) {
  err.write(prefix + ": " + error + "\n");
  return 1;
}

}  // namespace

HelperServices::HelperServices()
    : sessionEnv([] { return session::NewEnv(base::proc::Environment()); }),
      handoff(session::Handoff),
      syncCompositor(session::SyncCompositor),
      compositorLogin(session::CompositorLogin),
      installCompositorConfig(session::InstallCompositorConfig),
      compositorSettings(session::CompositorSettings),
      syncPluginEntries(session::SyncPluginEntries),
      recorderPIDs(cmd::recorderPIDs) {}

int runSessionHandoff(Args rest, base::proc::Writer& err, const HelperServices& s) {
  if (rest.size() > 1) {
    err.write("nexil session: expected one supervisor mode\n");
    return 2;
  }
  session::Env env = s.sessionEnv();
  // No mode is passed on as an empty text, leaving the choice to the service.
  if (auto done = s.handoff(env, rest.empty() ? std::string() : rest[0]); !done) {
    return failed(err, "nexil session", done.error());
  }
  return 0;
}

int runCompositorSync(Args rest, base::proc::Writer& err, const HelperServices& s) {
  if (rest.size() != 3) {
    err.write("nexil compositor: expected kind, payload and config\n");
    return 2;
  }
  session::Env env = s.sessionEnv();
  if (auto done = s.syncCompositor(env, rest[0], rest[1], rest[2]); !done) {
    return failed(err, "nexil compositor", done.error());
  }
  return 0;
}

int runCompositorLogin(Args rest, base::proc::Writer& err, const HelperServices& s) {
  // Refused with the status alone; the other count checks also print a message.
  if (rest.size() != 1) return 2;
  session::Env env = s.sessionEnv();
  if (auto done = s.compositorLogin(env, rest[0]); !done) return failed(err, "nexil compositor", done.error());
  return 0;
}

int runCompositorInstall(Args rest, base::proc::Writer& out, base::proc::Writer& err, const HelperServices& s) {
  if (rest.size() != 4) {
    err.write("nexil compositor: expected kind, defaults, config and take flag\n");
    return 2;
  }
  // Only the exact word `take` sets the flag; `keep`, `Take` or an empty text mean false.
  auto done = s.installCompositorConfig(rest[0], rest[1], rest[2], rest[3] == "take");
  if (!done) return failed(err, "nexil compositor", done.error());
  // The three lines are written even when empty: status `current` with nothing kept and no backup
  // gives `current` and two blank lines.
  out.write(done->Status + "\n" + joinWords(done->Kept) + "\n" + done->Backup + "\n");
  return 0;
}

int runCompositorSettings(Args rest, base::proc::Writer& out, base::proc::Writer& err, const HelperServices& s) {
  // The service gets both writers and may have printed before it fails.
  if (auto done = s.compositorSettings(rest, out, err); !done) {
    return failed(err, "nexil compositor settings", done.error());
  }
  return 0;
}

int runPluginEntries(Args rest, base::proc::Writer& err, const HelperServices& s) {
  session::Env env = s.sessionEnv();
  if (auto done = s.syncPluginEntries(env, rest); !done) return failed(err, "nexil plugin entries", done.error());
  return 0;
}

// The text is gathered first and written once, in the order the service lists the pids.
int runRecorderList(base::proc::Writer& out, const HelperServices& s) {
  std::vector<pid_t> pids = s.recorderPIDs(s.sessionEnv());
  std::string text;
  for (pid_t pid : pids) text += std::to_string(pid) + "\n";
  out.write(text);
  return pids.empty() ? 1 : 0;
}

}  // namespace nexil::cmd
