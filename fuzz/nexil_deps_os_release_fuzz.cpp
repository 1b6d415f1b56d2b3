// The os-release reader, fed any bytes: it reads the text or refuses it
// without a crash, and what it reads holds no value a shell line could
// not carry (no NUL, carriage return, line feed or tab) and no key with a
// line feed or an "=" in it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "nexil/deps/distribution.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto got = nexil::deps::detail::parseOsRelease(bytes);
  if (!got) {
    if (!got.error().starts_with("invalid os-release value for ")) std::abort();
    return 0;
  }
  for (const auto& [k, v] : *got) {
    if (k.find_first_of("\n=") != std::string::npos) std::abort();
    if (k.starts_with('#')) std::abort();
    if (v.find_first_of(std::string_view("\0\r\n\t", 4)) != std::string::npos) std::abort();
  }
  return 0;
}
