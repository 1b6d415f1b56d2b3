// re.sub() and the first capture on a pattern text, as the former script
// called them.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "accel/runtime/pyrt/exc.h"

namespace accel::niriconfig {

// re.sub(pattern, replacement, text, count) with Python's \s and templates;
// count 0 replaces every match. A bad template is the re.error Python
// raises; the pattern itself must compile (the callers' are fixed, with
// names escaped as literals).
std::expected<std::string, pyrt::Exc> sub(std::string_view pattern, std::string_view replacement,
                                          std::string_view text, int count = 0);

// The text of group 1 of the first match of `pattern` in `text`, or none
// when nothing matches. The readers' patterns all have a first group that
// takes part in every match.
std::optional<std::string> cap(std::string_view pattern, std::string_view text);

}  // namespace accel::niriconfig
