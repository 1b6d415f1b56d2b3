// The receipt and the stage journal of a bundle generation, from
// arbitrary bytes: decoded or refused without a crash, and whatever
// decodes is written and read back as the same record.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "nexil/prebuilt/bundle.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  if (auto r = nexil::prebuilt::decodeReceipt(bytes)) {
    auto again = nexil::prebuilt::decodeReceipt(nexil::prebuilt::encodeReceipt(*r));
    if (!again || !(*again == *r)) std::abort();
  }
  if (auto s = nexil::prebuilt::decodeStaged(bytes)) {
    auto again = nexil::prebuilt::decodeStaged(nexil::prebuilt::encodeStaged(*s));
    if (!again || !(*again == *s)) std::abort();
  }
  return 0;
}
