/*
 * Chooses the shell directory: a path that was given must be installed or the call fails, and the
 * candidates are tried in order only when none was.
 */
#include "nexil/cmd/session_dir.h"

#include "nexil/shell/dirs.h"

namespace nexil::cmd {

std::expected<std::string, std::string> sessionDir(const std::string& explicitDir, const std::string& override,
                                                   const std::vector<std::string>& candidates) {
  // explicitDir wins when both are set.
  const std::string& given = explicitDir.empty() ? override : explicitDir;
  if (!given.empty()) {
    if (auto dir = shell::Installed(given)) return *dir;
    return std::unexpected("Invalid nexil config path: " + given);
  }
  for (const auto& c : candidates) {
    if (auto dir = shell::Installed(c)) return *dir;
  }
  return std::unexpected("Could not find an nexil shell payload");
}

}  // namespace nexil::cmd
