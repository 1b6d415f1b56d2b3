/*
 * Folds in each byte by xor, then multiplies, modulo 2^64.
 */
#include "base/fnv1a.h"

namespace base {

std::uint64_t fnv1a64(std::string_view data, std::uint64_t h) {
  for (unsigned char c : data) {
    h ^= c;
    h *= 0x100000001b3ULL;
  }
  return h;
}

}  // namespace base
