// Places where the snapshot tests step in between two actions that no
// outside event can be timed to fall between. Only builds with the test
// hooks call them.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace nexil::installer::detail {

// After a file's bytes were copied into a snapshot, before its source is
// looked at again; given the source path.
extern std::function<void(const std::string&)> afterSnapshotFileCopy;
// After rsync copied a directory into a snapshot, before its source is
// walked again; given the source directory.
extern std::function<void(const std::string&)> afterSnapshotDirectoryCopy;
// Before retention looks at a victim again; given its name.
extern std::function<void(std::string_view)> beforeRetentionRecheck;

}  // namespace nexil::installer::detail
