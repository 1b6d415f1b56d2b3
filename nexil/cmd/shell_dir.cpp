/*
 * Picks a shell directory and a launcher script from the running shell, the environment and the
 * candidate directories. Both functions stop at the first source that answers, so the order of
 * their steps is the precedence.
 */
#include "nexil/cmd/shell_dir.h"

#include <sys/stat.h>

#include "nexil/cmd/common.h"
#include "nexil/cmd/session_dir.h"
#include "nexil/cmd/window_shell.h"
#include "nexil/shell/dirs.h"

namespace nexil::cmd {

std::expected<std::string, std::string> launcherDir(const std::string& configPath) {
  // A live shell's directory is returned as it stands; absPath is applied to the chosen payload
  // alone.
  if (auto live = windowShell(configPath)) return live->dir;
  auto dir = sessionDir(configPath, shell::Getenv("NEXIL_RUNTIME_DIR"), shell::ConfigDirsFrom(shell::Getenv));
  if (!dir) return dir;
  bool ok = false;
  std::string abs = absPath(*dir, &ok);
  if (!ok) return std::unexpected("getwd: cannot read the working directory");
  return abs;
}

std::expected<std::string, std::string> bashLauncher() {
  if (std::string v = shell::Getenv("NEXIL_BASH_LAUNCHER"); !v.empty()) return v;
  for (const auto& c : shell::ConfigDirsFrom(shell::Getenv)) {
    auto dir = shell::Installed(c);
    if (!dir) continue;
    std::string launcher = *dir + "/scripts/nexil";
    struct stat st {};
    // One execute bit is enough: mode 0644 & 0111 is 0 and the search goes on, while 0744 leaves
    // 0100 and wins.
    if (stat(launcher.c_str(), &st) == 0 && (st.st_mode & 0111) != 0) return launcher;
  }
  return std::unexpected("no nexil shell installed (looked for scripts/nexil next to shell.qml)");
}

}  // namespace nexil::cmd
