// JSON documents taken apart the way Go's encoding/json sees them when it
// decodes into maps of raw messages: members are kept as the exact bytes
// of their values, so numbers, nested member order and everything else a
// caller does not touch survive a rewrite. Written back, a map has its
// member names in byte order and its raw values compacted, with `<`, `>`,
// `&`, U+2028 and U+2029 escaped inside strings.
#pragma once

#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nexil::payload::rawjson {

// Member name (decoded) -> raw value; a name given twice keeps its last.
using Object = std::map<std::string, std::string>;

// One value with white space around it, nested at most 10,000 deep, with
// Go's grammar (string bytes are not checked for UTF-8).
bool valid(std::string_view text);

// The value without the white space around it.
std::string_view trim(std::string_view text);

// What Go names the kind of a valid raw value in its type errors:
// "object", "array", "string", "number", "bool" or "null".
std::string_view kind(std::string_view raw);

// The members of a valid raw value decoded into a Go value of type
// `goType`: an object gives its members, null gives none (nullopt), any
// other kind "json: cannot unmarshal <kind> into Go value of type <goType>".
std::expected<std::optional<Object>, std::string> object(std::string_view raw, std::string_view goType);

// The raw elements of a valid raw array; null gives none, any other kind
// the type error for `goType`.
std::expected<std::vector<std::string>, std::string> array(std::string_view raw, std::string_view goType);

// A raw value decoded as a Go string: a missing value (empty raw) is
// "unexpected end of JSON input", null is the empty text, another kind
// the type error.
std::expected<std::string, std::string> string(std::string_view raw);

// A valid raw value without insignificant white space, HTML characters
// escaped in strings.
std::string compact(std::string_view raw);

// The object written compact: member names in byte order.
std::string marshal(const Object& members);

// Compact JSON laid out one element a line, `indent` once per level;
// empty objects and arrays stay `{}` and `[]`. No final line feed.
std::string indent(std::string_view compactText, std::string_view indent);

}  // namespace nexil::payload::rawjson
