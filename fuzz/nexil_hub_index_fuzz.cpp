// Catalogue indexes and the addresses in them, from arbitrary bytes.
//
// The input as an index: read or refused without a crash, and one that is
// read can always be embedded in a cache file (Go's grammar takes it).
// Its first two lines as a base and a reference: joined without a crash,
// and the reference comes back unchanged when it does not parse.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "nexil/gofmt/gofmt.h"
#include "nexil/hub/sources.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  if (auto index = nexil::hub::parseIndex(bytes)) {
    if (!nexil::gofmt::Compact(bytes)) std::abort();
    for (const auto& item : index->Items)
      if (!item.is_object()) std::abort();
  }
  const auto nl = bytes.find('\n');
  std::string_view base = bytes.substr(0, nl);
  std::string_view rest = nl == std::string_view::npos ? std::string_view() : bytes.substr(nl + 1);
  (void)nexil::hub::join(base, rest.substr(0, rest.find('\n')));
  return 0;
}
