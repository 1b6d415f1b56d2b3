#include "nexil/buildinfo/pins.h"

#include <cstdlib>
#include <stdexcept>

#include "base/hooks.h"

#ifndef NEXIL_PINS
#error "NEXIL_PINS comes from the build: see nexil/buildinfo/CMakeLists.txt"
#endif

namespace nexil::buildinfo {

namespace {

struct BuildPin {
  std::string_view name;
  std::string_view value;
  const char* testOverride;
};

constexpr BuildPin kPins[] = {NEXIL_PINS};

}  // namespace

std::string Pin(std::string_view name) {
  for (const BuildPin& pin : kPins) {
    if (pin.name != name) continue;
    if constexpr (base::kTestHooks) {
      // Set but empty is an override too: it is how a test takes a pin away.
      if (const char* given = std::getenv(pin.testOverride)) return given;
    }
    return std::string(pin.value);
  }
  throw std::logic_error("no pin named " + std::string(name) + " in this build");
}

}  // namespace nexil::buildinfo
