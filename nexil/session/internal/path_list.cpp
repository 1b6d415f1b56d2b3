/*
 * Cuts the list at its colons through a shrinking view, copying just the pieces it keeps.
 */
#include "nexil/session/internal/path_list.h"

namespace nexil::session::detail {

std::vector<std::string> splitPathList(std::string_view list) {
  std::vector<std::string> dirs;
  while (true) {
    auto colon = list.find(':');
    // Without a colon, npos takes the whole rest: "/a::/b" gives "/a" and "/b".
    if (std::string_view dir = list.substr(0, colon); !dir.empty()) dirs.emplace_back(dir);
    if (colon == std::string_view::npos) break;
    list.remove_prefix(colon + 1);
  }
  return dirs;
}

}  // namespace nexil::session::detail
