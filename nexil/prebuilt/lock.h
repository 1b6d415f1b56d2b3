// The lock files of the prebuilt writers: an exclusive flock(2) on a file
// that is created once and never removed.
#pragma once

#include <expected>
#include <string_view>

#include "nexil/payload/root.h"
#include "nexil/prebuilt/context.h"
#include "nexil/prebuilt/error.h"

namespace nexil::prebuilt {

// Locks `name` beneath `root` (created 0600 when absent, a final link
// refused, opened without blocking), trying again every 20 ms until the
// lock is had or `ctx` ends (then the context's error). One attempt is
// always made. Anything but a regular file fails with "not a regular
// runtime add-on lock". The lock holds until the returned file is closed.
std::expected<payload::File, Error> namedLock(const Context& ctx, const payload::Root& root, std::string_view name);

}  // namespace nexil::prebuilt
