#include "nexil/buildinfo/pins.h"

#include "nexil/buildinfo/settings.h"

#ifndef NEXIL_PINS
#error "NEXIL_PINS comes from the build: see nexil/buildinfo/CMakeLists.txt"
#endif

namespace nexil::buildinfo {

namespace {

constexpr detail::BuildSetting kPins[] = {NEXIL_PINS};

}  // namespace

std::string Pin(std::string_view name) {
  const detail::BuildSetting& pin = detail::find(kPins, name, "pin");
  // Set but empty is an override too: it is how a test takes a pin away.
  const char* given = detail::testValue(pin);
  return std::string(given ? given : pin.value);
}

}  // namespace nexil::buildinfo
