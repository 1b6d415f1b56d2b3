// niri's configuration directory as the editor sees it: where it is,
// which file holds a section, what it lists, and the one way an edited
// text reaches the disk, write_validated(), which lets niri judge the new
// text on a copy of the whole directory before the real file changes.
//
// Paths are byte strings throughout; only path_str() and the documents
// turn them into text.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "accel/runtime/pyrt/exc.h"

namespace accel::niriconfig {

// $XDG_CONFIG_HOME when an absolute path and UTF-8, else ~/.config;
// in pathlib's normal form.
std::string xdg_config();
// <config home>/niri/config.kdl, the only configuration the editor knows.
std::string config_path();
// <config home>/niri.
std::string config_dir();

// The file that holds a section named relative to the directory, such as
// "config.d/70-binds.kdl": that file while it exists and config.kdl
// includes it by exactly that name on a line of its own; else config.kdl
// when it exists; else the section's own path, to be created.
std::string section_file(std::string_view name);

// The entries of `dir` whose names end in ".kdl" (of any type), joined to
// it and sorted by their bytes; empty when it cannot be listed.
std::vector<std::string> kdl_files(std::string_view dir);

// The absolute path with every symbolic link resolved; for a path that
// does not exist, its longest existing prefix resolved and the rest
// appended as it is.
std::string resolve(std::string_view path);

// The path as text, bytes that are not UTF-8 replaced by U+FFFD.
std::string path_str(std::string_view path);

// The file's text (universal newlines), or "" when its status cannot be
// read; a file that is there but cannot be read or decoded is the error
// read_text() gives.
std::expected<std::string, pyrt::Exc> read_or_empty(std::string_view path);

// Copies a directory tree, symbolic links as links (targets unchanged),
// files with their content and permission bits. Stops at the first
// failure, leaving what was copied, and answers its errno. Anything but a
// directory, a link or a regular file (a FIFO, a socket, a device) is not
// opened and fails as opening a socket does (ENXIO): a FIFO would block
// the copy for ever.
std::expected<void, int> copytree(std::string_view src, std::string_view dst);

// A directory that is removed with everything in it when the value goes.
// The removal never follows a link: a link inside is removed itself, and
// what it names stays. Failures to remove are ignored.
class TempDir {
 public:
  explicit TempDir(std::string path) : path_(std::move(path)) {}
  TempDir(TempDir&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }
  TempDir& operator=(TempDir&& other) noexcept;
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  ~TempDir();
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// A fresh private directory (mode 0700) named `prefix` and six random
// characters in $TMPDIR (else /tmp); the OSError of mkdtemp otherwise.
std::expected<TempDir, pyrt::Exc> mkdtemp(std::string_view prefix);

// What niri made of a configuration: its verdict and its output (or why
// nothing could be judged).
struct Validation {
  bool ok = false;
  std::string output;
};

// Judges the configuration as it would be with `target` holding `text`,
// on a copy of the directory; the real files are not touched. The copy's
// links lead where the real ones lead without leaving the copy for a file
// of the directory: one that ends up inside is pointed into the copy, a
// relative one that leaves it is made absolute. None when
// the target does not lie inside the directory (its caller writes first
// and validates after). Without `strict`, a configuration that cannot be
// judged (no config.kdl, niri missing or too slow) passes.
std::expected<std::optional<Validation>, pyrt::Exc> validate_candidate(std::string_view target, std::string_view text,
                                                                      bool strict);

// Judges the real configuration as it is on disk; one that cannot be
// judged passes.
Validation validate_config();

// Writes `text` to `target` once niri accepts it, printing the success
// document (0) or the failure document (1). A target outside the
// directory is written first and restored, or removed when it is new,
// when niri rejects the result. The file is replaced through base's
// writer: a symbolic link stays a link, the file it names is replaced.
std::expected<int, pyrt::Exc> write_validated(std::string_view target, std::string_view text);

// Replaces the configuration file `file` (a link chain already followed)
// with `text` through base's writer (in place where a direct write goes
// so), unless a file the command read no longer holds what it read: a
// writer that takes no lock changed it meanwhile, and that path is the
// answer, nothing written. Checked again just before the rename. A failed
// write is the error the in-place write would raise, named by `target`.
std::expected<std::optional<std::string>, pyrt::Exc> put_config(const std::string& file, std::string_view target,
                                                                std::string_view text);

// Prints {"success": false, "error": "file changed meanwhile, not
// overwriting it: <path>"}; 1.
int refuse_changed(std::string_view path);

// The one-line reason shown for niri's rejection: the last specific item
// of its report, with the last label in parentheses; "invalid config"
// when the report has no items.
std::string validation_summary(std::string_view output);

// Prints {"success": false, "error": <summary>, "detail": <output>}.
void invalid(std::string_view output);

}  // namespace accel::niriconfig
