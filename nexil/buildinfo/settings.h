// The shape the build gives its named settings (the web hosts, the pins):
// a table of {name, value, test override variable} entries that
// nexil/buildinfo/CMakeLists.txt writes, and its lookup.
#pragma once

#include <span>
#include <string_view>

namespace nexil::buildinfo::detail {

struct BuildSetting {
  std::string_view name;
  std::string_view value;
  const char* testOverride;
};

// The entry named `name`. A name the build does not define is a
// programming error: std::logic_error "no <kind> named <name> in this
// build".
const BuildSetting& find(std::span<const BuildSetting> table, std::string_view name, std::string_view kind);

// In builds with the test hooks the entry's override variable as the
// environment holds it; null when it is unset, and always in other builds.
const char* testValue(const BuildSetting& setting);

}  // namespace nexil::buildinfo::detail
