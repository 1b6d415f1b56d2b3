// Hidden temporaries that a killed writer leaves beside the files it
// replaces, in directories whose writers share no lock that would order
// the making of a temporary against a sweep of them (several commands,
// each with its own lock or none, publish into the same directory).
//
// Without that order a sweep cannot tell a temporary whose builder has
// died from one whose builder has just made it and not yet locked it. So
// the builder locks its file straight after the exclusive create, and a
// sweep takes only files that nobody holds and that are older than a
// generous age: the create-to-lock gap is one system call, far shorter
// than the age, so a sweep can never meet a live file there. A symbolic
// link cannot be locked; for a link temporary the age alone decides, which
// holds because its builder renames it within moments of making it (one
// that stalls for longer only finds its name gone and fails; nothing of
// the user's is lost).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "base/fd.h"

namespace base::abandoned {

inline constexpr std::chrono::seconds kAge{600};

// The builder's lock on the temporary it has just made at `fd`: a second
// descriptor of the same open file, holding an exclusive flock until it
// is closed, so that closing `fd` to learn of write errors keeps the lock.
// Without a lock (a file system that has none) the result holds -1 and
// the temporary is protected by its age alone.
Fd hold(int fd);

// Removes the entries of the directory open at `dir` that `ours` names and
// that were left behind: regular files nobody holds and links, either one
// last modified more than `age` ago by the real clock (the one file times
// are written with). Anything else of that name is left alone; a failure
// to remove one is no failure of the caller, which goes on to write.
void sweep(int dir, const std::function<bool(std::string_view name)>& ours, std::chrono::seconds age = kAge);

// The process a temporary named "<prefix><pid>-<digits>" names, for the
// writers that put their own pid in their temporaries' names (so that a
// sweep can keep a live writer's); 0 for any other name.
pid_t owner(std::string_view name, std::string_view prefix);

// What a writer puts after its pid in such a name: nanoseconds of the
// real wall clock since the epoch (never a test's clock), the reading
// writer_gone holds against process start times.
std::int64_t now_ns();

// The digits after the pid of such a name, read as nanoseconds of the
// wall clock since the epoch: when the writer made it.
std::optional<std::int64_t> made_at(std::string_view name, std::string_view prefix);

// Whether a running process of `pid` started no later than `made_ns`
// (nanoseconds of the real wall clock): only such a process can have made
// a leftover at that moment. Pids are reused, and leftovers outlive a
// reboot while pids start again, so a pid that merely exists proves
// nothing; a zombie runs nothing. Without /proc the pid's existence is all
// there is to go by.
bool started_by(pid_t pid, std::int64_t made_ns);

// A name "<prefix><pid>-<ns>" whose writer is gone: no running process of
// its pid started by the time the name records (this one included: a
// leftover of a process before it that had the same pid is gone too). Any
// other name is not.
bool writer_gone(std::string_view name, std::string_view prefix);

}  // namespace base::abandoned
