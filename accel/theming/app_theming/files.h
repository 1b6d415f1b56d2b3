// How the theming targets read and replace other applications' files: never
// through a symbolic link, always whole (a temporary sibling renamed over
// the file), and only while the file still holds what was read before the
// new content was built, so that an edit made meanwhile is never lost.
// Beside them: JSON files with comments, the in-place edit of one of their
// top-level keys, and the `${name}` templates the targets render.
#pragma once

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "accel/theming/app_theming/error.h"
#include "accel/runtime/jsonvalue/json.h"

namespace accel::app_theming {

using Json = jsonvalue::Value;

// The first PATH entry holding `name` as a regular file (links followed)
// with any execute bit; an empty entry is the working directory, and the
// result is then the bare name. None when PATH is unset.
std::optional<std::string> command_path(std::string_view name);

// The time limit of a child a target waits for: `normal`, or what a test
// build's NEXIL_TEST_ACTION_LIMIT_MS gives.
std::chrono::milliseconds child_limit(std::chrono::milliseconds normal);

// A child stopped at its limit fails what waited on it: "<program> timed
// out after <limit>" ("300 s", or milliseconds when not whole seconds).
Error timed_out(std::string_view program, std::chrono::milliseconds limit);

// Whether the text holds a control character (U+0000-U+001F,
// U+007F-U+009F). A value holding one is never written into a line-based
// file as it stands: a line break in it would end its line and start keys
// or sections of its own. Bytes that are not UTF-8 are no character.
bool has_control(std::string_view text);

namespace files {

// What a file held when it was read: none when it did not exist.
using Expected = std::optional<std::string>;
using TemplateValues = std::map<std::string, std::string>;

// The file's bytes, none when it does not exist. A symbolic link fails
// with the system's ELOOP text; a directory, FIFO or device with
// "nonregular theme file <quoted path>". Never blocks on a FIFO.
Result<std::optional<std::string>> read(const std::string& path);

// "theme file changed during update: <quoted path>" unless the file still
// is what `expected` says.
Result<void> unchanged(const std::string& path, const Expected& expected);

// Replaces the file with `bytes` when it still holds `expected`, keeping
// its permission bits (0644 for a new file) and making missing parent
// directories. False when `bytes` equal `expected`: nothing is written.
// Refuses a link or anything but a regular file.
Result<bool> write(const std::string& path, const Expected& expected, std::string_view bytes);

// write() against what the file holds now: writes only what differs.
Result<bool> put(const std::string& path, std::string_view bytes);

// put(), except that a symbolic link at the path is itself replaced by a
// regular file (with the permission bits of what it pointed to), even when
// that already held the bytes, as long as the link stays as it was.
Result<bool> generated(const std::string& path, std::string_view bytes);

// Deletes the file when it still holds `expected`; nothing to do when
// `expected` is none.
Result<void> remove(const std::string& path, const Expected& expected);

// A JSONC document that must be an object ("expected a JSON object");
// syntax errors are the JSON reader's. A repeated key keeps its last value.
Result<Json> json_object(std::string_view text);

// The JSONC text with top-level `key` set to `value` (written compact), or
// removed when `value` is none, touching nothing else: comments and layout
// stay. The text itself when nothing changes.
Result<std::string> json_set(std::string_view text, std::string_view key, const std::optional<Json>& value);

// Sets the value at the key path, making objects of nulls on the way;
// "expected object for <key>" where something else is in the way. No keys
// replace `root` itself.
Result<void> value_set(Json& root, const std::vector<std::string>& keys, Json value);

// `${name}` fields replaced by their values (inserted text is not scanned
// again): "unterminated template field", "unresolved template field <name>".
Result<std::string> render_template(std::string_view text, const TemplateValues& values);

namespace detail {
// Tests: `hook` runs right before the last look at a file ahead of its
// rename, the moment another writer's edit must still be caught.
void set_before_check_for_test(void (*hook)());
}  // namespace detail

}  // namespace files
}  // namespace accel::app_theming
