// Directory helpers the payload's writers share: plain paths outside the
// rooted handle, for targets the setup script names.
#pragma once

#include <sys/types.h>

#include <expected>
#include <string>

#include "nexil/payload/error.h"

namespace nexil::payload::internal {

// The directory part of a path: "." without a slash, "/" for a top-level
// name.
std::string parentOf(const std::string& path);

// Makes the directory and its missing parents with `mode`; one made by
// somebody else meanwhile is as good; a non-directory in the way fails.
std::expected<void, Error> mkdirAll(const std::string& path, mode_t mode);

}  // namespace nexil::payload::internal
