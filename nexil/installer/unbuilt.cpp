/*
 * Stands in for the package query: every call fails with the same message.
 */
#include "nexil/installer/unbuilt.h"

namespace nexil::deps {

std::expected<std::optional<std::set<std::string>>, std::string> MissingPackages(const std::string&, const Plan&) {
  return std::unexpected("the package managers are not built into this nexil yet");
}

}  // namespace nexil::deps
