// config.json from arbitrary bytes: the reader never crashes, and what it
// reads is written in a form that reads back to the same value and the
// same text, with its one-line form agreeing.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "nexil/look/object.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace nexil::look;
  auto value = Parse(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!value) return 0;
  const std::string text = Format(*value);
  auto again = Parse(text);
  if (!again || !Equal(*value, *again) || Format(*again) != text) std::abort();
  auto compact = Parse(Compact(*value));
  if (!compact || !Equal(*value, *compact)) std::abort();
  return 0;
}
