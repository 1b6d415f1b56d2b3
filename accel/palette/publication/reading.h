// What every reader of the published set does first: where a publication
// was interrupted between two of its renames, it finishes it under the
// palette lock, so that what it reads is one run's whole set; when that
// cannot be done, the set in place is a mix no run published and nothing
// may be themed or written from it.
#pragma once

#include <chrono>
#include <span>
#include <string>

#include "accel/palette/publication/json_names.h"
#include "accel/palette/publication/lock.h"

namespace accel::publication {

// The palette lock of `generated` for a reader: the descriptor a parent
// hands over in NEXIL_PALETTE_LOCK_FD, else the lock file (created as
// needed, never through a link) with a bounded wait for its holder. Any
// other failure names the lock file ("<path>: <the system's error>",
// "<path>: not a regular file").
Result<LockHandle> lock_for_reading(const std::string& generated,
                                    std::chrono::milliseconds wait = std::chrono::seconds(30));

// Finishes what a dead publication left (finish_abandoned) under the lock,
// waited for only when such a journal stands: a set with no journal is
// one run's whole set, whoever holds the lock meanwhile. While a live
// publication is between its renames, waits (within `wait`, base's clock)
// for them to end; past it, a TimedOut error naming its stage. With an
// inherited lock the finish runs at once. Nothing to do when `generated`
// does not exist yet.
Result<void> finish_before_reading(const std::string& generated,
                                   std::chrono::milliseconds wait = std::chrono::seconds(30));

// The same for a command whose inputs may be files of the set: only when
// one of `inputs` names a file directly inside `generated`.
Result<void> finish_before_reading(const std::string& generated, std::span<const std::string> inputs,
                                   std::chrono::milliseconds wait = std::chrono::seconds(30));

}  // namespace accel::publication
