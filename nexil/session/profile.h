// The user's login profiles: the blocks this program keeps in them between
// its own marker lines, the launcher directory on every login shell's PATH
// (and fish's and the user manager's), and the shell-starting lines older
// versions left in niri's configuration. Only the fenced blocks are ever
// added, replaced or removed; a file that resolves into a read-only store is
// left alone; every file is re-checked just before it is replaced.
#pragma once

#include <functional>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "nexil/session/env.h"
#include "nexil/session/integration.h"

namespace nexil::session {

// The file a profile path really writes: the path itself, or where its
// links lead. `recheck` fails when the path, its link or that file has
// changed since. `skip`: the file lies in /nix/store/ or /gnu/store/, and
// nothing is to be written.
struct ProfileSnapshot {
  integrationEntry entry;
  std::function<std::expected<void, std::string>()> recheck;
  bool skip = false;
};

std::expected<ProfileSnapshot, std::string> profileSnapshot(const std::string& path);

struct StrippedBlocks {
  std::string text;
  // A begin marker without its end marker was kept as it stood.
  bool unterminated = false;
};

// Removes the complete blocks of each kind ("path", "env"), in the order
// given, with the blank lines right before each.
StrippedBlocks stripRCBlocks(std::string_view text, std::span<const std::string_view> kinds);

// "set" puts `body` in the file's one block of `kind` at its end; "remove"
// takes the blocks of both kinds out; "prune" deletes a file that holds
// nothing but such blocks. Whether the file changed.
std::expected<bool, std::string> SyncRCBlock(std::string_view action, std::string_view kind, const std::string& path,
                                             std::string_view body);

// Backslash, double quote, dollar and backquote escaped for a POSIX
// shell's double quotes.
std::string shellDoubleQuote(std::string_view text);

// How many files an operation changed; an operation that stopped at a
// failing file keeps the ones it changed before it, and counts them.
struct ProfileChanges {
  int count = 0;
  std::optional<std::string> error;
};

// Puts the launcher directory on PATH for each login shell the user has
// (and fish, and the user manager when it lacks it).
ProfileChanges SyncShellPath(const Env& env, const std::string& launcherDir);

// Whether niri's configuration text starts the shell itself.
bool LegacyNiriStartup(std::string_view text);
// Removes those lines from niri's startup file and configuration.
ProfileChanges RemoveLegacyNiriStartup(const Env& env);

}  // namespace nexil::session
