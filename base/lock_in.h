// An exclusive lock file that both programs take by the same rule: the
// file in the first directory that can hold it, waited for within a
// bound. A lock only one program found would leave the other's writes
// unguarded.
#pragma once

#include <chrono>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

namespace base {

// Each candidate is a chain of directories made in turn (mode 0700, an
// existing one taken as it is); `name` is opened in the last of the first
// chain that could be made, without following a link, close-on-exec.
//
// The answer is the descriptor that holds the lock; -1 when no candidate
// could hold the file or its file system knows no locks (the caller goes
// ahead unlocked); an error when a holder kept it past `wait` (base's
// clock, so tests can pass it at once).
struct LockBusy {};
std::expected<int, LockBusy> lock_in(const std::vector<std::vector<std::string>>& candidates, std::string_view name,
                                     std::chrono::milliseconds wait);

// The lock of the user's niri configuration, which every writer of it in
// either program holds from its first read to its last rename:
// kNiriLockName in <runtime>/nexil, else in <cache home>/nexil where the
// runtime directory offers none. `runtime` and `cache_home` are the
// directories as the caller found them, empty for none.
inline constexpr std::string_view kNiriLockName = "niri-config.lock";
inline constexpr std::string_view kNiriLockBusy =
    "another niri configuration change is still being written; try again";
std::vector<std::vector<std::string>> niri_lock_places(const std::string& runtime, const std::string& cache_home);
// lock_in over those places; kNiriLockBusy when a holder kept it past `wait`.
std::expected<int, std::string> lock_niri_config(const std::string& runtime, const std::string& cache_home,
                                                 std::chrono::milliseconds wait);

}  // namespace base
