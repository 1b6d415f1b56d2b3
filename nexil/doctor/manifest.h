// The repair of the file-manifest check.
#pragma once

#include <expected>
#include <string>

#include "nexil/doctor/checker.h"
#include "nexil/doctor/error.h"

namespace nexil::doctor {

// Writes the installed runtime's manifest as it is now, while `runtime`
// still resolves to `resolved` (as it did when checked), the install is
// still marked and no package maintains it.
std::expected<void, Error> createManifest(const checker& c, const std::string& runtime, const std::string& resolved);

}  // namespace nexil::doctor
