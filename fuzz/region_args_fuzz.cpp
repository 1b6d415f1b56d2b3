// The least-busy-region argument parser over arbitrary argument lists (NUL
// separates the arguments): a parse ends in an error or in exactly one
// image path and a valid screen mode.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz/arg_list.h"

#include "accel/vision/region/command.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::string> args = fuzz_arg_list(data, size);
  auto a = accel::region::script::parse(args);
  if (!a) return 0;
  const std::string& m = a->screen_mode;
  if (m != "fill" && m != "fit" && m != "stretch" && m != "center" && m != "tile") std::abort();
  (void)accel::region::script::is_negative_number(a->image_path);
  return 0;
}
