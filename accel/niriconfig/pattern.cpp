/*
 * Compiles the pattern on each call and hands the substitution to pyrt, whose exception passes
 * through as it is.
 */
#include "accel/niriconfig/pattern.h"

#include "accel/pyrt/re.h"

namespace accel::niriconfig {

std::expected<std::string, pyrt::Exc> sub(std::string_view pattern, std::string_view replacement,
                                          std::string_view text, int count) {
  return pyrt::sub(pyrt::re(pattern), replacement, text, count);
}

}  // namespace accel::niriconfig
