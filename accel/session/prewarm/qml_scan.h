// One directory of the shell's QML tree as the prewarm mirror needs it:
// which QML files it holds, their `root:` imports rewritten to relative
// paths, and the qmldir the directory lacks. Reads only, shares nothing
// writable, never fails: any worker of the pool can run it.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace accel::prewarm {

struct QmlDirScan {
  std::string dir;
  std::vector<std::string> qml_files;
  std::optional<std::pair<std::string, std::string>> synthesized_qmldir;  // path, text
  std::vector<std::pair<std::string, std::string>> rewrites;              // path, text
};

// `root` is the canonical absolute shell root.
QmlDirScan scan_qml_dir(const std::string& dir, const std::string& root);

}  // namespace accel::prewarm
