// Applying the shell's colours to other programs (theming targets), as
// `nexil theme apply` does and the compositor setup asks for one target.
#pragma once

#include <expected>
#include <string>
#include <vector>

#include "base/writer.h"

namespace nexil::theme {

// Runs the targets `ids` with the colours of the payload at `payload`; the
// run's own output goes to `out` and `err`.
std::expected<void, std::string> Apply(const std::string& payload, const std::vector<std::string>& ids,
                                       base::proc::Writer& out, base::proc::Writer& err);

}  // namespace nexil::theme
