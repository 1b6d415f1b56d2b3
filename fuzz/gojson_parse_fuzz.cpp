// The earlier generators' JSON reader on arbitrary bytes: it must never
// crash or exhaust the stack, and any text the HTML-safe writer writes as
// a string reads back as that same text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "accel/runtime/gojson/reader.h"
#include "accel/runtime/gojson/writer.h"
#include "base/utf8.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace accel;
  std::string_view text(reinterpret_cast<const char*>(data), size);

  auto value = gojson::parse(text);
  (void)value;

  if (base::utf8::valid(text)) {
    std::string quoted;
    gojson::write_str(quoted, text);
    auto back = gojson::parse(quoted);
    if (!back || back->kind != gojson::Value::String || back->text != text) std::abort();
  }
  return 0;
}
