// Text-to-text maps the theming targets read their palettes from: a JSON
// object of strings, or the colour variables of an SCSS file, merged and
// picked from as the earlier generators did.
#pragma once

#include <expected>
#include <map>
#include <string>
#include <vector>

namespace accel::gotheme {

using StringMap = std::map<std::string, std::string>;

// Both readers take only a regular file (links followed) of at most 4 MiB:
// anything else fails with the system's text for the reason.

// The string members of a JSON object (the last occurrence of a key
// decides; a key whose last value is not a string is absent); null gives
// an empty map.
std::expected<StringMap, std::string> read_string_map_json(const std::string& path);

// `$name: #rrggbb;`, `$name: True;` and `$name: False;` variables, at most
// one a line; everything else is skipped.
std::expected<StringMap, std::string> parse_scss(const std::string& path);

// `base` with each of `overrides` applied in turn.
StringMap merge(const StringMap& base, const std::vector<StringMap>& overrides);

// The value of `key` when present and not empty, else `fallback`.
std::string pick(const StringMap& map, const std::string& key, const std::string& fallback);

}  // namespace accel::gotheme
