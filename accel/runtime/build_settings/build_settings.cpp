#include "accel/runtime/build_settings/build_settings.h"

#include <cstdlib>
#include <stdexcept>

#include "base/hooks.h"

#ifndef NEXIL_ACCEL_SETTINGS
#error "NEXIL_ACCEL_SETTINGS comes from the build: see accel/runtime/build_settings/CMakeLists.txt"
#endif

namespace accel::build_settings {

namespace {

struct Setting {
  std::string_view name;
  std::string_view value;
  const char* test_override;
};

constexpr Setting kSettings[] = {NEXIL_ACCEL_SETTINGS};

}  // namespace

std::string get(std::string_view name) {
  for (const Setting& s : kSettings) {
    if (s.name != name) continue;
    if constexpr (base::kTestHooks) {
      if (const char* given = std::getenv(s.test_override)) return given;
    }
    return std::string(s.value);
  }
  throw std::logic_error("no build setting named " + std::string(name) + " in this build");
}

}  // namespace accel::build_settings
