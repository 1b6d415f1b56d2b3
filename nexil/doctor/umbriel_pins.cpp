/*
 * Answers each pins request with an error and each build comparison with false, whatever the
 * arguments.
 */
#include "nexil/doctor/umbriel_pins.h"

namespace nexil::doctor {

std::expected<UmbrielPins, Error> LoadUmbrielPins(const std::string&) {
  return std::unexpected(Error{"reading the Umbriel source pins is not built into this nexil yet"});
}

bool UmbrielBuildCurrent(const std::string&, const std::string&, const UmbrielPins&) { return false; }

}  // namespace nexil::doctor
