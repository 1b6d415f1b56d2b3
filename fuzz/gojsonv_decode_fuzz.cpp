// The generators' value decoder on arbitrary bytes: the validity check and
// both map decoders must never crash or exhaust the stack, and a text the
// check refuses is never decoded into a map.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "accel/runtime/gojsonv/decode.h"
#include "accel/runtime/gojsonv/validate.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace accel::gojsonv;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto valid = check_valid(text);
  auto map = unmarshal_map(text);
  auto maps = unmarshal_map_slice(text);
  if (!valid && (!map.error || !maps.error)) std::abort();
  return 0;
}
