/*
 * Picks the value of one command-line option and moves the caller's position only when a separate
 * argument was used up.
 */
#include "accel/theming/claude_theme/parse_args.h"

namespace accel::claude_theme {

std::expected<std::string, std::string> take_value(std::string_view name, const std::optional<std::string>& inline_value,
                                                   std::span<const std::string> args, std::size_t& pos) {
  if (inline_value) return *inline_value;
  if (pos + 1 < args.size()) {
    const std::string& next = args[pos + 1];
    // "-" has length 1 and passes as a value, while "-y" is taken for another option and leaves
    // `pos` alone.
    if (next.size() <= 1 || !next.starts_with('-')) {
      ++pos;
      return next;
    }
  }
  return std::unexpected("argument " + std::string(name) + ": expected one argument");
}

}  // namespace accel::claude_theme
