// Bytes as lower-case hexadecimal: digests and random names.
#pragma once

#include <cstddef>
#include <string>

namespace base {

std::string hex(const void* data, std::size_t n);

}  // namespace base
