// Keeping the user's copy of a distribution-packaged shell in step with the
// package. The package's own setup run writes a stamp of what it copied;
// a start compares that stamp with the package as installed now, which in
// the common case costs two small reads and runs nothing.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "nexil/session/env.h"

namespace nexil::session {

// Runs the package's `setup update -y` when the copy at `userCopy` is
// missing or stale. Fails only when that run failed and no usable copy
// exists; otherwise a failed run is reported and the old copy kept.
std::expected<void, std::string> SyncPackage(const Env& env, const std::string& packageRoot,
                                             const std::string& userCopy);

// The resolved payload directory, a blank and the checksum of its
// version.json (nothing after the blank when that cannot be read).
std::string PackageStamp(const std::string& payload);

// The checksum the POSIX cksum utility prints.
std::uint32_t Cksum(std::string_view data);

}  // namespace nexil::session
