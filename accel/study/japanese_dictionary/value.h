// The dictionary's values: the plain JSON value (objects ordered by key,
// integers of 64 bits, finite floats) written compactly, the one-message
// error of every operation, and the small value operations shared by
// the store, the import, the lookups and the Anki client.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "accel/runtime/jsonvalue/json.h"

namespace accel::japanese_dictionary {

using Value = jsonvalue::Value;
using Array = Value::Array;
using Object = Value::Object;

template <class T>
using Result = std::expected<T, std::string>;

inline std::unexpected<std::string> fail(std::string message) { return std::unexpected(std::move(message)); }

Value integer(std::int64_t v);
Value real(double v);

// One JSON document; an integer too wide for 64 bits reads as a double, so
// that a stored text is the same whoever reads it. The reader's message
// names line and column.
Result<Value> parse(std::string_view text);
// The compact text: no white space, keys in byte order, UTF-8 unescaped.
using jsonvalue::compact;

// `text` parsed, or `fallback` when it does not parse.
Value decoded(std::string_view text, Value fallback);
// "" for null, a string itself, the compact text of anything else.
std::string text(const Value& v);
// "&", then "<", then ">" as entities.
std::string html_text(std::string_view text);

// The words of a text between runs of Unicode White_Space.
std::vector<std::string> split_white_space(std::string_view text);

// The OS's text for an errno: "<description> (os error N)".
std::string os_text(int code);

}  // namespace accel::japanese_dictionary
