// SHA-256 of bytes in memory. Kept here rather than taken from libcrypto:
// nexil is linked statically and starts on every key binding, and the
// library's archive doubles the program and slows every start for the
// hash of a path.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace base {

std::array<std::uint8_t, 32> sha256(std::string_view data);

}  // namespace base
