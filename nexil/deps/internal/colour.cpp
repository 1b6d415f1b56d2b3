/*
 * Strips terminal colour sequences with a pattern that is compiled on first use and then kept.
 */
#include "nexil/deps/internal/colour.h"

#include <re2/re2.h>

namespace nexil::deps::internal {

std::string withoutColour(std::string_view text) {
  static const re2::RE2 colour("\x1b" R"(\[[0-9;]*m)");
  std::string plain(text);
  re2::RE2::GlobalReplace(&plain, colour, "");
  return plain;
}

}  // namespace nexil::deps::internal
