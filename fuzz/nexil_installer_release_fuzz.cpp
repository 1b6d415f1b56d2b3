// The release file reader, fed any bytes: every value loses its quotes at
// both ends, no key or value holds a line feed, and nothing after a line
// of 64 KiB or more is read.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "nexil/installer/system.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::FILE* f = fmemopen(const_cast<uint8_t*>(data), size, "r");
  if (f == nullptr) return 0;
  auto got = nexil::installer::detail::readRelease(f);
  std::fclose(f);
  for (const auto& [k, v] : got) {
    if (k.find('\n') != std::string::npos || v.find('\n') != std::string::npos) std::abort();
    if (k.find('=') != std::string::npos) std::abort();
    if (!v.empty() && (v.front() == '"' || v.front() == '\'' || v.back() == '"' || v.back() == '\'')) std::abort();
    if (v.size() >= 64 * 1024) std::abort();
  }
  return 0;
}
