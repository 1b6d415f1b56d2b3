/*
 * Finds a family's heading by searching a small compile-time table.
 */
#include "nexil/help/families.h"

#include <array>
#include <utility>

namespace nexil::help {

std::string_view familyTitle(std::string_view family) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 4> titles{{
      {"shared", "Every family"},
      {"vl", "Material"},
      {"ferrow", "Ferrow"},
      {"nexil", "nexil"},
  }};
  for (const auto& [id, title] : titles) {
    if (id == family) return title;
  }
  // The result views the caller's text, which must outlive it.
  return family;
}

}  // namespace nexil::help
