// An exclusive lock file that both programs take by the same rule: the
// file in the first directory that can hold it, waited for within a
// bound. A lock only one program found would leave the other's writes
// unguarded.
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace base {

// An exclusive flock on `fd`, waited for at most `wait`. The waiter sleeps
// in the kernel's queue for the lock, so waiters get it in the order they
// came and the moment it is let go, not whichever polls first; under a
// test's clock (clock::simulated) the wait is made of base's sleeps
// instead. `on_wait` runs once, when the first try finds the lock held.
// 0 once held; ETIMEDOUT when a holder kept it past `wait`; any other
// errno of flock as it came (a file system without locks among them).
// kWaitForever waits for as long as it takes.
inline constexpr std::chrono::milliseconds kWaitForever = std::chrono::milliseconds::max();
int lock_within(int fd, std::chrono::milliseconds wait, const std::function<void()>& on_wait = {});

// What every lock wait that ran out says, so that the user learns which
// file is held, for how long this run waited and what to do:
// "<holder> held <path> past the <wait> wait; try again".
std::string lock_wait_ran_out(std::string_view path, std::chrono::milliseconds wait,
                              std::string_view holder = "another process");

// Each candidate is a chain of directories made in turn (mode 0700, an
// existing one taken as it is); `name` is opened in the last of the first
// chain that could be made, without following a link, close-on-exec.
//
// The answer is the descriptor that holds the lock; -1 when no candidate
// could hold the file or its file system knows no locks (the caller goes
// ahead unlocked); the file's path when a holder kept it past `wait`
// (lock_within: base's clock, so tests can pass it at once; `on_wait` with
// the path when the first try finds it held).
struct LockBusy {
  std::string path;
};
std::expected<int, LockBusy> lock_in(const std::vector<std::vector<std::string>>& candidates, std::string_view name,
                                     std::chrono::milliseconds wait,
                                     const std::function<void(const std::string& path)>& on_wait = {});

// The lock of the user's niri configuration, which every writer of it in
// either program holds from its first read to its last rename:
// kNiriLockName in <runtime>/nexil, else in <cache home>/nexil where the
// runtime directory offers none. `runtime` and `cache_home` are the
// directories as the caller found them, empty for none.
inline constexpr std::string_view kNiriLockName = "niri-config.lock";
// Who holds the lock, as a wait that ran out names it.
inline constexpr std::string_view kNiriLockBusy = "another niri configuration change";
std::vector<std::vector<std::string>> niri_lock_places(const std::string& runtime, const std::string& cache_home);
// lock_in over those places; lock_wait_ran_out with kNiriLockBusy when a
// holder kept it past `wait`.
std::expected<int, std::string> lock_niri_config(const std::string& runtime, const std::string& cache_home,
                                                 std::chrono::milliseconds wait,
                                                 const std::function<void(const std::string& path)>& on_wait = {});

}  // namespace base
