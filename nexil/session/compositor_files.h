// The shell's own configuration for the compositors that carry one
// (Umbriel and Hyprland): how to recognise it, whose a configuration
// directory is, and the one writer through which every compositor file is
// replaced. The writer looks at the target twice, before and after the new
// content is prepared, and refuses to replace anything that someone else
// changed or created meanwhile.
#pragma once

#include <sys/stat.h>

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nexil::session {

// One compositor's files: the main file in its configuration directory,
// the extension of the files the shell manages there, the header line that
// marks a main file as ours, and the marker of an earlier generation of it
// (for Umbriel only at the start of the file, for Hyprland anywhere).
struct compositorFileSet {
  std::string_view main;
  std::string_view extension;
  std::string_view header;
  std::string_view earlier;
  bool earlierAtStart = false;
};

// "umbriel" or "hyprland"; any other name is "unsupported compositor %q".
std::expected<compositorFileSet, std::string> compositorFiles(std::string_view name);

// Whose the configuration in a directory is: no main file, ours, an
// earlier generation of ours, or anything else (the user's own, or a main
// file that is not a regular file).
enum class compositorOwnership { none, nexil, old, foreign };

std::string_view ownershipWord(compositorOwnership state);

std::expected<compositorOwnership, std::string> compositorState(std::string_view name, const std::string& dir);

// What installing the shell's compositor configuration did: its status
// word ("installed", "updated", "current", "replaced", "foreign"), the
// files it kept as the user had them, and the backup it made (each may be
// empty).
struct CompositorInstall {
  std::string Status;
  std::vector<std::string> Kept;
  std::string Backup;
};

// Lower-case hexadecimal SHA-256 of the bytes.
std::string configHash(std::string_view data);

// Whether the path, links followed, is an existing regular file.
bool isFileRegular(const std::string& path);

// What a caller saw of a file when it decided it may write it: the lstat
// of that look, none when nothing was there.
using compositorFacts = std::optional<struct stat>;

// One look at a configuration file, never through a link at the last step
// nor blocking on a FIFO: nothing there, something that is no regular file
// (a link, or one swapped in since the status), or a regular file's bytes
// with the status of what was read.
struct compositorLook {
  bool exists = false;
  bool regular = false;
  std::string bytes;
  compositorFacts facts;
};

std::expected<compositorLook, std::string> lookAtCompositorFile(const std::string& path);

// Replaces `path` with `body`, unless it already holds it. With `owned`
// the file must still be the one of `facts` (device and inode) holding
// `expected`; either way a link or other non-regular target, a directory
// reached through a link, and any change between the two looks are
// refused, leaving the target as it is. A name that was empty is filled by
// a rename that never replaces what appeared there meanwhile. The new file
// keeps the permission bits of the old one (0644 for a new one) and is on
// disk, with its directory entry, before this returns.
std::expected<void, std::string> publishCompositorFileChecked(const std::string& path, std::string_view body,
                                                              std::string_view expected, bool owned,
                                                              const compositorFacts& facts);

namespace detail {
// Test builds only: runs inside publishCompositorFileChecked with the
// target's path at two points, `stage` "prepared" between the two looks
// (the temporary complete) and "checked" after the second look, just
// before the move; a test changes the target there to see the writer
// refuse. An empty function removes it.
void setCompositorPublishHook(std::function<void(std::string_view stage, const std::string& path)> hook);
}  // namespace detail

}  // namespace nexil::session
