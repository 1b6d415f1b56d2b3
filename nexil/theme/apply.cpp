#include "nexil/theme/apply.h"

namespace nexil::theme {

std::expected<void, std::string> Apply(const std::string& payload, const std::vector<std::string>& ids,
                                       base::proc::Writer&, base::proc::Writer&) {
  if (payload.empty() || ids.empty()) return std::unexpected("usage: nexil theme apply <target-id ...|all>");
  return std::unexpected("applying theming targets is not built into this nexil yet");
}

}  // namespace nexil::theme
