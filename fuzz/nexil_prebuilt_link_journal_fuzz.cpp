// The link journal from arbitrary bytes: decoded or refused without a
// crash, and whatever decodes is written and read back as the same record.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "nexil/prebuilt/links.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  if (auto t = nexil::prebuilt::decodeLinkTransaction(bytes)) {
    auto again = nexil::prebuilt::decodeLinkTransaction(nexil::prebuilt::encodeLinkTransaction(*t));
    if (!again || !(*again == *t)) std::abort();
  }
  return 0;
}
