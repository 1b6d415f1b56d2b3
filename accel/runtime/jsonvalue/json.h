// The JSON of the shell's configuration, of the publication requests and
// of the commands that answer in JSON: a value tree whose objects are
// ordered by key, numbers kept as unsigned, signed, double or (past 64
// bits) the digits as written; a strict reader whose errors carry the
// message with its line and column ("expected value at line 1 column 1");
// the two-space pretty writer of the configuration; and RFC 6901 pointers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "accel/runtime/jsonvalue/error.h"

namespace accel::jsonvalue {

struct Number {
  enum class Form : std::uint8_t { Unsigned, Signed, Double, Digits };
  Form form = Form::Unsigned;
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double f = 0;
  // An integer too wide for 64 bits, as the document wrote it.
  std::string digits;

  static Number of_unsigned(std::uint64_t v) { return {Form::Unsigned, v, 0, 0, {}}; }
  static Number of_signed(std::int64_t v) { return {Form::Signed, 0, v, 0, {}}; }
  static Number of_double(double v) { return {Form::Double, 0, 0, v, {}}; }

  bool operator==(const Number& o) const;
};

class Value {
 public:
  enum class Kind : std::uint8_t { Null, Bool, Number, String, Array, Object };
  using Array = std::vector<Value>;
  using Object = std::map<std::string, Value, std::less<>>;  // byte order of keys

  Value() = default;
  Value(std::nullptr_t) {}
  Value(bool b) : v_(b) {}
  Value(Number n) : v_(std::move(n)) {}
  Value(std::string s) : v_(std::move(s)) {}
  Value(const char* s) : v_(std::string(s)) {}
  Value(Array a) : v_(std::move(a)) {}
  Value(Object o) : v_(std::move(o)) {}

  Kind kind() const { return static_cast<Kind>(v_.index()); }
  bool is_null() const { return kind() == Kind::Null; }
  bool is_string() const { return kind() == Kind::String; }
  bool is_object() const { return kind() == Kind::Object; }
  bool is_array() const { return kind() == Kind::Array; }

  // Payload access; the kind must match.
  bool boolean() const { return std::get<bool>(v_); }
  const Number& number() const { return std::get<Number>(v_); }
  const std::string& str() const { return std::get<std::string>(v_); }
  const Array& items() const { return std::get<Array>(v_); }
  Array& items() { return std::get<Array>(v_); }
  const Object& members() const { return std::get<Object>(v_); }
  Object& members() { return std::get<Object>(v_); }

  // The member named `key` of an object; none for a missing one or when
  // this is not an object.
  const Value* get(std::string_view key) const;

  // The value the RFC 6901 pointer leads to ("" is the value itself).
  const Value* pointer(std::string_view ptr) const;

  bool operator==(const Value& o) const = default;

 private:
  std::variant<std::monostate, bool, Number, std::string, Array, Object> v_;
};

// One text read from the start, with the reader's positions and messages.
// The steps below are what a decoder of a fixed shape needs as well.
class Reader {
 public:
  // Nesting deeper than this fails ("recursion limit exceeded").
  static constexpr int kMaxDepth = 128;

  // What an integer too wide for 64 bits becomes: its digits as written,
  // or the nearest double (past the double range, "number out of range").
  enum class Wide : std::uint8_t { Digits, Double };

  explicit Reader(std::string_view text, Wide wide = Wide::Digits) : text_(text), wide_(wide) {}
  // With another nesting limit in place of kMaxDepth.
  Reader(std::string_view text, Wide wide, int max_depth) : text_(text), depth_left_(max_depth), wide_(wide) {}

  // The byte after white space, which stays unread; none at the end.
  std::optional<unsigned char> peek_ws();
  void eat() { ++pos_; }
  std::size_t pos() const { return pos_; }

  // Errors: placed after what has been read, or on the byte under the
  // cursor; EOF messages give an unexpected-end error, the rest invalid
  // data.
  Error error_here(std::string_view message) const;
  Error error_peek(std::string_view message) const;

  // Any value at the cursor, white space first.
  Result<Value> value();
  // The text of a string literal whose opening quote has been eaten.
  Result<std::string> string_body();
  // A string value where a decoder expects one: anything else is
  // "invalid type: <what it is>, expected <expected>".
  Result<std::string> string_value(std::string_view expected);
  // A value of the wrong kind described for an "invalid type" error (a
  // scalar is read past; an array or object is not), placed here.
  Error invalid_type(std::string_view expected);
  // Reads one value and drops it, with no tree built (compact_value with
  // no `out`).
  Result<void> skip_value();
  // Reads one value and appends to `out` the text compact() writes for
  // it, with no tree built: what it costs follows its text, not its
  // nodes. With no `out`, the value is only checked. It fails where
  // value() would, with the same error.
  Result<void> compact_value(std::string* out);

  // Object and array walking: whether another member (the cursor then on
  // its key's quote) or element follows; `first` is kept by the caller.
  Result<bool> next_key(bool& first);
  Result<void> colon();
  Result<bool> next_element(bool& first);
  Result<void> end_object();
  Result<void> end_array();
  // Nothing but white space may remain.
  Result<void> end();
  // Entering a nested array or object (the cursor on its bracket).
  Result<void> enter();
  void leave() { ++depth_left_; }

 private:
  Error error_at(std::size_t index, std::string_view message) const;
  Result<Value> number(bool positive);
  Result<void> ident(std::string_view rest);
  Result<std::uint16_t> hex4();

  std::string_view text_;
  std::size_t pos_ = 0;
  int depth_left_ = kMaxDepth;
  Wide wide_ = Wide::Digits;
};

// A whole document: one value with only white space around it.
Result<Value> parse(std::string_view text, Reader::Wide wide = Reader::Wide::Digits);
Result<Value> parse(std::string_view text, Reader::Wide wide, int max_depth);

// The configuration's pretty form: two-space indentation, members in key
// order, no final newline.
std::string pretty(const Value& v);

// The compact form: no white space between tokens, members in key order.
std::string compact(const Value& v);

// A number's text in that form: integers in decimal, doubles as the
// shortest text that reads back ("1.0", "0.65", "1e-7", "1e16").
std::string number_text(const Number& n);
// A JSON string literal: quote, backslash and control characters escaped,
// everything else (non-ASCII included) as it is.
void write_string(std::string_view s, std::string& out);
std::string double_text(double f);

}  // namespace accel::jsonvalue
