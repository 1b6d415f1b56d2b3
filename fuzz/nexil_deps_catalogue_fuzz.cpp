// The dependency catalogue, fed any bytes: it loads or is refused with a
// message that names the file, and a catalogue that loads plans on every
// distribution with every group wanted: packages sorted and unique, each
// with a valid group, builds unique.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string_view>

#include "nexil/deps/catalogue.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto table = nexil::deps::detail::parse("deps.toml", bytes);
  if (!table) {
    if (!table.error().starts_with("deps.toml: ")) std::abort();
    return 0;
  }
  std::map<std::string, bool> wanted;
  for (std::string_view g : nexil::deps::OptionalGroups) wanted.emplace(g, true);
  for (std::string_view key : nexil::deps::DistroKeys) {
    auto plan = table->Plan(key, wanted);
    if (!plan) std::abort();
    for (const auto* names : {&plan->Packages, &plan->AUR}) {
      if (std::set<std::string>(names->begin(), names->end()).size() != names->size()) std::abort();
      if (!std::is_sorted(names->begin(), names->end())) std::abort();
      for (const auto& n : *names) {
        auto g = plan->Group.find(n);
        if (g == plan->Group.end() || !nexil::deps::validGroup(g->second)) std::abort();
      }
    }
    if (std::set<std::string>(plan->Builds.begin(), plan->Builds.end()).size() != plan->Builds.size()) std::abort();
  }
  return 0;
}
