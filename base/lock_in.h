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

}  // namespace base
