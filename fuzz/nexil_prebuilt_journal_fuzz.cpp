// The add-on's recovery record from arbitrary bytes: decoded or refused
// without a crash; a decoded record is judged valid or not, and written
// and read again it is the same record.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "nexil/gofmt/gofmt.h"
#include "nexil/prebuilt/addon.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto j = nexil::prebuilt::decodePending(bytes);
  if (!j) return 0;
  (void)nexil::prebuilt::validPending(*j);
  auto again = nexil::prebuilt::decodePending(nexil::gofmt::Marshal(nexil::prebuilt::toJson(*j)));
  if (!again || *again != *j) std::abort();
  return 0;
}
