// What every reader of the published set does first: under the palette
// lock, it finishes a publication that was interrupted between two of its
// renames, so that what it reads is one run's whole set; when that cannot
// be done, the set in place is a mix no run published and nothing may be
// themed or written from it.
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

// Waits for a running publication, then finishes what a dead one left
// (finish_abandoned). Nothing to do when `generated` does not exist yet.
Result<void> finish_before_reading(const std::string& generated,
                                   std::chrono::milliseconds wait = std::chrono::seconds(30));

// The same for a command whose inputs may be files of the set: only when
// one of `inputs` names a file directly inside `generated`.
Result<void> finish_before_reading(const std::string& generated, std::span<const std::string> inputs,
                                   std::chrono::milliseconds wait = std::chrono::seconds(30));

}  // namespace accel::publication
