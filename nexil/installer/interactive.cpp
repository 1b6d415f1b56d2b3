#include "nexil/installer/interactive.h"

#include <unistd.h>

#include <cstdlib>
#include <string_view>

namespace nexil::installer {

bool Interactive(std::span<const std::string> args) {
  for (const auto& a : args) {
    if (a == "-y" || a == "--yes" || a == "-h" || a == "--help") return false;
  }
  if (!isatty(0) || !isatty(1)) return false;
  const char* term = std::getenv("TERM");
  return !(term && std::string_view(term) == "dumb");
}

}  // namespace nexil::installer
