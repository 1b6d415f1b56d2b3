/*
 * Points the orphan sweep at this user's runtime directory, systemd manager and config
 * directories, and discards whatever Cleanup() may yield.
 */
#include "nexil/cmd/cleanup_orphans.h"

#include <unistd.h>

#include "base/xdg.h"
#include "nexil/cmd/session.h"
#include "nexil/shell/dirs.h"

namespace nexil::cmd {

std::optional<int> cleanupOrphansWord(Args words) {
  if (words.size() != 1) return std::nullopt;
  return runCleanupOrphans();
}

int runCleanupOrphans() {
  std::string runtimeDir = base::xdg_dir("XDG_RUNTIME_DIR");
  // The fallback for uid 1000 is /run/user/1000.
  if (runtimeDir.empty()) runtimeDir = "/run/user/" + std::to_string(::getuid());
  session::Systemd manager(runtimeDir);
  orphans(runtimeDir, manager, shell::ConfigDirsFrom(shell::Getenv)).Cleanup();
  return 0;
}

}  // namespace nexil::cmd
