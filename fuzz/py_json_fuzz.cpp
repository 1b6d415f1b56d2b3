// The Python-compatible JSON reader on arbitrary bytes: it must never
// crash or exhaust the stack, and what it reads must write back to a
// stable text that reads again to the same value.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "accel/runtime/py/json.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace accel::py;
  std::string_view text(reinterpret_cast<const char*>(data), size);

  Parser p(text);
  (void)p.string();

  auto value = parse_document(text);
  if (!value) return 0;

  std::string compact;
  dumps_into(*value, compact);
  auto again = parse_document(compact);
  if (!again) std::abort();
  std::string compact2;
  dumps_into(*again, compact2);
  if (compact2 != compact) std::abort();

  std::string indented;
  dump_into(*again, 0, indented);
  auto third = parse_document(indented);
  if (!third || !(*third == *again)) std::abort();
  return 0;
}
