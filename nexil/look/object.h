// The shell's config.json as an ordered object: keys in the file's order,
// numbers kept as the file writes them (1.50 stays 1.50), so what is shown
// or written back says what the user wrote.
#pragma once

#include <expected>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace nexil::look {

struct Value;

struct Object {
  std::vector<std::string> keys;       // in file order, each once
  std::map<std::string, Value> values;

  // The member's value; none for a missing key.
  const Value* get(std::string_view key) const;
  // Replaces the member's value, or appends the key when it is new.
  void set(const std::string& key, Value value);
};

struct Value {
  enum class Kind { Null, Bool, Number, String, Array, Object };
  Kind kind = Kind::Null;
  bool boolean = false;
  std::string text;          // a string's value, or a number as written
  std::vector<Value> items;  // Array
  Object object;             // Object

  static Value String(std::string s);
  bool isTrue() const { return kind == Kind::Bool && boolean; }
};

// `text` as one JSON object. A repeated key keeps its first place and its
// last value. Errors: the parser's text, or "not an object" for any other
// value (the caller words both with the file's path).
struct ParseError {
  std::string text;
  bool notObject = false;
};
std::expected<Object, ParseError> ParseObject(std::string_view text);

// The value as plain text: a string as it is, a number as written, true,
// false and null; arrays and objects as compact JSON (strings quoted).
std::string Plain(const Value& value);

}  // namespace nexil::look
