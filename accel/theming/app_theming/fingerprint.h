// The input fingerprint: one line per input (palette files by content, the
// colour payload and module trees by metadata, the themed applications'
// presence, the accelerator itself), sorted, hashed with SHA-1, and
// written "native-v1:<hex>".
#pragma once

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "accel/theming/app_theming/paths.h"

namespace accel::app_theming {

using Items = std::vector<std::string>;

Result<std::string> fingerprint(const Paths& paths);

// "<quoted path>:<sha1>" of a file's bytes; nothing for a missing file.
Result<void> content(Items& items, const std::string& path);

// "<quoted path>:<size>:<inode>:<mtime s>:<mtime ns>" for each regular
// file under the directory; `seen` holds the directories on the current
// path, so a link loop is walked once.
void tree(Items& items, const std::string& dir, bool follow_links,
          std::set<std::pair<dev_t, ino_t>>& seen);

}  // namespace accel::app_theming
