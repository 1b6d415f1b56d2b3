// The WARP package index reader, fed any bytes: it returns the fallback
// or a release every rule allows (a version of dot-separated numbers, a
// relative .deb that stays inside the repository, 64 hexadecimal digits),
// each taken from the index itself.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "nexil/deps/warp.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const nexil::deps::WarpRelease fallback{"fallback", "fallback", "fallback"};
  const auto got = nexil::deps::warpRelease(bytes, fallback);
  if (got == fallback) return 0;
  const std::string& v = got.Version;
  if (v.empty() || v.front() == '.' || v.back() == '.' || v.find('.') == std::string::npos ||
      v.find("..") != std::string::npos || v.find_first_not_of("0123456789.") != std::string::npos)
    std::abort();
  const std::string& f = got.Filename;
  if (!f.ends_with(".deb") || f.starts_with('/') || f.starts_with("../") || f == "..") std::abort();
  if (got.SHA256.size() != 64 || got.SHA256.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
    std::abort();
  for (const std::string* field : {&v, &f, &got.SHA256}) {
    if (bytes.find(*field) == std::string_view::npos) std::abort();
  }
  return 0;
}
