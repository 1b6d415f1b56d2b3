// Digests the region scripts and their callers key caches and
// fingerprints by.
#pragma once

#include <string>
#include <string_view>

namespace accel::region::script {

// SHA-1 of the bytes as 40 lower-case hexadecimal digits.
std::string sha1_hex(std::string_view bytes);

}  // namespace accel::region::script
