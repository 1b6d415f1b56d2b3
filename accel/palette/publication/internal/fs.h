// File-system steps the publication files share.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

#include "accel/palette/publication/json_names.h"
#include "base/read_file.h"

namespace accel::publication::detail {

// How the publication reads a file that others place (the shell's
// config.json, a stored theme): links followed, a regular file only and
// no more than a settings file holds, so that a device or FIFO behind the
// name can neither hang nor grow a run that holds the palette lock.
inline constexpr std::size_t kSettingsCap = 8u << 20;
std::expected<std::string, base::ReadError> read_settings(const std::string& path);

// mkdir -p: the directory and its missing parents (mode less the umask);
// 0 or the errno of the step that failed.
int make_dirs(const std::string& path, mode_t mode = 0777);

// Removes the tree at `path` without following symbolic links inside it;
// every failure is ignored.
void remove_tree(const std::string& path);

// An exclusive flock on `fd`, the lock file at `path`, through base's
// queued wait (base::lock_within) for at most `limit`; then a TimedOut
// error that names the file, the wait and another process as its holder.
// Any other flock failure is returned as it is.
Result<void> flock_within(int fd, const std::string& path, std::chrono::milliseconds limit);

}  // namespace accel::publication::detail
