// The shell's settings file as encoding/json sees it when it is read into
// a map of raw members and written back: each member kept as its own raw
// text (numbers and nesting as the file has them), the names sorted in
// byte order, and every string made safe inside HTML. A setting changed
// here leaves the rest of the document's content as it was.
#pragma once

#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace nexil::payload::settings {

// Member name (decoded) -> the member's raw JSON text.
using Members = std::map<std::string, std::string>;

// `text` as one JSON object: its members (a repeated name keeps its last
// value), none for `null`, or the decoder's error ("unexpected end of JSON
// input", "json: cannot unmarshal array into Go value of type …").
std::expected<std::optional<Members>, std::string> parseObject(std::string_view text);

// `text` encoded as a JSON string.
std::string quote(std::string_view text);

// The members as one compact object.
std::string compactObject(const Members& members);

// The members as an object one element a line, `indent` per level; no
// line feed at the end.
std::string indentObject(const Members& members, std::string_view indent);

}  // namespace nexil::payload::settings
