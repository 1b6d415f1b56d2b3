/*
 * Puts Python's substitution and a first-group search on the pyrt regex engine, from a pattern
 * text given at each call.
 */
#include "accel/niri/niriconfig/pattern.h"

#include "accel/runtime/pyrt/re.h"

namespace accel::niriconfig {

std::expected<std::string, pyrt::Exc> sub(std::string_view pattern, std::string_view replacement,
                                          std::string_view text, int count) {
  return pyrt::sub(pyrt::re(pattern), replacement, text, count);
}

std::optional<std::string> cap(std::string_view pattern, std::string_view text) {
  const auto found = pyrt::re(pattern).search(text);
  if (!found) return std::nullopt;
  const auto group = found->group(1);
  // A group that matched empty text gives "", not none.
  return group ? std::optional<std::string>(std::string(*group)) : std::nullopt;
}

}  // namespace accel::niriconfig
