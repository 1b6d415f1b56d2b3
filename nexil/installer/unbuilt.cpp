#include "nexil/installer/unbuilt.h"

namespace nexil::deps {

// Until the release file is read, every system is of the unknown family:
// callers take their generic hints and default layouts, without an error.
std::expected<void, std::string> DetectDistribution(const std::string&, Distribution&) { return {}; }

std::expected<Plan, std::string> LoadPlan(const std::string&, const std::string&, const std::set<std::string>&) {
  return std::unexpected("the dependency catalogue is not built into this nexil yet");
}

std::expected<std::optional<std::set<std::string>>, std::string> MissingPackages(const std::string&, const Plan&) {
  return std::unexpected("the package managers are not built into this nexil yet");
}

}  // namespace nexil::deps
