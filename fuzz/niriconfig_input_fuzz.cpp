// The input reader on arbitrary configuration text: it either refuses a
// number with Python's ValueError or gives a document with exactly the
// groups and keys of the defaults, in their order, each value of the
// default's kind (an accel_speed always a float).
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "accel/niri/niriconfig/input.h"

namespace {

[[noreturn]] void fail(const char* what) {
  std::fprintf(stderr, "input reader: %s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  static const accel::py::Json defaults = accel::niriconfig::input_defaults();
  const auto doc = accel::niriconfig::input_settings(text);
  if (!doc) {
    if (doc.error().type != "ValueError") fail("a failure other than ValueError");
    return 0;
  }
  if (!doc->is_object() || doc->entries().size() != defaults.entries().size()) fail("the groups changed");
  for (std::size_t g = 0; g < defaults.entries().size(); ++g) {
    const auto& want = defaults.entries()[g];
    const auto& got = doc->entries()[g];
    if (got.key != want.key || !got.value.is_object()) fail("a group moved or is not an object");
    if (got.value.entries().size() != want.value.entries().size()) fail("a group's keys changed");
    for (std::size_t k = 0; k < want.value.entries().size(); ++k) {
      const auto& w = want.value.entries()[k];
      const auto& v = got.value.entries()[k];
      if (v.key != w.key) fail("a key moved");
      if (v.value.kind() != w.value.kind()) fail("a value changed kind");
    }
  }
  return 0;
}
