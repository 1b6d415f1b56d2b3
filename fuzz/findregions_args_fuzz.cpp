// The find-regions option parser over arbitrary argument lists (NUL
// separates the arguments): a parse ends in options or in one message.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <variant>
#include <vector>

#include "fuzz/arg_list.h"

#include "accel/vision/findregions/command.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::string> args = fuzz_arg_list(data, size);
  auto parsed = accel::findregions::parse(args);
  if (const auto* o = std::get_if<accel::findregions::Options>(&parsed)) {
    if (static_cast<std::uint32_t>(o->min_size) == 0) std::abort();
  } else if (std::get<std::string>(parsed).empty()) {
    std::abort();
  }
  return 0;
}
