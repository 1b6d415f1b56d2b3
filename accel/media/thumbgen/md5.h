// MD5 (RFC 1321) of bytes as 32 lower-case hexadecimal digits: the names of
// cached stills and thumbnails.
#pragma once

#include <string>
#include <string_view>

namespace accel::thumbgen {

std::string md5_hex(std::string_view bytes);

}  // namespace accel::thumbgen
