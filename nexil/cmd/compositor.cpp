/*
 * Thin command layer over the compositor services. The word functions drop the command word and
 * supply the process's own output streams; the run functions check the word count where it is
 * fixed, call one service from the table passed in, and turn its result into an exit code. Another
 * table can replace the services without changing this code.
 */
#include "nexil/cmd/compositor.h"

#include "nexil/text/text.h"

namespace nexil::cmd {

std::optional<int> compositorSyncWord(Args words) { return runCompositorSync(words.subspan(1), base::proc::Stderr()); }

std::optional<int> compositorLoginWord(Args words) { return runCompositorLogin(words.subspan(1), base::proc::Stderr()); }

std::optional<int> compositorInstallWord(Args words) {
  return runCompositorInstall(words.subspan(1), base::proc::Stdout(), base::proc::Stderr());
}

std::optional<int> compositorSettingsWord(Args words) {
  return runCompositorSettings(words.subspan(1), base::proc::Stdout(), base::proc::Stderr());
}

int runCompositorSync(Args rest, base::proc::Writer& err, const HelperServices& s) {
  if (rest.size() != 3) {
    err.write("nexil compositor: expected kind, payload and config\n");
    return 2;
  }
  session::Env env = s.sessionEnv();
  if (auto done = s.syncCompositor(env, rest[0], rest[1], rest[2]); !done) {
    return serviceFailed(err, "nexil compositor", done.error());
  }
  return 0;
}

int runCompositorLogin(Args rest, base::proc::Writer& err, const HelperServices& s) {
  // Unlike its neighbours, a wrong count here returns 2 without a message.
  if (rest.size() != 1) return 2;
  session::Env env = s.sessionEnv();
  if (auto done = s.compositorLogin(env, rest[0]); !done) return serviceFailed(err, "nexil compositor", done.error());
  return 0;
}

int runCompositorInstall(Args rest, base::proc::Writer& out, base::proc::Writer& err, const HelperServices& s) {
  if (rest.size() != 4) {
    err.write("nexil compositor: expected kind, defaults, config and take flag\n");
    return 2;
  }
  // Only the exact word "take" sets the flag; any other fourth word means no.
  auto done = s.installCompositorConfig(rest[0], rest[1], rest[2], rest[3] == "take");
  if (!done) return serviceFailed(err, "nexil compositor", done.error());
  // Always three lines, blank where a value is empty, so a reader can go by position.
  out.write(done->Status + "\n" + text::joinWords(done->Kept) + "\n" + done->Backup + "\n");
  return 0;
}

int runCompositorSettings(Args rest, base::proc::Writer& out, base::proc::Writer& err, const HelperServices& s) {
  // The count is not checked here; the service gets all the words and both writers.
  if (auto done = s.compositorSettings(rest, out, err); !done) {
    return serviceFailed(err, "nexil compositor settings", done.error());
  }
  return 0;
}

}  // namespace nexil::cmd
