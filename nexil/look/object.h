// The JSON of the shell's config.json and the other files nexil rewrites:
// objects keep their keys in the file's order and numbers keep the text
// the file gives them (1.50 stays 1.50), and the writer lays the text out
// as the shell's own writer does (four spaces a level), so a file nexil
// rewrote differs from the shell's output only where a value changed.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace nexil::look {

struct Value;

// One tree owns its values: a nested object is reached by reference from
// its parent, and an edit through that reference is the tree's.
class Object {
 public:
  std::size_t Len() const { return keys_.size(); }
  // The member's value, none for an absent key.
  const Value* Get(std::string_view key) const;
  Value* Get(std::string_view key);
  // Replaces the member's value in its place, or appends the key when new.
  void Set(const std::string& key, Value value);
  // The keys in the order each was first added; none occurs twice.
  const std::vector<std::string>& Keys() const { return keys_; }

 private:
  std::vector<std::string> keys_;
  std::map<std::string, Value, std::less<>> values_;
};

struct Value {
  // Native: a number a caller stored as a machine number, held as its
  // shortest text that reads back to the same value.
  enum class Kind { Null, Bool, Number, String, Array, Object, Native };
  Kind kind = Kind::Null;
  bool boolean = false;
  std::string text;          // a string's value, a number as written
  std::vector<Value> items;  // Array
  Object object;             // Object

  static Value String(std::string s);
  static Value Bool(bool b);
  // A number given as its JSON text, written back as it is.
  static Value Number(std::string text);
  static Value Native(std::int64_t n);
  // NaN and the infinities have no JSON form and are stored as null.
  static Value Native(double d);
  static Value Array(std::vector<Value> items);
  static Value Of(Object object);
  bool isTrue() const { return kind == Kind::Bool && boolean; }
};

// One JSON value of any kind. Errors: the reader's syntax error (an empty
// input is "EOF", one cut short "unexpected EOF"), "more after the JSON
// value" for anything but white space after it. A byte outside valid UTF-8
// in a string reads as U+FFFD; comments, trailing commas and a byte-order
// mark are syntax errors; nesting deeper than 1000 ("exceeded max depth") is
// refused, as the walks over a tree recurse.
std::expected<Value, std::string> Parse(std::string_view text);

// The indented text and a final line feed: the bytes of a whole file.
std::string Format(const Value& value);
std::string Format(const Object& object);

// The same text on one line without insignificant white space.
std::string Compact(const Value& value);

// Whether two values mean the same JSON: numbers by their text or, when
// both read as doubles, by those; lists in order; objects whatever their
// order; values of two kinds never.
bool Equal(const Value& a, const Value& b);

// The value as plain text: a string as it is, a number as written, true,
// false and null; lists and objects as Compact gives them.
std::string Plain(const Value& value);

// Stores `value` at the key path under `object` (outermost key first; at
// least one key). A member on the way that is not an object is replaced,
// in its place, by a new object.
void Set(Object& object, Value value, const std::vector<std::string>& keys);

}  // namespace nexil::look
