// The publication request decoder and the object check on arbitrary bytes:
// they must never crash, and must agree with the JSON reader on what is
// JSON.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "accel/runtime/jsonvalue/json.h"
#include "accel/palette/publication/object.h"
#include "accel/palette/publication/preset.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace accel::publication;
  std::string_view text(reinterpret_cast<const char*>(data), size);

  auto value = accel::jsonvalue::parse(text);
  auto preset = decode_preset(text);
  auto obj = object(text);
  // A request or an object is JSON first; a failed read fails them too.
  if (!value && (preset || obj)) std::abort();
  if (value && value->is_object() != obj.has_value()) std::abort();
  return 0;
}
