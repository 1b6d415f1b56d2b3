// re.sub() on a pattern text, as the former script called it.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "accel/pyrt/exc.h"

namespace accel::niriconfig {

// re.sub(pattern, replacement, text, count) with Python's \s and templates;
// count 0 replaces every match. A bad template is the re.error Python
// raises; the pattern itself must compile (the callers' are fixed, with
// names escaped as literals).
std::expected<std::string, pyrt::Exc> sub(std::string_view pattern, std::string_view replacement,
                                          std::string_view text, int count = 0);

}  // namespace accel::niriconfig
