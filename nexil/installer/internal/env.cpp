#include "nexil/installer/internal/env.h"

#include <string_view>
#include <unordered_set>

namespace nexil::installer::detail {

std::vector<std::string> lastWins(const std::vector<std::string>& env) {
  std::vector<std::string> out;
  std::unordered_set<std::string_view> seen;
  for (auto it = env.rbegin(); it != env.rend(); ++it) {
    std::string_view name = std::string_view(*it).substr(0, it->find('='));
    if (seen.insert(name).second) out.push_back(*it);
  }
  return {out.rbegin(), out.rend()};
}

}  // namespace nexil::installer::detail
