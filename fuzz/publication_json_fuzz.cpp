// The configuration and request reader on arbitrary bytes: it must never
// crash or exhaust the stack; what it reads must write back in the pretty
// form to a text that reads again to the same value; and the request
// decoder and the object check must agree with it on what is JSON.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "accel/publication/json.h"
#include "accel/publication/object.h"
#include "accel/publication/preset.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace accel::publication;
  std::string_view text(reinterpret_cast<const char*>(data), size);

  auto value = parse(text);
  auto preset = decode_preset(text);
  auto obj = object(text);
  // A request or an object is JSON first; a failed read fails them too.
  if (!value && (preset || obj)) std::abort();
  if (value && value->is_object() != obj.has_value()) std::abort();
  if (!value) return 0;

  std::string written = pretty(*value);
  auto again = parse(written);
  if (!again || !(*again == *value)) std::abort();
  if (pretty(*again) != written) std::abort();
  return 0;
}
