// Tapping a Super key alone toggles the shell's overview: the daemon
// reads keyboards and pointers directly, and on a tap runs
// `<launcher> overview toggle` with the running shell's display
// environment. It logs to standard output and never returns.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace accel::daemons {

using EnvPairs = std::vector<std::pair<std::string, std::string>>;

// The pairs as the log shows them: [("NAME", "value"), ...].
std::string render_pairs(const EnvPairs& pairs);

// The running shell among the processes of this user: a qs, quickshell or
// nexil-shell run with -c nexil or a -p configuration directory named
// nexil. `proc` is /proc (a sandbox tree in tests).
std::optional<std::int32_t> find_shell(const std::string& proc);

[[noreturn]] void run_super_overview_daemon();

// The accelerator word; the daemon does not return.
int cmd_super_overview_daemon(std::span<const std::string> args);

}  // namespace accel::daemons
