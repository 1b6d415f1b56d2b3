// The region cache's hit test on arbitrary files: a hit never describes
// more pixels than the file holds.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "accel/vision/region/internal/npy.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto m = accel::region::npy::parse(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!m) return 0;
  if (m->data.size() != m->width * m->height * m->channels || m->data.size() > size) std::abort();
  if (accel::region::npy::serialise(*m).size() < m->data.size()) std::abort();
  return 0;
}
