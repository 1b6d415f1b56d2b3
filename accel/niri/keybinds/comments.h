// What a niri bind is called and where it is filed: the readable comment
// made from its action when it carries no hotkey-overlay-title, one of the
// fifteen categories, and the shell functions an action calls through the
// command-line program. The cheatsheet and niri-config's binds listing
// share these tables and rules.
#pragma once

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "accel/runtime/pyrt/re.h"

namespace accel::keybinds {

// In the order the cheatsheets and the binds listing write them.
inline constexpr std::array<std::string_view, 15> kCategories = {
    "System",  "nexil Shell", "Window Switcher", "Screenshots", "Applications", "Window Management", "Layout", "Resize",
    "Focus",   "Move Windows", "Monitors",       "Workspaces",  "Media",        "Brightness",        "Other",
};

// The shell's IPC functions by name; target and function match exactly.
struct IpcName {
  std::string_view target;
  std::string_view function;
  std::string_view name;
};
std::span<const IpcName> ipc_names();

// The comments of niri's own actions; the stripped action matches exactly.
struct ActionComment {
  std::string_view action;
  std::string_view comment;
};
std::span<const ActionComment> action_comments();

// The row of the action table for exactly `action`.
std::optional<std::string_view> action_comment(std::string_view action);
// The row of the IPC table for exactly this target and function.
std::optional<std::string_view> ipc_name(std::string_view target, std::string_view function);

struct IpcCall {
  std::string target;
  std::string function;
  bool operator==(const IpcCall&) const = default;
};
// The shell target and function that a spawn of `nexil` (by bare name or
// any path ending in /nexil) calls, through "ipc" "call" or directly.
std::optional<IpcCall> parse_nexil_action(std::string_view action);

// "Grow column 10%", "Shrink window 50 px", "Column width 800 px": `kind`
// counts as a column when it contains "column".
std::string resize_label(std::string_view kind, std::string_view value);

// The comment of an action without a title of its own.
std::string generate_comment(std::string_view action);

// The category of a bind from its comment (generated or its title) and
// its action; always one of kCategories.
std::string_view categorize(std::string_view comment, std::string_view action);

// The patterns, compiled once on first use and shared read-only.
struct Patterns {
  pyrt::Regex recent;
  pyrt::Regex workspace;
  pyrt::Regex resize;
  pyrt::Regex ipc_any;
  pyrt::Regex spawn;
  pyrt::Regex ipc_shell;
  pyrt::Regex ipc;
  std::array<pyrt::Regex, 4> fixed;  // the words of detail::kFixedCalls, in order
  pyrt::Regex direct;
};
const Patterns& patterns();

namespace detail {
// Python's syntax; the tests hold each against Python's re.
inline constexpr std::string_view kRecent = R"re(^(next|previous)-window\b(.*))re";
inline constexpr std::string_view kWorkspace =
    R"re(^(focus-workspace|move-column-to-workspace|move-window-to-workspace)\s+(\d+))re";
inline constexpr std::string_view kResize = R"re(^set-(column-width|window-height)\s+"([+-]?\d+%?)")re";
inline constexpr std::string_view kIpcAny = R"re(ipc.*call.*"(\w+)".*"(\w+)")re";
inline constexpr std::string_view kSpawn = R"re(spawn\s+"([^"]+)")re";
inline constexpr std::string_view kIpcShell =
    R"re(ipc.*call.*(overlay|overview|clipboard|lock|wallpaper|settings|cheatsheet|panelfamily))re";
// A spawn of the command-line program; each call pattern begins with it.
inline constexpr std::string_view kNexil = R"re(spawn\s+"(?:[^"]*/)?nexil"\s+)re";
inline constexpr std::string_view kIpcTail = R"re("ipc"\s+"call"\s+"([\w-]+)"\s+"([\w-]+)")re";
inline constexpr std::string_view kDirectTail = R"re("([\w-]+)"\s+"([\w-]+)")re";
// `"<word>"` then the end of the argument list, standing for a target and
// a function.
struct FixedCall {
  std::string_view word;
  std::string_view target;
  std::string_view function;
};
inline constexpr std::array<FixedCall, 4> kFixedCalls = {{
    {"settings", "settings", "open"},
    {"terminal", "launcher", "terminal"},
    {"close-window", "launcher", "close-window"},
    {"browser", "browser", "open"},
}};
// The whole pattern texts of IPC, the four FIXED and DIRECT.
std::string ipc_pattern();
std::string fixed_pattern(std::string_view word);
std::string direct_pattern();
}  // namespace detail

}  // namespace accel::keybinds
