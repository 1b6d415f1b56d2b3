// Reading JSON text the way the earlier generators did, with their error
// texts and their nesting limit, and reading members and numbers out of
// the result as their decoder filled a request.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "accel/runtime/gojson/value.h"

namespace accel::gojson {

// Deeper nesting than this fails with "exceeded max depth".
inline constexpr std::size_t kMaxDepth = 10000;

// The whole text as one value, white space around it allowed.
std::expected<Value, std::string> parse(std::string_view text);

// The values of every member whose key equals `name`, exactly or after both
// are lower-cased, in document order.
std::vector<const Value*> fields(const Members& members, std::string_view name);

// A number as float64; absent for null (the caller keeps its default).
std::expected<std::optional<double>, std::string> number(const Value& value);

// Full Unicode lower-casing, as the matching of `fields` compares keys.
std::string lower(std::string_view text);

// The parser's state for one call of `parse`.
class Parser {
 public:
  explicit Parser(std::string_view text) : s_(text) {}

  std::expected<Value, std::string> value(std::size_t depth);
  std::expected<std::string, std::string> string();
  // The code of the four hexadecimal digits at the position, if they are.
  std::optional<char32_t> hex4(std::size_t at) const;
  std::expected<Value, std::string> lit();
  // The error for an unexpected byte (or the end) at the position.
  std::string err() const;

  void skip_space();
  bool at_end() const { return pos_ >= s_.size(); }
  std::size_t pos() const { return pos_; }
  unsigned char byte() const { return static_cast<unsigned char>(s_[pos_]); }

 private:
  std::expected<Value, std::string> num();

  std::string_view s_;
  std::size_t pos_ = 0;
};

// The offending byte as the error texts show it, quotes included.
std::string quote_byte(unsigned char c);

}  // namespace accel::gojson
