// version.json from arbitrary bytes: read as an object or refused without
// a crash, and whatever is read is written as a record that reads back and
// writes again to the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "nexil/doctor/version_record.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  if (auto object = nexil::doctor::versionObject(bytes)) {
    const std::string written = nexil::doctor::encodeVersionObject(*object);
    auto again = nexil::doctor::versionObject(written);
    if (!again || nexil::doctor::encodeVersionObject(*again) != written) std::abort();
    (void)nexil::doctor::versionRecord(bytes);
    (void)nexil::doctor::linkedRecord(bytes);
  }
  return 0;
}
