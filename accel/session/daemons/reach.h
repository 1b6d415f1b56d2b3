// What the running shell really loads, for the hot-reload daemon: the QML
// files reached from shell.qml through its imports and same-directory
// components, and the inotify watches over a source tree.
#pragma once

#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace accel::daemons {

using PathSet = std::unordered_set<std::string>;
using WatchTable = std::unordered_map<int, std::string>;

// The file and everything its imports reach, into `files` (every file
// visited, read or not) and `dirs` (every directory scanned).
void scan_file(const std::string& file, const std::string& root, PathSet& files, PathSet& dirs);
// The directory's components (A-Z.qml regular files) and what they reach.
void scan_dir(const std::string& dir, const std::string& root, PathSet& files, PathSet& dirs);

// Empty without <root>/shell.qml; else the files it reaches and every
// entry named *.js in each directory scanned.
PathSet scanner_reach(const std::string& root);

// Watches `dir` and every directory below it (links followed, each
// directory entered once) for files written, moved in or created,
// skipping directories named in `skip`.
void add_tree(int inotify_fd, const std::string& dir, WatchTable& watches, const std::vector<std::string>& skip);

}  // namespace accel::daemons
