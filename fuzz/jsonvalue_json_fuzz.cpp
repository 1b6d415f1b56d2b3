// The configuration and request reader on arbitrary bytes: it must never
// crash or exhaust the stack; what it reads must write back in the pretty
// form to a text that reads again to the same value; and the compact text
// written without a tree must be the tree's, or fail with its error.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "accel/runtime/jsonvalue/json.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace accel::jsonvalue;
  std::string_view text(reinterpret_cast<const char*>(data), size);

  auto value = parse(text);
  std::string streamed;
  Reader reader(text);
  auto read = reader.compact_value(&streamed);
  if (read) read = reader.end();
  if (read.has_value() != value.has_value()) std::abort();
  if (!value) {
    if (read.error().text != value.error().text) std::abort();
    return 0;
  }
  if (streamed != compact(*value)) std::abort();

  std::string written = pretty(*value);
  auto again = parse(written);
  if (!again || !(*again == *value)) std::abort();
  if (pretty(*again) != written) std::abort();
  return 0;
}
