// The JSON of the music client: nlohmann::json, whose objects are ordered
// maps, so members print in byte order of their names whatever order they
// were set in; integers stay signed or unsigned 64-bit as read.
#pragma once

#include <expected>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace accel::innertube {

using Json = nlohmann::json;

// The document in `text` (bytes that are not UTF-8 read as U+FFFD); a
// fault is "<description> at line <L> column <C>", or the description
// alone for a number beyond a double's range, whose place is not known.
// It never throws.
std::expected<Json, std::string> parse(std::string_view text);

// Compact, text outside ASCII as UTF-8, invalid UTF-8 replaced.
std::string dump(const Json& value);

// null, false, a number equal to 0, "", [] and {}.
bool is_empty(const Json& value);

}  // namespace accel::innertube
