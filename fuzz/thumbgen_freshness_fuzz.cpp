// The freshness test's chunk reader and key lookup on arbitrary bytes as
// a thumbnail file: it answers, never crashes, and reads only what the
// bytes hold.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "accel/media/thumbgen/thumbnail.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace tg = accel::thumbgen;
  auto keys = tg::detail::read_text_keys([&](std::uint64_t offset, void* buffer, std::size_t n) {
    if (offset > size || n > size - offset) return false;
    std::memcpy(buffer, data + offset, n);
    return true;
  });
  if (!keys) return 0;
  tg::SourceStamp stamp{1, 2, 480, 1700000000, 5, 1700000000, 7};
  (void)tg::detail::keys_match(*keys, "file:///a.png", stamp);
  if (keys->uri) (void)tg::detail::keys_match(*keys, *keys->uri, stamp);
  return 0;
}
