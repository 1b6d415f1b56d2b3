// The least-busy-region argument parser over arbitrary argument lists (NUL
// separates the arguments): a parse ends in an error or in exactly one
// image path and a valid screen mode.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "accel/region/command.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<std::string> args(1);
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] == 0)
      args.emplace_back();
    else
      args.back() += static_cast<char>(data[i]);
  }
  auto a = accel::region::script::parse(args);
  if (!a) return 0;
  const std::string& m = a->screen_mode;
  if (m != "fill" && m != "fit" && m != "stretch" && m != "center" && m != "tile") std::abort();
  (void)accel::region::script::is_negative_number(a->image_path);
  return 0;
}
