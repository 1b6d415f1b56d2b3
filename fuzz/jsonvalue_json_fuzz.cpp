// The configuration and request reader on arbitrary bytes: it must never
// crash or exhaust the stack; and what it reads must write back in the
// pretty form to a text that reads again to the same value.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "accel/runtime/jsonvalue/json.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace accel::jsonvalue;
  std::string_view text(reinterpret_cast<const char*>(data), size);

  auto value = parse(text);
  if (!value) return 0;

  std::string written = pretty(*value);
  auto again = parse(written);
  if (!again || !(*again == *value)) std::abort();
  if (pretty(*again) != written) std::abort();
  return 0;
}
