/*
 * Finds a build setting by name with a linear scan, throwing when there is none, and reads its
 * test override from the environment when the test hooks are compiled in.
 */
#include "nexil/buildinfo/settings.h"

#include <cstdlib>
#include <stdexcept>
#include <string>

#include "base/hooks.h"

namespace nexil::buildinfo::detail {

const BuildSetting& find(std::span<const BuildSetting> table, std::string_view name, std::string_view kind) {
  for (const BuildSetting& setting : table)
    if (setting.name == name) return setting;
  throw std::logic_error("no " + std::string(kind) + " named " + std::string(name) + " in this build");
}

const char* testValue(const BuildSetting& setting) {
  if constexpr (base::kTestHooks) return std::getenv(setting.testOverride);
  return nullptr;
}

}  // namespace nexil::buildinfo::detail
