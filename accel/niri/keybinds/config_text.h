// The one way the editor and the cheatsheets read a configuration file
// (niri's, Hyprland's, a presets or environment file): read_text() as
// Python reads a file, through base's bounded reader. What stands at a
// configuration's name is the user's or a link's to place: a FIFO there
// would hang the command, with the editor's write lock held, and a link
// to /dev/zero would grow it until it died. Anything but a regular file
// of at most kConfigTextLimit bytes is an OSError naming the path:
// IsADirectoryError for a directory, as Python's, "[Errno 22] Invalid
// argument" for a FIFO or a device, "[Errno 27] File too large" past the
// limit.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "accel/runtime/pyrt/exc.h"

namespace accel::keybinds {

// Far beyond any configuration written by hand or by the shell.
inline constexpr std::size_t kConfigTextLimit = 4u << 20;

std::expected<std::string, pyrt::Exc> read_config_text(std::string_view path);

// What this process has seen of the files it read, so that a writer can
// tell, just before it replaces one, whether something that takes no lock
// (an editor, an older shell) changed what its decision was made from.
// read_config_text notes the bytes of each path it reads (the first read
// of a path; a later one of other bytes is itself a change), or its
// absence; note_read() notes what a caller saw by other means (kept only
// where nothing is noted yet) or wrote itself (`replace`). Nothing is
// noted, and nothing has changed, but while a ReadRecording lives: one
// writing command, from its first read to its last write.
class ReadRecording {
 public:
  ReadRecording();
  ~ReadRecording();
  ReadRecording(const ReadRecording&) = delete;
  ReadRecording& operator=(const ReadRecording&) = delete;
};
void note_read(std::string_view path, std::optional<std::string> bytes, bool replace);
// The first noted path that no longer holds what was noted (a read that
// fails counts as a change); none when every one does.
std::optional<std::string> changed_since_read();

}  // namespace accel::keybinds
