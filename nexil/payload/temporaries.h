// Hidden work entries (a directory being assembled, a file written before
// its rename) that a killed or interrupted run would otherwise leave for
// good. The builder holds an flock on the entry from the moment it makes
// it until it is done with it; a later run removes the entries whose lock
// nobody holds, so it never takes one that is still being built. Making
// and locking an entry, and sweeping, happen under a lock of the caller's
// that orders them, so a sweep never meets an entry between the two.
//
// Also the removal of a whole tree with a bounded number of descriptors,
// for trees deeper than this process may hold open.
#pragma once

#include <expected>
#include <functional>
#include <string_view>

#include "nexil/payload/error.h"
#include "nexil/payload/root.h"

namespace nexil::payload {

// The builder's lock on `name` in `dir` (a directory or a regular file, a
// final link refused), held until the descriptor is closed.
std::expected<File, Error> holdTemporary(const Root& dir, std::string_view name);

// Removes every entry of `dir` whose name begins with `prefix`, whose lock
// nobody holds and, when given, that `stale` accepts; a directory with
// everything in it. The first failure to remove one is returned.
std::expected<void, Error> sweepTemporaries(const Root& dir, std::string_view prefix,
                                            const std::function<bool(std::string_view name)>& stale = {});

// Everything at `rel` beneath `root` and below it, links unlinked where
// they stand, never followed; absent is no error. At most three
// descriptors are open at any depth: a parent is closed once its child is
// open, and the walk climbs back through "..", opened without following
// links and checked against the device and inode the parent had.
std::expected<void, Error> removeEntryTree(const Root& root, std::string_view rel);

}  // namespace nexil::payload
