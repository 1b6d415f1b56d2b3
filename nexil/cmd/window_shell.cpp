/*
 * Walks an ordered list of candidate directories and returns the first installed one with exactly
 * one instance on the session's display. The display is settled before the list is built, and
 * without one nothing is searched.
 */
#include "nexil/cmd/window_shell.h"

#include "nexil/cmd/common.h"
#include "nexil/cmd/shell_call.h"
#include "nexil/session/env.h"
#include "nexil/shell/dirs.h"
#include "nexil/shell/instances.h"

namespace nexil::cmd {

std::optional<LiveShell> windowShell(const std::string& dir) { return windowShell(dir, shellIPCSession()); }

std::optional<LiveShell> windowShell(const std::string& dir, const session::Env& session) {
  std::string display = session::ShellDisplay(session);
  if (display.empty()) return std::nullopt;
  std::vector<std::string> candidates;
  std::string given = dir.empty() ? shell::Getenv("NEXIL_RUNTIME_DIR") : dir;
  if (!given.empty()) {
    bool ok = false;
    std::string abs = absPath(given, &ok);
    // A given path that cannot be made absolute ends the search; the launcher and the usual
    // directories are not tried instead.
    if (!ok) return std::nullopt;
    candidates.push_back(abs);
  } else {
    if (std::string launcher = shell::Getenv("NEXIL_BASH_LAUNCHER"); !launcher.empty()) {
      candidates.push_back(dirName(dirName(launcher)));
    }
    for (auto& c : shell::ConfigDirsFrom(shell::Getenv)) candidates.push_back(std::move(c));
  }
  for (const auto& c : candidates) {
    auto resolved = shell::Installed(c);
    if (!resolved) continue;
    auto pids = shell::instances(*resolved + "/shell.qml", display);
    // Several instances are passed over just like none, and the next candidate gets its turn.
    if (pids.size() == 1) return LiveShell{*resolved, pids[0]};
  }
  return std::nullopt;
}

}  // namespace nexil::cmd
