// snapshot.json from arbitrary bytes: decoded or refused without a crash,
// and whatever decodes is written and read back as the same record.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "nexil/installer/snapshot.h"

namespace {

bool same(const nexil::installer::snapshotMetadata& a, const nexil::installer::snapshotMetadata& b) {
  return a.Schema == b.Schema && a.ID == b.ID && a.Created == b.Created && a.Before == b.Before &&
         a.After == b.After && a.Version == b.Version && a.Reason == b.Reason && a.Description == b.Description &&
         a.NativeRestore == b.NativeRestore;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  if (auto m = nexil::installer::decodeSnapshotMetadata(bytes)) {
    auto again = nexil::installer::decodeSnapshotMetadata(nexil::installer::encodeSnapshotMetadata(*m));
    if (!again || !same(*again, *m)) std::abort();
  }
  return 0;
}
