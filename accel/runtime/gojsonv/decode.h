// Decoding JSON text into J trees as the earlier generators' decoder filled
// a map of any values, or a list of such maps: validated first, objects
// into key-sorted maps, with that decoder's type errors and their places.
// A value that comes with an error text is not to be used.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "accel/theming/gotheme/j.h"

namespace accel::gojsonv {

using gotheme::J;

struct MapResult {
  std::optional<J::Members> map;  // absent for `null` (and a bad list)
  std::optional<std::string> error;
};

struct SliceResult {
  std::optional<J::Items> list;
  std::optional<std::string> error;
};

MapResult unmarshal_map(std::string_view text);
SliceResult unmarshal_map_slice(std::string_view text);

// The decoder over text that has passed validation.
class Dec {
 public:
  explicit Dec(std::string_view text) : s_(text) {}

  // One value from the position; the first error on the way is saved.
  J any();
  // The object at the position.
  J::Members map();
  // The string at the position (its opening quote).
  std::string string();
  // Where the current path points, worded for an error text.
  std::string place() const;

  // A member key or an array index.
  using Segment = std::variant<std::string, std::size_t>;
  std::vector<Segment>& path() { return path_; }

  void save(std::string error);
  const std::optional<std::string>& error() const { return error_; }

  void skip_space();
  char peek() const { return pos_ < s_.size() ? s_[pos_] : '\0'; }
  void advance(std::size_t n = 1) { pos_ += n; }

 private:
  std::string_view s_;
  std::size_t pos_ = 0;
  std::vector<Segment> path_;
  std::optional<std::string> error_;
};

}  // namespace accel::gojsonv
