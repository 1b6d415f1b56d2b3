// How the terminal writers touch files, with the script's exception texts:
// every replacement goes through the theming engine's change-safe writer
// (a temporary sibling renamed over the file, never through a link, and
// only while the file still holds what the new text was made from).
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "accel/theming/app_theming/error.h"
#include "accel/runtime/pyrt/exc.h"

namespace accel::terminals {

using pyrt::Exc;

// What a file held when a writer read it to build its new text: none when
// it did not exist.
using Basis = std::optional<std::string>;

// An error of the engine's file helpers as the script's exception: an OS
// error by its number with the path, any other as an OSError with its text.
Exc file_exc(const app_theming::Error& error, std::string_view path);

// Replaces the file with `text` (nothing written when it already holds
// it). With a basis, the file must still hold exactly that, else OSError
// "theme file changed during update: <quoted path>".
std::expected<void, Exc> write_text(const std::string& path, std::string_view text,
                                    const std::optional<Basis>& basis = std::nullopt);
// The file's bytes (none counting as empty) followed by `text`.
std::expected<void, Exc> append_text(const std::string& path, std::string_view text,
                                     const std::optional<Basis>& basis = std::nullopt);
// write_text after making the directory part of the path.
std::expected<void, Exc> write_out(const std::string& path, std::string_view text);

// Adds `line` to the configuration file unless the pattern (or, without
// one, the line itself) is found anywhere in it: appended on a line of its
// own, or put first. True when the file was written.
std::expected<bool, Exc> ensure_line_in_file(const std::string& path, std::string_view line,
                                             std::optional<std::string_view> pattern, bool prepend);

// A user's configuration file read once: its bytes (the basis of the
// edit) and its text by read_text's rules (links followed, UTF-8,
// universal newlines). A FIFO or device is refused without blocking.
struct ConfigText {
  std::string bytes;
  std::string text;
};
std::expected<ConfigText, Exc> read_config(const std::string& path);

// A file of a fixed generated name: written as write_out does, except that
// a regular file there whose bytes this program did not write (the
// receipt beside the terminal target's lock keeps their SHA-256) is first
// copied by make_backup, which is said on standard output. The new digest
// is on the receipt before the file is renamed into place, beside the one
// of the bytes it replaces, so a run stopped in between still knows the
// file for its own.
std::expected<void, Exc> write_generated(const std::string& path, std::string_view text);

// The receipt: "terminal-theme.hashes" in the shell's generated directory.
std::string receipt_path();

// A new file of these bytes and permission bits, created exclusively: an
// existing name (a directory included) fails with its FileExistsError.
std::expected<void, Exc> create_exclusive(const std::string& path, std::string_view bytes, unsigned mode);
// The permission bits of what the path leads to (links followed); 0644
// when it cannot be told.
unsigned mode_of(const std::string& path);

// "<path>.backup_<%Y%m%d_%H%M%S>".
std::string backup_name(std::string_view path);
// A copy of `path` made by `make` under the first name it finds free:
// backup_name(path), or after a backup of the same second that name
// followed by ".1", ".2" and so on. `make` fails with FileExistsError for
// a name that is taken. The name made, or the first other failure.
std::expected<std::string, Exc> make_backup(const std::string& path,
                                            const std::function<std::expected<void, Exc>(const std::string&)>& make);

namespace detail {
// Tests: runs after a writer has read a configuration file and before it
// writes its edit, the window in which another program's change must be
// caught.
void set_after_read_for_test(std::function<void(const std::string& path)> hook);
}  // namespace detail

}  // namespace accel::terminals
