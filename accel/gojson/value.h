// The JSON value of the earlier generators' reader: objects keep their
// members in document order (a repeated key stays twice) and numbers keep
// the text the input wrote, so nothing is decided before the caller knows
// which field it fills.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace accel::gojson {

struct Value {
  enum Kind { Null, Bool, Number, String, Array, Object };

  Kind kind = Null;
  bool boolean = false;
  // A number's text as written, or a string's decoded text.
  std::string text;
  std::vector<Value> items;
  std::vector<std::pair<std::string, Value>> members;
};

using Members = std::vector<std::pair<std::string, Value>>;

}  // namespace accel::gojson
