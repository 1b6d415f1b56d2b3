// Shell hooks: the scripts `nexil hook` prints for bash, zsh and fish, and
// the watcher (`nexil __hook watch`) each typed command starts, which turns
// a command still running after the threshold into a live notification.
#pragma once

#include <sys/types.h>

#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace nexil::activity {

// A threshold in seconds as the watcher reads one from --after or
// NEXIL_HOOK_AFTER: an optional sign and decimal digits that fit 64 bits
// (one too large for the clock means never); nothing for anything else.
std::optional<long long> Threshold(std::string_view text);

// The hook text for `shell` with the threshold and this program's path.
std::expected<std::string, std::string> Script(std::string_view shell, long long after, std::string_view program);

// The command line is one to leave alone: an interactive program, `nexil
// run`, or a name in NEXIL_HOOK_IGNORE.
bool Ignored(std::string_view commandLine);

// <XDG_RUNTIME_DIR or /run/user/<uid>>/nexil-hook-<pid>.
std::string statusFile(pid_t pid);

// SIGINT to the foreground process group of the shell's terminal when it
// is not the shell's own; whether that was sent.
bool interruptForeground(pid_t shell);

// `__hook watch --after N --shell PID -- COMMAND...`: 2 without "watch",
// else 0.
int Hook(std::span<const std::string> args);

}  // namespace nexil::activity
