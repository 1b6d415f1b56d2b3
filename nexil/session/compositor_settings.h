// The settings pages' compositor operations (`nexil __compositor-settings`).
#pragma once

#include <expected>
#include <span>
#include <string>

#include "base/writer.h"

namespace nexil::session {

// Runs the operation named by the first word of `args`.
std::expected<void, std::string> CompositorSettings(std::span<const std::string> args, base::proc::Writer& out,
                                                    base::proc::Writer& err);

}  // namespace nexil::session
