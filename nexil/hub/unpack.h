// Unpacking a hub package (a tar stream inside gzip) into a fresh private
// directory under the limits of its kind: regular files and directories
// only, nothing outside the directory, no file written twice, and a bound
// on the work a hostile archive can cause.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "nexil/hub/env.h"

namespace nexil::hub {

struct PackageLimits {
  std::int64_t packageBytes = 0;  // the package itself, downloaded or cached
  std::int64_t fileBytes = 0;     // the regular files it holds, together
  int entries = 0;                // its archive entries of any type
};

// 32 MiB, 64 MiB and 4000 for the plugin kinds; 4 MiB, 12 MiB and 400 else.
PackageLimits packageLimits(const Kind& kind);

// Writes the package's files and directories beneath `destination`, which
// exists and is the caller's own. A failure leaves what was written for
// the caller to remove.
Result<> unpack(std::string_view bytes, const std::string& destination, const Kind& kind);

}  // namespace nexil::hub
