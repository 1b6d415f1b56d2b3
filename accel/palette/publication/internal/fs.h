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

// An exclusive flock on `fd`, tried at once and then every 20 ms until
// `limit` has passed on the monotonic clock; then the timed-out error
// `timeout_text`. Any other flock failure is returned as it is.
Result<void> flock_within(int fd, std::chrono::milliseconds limit, std::string_view timeout_text);

}  // namespace accel::publication::detail
