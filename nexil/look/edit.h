// The one way nexil changes the shell's config.json: under the lock beside
// it that the accelerator's wallpaper switcher takes too, read, changed and
// written back whole in the shell's layout. The readers beside it take no
// lock: writers replace the file whole, so a reader sees one version.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <string>

#include "nexil/look/object.h"

namespace nexil::look {

// What an edit does to the object read from the file: whether it changed
// it, or why the edit stops (nothing is then written).
using EditChange = std::function<std::expected<bool, std::string>(Object&)>;

// Rewrites the JSON object file at `path` under an exclusive flock of
// <path>.lock (waited for 5 s in its queue, then base's message for a
// wait that ran out; any other failure "flock <path>.lock: <error>").
// A missing file is an empty object (written 0644); a file that is not
// JSON ("<path>: <error>", an empty one too) or not an object ("<path> is
// not a JSON object") is left alone. When `change` reports a change the
// Format text replaces the file (its mode kept, a link at the path
// replaced by the file) through base's writer, synced to disk. Just before
// the rename the file must still hold what was read; when another writer
// (the shell takes no lock) changed it, it is read and `change` run again
// on the new content, up to five times, then "the shell kept changing
// <path> while it was being written; try again" and nothing is written.
std::expected<void, std::string> Edit(const std::string& path, const EditChange& change);

// The directory and its missing parents, each made `mode` (0755 for what
// Edit does first) before the umask: "mkdir <dir>: <error>".
std::expected<void, std::string> makeDirs(const std::string& dir, mode_t mode = 0755);

// The object of the file at ConfigPath(). Errors: "no config at <path>"
// when it cannot be read, "<path>: <parse error>", "<path> is not a JSON
// object".
std::expected<Object, std::string> loadConfig();
std::expected<Object, std::string> loadConfigFile(const std::string& path);
// The object of a settings file's `bytes`, with loadConfig's parse errors.
std::expected<Object, std::string> parseObject(const std::string& path, const std::string& bytes);

// Settings files run to some hundred kilobytes; anything far beyond is not
// one, and must not be read whole while the lock is held.
inline constexpr std::size_t kSettingsMaxBytes = 16 << 20;

// The installed shell's defaults/config.json as an object; none when there
// is no such file or it does not read as one.
std::optional<Object> shellDefaults();

}  // namespace nexil::look
