// SHA-256 of bytes in memory, from libcrypto.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace base {

std::array<std::uint8_t, 32> sha256(std::string_view data);

}  // namespace base
