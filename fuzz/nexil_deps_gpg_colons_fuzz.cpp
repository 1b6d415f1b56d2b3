// The reader of gpg's colon listing of a downloaded key, fed any bytes: it
// vouches for a key only through fingerprints it read, each one non-empty,
// upper-case and free of the listing's separators.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "nexil/deps/compositor_package.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto got = nexil::deps::detail::primaryFingerprints(bytes);
  if (!got) return 0;
  std::size_t pubs = 0;
  for (std::size_t at = 0; at < bytes.size();) {
    std::size_t nl = bytes.find('\n', at);
    std::string_view line = bytes.substr(at, nl == std::string_view::npos ? std::string_view::npos : nl - at);
    if (line.substr(0, line.find(':')) == "pub") ++pubs;
    if (nl == std::string_view::npos) break;
    at = nl + 1;
  }
  if (got->size() != pubs) std::abort();
  for (const auto& f : *got) {
    if (f.empty() || f.find_first_of(":\n") != std::string::npos) std::abort();
    for (unsigned char c : f)
      if (std::islower(c)) std::abort();
  }
  return 0;
}
